// Where a refresh cycle finds owner names: the process snapshot, the legacy owner list, or
// in host mode the host's owner scan.
#pragma once
#include <cstdint>

#include "base/owner_entry.h"
#include "process/host_owners.h"

namespace porvane {

// A tool-help process snapshot of the platform; NoSnapshot when none could be taken.
using SnapshotHandle = intptr_t;
constexpr SnapshotHandle NoSnapshot = -1;

struct OwnerSource {
  bool legacy = false;                // owners rather than snapshot
  SnapshotHandle snapshot = NoSnapshot;
  const OwnerEntry* owners = NoOwnerList;  // head of the list, nullptr when empty
  HostOwners* host = nullptr;              // host mode: the owners of the host's sockets
};

inline bool OwnerSourceAvailable(const OwnerSource& source) {
  if (source.host) return true;
  return source.legacy ? source.owners != NoOwnerList : source.snapshot != NoSnapshot;
}

}  // namespace porvane
