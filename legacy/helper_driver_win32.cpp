/*
 * Ties the driver start-up to the running system's services in one starter, built on first use.
 */
#include "legacy/helper_driver.h"

namespace porvane {

HelperDriverStarter& SystemHelperDriverStarter() {
  static HelperDriverStart starter(
      HelperDriverPlatform{SystemDriverServices(), SystemDeviceCalls(), SystemProcessServices(),
                           SharedNativeQueries(), SharedHelperDevice()});
  return starter;
}

}  // namespace porvane
