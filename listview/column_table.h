// The list's columns (base/columns.h): titles by logical column and the widths taken from
// the settings.
#pragma once
#include <cstdint>

#include "base/columns.h"

namespace porvane {

// The title of a logical column; "" for any other.
const char* ColumnTitle(int32_t logicalColumn);
// A stored width of 0 or above 500 (signed) becomes the column's default width; anything
// else is used as stored.
int32_t ColumnWidthFromSettings(int32_t stored, int32_t defaultWidth = DefaultColumnWidth);

}  // namespace porvane
