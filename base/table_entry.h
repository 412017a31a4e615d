// One entry of a connection table, as the refresh cycle merges it.
#pragma once
#include <cstdint>

namespace porvane {

struct TableEntry {
  int32_t kind;        // ProtocolKind
  uint32_t pid;        // owning process id, UnknownPid when the table has none
  int32_t state;       // TCP state; 2 for UDP entries
  uint32_t localAddr;  // network order; 0 for IPv6 entries
  uint8_t localAddr6[16];
  uint32_t localPort;   // as the table gives it
  uint32_t remoteAddr;  // network order; 0 for UDP and IPv6 entries
  uint8_t remoteAddr6[16];
  uint32_t remotePort;  // 0 whenever the remote address is 0 (the unspecified address for IPv6)
};

}  // namespace porvane
