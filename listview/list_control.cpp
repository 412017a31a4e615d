/*
 * Finds selected rows in list order, passing over selected items whose row is null or cannot be
 * fetched.
 */
#include "listview/list_control.h"

namespace porvane {

EndpointRow* SelectedRowAfter(ListControl& list, int start, int* index) {
  for (int at = list.NextSelected(start); at >= 0; at = list.NextSelected(at)) {
    EndpointRow* row = nullptr;
    if (!list.GetItem(at, &row, nullptr) || !row) continue;
    *index = at;
    return row;
  }
  *index = -1;
  return nullptr;
}

EndpointRow* FirstSelectedRow(ListControl& list, int* index) {
  int unused = -1;
  // SelectedRowAfter always writes the index, so a null one is replaced here.
  return SelectedRowAfter(list, -1, index ? index : &unused);
}

}  // namespace porvane
