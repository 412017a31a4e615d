/*
 * Holds the one shared device record, built on first call.
 */
#include "legacy/helper_device.h"

namespace porvane {

HelperDevice& SharedHelperDevice() {
  static HelperDevice device;
  return device;
}

}  // namespace porvane
