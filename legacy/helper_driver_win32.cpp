#include "legacy/helper_driver.h"

namespace porvane {
namespace {

// Installing and opening the driver is not built yet: no owner information this way.
class Win32HelperDriverStarter final : public HelperDriverStarter {
 public:
  bool StartHelperDriver() override { return false; }
};

}  // namespace

HelperDriverStarter& SystemHelperDriverStarter() {
  static Win32HelperDriverStarter starter;
  return starter;
}

}  // namespace porvane
