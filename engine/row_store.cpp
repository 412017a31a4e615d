#include "engine/row_store.h"

#include <algorithm>

#include "listview/compare_rows.h"

namespace porvane {

void RowStore::Init(const ViewOptions& options, bool ownersAvailable) {
  Locked locked(*this);
  order_.clear();
  sortedPrefix_ = 0;
  InitStateTable(states_);
  options_ = options;
  ownersAvailable_ = ownersAvailable;
}

SortOptions RowStore::Locked::Sort() const {
  SortOptions options;
  options.sortColumn = store_.options_.sortColumn;
  options.sortAscending = store_.options_.sortAscending ? 1 : 0;
  options.resolveAddresses = store_.options_.resolveAddresses ? 1 : 0;
  options.ownersAvailable = store_.ownersAvailable_;
  return options;
}

ViewOptions RowStore::Options() {
  Locked locked(*this);
  return options_;
}

int32_t RowStore::KindOf(const EndpointRow* row) {
  Locked locked(*this);
  return row->kind;
}

int32_t RowStore::StateCount(int32_t state) {
  Locked locked(*this);
  return state >= 0 && state < TcpStateCount ? states_.entries[state].count : 0;
}

StatusCounts RowStore::Counts(int itemCount) {
  Locked locked(*this);
  StatusCounts counts;
  counts.items = itemCount;
  counts.established = states_.entries[TcpStateEstablished].count;
  counts.listening = states_.entries[TcpStateListening].count;
  counts.timeWait = states_.entries[TcpStateTimeWait].count;
  counts.closeWait = states_.entries[TcpStateCloseWait].count;
  return counts;
}

void RowStore::CopyCellText(const EndpointRow* row, int64_t logicalColumn, char* buffer,
                            int capacity) {
  if (capacity <= 0) return;
  Locked locked(*this);
  if (!IsLogicalColumn(logicalColumn)) {
    buffer[0] = '\0';
    return;
  }
  ColumnAt(int(logicalColumn)).cellText(*row, options_.resolveAddresses, buffer, size_t(capacity));
}

RowLook RowStore::LookOf(const EndpointRow* row) {
  Locked locked(*this);
  RowLook look;
  look.phase = row->phase;
  look.hasOwner = row->ownerText[0] != '\0';
  return look;
}

void RowStore::DrawWithIcon(const EndpointRow* row, const std::function<void(IconHandle)>& draw) {
  Locked locked(*this);
  draw(row->icon);
}

namespace {
// Fewer rows sort as quickly by comparing them as by making their keys.
constexpr long KeySortAtLeast = 64;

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
    RowStore::Locked locked(store);
    SortOptions options = locked.Sort();
    // Ordering the shared copy here, under the lock, lets the list itself sort by plain
    // ranks: its own sort then needs no lock and cannot disagree with ours.
    auto before = [&](const EndpointRow* a, const EndpointRow* b) {
      return CompareRows(a, b, options) < 0;
    };
    // Between cycles the list is mostly in order already, with new rows at its end: sort
    // only what follows the ordered front and merge it in.
    auto& order = locked.Order();
    size_t known = std::min(locked.SortedPrefix(), order.size());
    auto tail = std::is_sorted_until(order.begin() + long(known ? known - 1 : 0), order.end(), before);
    // Most of the list out of order (a first pass, a new sort column): one key sort of all
    // of it gives what sorting the tail and merging it in would.
    const long unordered = long(order.end() - tail);
    if (unordered >= KeySortAtLeast && unordered * 2 >= long(order.size())) {
      SortByColumnKeys(order.data(), order.data() + order.size(), options);
    } else {
      if (unordered >= KeySortAtLeast)
        SortByColumnKeys(&*tail, order.data() + order.size(), options);
      else
        std::stable_sort(tail, order.end(), before);
      MergeSortedTail(order, size_t(tail - order.begin()), before);
    }
    for (size_t i = 0; i < order.size(); ++i) order[i]->sortRank = uint32_t(i);
    locked.SortedPrefix() = order.size();
  }
  local.SortItems(CompareRanks, nullptr);
}

bool PlaceNewRows(RowStore& store, ListControl& local, EndpointRow* const* rows, size_t count,
                  std::vector<EndpointRow*>& refused) {
  std::vector<EndpointRow*> sorted(rows, rows + count);
  std::vector<size_t> places;  // in the order as it stands, before which each row goes
  places.reserve(count);
  {
    RowStore::Locked locked(store);
    auto& order = locked.Order();
    if (locked.SortedPrefix() < order.size()) return false;
    SortOptions options = locked.Sort();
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
  RowStore::Locked locked(store);
  auto& order = locked.Order();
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
  locked.SortedPrefix() = order.size();
  return true;
}

}  // namespace porvane
