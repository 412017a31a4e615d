#include "listview/compare_rows.h"

#include <algorithm>
#include <vector>

#include "base/columns.h"

namespace porvane {

int CompareRows(const EndpointRow* a, const EndpointRow* b, const SortOptions& options) {
  const int64_t logical = LogicalColumnOf(options.sortColumn, options.ownersAvailable);
  if (!IsLogicalColumn(logical)) return 0;
  const int base = ColumnAt(int(logical)).descending(*a, *b, options.resolveAddresses != 0);
  return options.sortAscending == 1 ? -base : base;
}

void SortByColumnKeys(EndpointRow** first, EndpointRow** last, const SortOptions& options) {
  const int64_t logical = LogicalColumnOf(options.sortColumn, options.ownersAvailable);
  if (!IsLogicalColumn(logical) || last - first < 2) return;
  const ColumnSpec& column = ColumnAt(int(logical));
  const bool resolved = options.resolveAddresses != 0;
  const bool ascending = options.sortAscending == 1;
  struct Keyed {
    uint64_t major;
    uint64_t minor;
    uint32_t at;
    bool exact;
  };
  const size_t count = size_t(last - first);
  std::vector<Keyed> keys(count);
  for (size_t i = 0; i < count; ++i) {
    ColumnKey key = column.orderKey(*first[i], resolved);
    if (!ascending) {
      key.major = ~key.major;
      key.minor = ~key.minor;
    }
    keys[i] = Keyed{key.major, key.minor, uint32_t(i), key.exact};
  }
  // The position breaks ties, which keeps the sort stable.
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.at < b.at;
  });
  std::vector<EndpointRow*> sorted(count);
  for (size_t i = 0; i < count; ++i) sorted[i] = first[keys[i].at];
  // Rows whose texts agree as far as their keys go are put in order by the texts themselves.
  auto before = [&options](const EndpointRow* a, const EndpointRow* b) {
    return CompareRows(a, b, options) < 0;
  };
  for (size_t begin = 0, end; begin < count; begin = end) {
    end = begin + 1;
    while (end < count && keys[end].major == keys[begin].major &&
           keys[end].minor == keys[begin].minor)
      ++end;
    if (end - begin > 1 && !keys[begin].exact)
      std::stable_sort(sorted.begin() + long(begin), sorted.begin() + long(end), before);
  }
  std::copy(sorted.begin(), sorted.end(), first);
}

}  // namespace porvane
