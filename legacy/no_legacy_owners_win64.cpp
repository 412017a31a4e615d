// The 64-bit flavour has no legacy owner mapping: every 64-bit system has owner-aware tables,
// so the driver is never started and no owner list is ever built.
#include "legacy/helper_driver.h"
#include "legacy/owner_list_builder.h"

namespace porvane {

namespace {

class AbsentHelperDriver final : public HelperDriverStarter {
 public:
  HelperDriverResult StartHelperDriver() override { return HelperDriverResult::NotStarted; }
};

class AbsentOwnerLists final : public OwnerListBuilder {
 public:
  OwnerEntry* BuildOwnerList() override { return NoOwnerList; }
};

}  // namespace

HelperDriverStarter& SystemHelperDriverStarter() {
  static AbsentHelperDriver starter;
  return starter;
}

OwnerListBuilder& SystemOwnerListBuilder() {
  static AbsentOwnerLists builder;
  return builder;
}

}  // namespace porvane
