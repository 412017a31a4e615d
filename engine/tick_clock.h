// The millisecond tick counter rows are aged by.
#pragma once
#include <cstdint>

namespace porvane {

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t Now() = 0;
};

// GetTickCount on Windows; a steady clock elsewhere.
TickClock& SystemTickClock();

}  // namespace porvane
