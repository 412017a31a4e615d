// What a list does with its top index as items come and go and the view scrolls: one table
// for the real list control (under Wine) and the in-memory one, so that both keep the same
// contract.
#pragma once
#include <vector>

#include "listview/list_control.h"

namespace porvane {

// The expected top when it is the list's last page: the items left less the rows in view.
constexpr int LastPage = -1;

struct ListViewCase {
  const char* name;
  int items;
  int scrolled;  // rows scrolled down from the top before the change
  enum Change { Nothing, DeleteAt, InsertAt, DeleteFromEnd, ScrollMore, FocusAt } change;
  int at;  // an index; how many for DeleteFromEnd; rows for ScrollMore
  int expectedTop;
};

inline std::vector<ListViewCase> ListViewCases() {
  using C = ListViewCase;
  return {
      {"scrolled down", 100, 30, C::Nothing, 0, 30},
      {"an item above the top goes: the top keeps its number", 100, 30, C::DeleteAt, 5, 30},
      {"an item put in above the top: the top keeps its number", 100, 30, C::InsertAt, 5, 30},
      {"an item in view goes", 100, 30, C::DeleteAt, 32, 30},
      {"scrolled back up", 100, 30, C::ScrollMore, -10, 20},
      {"scrolled up past the first item: the top", 100, 30, C::ScrollMore, -50, 0},
      {"scrolled down past the end: the last page", 100, 30, C::ScrollMore, 500, LastPage},
      {"items go from the end: the top stays on the last page", 100, 60, C::DeleteFromEnd, 40, LastPage},
      {"the focus given to an item in view: nothing scrolls", 100, 30, C::FocusAt, 32, 30},
  };
}

// Applies the case to an empty list, its rows rows[0..items] (the last one put in); the top
// index afterwards.
inline int ApplyListViewCase(ListControl& list, const ListViewCase& c, std::vector<EndpointRow>& rows) {
  for (int i = 0; i < c.items; ++i) list.InsertItem(&rows[size_t(i)]);
  list.ScrollBy(c.scrolled);
  switch (c.change) {
    case ListViewCase::Nothing: break;
    case ListViewCase::DeleteAt: list.DeleteItem(c.at); break;
    case ListViewCase::InsertAt: list.InsertItemAt(c.at, &rows[size_t(c.items)]); break;
    case ListViewCase::DeleteFromEnd:
      for (int i = 0; i < c.at; ++i) list.DeleteItem(list.ItemCount() - 1);
      break;
    case ListViewCase::ScrollMore: list.ScrollBy(c.at); break;
    case ListViewCase::FocusAt: list.SetItemState(c.at, ItemFocused, ItemFocused); break;
  }
  return list.TopIndex();
}

// The top the case expects, for a list showing rowsInView rows.
inline int ExpectedTop(const ListViewCase& c, int itemsLeft, int rowsInView) {
  return c.expectedTop == LastPage ? itemsLeft - rowsInView : c.expectedTop;
}

}  // namespace porvane
