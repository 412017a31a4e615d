// A way into the worker's state for tests, kept out of the program's own interface.
#pragma once
#include <cstdint>

#include "engine/refresh_engine.h"

namespace porvane {

// Puts a listed row in a phase since a time, as if the last cycle had left it there, so a
// test can start from any phase; false when the worker does not know the row.
bool SetRowPhase(RefreshEngine& engine, EndpointRow* row, int32_t phase, uint32_t phaseTime);

}  // namespace porvane
