#include "base/tick_clock.h"

#include <chrono>

namespace porvane {

// Milliseconds of a steady clock, cut to 32 bits; rows compare ticks as unsigned differences,
// so the wrap is harmless.
class SteadyTickClock final : public TickClock {
 public:
  uint32_t Now() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
};

TickClock& SystemTickClock() {
  static SteadyTickClock clock;
  return clock;
}

}  // namespace porvane
