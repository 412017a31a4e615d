// The list's logical columns. Without owner information the Process column is not shown,
// and display position p is then logical column p + 1.
#pragma once
#include <cstdint>

namespace porvane {

enum LogicalColumn : int32_t {
  ColumnProcess = 0,
  ColumnProtocol = 1,
  ColumnLocalAddress = 2,
  ColumnRemoteAddress = 3,
  ColumnState = 4,
};
constexpr int ColumnCount = 5;

inline int ShownColumnCount(bool ownersAvailable) { return ownersAvailable ? ColumnCount : ColumnCount - 1; }

// Wide enough that any stored position maps without overflow; a result outside 0..4 names
// no column.
inline int64_t LogicalColumnOf(int64_t displayPosition, bool ownersAvailable) {
  return ownersAvailable ? displayPosition : displayPosition + 1;
}
inline bool IsLogicalColumn(int64_t column) { return column >= 0 && column < ColumnCount; }

}  // namespace porvane
