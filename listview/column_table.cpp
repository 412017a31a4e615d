/*
 * Both lookups answer out-of-range input with a fallback, so callers need no check of their own.
 */
#include "listview/column_table.h"

namespace porvane {

const char* ColumnTitle(int32_t logicalColumn) {
  return IsLogicalColumn(logicalColumn) ? ColumnAt(logicalColumn).title : "";
}

int32_t ColumnWidthFromSettings(int32_t stored, int32_t defaultWidth) {
  return stored == 0 || stored > 500 ? defaultWidth : stored;
}

}  // namespace porvane
