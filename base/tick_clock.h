// The millisecond tick counter rows are aged by.
#pragma once
#include <cstdint>

namespace porvane {

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t Now() = 0;
};

// Milliseconds of a steady clock, wrapping at 32 bits as the tick count does.
TickClock& SystemTickClock();

}  // namespace porvane
