// The rows as both threads see them: the list's order, the state counts and the view
// options, behind one lock that is never held across a call into the list. Nothing here
// can be reached without holding it.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/columns.h"
#include "base/endpoint_row.h"
#include "engine/shared_icons.h"
#include "engine/status_bar.h"
#include "engine/view_options.h"
#include "listview/compare_rows.h"
#include "listview/list_control.h"
#include "listview/row_paint.h"

namespace porvane {

class RowStore : public RowPaintSource {
 public:
  // Holds RowLock for as long as it lives. The refresh worker writes row fields and counts
  // only while holding one; the list's thread reads them only while holding one.
  class Locked {
   public:
    explicit Locked(RowStore& store) : store_(store), hold_(store.lock_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // The list's items in the list's order; changed only on the list's thread.
    std::vector<EndpointRow*>& Order() { return store_.order_; }
    // How many rows at the front of the order are known to be in order under the current
    // options. Whatever may change a sort key or the order's rule sets it to 0.
    size_t& SortedPrefix() { return store_.sortedPrefix_; }
    StateTable& States() { return store_.states_; }
    ViewOptions& Options() { return store_.options_; }
    // The owner icons the rows hold; a row's icon is released only through it.
    SharedIcons& Icons() { return store_.icons_; }
    SortOptions Sort() const;

   private:
    RowStore& store_;
    std::lock_guard<std::mutex> hold_;
  };

  // Before any second thread exists.
  void Init(const ViewOptions& options, bool ownersAvailable);
  bool OwnersAvailable() const { return ownersAvailable_; }

  // Single questions, each under the lock for its own length.
  ViewOptions Options();
  int32_t KindOf(const EndpointRow* row);
  int32_t StateCount(int32_t state);
  StatusCounts Counts(int itemCount);
  // The cell's text as its column shows it, copied into buffer (LVN_GETDISPINFO), on the
  // list's thread; a column that names no logical column gives "".
  void CopyCellText(const EndpointRow* row, int64_t logicalColumn, char* buffer, int capacity);
  RowLook LookOf(const EndpointRow* row) override;
  // Under the lock: an icon is destroyed only once no row holds it.
  void DrawWithIcon(const EndpointRow* row, const std::function<void(IconHandle)>& draw) override;

 private:
  std::mutex lock_;
  std::vector<EndpointRow*> order_;
  size_t sortedPrefix_ = 0;
  StateTable states_{};
  ViewOptions options_;
  SharedIcons icons_;
  bool ownersAvailable_ = true;  // fixed before any second thread exists
};

// On the list's thread: orders the rows with CompareRows under the current options and
// makes the list follow. No Locked may be held by the caller.
void SortRows(RowStore& store, ListControl& local);

// On the list's thread, no Locked held, when the whole list is known to be in order:
// inserts the rows (with callback texts) where the order puts them, so the list needs no
// sort, and adds them to the order. Rows the list refuses go to refused. False, nothing
// done, when the list is not known to be in order.
bool PlaceNewRows(RowStore& store, ListControl& local, EndpointRow* const* rows, size_t count,
                  std::vector<EndpointRow*>& refused);

}  // namespace porvane
