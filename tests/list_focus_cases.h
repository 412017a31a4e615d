// What a list does with its focus as items come and go: one table for the real list control
// (under Wine) and the in-memory one, so that both keep the same contract.
#pragma once
#include <cstdint>
#include <vector>

#include "listview/list_control.h"

namespace porvane {

struct ListFocusCase {
  const char* name;
  int items;  // rows numbered 0..items-1 (their pid); a row put in is numbered items
  int focused;
  enum Change { Delete, InsertAt, Append, ClearAll } change;
  int at;
  int expectedIndex;  // -1: no item holds the focus
  int expectedRow;
};

inline std::vector<ListFocusCase> ListFocusCases() {
  using C = ListFocusCase;
  return {
      {"an item above the focus goes: the focus moves up with its item", 6, 3, C::Delete, 1, 2, 3},
      {"an item below the focus goes: nothing moves", 6, 3, C::Delete, 4, 3, 3},
      {"the focused item goes: the item taking its place gets it", 6, 3, C::Delete, 3, 3, 4},
      {"the focused last item goes: the new last item gets it", 6, 5, C::Delete, 5, 4, 4},
      {"the only item goes, focused: no focus is left", 1, 0, C::Delete, 0, -1, -1},
      {"an item put in at the focus: the focus moves down with its item", 6, 3, C::InsertAt, 3, 4, 3},
      {"an item put in above the focus", 6, 3, C::InsertAt, 0, 4, 3},
      {"an item put in below the focus", 6, 3, C::InsertAt, 4, 3, 3},
      {"an item appended", 6, 5, C::Append, 0, 5, 5},
      {"the focus taken off every item", 6, 2, C::ClearAll, 0, -1, -1},
  };
}

// Applies the case's change to a list holding rows[0..items-1] with the focus given, rows[items]
// the one put in; the focused index afterwards, and its row's number through rowNumber.
inline int ApplyListFocusCase(ListControl& list, const ListFocusCase& c, std::vector<EndpointRow>& rows,
                              int* rowNumber) {
  for (int i = 0; i < c.items; ++i) list.InsertItem(&rows[size_t(i)]);
  list.SetItemState(c.focused, ItemFocused, ItemFocused);
  switch (c.change) {
    case ListFocusCase::Delete: list.DeleteItem(c.at); break;
    case ListFocusCase::InsertAt: list.InsertItemAt(c.at, &rows[size_t(c.items)]); break;
    case ListFocusCase::Append: list.InsertItem(&rows[size_t(c.items)]); break;
    case ListFocusCase::ClearAll: list.SetItemState(-1, 0, ItemFocused); break;
  }
  int focused = list.FocusedIndex();
  *rowNumber = -1;
  EndpointRow* row = nullptr;
  uint32_t state = 0;
  if (focused >= 0 && list.GetItem(focused, &row, &state) && (state & ItemFocused))
    *rowNumber = int(row->pid);
  return focused;
}

}  // namespace porvane
