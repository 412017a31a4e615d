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

SortOptions SortOptionsLocked(const RowStore& store) {
  SortOptions options;
  options.sortColumn = store.settings->SortColumn;
  options.sortAscending = store.settings->SortAscending ? 1 : 0;
  options.resolveAddresses = store.settings->ResolveAddresses ? 1 : 0;
  options.ownersAvailable = store.ownersAvailable;
  return options;
}
}  // namespace

void SortRows(RowStore& store, ListControl& local) {
  {
    std::lock_guard<std::mutex> hold(store.lock);
    SortOptions options = SortOptionsLocked(store);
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

bool PlaceNewRows(RowStore& store, ListControl& local, EndpointRow* const* rows, size_t count,
                  std::vector<EndpointRow*>& refused) {
  std::vector<EndpointRow*> sorted(rows, rows + count);
  std::vector<size_t> places;  // in the order as it stands, before which each row goes
  places.reserve(count);
  {
    std::lock_guard<std::mutex> hold(store.lock);
    auto& order = store.order;
    if (store.sortedPrefix < order.size()) return false;
    SortOptions options = SortOptionsLocked(store);
    auto before = [&](const EndpointRow* a, const EndpointRow* b) {
      return CompareRows(a, b, options) < 0;
    };
    // As the sort would have it: after every listed row a new one does not precede, and
    // new rows that compare equal in the order they came.
    std::stable_sort(sorted.begin(), sorted.end(), before);
    auto from = order.begin();
    for (EndpointRow* row : sorted) {
      from = std::upper_bound(from, order.end(), row, before);
      places.push_back(size_t(from - order.begin()));
    }
  }
  // Only this thread changes the order, so the places hold while the lock is let go.
  std::vector<EndpointRow*> listed;
  std::vector<size_t> listedPlaces;
  listed.reserve(count);
  listedPlaces.reserve(count);
  for (size_t i = 0; i < sorted.size(); ++i) {
    int index = local.InsertItemAt(int(places[i] + listed.size()), sorted[i]);
    if (index == -1) {
      refused.push_back(sorted[i]);
      continue;
    }
    for (int sub = 1; sub <= 4; ++sub) local.SetItemTextCallback(index, sub);
    listed.push_back(sorted[i]);
    listedPlaces.push_back(places[i]);
  }
  std::lock_guard<std::mutex> hold(store.lock);
  auto& order = store.order;
  std::vector<EndpointRow*> merged;
  merged.reserve(order.size() + listed.size());
  size_t taken = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    merged.insert(merged.end(), order.begin() + long(taken), order.begin() + long(listedPlaces[i]));
    merged.push_back(listed[i]);
    taken = listedPlaces[i];
  }
  merged.insert(merged.end(), order.begin() + long(taken), order.end());
  order.swap(merged);
  store.sortedPrefix = order.size();
  return true;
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
