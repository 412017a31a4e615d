// The list's columns: titles by logical column and the widths taken from the settings.
#pragma once
#include <cstdint>

namespace porvane {

constexpr int LogicalColumnCount = 5;

// The title of a logical column 0..4; "" for any other.
const char* ColumnTitle(int32_t logicalColumn);
// The number of columns the list shows: the Process column only with owner information.
inline int ShownColumnCount(bool ownersAvailable) { return ownersAvailable ? 5 : 4; }
// A stored width of 0 or above 500 (signed) becomes 100; anything else is used as stored.
int32_t ColumnWidthFromSettings(int32_t stored);

}  // namespace porvane
