// The list control seam over a real report-view list of the platform.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "listview/list_control_win32.h"
#include "tests/list_focus_cases.h"
#include "tests/list_view_cases.h"

namespace porvane {
namespace {

class RealList : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    window_ = CreateWindowExA(0, WC_LISTVIEWA, "", WS_POPUP | LVS_REPORT, 0, 0, 400, 300,
                              nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 80;
    for (int i = 0; i < 5; ++i) SendMessageA(window_, LVM_INSERTCOLUMNA, i, LPARAM(&column));
    list_ = new Win32ListControl(window_);
    rows_.resize(16);
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i].pid = uint32_t(i);
  }
  void TearDown() override {
    delete list_;
    if (window_) DestroyWindow(window_);
  }
  std::vector<uint32_t> Pids() {
    std::vector<uint32_t> pids;
    for (int i = 0; i < list_->ItemCount(); ++i) {
      EndpointRow* row = nullptr;
      if (list_->GetItem(i, &row, nullptr) && row) pids.push_back(row->pid);
    }
    return pids;
  }

  HWND window_ = nullptr;
  Win32ListControl* list_ = nullptr;
  std::vector<EndpointRow> rows_;
};

// Rows put in their places land there, push the items from there on down (a selection
// moving with its item), and a place past the end appends.
TEST_F(RealList, InsertAtAPlacePutsTheRowThere) {
  EXPECT_EQ(list_->InsertItem(&rows_[1]), 0);
  EXPECT_EQ(list_->InsertItem(&rows_[3]), 1);
  ASSERT_TRUE(list_->SetItemState(1, ItemSelected, ItemSelected));
  EXPECT_EQ(list_->InsertItemAt(0, &rows_[0]), 0);
  EXPECT_EQ(list_->InsertItemAt(2, &rows_[2]), 2);
  EXPECT_EQ(list_->InsertItemAt(50, &rows_[4]), 4);
  EXPECT_EQ(Pids(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list_->NextSelected(-1), 3);
  ASSERT_TRUE(list_->SetItemTextCallback(2, 3));
  uint32_t state = 0;
  EndpointRow* row = nullptr;
  ASSERT_TRUE(list_->GetItem(2, &row, &state));
  EXPECT_EQ(row, &rows_[2]);
  EXPECT_EQ(state, 0u);
}

// The focus as the list control itself moves it when items come and go; the in-memory list
// keeps to the same table.
TEST_F(RealList, FocusMovesAsItemsComeAndGo) {
  for (const ListFocusCase& c : ListFocusCases()) {
    SCOPED_TRACE(c.name);
    std::vector<EndpointRow> rows(size_t(c.items) + 1);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].pid = uint32_t(i);
    int row = -2;
    EXPECT_EQ(ApplyListFocusCase(*list_, c, rows, &row), c.expectedIndex);
    EXPECT_EQ(row, c.expectedRow);
    EXPECT_EQ(list_->FocusedIndex(),
              int(SendMessageA(window_, LVM_GETNEXTITEM, WPARAM(-1), MAKELPARAM(LVNI_FOCUSED, 0))));
    list_->DeleteAllItems();
  }
}

// The top index as the list control itself keeps it; the in-memory list keeps to the same table.
TEST_F(RealList, TopIndexMovesAsItemsComeAndGo) {
  // The list's last page as it keeps it: a top never further than this many from the end.
  std::vector<EndpointRow> probe(100);
  for (EndpointRow& row : probe) list_->InsertItem(&row);
  list_->ScrollBy(1000);
  const int rowsInView = list_->ItemCount() - list_->TopIndex();
  list_->DeleteAllItems();
  ASSERT_GT(rowsInView, 2);
  ASSERT_LT(rowsInView, 30);
  for (const ListViewCase& c : ListViewCases()) {
    SCOPED_TRACE(c.name);
    std::vector<EndpointRow> rows(size_t(c.items) + 1);
    int top = ApplyListViewCase(*list_, c, rows);
    EXPECT_EQ(top, ExpectedTop(c, list_->ItemCount(), rowsInView));
    list_->DeleteAllItems();
  }
}

}  // namespace
}  // namespace porvane
