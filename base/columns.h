// The list's columns as one table: each row says what the column is called, how wide it
// starts, how its cell text is made, how it orders rows, which changes re-sort a list sorted
// by it and whether export carries it. The list, the comparator, the merge, the names
// completion and export read the table; none of them knows a column by its number.
// Without owner information the Process column is not shown, and display position p is then
// logical column p + 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/endpoint_row.h"

namespace porvane {

// Names of the table's rows, for those that must name one (tests, benchmarks).
enum LogicalColumn : int32_t {
  ColumnProcess = 0,
  ColumnProtocol = 1,
  ColumnLocalAddress = 2,
  ColumnRemoteAddress = 3,
  ColumnState = 4,
};
constexpr int ColumnCount = 5;
constexpr int32_t DefaultColumnWidth = 100;

// What may move a row in a list sorted by a column.
enum ColumnResort : uint8_t {
  ResortOnOwner = 1,   // a row's owner found, changed or let go of
  ResortOnChange = 2,  // a listed entry changed (its state, remote end or owner)
  ResortOnNames = 4,   // host or service names arrived while names are shown
};

// A row's place in an ascending sort by a column, in two words: rows whose keys differ go in
// the order of their keys. Rows of equal keys are equal, unless their texts are longer
// than a key holds: then the keys of what follows (rest) decide between them.
struct ColumnKey {
  uint64_t major;
  uint64_t minor;
  const char* rest;  // the text after its first 16 bytes, or nullptr
};

// The key of a text: its first 16 bytes folded as CompareTextNoCase folds them.
ColumnKey TextColumnKey(const char* text);

struct ColumnSpec {
  const char* title;  // in the system's code page
  int32_t defaultWidth;
  // The cell's text as the list shows it, cut to capacity - 1 bytes.
  void (*cellText)(const EndpointRow& row, bool resolved, char* buffer, size_t capacity);
  // Negative when b belongs before a: the order of a descending sort, its tie-breaks included.
  int (*descending)(const EndpointRow& a, const EndpointRow& b, bool resolved);
  // The same order as keys, which a long sort compares without reading the rows again.
  ColumnKey (*orderKey)(const EndpointRow& row, bool resolved);
  uint8_t resortOn;  // ColumnResort bits
  bool exported;     // a saved or copied line carries it
};

// The row of a logical column 0..ColumnCount - 1. Inline: a sort asks it for every pair.
extern const ColumnSpec (&ColumnTable)[ColumnCount];
inline const ColumnSpec& ColumnAt(int logicalColumn) { return ColumnTable[logicalColumn]; }

inline int ShownColumnCount(bool ownersAvailable) { return ownersAvailable ? ColumnCount : ColumnCount - 1; }

// Wide enough that any stored position maps without overflow; a result outside
// 0..ColumnCount - 1 names no column.
inline int64_t LogicalColumnOf(int64_t displayPosition, bool ownersAvailable) {
  return ownersAvailable ? displayPosition : displayPosition + 1;
}
inline bool IsLogicalColumn(int64_t column) { return column >= 0 && column < ColumnCount; }

// Whether a change of the given kind may move rows of a list sorted by logical column
// sortColumn (any value; one naming no column is moved by nothing).
inline bool ResortsOn(int64_t sortColumn, ColumnResort change) {
  return IsLogicalColumn(sortColumn) && (ColumnAt(int(sortColumn)).resortOn & change) != 0;
}

// The starting width of a display position: its column's, DefaultColumnWidth for a
// position the list does not have.
inline int32_t DefaultWidthAt(int position, bool ownersAvailable) {
  int64_t logical = LogicalColumnOf(position, ownersAvailable);
  return position < ShownColumnCount(ownersAvailable) && IsLogicalColumn(logical)
             ? ColumnAt(int(logical)).defaultWidth
             : DefaultColumnWidth;
}

// Case-insensitive (A-Z as a-z), bytes unsigned, a prefix first; null is the empty text.
int CompareTextNoCase(const char* a, const char* b);

}  // namespace porvane
