/*
 * Orders endpoint rows by one column, either pair by pair or as a whole array. Both paths turn the
 * display position into a logical column and leave the order alone when there is none. The array
 * path reads a key per row, sorts the keys, refines ties through the text that follows, and moves
 * the row pointers only at the end.
 */
#include "listview/compare_rows.h"

#include <algorithm>
#include <vector>

#include "base/columns.h"

namespace porvane {

int CompareRows(const EndpointRow* a, const EndpointRow* b, const SortOptions& options) {
  const int64_t logical = LogicalColumnOf(options.sortColumn, options.ownersAvailable);
  if (!IsLogicalColumn(logical)) return 0;
  // The column's own comparison is descending, so ascending is its negation.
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
    const char* rest;
    uint32_t at;
  };
  // Keys sort upwards, so descending complements both halves: majors 1 and 2 become ~1 and ~2,
  // which puts 2 first. The position is not complemented, so equal rows keep their input order
  // either way.
  auto keyed = [ascending](const ColumnKey& key, uint32_t at) {
    return ascending ? Keyed{key.major, key.minor, key.rest, at}
                     : Keyed{~key.major, ~key.minor, key.rest, at};
  };
  // The position breaks ties, which keeps the sort stable.
  auto before = [](const Keyed& a, const Keyed& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.at < b.at;
  };
  const size_t count = size_t(last - first);
  std::vector<Keyed> keys(count);
  for (size_t i = 0; i < count; ++i) keys[i] = keyed(column.orderKey(*first[i], resolved), uint32_t(i));
  std::sort(keys.begin(), keys.end(), before);
  // Rows whose texts agree as far as their keys go are ordered by the keys of what follows,
  // as often as it takes.
  struct Run {
    size_t begin;
    size_t end;
  };
  std::vector<Run> runs{{0, count}};
  while (!runs.empty()) {
    Run run = runs.back();
    runs.pop_back();
    for (size_t begin = run.begin, end; begin < run.end; begin = end) {
      end = begin + 1;
      while (end < run.end && keys[end].major == keys[begin].major &&
             keys[end].minor == keys[begin].minor)
        ++end;
      // A single row is settled. A null rest leaves no text to compare, so the order by position
      // stands.
      if (end - begin < 2 || keys[begin].rest == nullptr) continue;
      for (size_t i = begin; i < end; ++i) keys[i] = keyed(TextColumnKey(keys[i].rest), keys[i].at);
      std::sort(keys.begin() + long(begin), keys.begin() + long(end), before);
      // The fresh keys may tie again, so the same range is scanned once more.
      runs.push_back(Run{begin, end});
    }
  }
  std::vector<EndpointRow*> sorted(count);
  // Gathered in a second array, because writing into first directly would overwrite pointers still
  // to be read.
  for (size_t i = 0; i < count; ++i) sorted[i] = first[keys[i].at];
  std::copy(sorted.begin(), sorted.end(), first);
}

}  // namespace porvane
