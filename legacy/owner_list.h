// The legacy owner list: endpoints mapped to processes through the system handle table.
#pragma once
#include <cstdint>

namespace porvane {

struct OwnerEntry {
  int32_t kind;  // 0 TCP or 2 UDP
  uint32_t localAddr;
  uint32_t localPort;
  uint32_t pid;
  char name[260];
  OwnerEntry* next;
};

// The value that stands for "no owner list could be built this cycle".
OwnerEntry* const NoOwnerList = reinterpret_cast<OwnerEntry*>(static_cast<intptr_t>(-1));

// The pid of the first entry of that protocol and port whose address equals the given
// one, or where one of the two is 127.0.0.1 and the other 0.0.0.0; UnknownPid if none.
uint32_t FindOwnerByEndpoint(const OwnerEntry* owners, int32_t protocol, uint32_t address,
                             uint32_t port);
void FreeOwnerList(OwnerEntry* owners);

}  // namespace porvane
