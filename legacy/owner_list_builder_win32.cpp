/*
 * Supplies the one shared owner list builder, constructed on first call from the system-backed
 * services.
 */
#include "legacy/owner_list_builder.h"

namespace porvane {

OwnerListBuilder& SystemOwnerListBuilder() {
  static HandleOwnerListBuilder builder(OwnerListPlatform{
      SystemHandleServices(), SystemProcessServices(), SystemDeviceCalls(), SharedHelperDevice()});
  return builder;
}

}  // namespace porvane
