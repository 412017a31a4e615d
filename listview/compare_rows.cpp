#include "listview/compare_rows.h"

#include "base/columns.h"

namespace porvane {

int CompareRows(const EndpointRow* a, const EndpointRow* b, const SortOptions& options) {
  const int64_t logical = LogicalColumnOf(options.sortColumn, options.ownersAvailable);
  if (!IsLogicalColumn(logical)) return 0;
  const int base = ColumnAt(int(logical)).descending(*a, *b, options.resolveAddresses != 0);
  return options.sortAscending == 1 ? -base : base;
}

}  // namespace porvane
