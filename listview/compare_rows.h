// The list's sort order.
#pragma once
#include <cstdint>

#include "base/endpoint_row.h"

namespace porvane {

struct SortOptions {
  int32_t sortColumn = 0;  // display position
  uint8_t sortAscending = 1;
  uint8_t resolveAddresses = 1;
  bool ownersAvailable = true;
};

// Negative when a belongs before b, positive after, 0 when equal. A column that names no
// logical column 0..4 compares every pair equal.
int CompareRows(const EndpointRow* a, const EndpointRow* b, const SortOptions& options);

// Case-insensitive (A-Z as a-z), bytes unsigned, a prefix first.
int CompareTextNoCase(const char* a, const char* b);

}  // namespace porvane
