// The options of the view that the engine works by: its own copy, kept under the row
// store's lock. The shell keeps the stored settings and tells the engine of each change.
#pragma once
#include <cstdint>

namespace porvane {

struct ViewOptions {
  bool resolveAddresses = true;  // names shown and sorted instead of numbers
  bool showUnconnected = true;   // listeners and UDP endpoints listed
  int32_t sortColumn = 0;        // display position
  bool sortAscending = true;
};

}  // namespace porvane
