/*
 * Searches and frees the linked owner list; the marker NoOwnerList must be tested before the
 * pointer is followed, while null is simply an empty list.
 */
#include "legacy/owner_list.h"

#include "base/endpoint_row.h"

namespace porvane {

namespace {
constexpr uint32_t StoredLoopback = 0x0100007F;  // 127.0.0.1 as the tables store it

bool SameOwnerAddress(uint32_t a, uint32_t b) {
  return a == b || (a == StoredLoopback && b == 0) || (a == 0 && b == StoredLoopback);
}
}  // namespace

uint32_t FindOwnerByEndpoint(const OwnerEntry* owners, int32_t protocol, uint32_t address,
                             uint32_t port) {
  if (owners == NoOwnerList) return UnknownPid;
  for (const OwnerEntry* entry = owners; entry; entry = entry->next) {
    if (entry->kind == protocol && entry->localPort == port &&
        SameOwnerAddress(entry->localAddr, address))
      return entry->pid;
  }
  return UnknownPid;
}

void FreeOwnerList(OwnerEntry* owners) {
  if (owners == NoOwnerList) return;
  while (owners) {
    OwnerEntry* next = owners->next;
    delete owners;
    owners = next;
  }
}

}  // namespace porvane
