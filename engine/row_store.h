// The rows as both threads see them: the list's order, the state counts and the options,
// all guarded by one lock that is never held across a call into the list.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/endpoint_row.h"
#include "listview/list_control.h"
#include "shell/settings.h"

namespace porvane {

enum LogicalColumn : int32_t {
  ColumnProcess = 0,
  ColumnProtocol = 1,
  ColumnLocalAddress = 2,
  ColumnRemoteAddress = 3,
  ColumnState = 4,
};

inline int32_t LogicalColumnOf(int32_t displayPosition, bool ownersAvailable) {
  return ownersAvailable ? displayPosition : displayPosition + 1;
}

struct RowStore {
  // RowLock. The refresh worker writes row fields and counts only while holding it; the
  // list's thread reads them only while holding it. Nobody holds it across a list call.
  std::mutex lock;
  // The list's items in the list's order; changed only on the list's thread, under the lock.
  std::vector<EndpointRow*> order;
  // How many rows at the front of `order` are known to be in order under the current
  // options. Whatever may change a sort key or the order's rule sets it to 0.
  size_t sortedPrefix = 0;
  StateTable states;
  // Option fields (ResolveAddresses, ShowUnconnected, SortColumn, SortAscending, ...):
  // written on the list's thread under the lock, read by other threads under the lock.
  Settings* settings = nullptr;
  bool ownersAvailable = true;  // fixed before any second thread exists
};

void InitRowStore(RowStore& store, Settings* settings, bool ownersAvailable);

// On the list's thread: orders the rows with CompareRows under the current options and
// makes the list follow. The lock must not be held by the caller.
void SortRows(RowStore& store, ListControl& local);

// On the list's thread, the lock not held, when the whole list is known to be in order:
// inserts the rows (with callback texts) where the order puts them, so the list needs no
// sort, and adds them to `order`. Rows the list refuses go to refused. False, nothing
// done, when the list is not known to be in order.
bool PlaceNewRows(RowStore& store, ListControl& local, EndpointRow* const* rows, size_t count,
                  std::vector<EndpointRow*>& refused);

// On the list's thread, lock not held: the text of one cell as the column shows it
// (LVN_GETDISPINFO), copied into buffer; a logical column outside 0..4 gives "".
void CopyCellText(RowStore& store, const EndpointRow* row, int32_t logicalColumn, char* buffer,
                  int capacity);
// Same, the caller already holding the lock.
const char* CellTextLocked(const RowStore& store, const EndpointRow* row, int32_t logicalColumn);

}  // namespace porvane
