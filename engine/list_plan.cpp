#include "engine/list_plan.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/row_set.h"

namespace porvane {
namespace {

// Rows are handed to the list, and taken out, in slices so its thread keeps answering
// messages; taking a row out costs the list about twice what putting one in does.
constexpr size_t InsertSliceRows = 2000;
constexpr size_t DeleteSliceRows = 1000;
// New rows are put in their places one by one only while they are this few of the listed.
constexpr size_t PlaceAtMostOneIn = 8;

// Positions in the list's order of the given rows (those still listed), by one walk.
std::vector<int> IndexesOf(RowStore& store, const RowSet& wanted) {
  std::vector<int> indexes;
  RowStore::Locked locked(store);
  const auto& order = locked.Order();
  for (size_t i = 0; i < order.size(); ++i)
    if (wanted.Contains(order[i])) indexes.push_back(int(i));
  return indexes;
}

std::vector<int> IndexesOf(RowStore& store, const std::vector<EndpointRow*>& rows) {
  if (rows.empty()) return {};
  return IndexesOf(store, RowSet(rows));
}

// The list's focus, kept here while rows are taken out: a list moves its focus one item for
// every row taken out above it and scrolls it into view each time, which under Wine costs
// milliseconds a row. It goes back once, where the list would have put it.
class HeldFocus {
 public:
  explicit HeldFocus(ListControl& list) : list_(list), focus_(list.FocusedIndex()) {}
  HeldFocus(const HeldFocus&) = delete;
  HeldFocus& operator=(const HeldFocus&) = delete;
  ~HeldFocus() {
    if (held_ && focus_ >= 0) list_.SetItemState(focus_, ItemFocused, ItemFocused);
  }
  void Deleting(int index) {
    if (focus_ >= 0 && index <= focus_) Hold();
  }
  // As the list moves a focus after a deletion.
  void Deleted(int index) {
    if (!held_ || focus_ < index) return;
    if (focus_ > index) {
      --focus_;
      return;
    }
    int count = list_.ItemCount();
    focus_ = count > 0 ? std::min(index, count - 1) : -1;
  }
  void MoveTo(int index) {
    Hold();
    focus_ = index;
  }

 private:
  void Hold() {
    if (held_) return;
    held_ = true;
    if (focus_ >= 0) list_.SetItemState(focus_, 0, ItemFocused);
  }

  ListControl& list_;
  int focus_;
  bool held_ = false;
};

// What the user looks at holds still while rows above it come and go or the list is
// re-sorted: the view follows the first row in view that stays, in the same batch, so the
// batch's one repaint shows the rows where they were. A view at the top of the list stays
// there: the user is watching new rows arrive.
class HeldView {
 public:
  HeldView(RowStore& store, ListControl& list, const RowSet* going) : store_(store), list_(list) {
    int top = list.TopIndex();
    atTop_ = top <= 0;
    if (atTop_) return;
    RowStore::Locked locked(store);
    const auto& order = locked.Order();
    for (size_t i = size_t(top); i < order.size(); ++i)
      if (!going || !going->Contains(order[i])) {
        anchor_ = order[i];
        offset_ = int(i) - top;
        return;
      }
  }
  HeldView(const HeldView&) = delete;
  HeldView& operator=(const HeldView&) = delete;
  ~HeldView() {
    // A focus given back below the view would otherwise pull the view down to it.
    if (atTop_) {
      int top = list_.TopIndex();
      if (top > 0) list_.ScrollBy(-top);
      return;
    }
    if (!anchor_) return;
    int index = -1;
    {
      RowStore::Locked locked(store_);
      const auto& order = locked.Order();
      auto at = std::find(order.begin(), order.end(), anchor_);
      if (at != order.end()) index = int(at - order.begin());
    }
    if (index < 0) return;
    int shift = index - offset_ - list_.TopIndex();
    if (shift != 0) list_.ScrollBy(shift);
  }

