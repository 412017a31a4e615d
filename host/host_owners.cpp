/*
 * Gives a pid its display text: OwnerText's answer when it knows the process, else a placeholder
 * that still carries the number.
 */
#include "host/host_owners.h"

#include <cstdio>

#include "base/endpoint_row.h"

namespace porvane {

bool HostOwners::NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) {
  if (!out || outSize == 0) return false;
  if (pid != UnknownPid && OwnerText(pid, out, outSize, startTime)) return true;
  std::snprintf(out, outSize, "<non-existent>:%d", static_cast<int32_t>(pid));
  return false;
}

}  // namespace porvane
