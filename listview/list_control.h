// The list control that holds the endpoint rows: the operations every caller relies on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/endpoint_row.h"

namespace porvane {

constexpr uint32_t ItemSelected = 0x0002;  // the list's selected bit
constexpr uint32_t ItemFocused = 0x0001;   // the list's focused bit
constexpr int AppendIndex = 0x7FFFFFFF;

// Negative when a belongs before b, positive when after, 0 when equal.
using RowComparator = int (*)(const EndpointRow* a, const EndpointRow* b, void* context);

// Called on the list's thread when an item is deleted, before the deleting call returns;
// it owns the row from then on (the main window frees it with its icon).
using RowReleaser = std::function<void(EndpointRow* row)>;

// Beyond this many rows to repaint, one repaint of the list (which paints only what is in
// view) costs less than asking for them one by one.
constexpr size_t RowsRedrawnOneByOne = 64;

class ListControl {
 public:
  virtual ~ListControl() = default;

  virtual int ItemCount() = 0;
  // False past the end. state may be null; it receives the selected and focused bits.
  virtual bool GetItem(int index, EndpointRow** row, uint32_t* state) = 0;
  // Appends with callback text and state 0; the new index, or -1 when refused.
  virtual int InsertItem(EndpointRow* row) = 0;
  // Inserts before the item at index (at or past the end: appends), as InsertItem does;
  // the items from there on move down by one.
  virtual int InsertItemAt(int index, EndpointRow* row) = 0;
  // Marks sub-item 1..4 as callback text; a sub-item the list does not have is ignored.
  virtual bool SetItemTextCallback(int index, int subItem) = 0;
  // The cell's current text, cut to capacity; false for an item that does not exist.
  virtual bool GetItemText(int index, int subItem, char* buffer, int capacity) = 0;
  // The row is released before the call returns; later items move up by one. A focus the
  // item held passes to the item that takes its place, or to the new last item.
  virtual bool DeleteItem(int index) = 0;
  virtual bool DeleteAllItems() = 0;
  virtual bool SetItemState(int index, uint32_t state, uint32_t mask) = 0;
  // The next selected index after start (-1 for the top), or -1.
  virtual int NextSelected(int start) = 0;
  // The index of the item that holds the focus, or -1.
  virtual int FocusedIndex() = 0;
  virtual bool RedrawItems(int first, int last) = 0;
  // Reorders all items; the comparator receives two items' rows.
  virtual bool SortItems(RowComparator compare, void* context) = 0;
  // The index of the first item in view; 0 for an empty list. Inserting or taking out items
  // leaves it the same number (the items above it then move what is in view), kept within
  // the last page. Otherwise only scrolling changes it: the user's, ScrollBy, or an item given
  // the focus, which the list may bring into view.
  virtual int TopIndex() = 0;
  // Scrolls the view by rows items (negative: up), as far as the list lets it; the items and
  // their states stay as they are.
  virtual bool ScrollBy(int rows) = 0;
  // Whole-list repaint: invalidate (with or without erase), or just flush pending paints.
  virtual void Invalidate(bool erase) = 0;
  virtual void Update() = 0;

  // Runs work on the list's own thread, where every operation is a direct call, and
  // returns when it is done. Lets a caller on another thread pay one hand-over for a
  // whole batch of operations instead of one per operation.
  virtual void RunOnListThread(const std::function<void(ListControl& local)>& work) = 0;
};

// The row of the next selected item after start (-1: from the top) that holds one, its index
// in *index; null, and -1, when there is none. The row is the list's: read it under the
// store's lock.
EndpointRow* SelectedRowAfter(ListControl& list, int start, int* index);
// The same from the top: the first selected row.
EndpointRow* FirstSelectedRow(ListControl& list, int* index = nullptr);

}  // namespace porvane
