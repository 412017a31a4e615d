// The list's sort order.
#pragma once
#include <cstdint>

#include "base/columns.h"
#include "base/endpoint_row.h"

namespace porvane {

struct SortOptions {
  int32_t sortColumn = 0;  // display position
  uint8_t sortAscending = 1;
  uint8_t resolveAddresses = 1;
  bool ownersAvailable = true;
};

// Negative when a belongs before b, positive after, 0 when equal: the sort column's order
// (base/columns.h). A column that names no logical column compares every pair equal.
int CompareRows(const EndpointRow* a, const EndpointRow* b, const SortOptions& options);

// Puts the rows in the order std::stable_sort by CompareRows gives, reading each row once for
// its column key and then sorting the keys: a comparison sort would read two rows, each in
// a cache line of its own, for every comparison.
void SortByColumnKeys(EndpointRow** first, EndpointRow** last, const SortOptions& options);

}  // namespace porvane
