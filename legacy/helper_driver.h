// Owner information through the helper driver, for systems without owner-aware tables.
#pragma once

namespace porvane {

class HelperDriverStarter {
 public:
  virtual ~HelperDriverStarter() = default;
  // True when owner information can be had through the driver.
  virtual bool StartHelperDriver() = 0;
};

// The running system's starter (Windows only).
HelperDriverStarter& SystemHelperDriverStarter();

}  // namespace porvane
