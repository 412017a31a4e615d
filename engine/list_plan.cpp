#include "engine/list_plan.h"

#include <algorithm>
#include <vector>

#include "engine/row_set.h"

namespace porvane {
namespace {

// New rows are handed to the list in slices so its thread keeps answering messages.
constexpr size_t InsertSliceRows = 2000;
// New rows are put in their places one by one only while they are this few of the listed.
constexpr size_t PlaceAtMostOneIn = 8;

// Positions in the list's order of the given rows (those still listed), by one walk.
std::vector<int> IndexesOf(RowStore& store, const std::vector<EndpointRow*>& rows) {
  std::vector<int> indexes;
  if (rows.empty()) return indexes;
  RowSet wanted(rows);
  RowStore::Locked locked(store);
  const auto& order = locked.Order();
  for (size_t i = 0; i < order.size(); ++i)
    if (wanted.Contains(order[i])) indexes.push_back(int(i));
  return indexes;
}

void DeleteExpired(RowStore& store, ListControl& local, const std::vector<EndpointRow*>& expired) {
  std::vector<int> indexes = IndexesOf(store, expired);
  RowSet gone(expired);
  // From the last index down, so the indexes still to visit stay valid, and a selection
  // handed to a row that goes too is handed on.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    int index = *it;
    uint32_t state = 0;
    EndpointRow* row = nullptr;
    if (!local.GetItem(index, &row, &state)) continue;
    bool selected = (state & ItemSelected) != 0;
    local.DeleteItem(index);
    if (selected) {
      int above = index > 0 ? index - 1 : 0;
      local.SetItemState(above, ItemSelected | ItemFocused, ItemSelected | ItemFocused);
    }
  }
  // Only pointer values are compared: the rows themselves are already released.
  RowStore::Locked locked(store);
  // Taking rows out of an ordered front leaves it ordered, only shorter.
  size_t& sortedPrefix = locked.SortedPrefix();
  size_t removedFromFront = size_t(
      std::lower_bound(indexes.begin(), indexes.end(), int(sortedPrefix)) - indexes.begin());
  sortedPrefix -= std::min(sortedPrefix, removedFromFront);
  auto& order = locked.Order();
  order.erase(std::remove_if(order.begin(), order.end(),
                             [&](const EndpointRow* r) { return gone.Contains(r); }),
              order.end());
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
  ListControl& list = *engine.seams.list;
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

  list.RunOnListThread([&](ListControl& local) {
    if (plan.deleteAll) {
      local.DeleteAllItems();
      RowStore::Locked locked(store);
      locked.Order().clear();
      locked.SortedPrefix() = 0;
    }
    DeleteExpired(store, local, plan.expired);
    // A re-sort repaints the whole list: the rows whose look changed are repainted with it.
    if (!plan.resort)
      for (int index : IndexesOf(store, plan.redraw)) local.RedrawItems(index, index);
    {
      // A few new rows go straight to their places and spare the list a sort; many are
      // appended and sorted once, which moves the list's items less.
      RowStore::Locked locked(store);
      place = !plan.resort && plan.inserts.size() * PlaceAtMostOneIn <= locked.Order().size();
    }
    if (!plan.inserts.empty()) insertSlice(local);
  });
  while (inserted < plan.inserts.size()) list.RunOnListThread(insertSlice);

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
  list.RunOnListThread([&](ListControl& local) {
    if (sortAfter) SortRows(store, local);
    if (engine.seams.status) engine.seams.status->ShowCounts(store.Counts(local.ItemCount()));
    if (repaintAll)
      local.Invalidate(true);
    else
      local.Update();
  });
  plan = ListPlan();
}

}  // namespace porvane