 private:
  RowStore& store_;
  ListControl& list_;
  bool atTop_ = false;
  const EndpointRow* anchor_ = nullptr;
  int offset_ = 0;  // its distance from the top of the view
};

// One batch on the list's thread, run once the user's hands are off the list: a batch that
// finds it held does nothing, and the worker waits for the hold to end (or for its stop).
void RunWhenFree(RefreshEngine& engine, const std::function<void(ListControl& local)>& work) {
  for (;;) {
    bool ran = false;
    engine.seams.list->RunOnListThread([&](ListControl& local) {
      if (ListHeld(engine) && !engine.stopRequested) return;
      ran = true;
      work(local);
    });
    if (ran) return;
    std::unique_lock<std::mutex> hold(engine.listHoldLock);
    engine.listReleased.wait(hold, [&] { return engine.listHolds == 0 || engine.stopRequested; });
  }
}

// Takes out the last DeleteSliceRows in the list (or fewer) of the rows in gone; how many of
// them are left listed.
size_t DeleteExpiredSlice(RowStore& store, ListControl& local, const RowSet& gone) {
  std::vector<int> indexes = IndexesOf(store, gone);
  size_t left = indexes.size() > DeleteSliceRows ? indexes.size() - DeleteSliceRows : 0;
  auto taken = indexes.begin() + long(left);
  HeldFocus focus(local);
  // Put back before the focus is: a focus given back out of view would scroll the list.
  HeldView view(store, local, &gone);
  // From the last index up, so the indexes still to visit stay valid, and a selection
  // handed to a row that goes too is handed on, in this slice or the next.
  for (size_t i = indexes.size(); i-- > left;) {
    int index = indexes[i];
    uint32_t state = 0;
    EndpointRow* row = nullptr;
    if (!local.GetItem(index, &row, &state)) continue;
    bool selected = (state & ItemSelected) != 0;
    focus.Deleting(index);
    local.DeleteItem(index);
    focus.Deleted(index);
    if (selected) {
      int above = index > 0 ? index - 1 : 0;
      if (local.SetItemState(above, ItemSelected, ItemSelected)) focus.MoveTo(above);
    }
  }
  RowStore::Locked locked(store);
  // Taking rows out of an ordered front leaves it ordered, only shorter.
  size_t& sortedPrefix = locked.SortedPrefix();
  size_t removedFromFront =
      size_t(std::lower_bound(taken, indexes.end(), int(sortedPrefix)) - taken);
  sortedPrefix -= std::min(sortedPrefix, removedFromFront);
  // By position: the rows themselves are already released.
  auto& order = locked.Order();
  size_t kept = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (taken != indexes.end() && *taken == int(i)) {
      ++taken;
      continue;
    }
    order[kept++] = order[i];
  }
  order.resize(kept);
  return left;
}

void InsertSlice(RowStore& store, ListControl& local, EndpointRow* const* rows, size_t count,
                 std::vector<EndpointRow*>& refused) {
  std::vector<EndpointRow*> listed;
  listed.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    EndpointRow* row = rows[i];
    int index = local.InsertItem(row);
    if (index == -1) {
      refused.push_back(row);
      continue;
    }
    for (int sub = 1; sub < ColumnCount; ++sub) local.SetItemTextCallback(index, sub);
    listed.push_back(row);
  }
  RowStore::Locked locked(store);
  locked.Order().insert(locked.Order().end(), listed.begin(), listed.end());
}

}  // namespace

void ApplyPlan(RefreshEngine& engine) {
  CycleState& worker = engine.worker;
  ListPlan& plan = worker.plan;
  RowStore& store = engine.store;
  std::vector<EndpointRow*> refused;
  size_t inserted = 0;
  bool place = false;
  bool sortAfter = plan.resort;
  auto insertSlice = [&](ListControl& local) {
    size_t count = std::min(InsertSliceRows, plan.inserts.size() - inserted);
    EndpointRow* const* rows = plan.inserts.data() + inserted;
    if (!place || !PlaceNewRows(store, local, rows, count, refused)) {
      InsertSlice(store, local, rows, count, refused);
      sortAfter = true;
    }
    inserted += count;
  };
  auto heldInsertSlice = [&](ListControl& local) {
    HeldView view(store, local, nullptr);
    insertSlice(local);
  };

  // The rows an earlier slice released are out of the order, and no row is made while the
  // plan is applied, so none of them can match a listed row.
  RowSet gone(plan.expired);
  size_t expiredLeft = plan.expired.size();
  auto deleteSlice = [&](ListControl& local) {
    // Again after the focus is given back, which may have brought it into view from afar.
    HeldView view(store, local, &gone);
    expiredLeft = DeleteExpiredSlice(store, local, gone);
  };
  auto redrawAndFirstInserts = [&](ListControl& local) {
    HeldView view(store, local, nullptr);
    // A re-sort repaints the whole list: the rows whose look changed are repainted with it.
    // More rows than a window shows (a cycle's owners found) cost less as one repaint,
    // which paints only what is in view.
    if (!plan.resort) {
      if (plan.redraw.size() > RowsRedrawnOneByOne)
        local.Invalidate(false);
      else
        for (int index : IndexesOf(store, plan.redraw)) local.RedrawItems(index, index);
    }
    {
      // A few new rows go straight to their places and spare the list a sort; many are
      // appended and sorted once, which moves the list's items less.
      RowStore::Locked locked(store);
      place = !plan.resort && plan.inserts.size() * PlaceAtMostOneIn <= locked.Order().size();
    }
    if (!plan.inserts.empty()) insertSlice(local);
  };

  RunWhenFree(engine, [&](ListControl& local) {
    if (plan.deleteAll) {
      local.DeleteAllItems();
      RowStore::Locked locked(store);
      locked.Order().clear();
      locked.SortedPrefix() = 0;
    }
    // Each batch does one slice of work: with rows to take out, the rest waits for its own.
    if (expiredLeft > 0)
      deleteSlice(local);
    else
      redrawAndFirstInserts(local);
  });
  if (!plan.expired.empty()) {
    while (expiredLeft > 0) RunWhenFree(engine, deleteSlice);
    RunWhenFree(engine, redrawAndFirstInserts);
  }
  while (inserted < plan.inserts.size()) RunWhenFree(engine, heldInsertSlice);

  // A row the list refused never became an item: the worker forgets and frees it.
  for (EndpointRow* row : refused) {
    worker.rows.Remove(worker.rows.RecordOf(row));
    {
      RowStore::Locked locked(store);
      if (IsTcpKind(row->kind)) CountState(locked.States(), row->state, -1);
    }
    ReleaseRow(engine, row);
  }

  bool repaintAll = worker.unconfirmedCount != 0 || worker.cycleChanged;
  RunWhenFree(engine, [&](ListControl& local) {
    if (sortAfter) {
      HeldView view(store, local, nullptr);
      SortRows(store, local);
    }
    if (engine.seams.status) engine.seams.status->ShowCounts(store.Counts(local.ItemCount()));
    if (repaintAll)
      local.Invalidate(true);
    else
      local.Update();
  });
  plan = ListPlan();
}

}  // namespace porvane
