// One entry of the legacy owner list: an endpoint mapped to its process through the system
// handle table, built once per cycle.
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

}  // namespace porvane
