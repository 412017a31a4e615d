// The first selected row and the walk over the selected rows, as the menus, the dialogs and
// the endpoint actions find them.
#include "listview/list_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/memory_list.h"

namespace porvane {
namespace {

struct SelectionCase {
  const char* name;
  std::vector<int> selected;
  std::vector<int> walked;  // the indexes SelectedRowAfter visits from the top
};

TEST(SelectedRows, FirstAndNextSkipItemsWithoutARow) {
  // Item 2 holds no row.
  const SelectionCase cases[] = {
      {"nothing selected", {}, {}},
      {"one", {3}, {3}},
      {"several in list order", {4, 0, 3}, {0, 3, 4}},
      {"the first without a row", {2, 4}, {4}},
      {"only one without a row", {2}, {}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointRow rows[5];
    MemoryList list(nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(list.InsertItem(i == 2 ? nullptr : &rows[i]), i);
    for (int index : c.selected) ASSERT_TRUE(list.SetItemState(index, ItemSelected, ItemSelected));

    std::vector<int> walked;
    int index = -1;
    for (EndpointRow* row = SelectedRowAfter(list, -1, &index); row; row = SelectedRowAfter(list, index, &index)) {
      EXPECT_EQ(row, &rows[index]);
      walked.push_back(index);
    }
    EXPECT_EQ(index, -1) << "the walk ends on -1";
    EXPECT_EQ(walked, c.walked);

    int first = -2;
    EndpointRow* row = FirstSelectedRow(list, &first);
    EXPECT_EQ(first, c.walked.empty() ? -1 : c.walked.front());
    EXPECT_EQ(row, c.walked.empty() ? nullptr : &rows[c.walked.front()]);
    EXPECT_EQ(FirstSelectedRow(list), row) << "the index is optional";
  }
}

}  // namespace
}  // namespace porvane
