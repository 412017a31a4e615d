// The legacy owner list: endpoints mapped to processes through the system handle table.
#pragma once
#include <cstdint>

#include "base/owner_entry.h"

namespace porvane {

// Builds the cycle's owner list (NoOwnerList when it cannot be built).
class OwnerListBuilder {
 public:
  virtual ~OwnerListBuilder() = default;
  virtual OwnerEntry* BuildOwnerList() = 0;
};

// The pid of the first entry of that protocol and port whose address equals the given
// one, or where one of the two is 127.0.0.1 and the other 0.0.0.0; UnknownPid if none.
uint32_t FindOwnerByEndpoint(const OwnerEntry* owners, int32_t protocol, uint32_t address,
                             uint32_t port);
void FreeOwnerList(OwnerEntry* owners);

}  // namespace porvane
