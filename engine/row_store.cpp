#include "engine/row_store.h"

#include <algorithm>

#include "listview/compare_rows.h"

namespace porvane {

void InitRowStore(RowStore& store, Settings* settings, bool ownersAvailable) {
  store.order.clear();
  store.sortedPrefix = 0;
  InitStateTable(store.states);
  store.settings = settings;
  store.ownersAvailable = ownersAvailable;
}

namespace {
int CompareRanks(const EndpointRow* a, const EndpointRow* b, void*) {
  return a->sortRank < b->sortRank ? -1 : (a->sortRank > b->sortRank ? 1 : 0);
}

// Stable merge of the sorted rows from mid on into the sorted ones before it. A few new
// rows find their places by binary search, so the listed rows are not compared one by one.
template <class Before>
void MergeSortedTail(std::vector<EndpointRow*>& order, size_t mid, Before before) {
  size_t tail = order.size() - mid;
  if (tail == 0 || mid == 0) return;
  size_t probes = 1;
  while ((size_t(1) << probes) < mid) ++probes;
  if (tail * probes >= mid) {
    std::inplace_merge(order.begin(), order.begin() + long(mid), order.end(), before);
    return;
  }
  std::vector<EndpointRow*> merged;
  merged.reserve(order.size());
  auto from = order.begin();
  auto frontEnd = order.begin() + long(mid);
  for (auto next = frontEnd; next != order.end(); ++next) {
    // After every listed row it does not precede, as the merge takes equal rows.
    auto place = std::upper_bound(from, frontEnd, *next, before);
    merged.insert(merged.end(), from, place);
    merged.push_back(*next);
    from = place;
  }
  merged.insert(merged.end(), from, frontEnd);
  order.swap(merged);
}
}  // namespace

void SortRows(RowStore& store, ListControl& local) {
  {
    std::lock_guard<std::mutex> hold(store.lock);
    SortOptions options;
    options.sortColumn = store.settings->SortColumn;
    options.sortAscending = store.settings->SortAscending ? 1 : 0;
    options.resolveAddresses = store.settings->ResolveAddresses ? 1 : 0;
    options.ownersAvailable = store.ownersAvailable;
    // Ordering the shared copy here, under the lock, lets the list itself sort by plain
    // ranks: its own sort then needs no lock and cannot disagree with ours.
    auto before = [&](const EndpointRow* a, const EndpointRow* b) {
      return CompareRows(a, b, options) < 0;
    };
    // Between cycles the list is mostly in order already, with new rows at its end: sort
    // only what follows the ordered front and merge it in.
    auto& order = store.order;
    size_t known = std::min(store.sortedPrefix, order.size());
    auto tail = std::is_sorted_until(order.begin() + long(known ? known - 1 : 0), order.end(), before);
    std::stable_sort(tail, order.end(), before);
    MergeSortedTail(order, size_t(tail - order.begin()), before);
    for (size_t i = 0; i < store.order.size(); ++i) store.order[i]->sortRank = uint32_t(i);
    store.sortedPrefix = store.order.size();
  }
  local.SortItems(CompareRanks, nullptr);
}

const char* CellTextLocked(const RowStore& store, const EndpointRow* row, int32_t logicalColumn) {
  bool resolve = store.settings && store.settings->ResolveAddresses;
  switch (logicalColumn) {
    case ColumnProcess: return row->ownerText;
    case ColumnProtocol: return ProtocolName(row->kind);
    case ColumnLocalAddress: return resolve ? row->localName : row->localNumeric;
    case ColumnRemoteAddress: return resolve ? row->remoteName : row->remoteNumeric;
    case ColumnState: return IsTcpKind(row->kind) ? StateName(row->state) : "";
    default: return "";
  }
}

void CopyCellText(RowStore& store, const EndpointRow* row, int32_t logicalColumn, char* buffer,
                  int capacity) {
  if (capacity <= 0) return;
  std::lock_guard<std::mutex> hold(store.lock);
  CopyText(buffer, size_t(capacity), CellTextLocked(store, row, logicalColumn));
}

}  // namespace porvane
