// Where a refresh cycle finds owner names: the process snapshot, or the legacy owner list.
#pragma once
#include <cstdint>

#include "base/owner_entry.h"

namespace porvane {

// A tool-help process snapshot of the platform; NoSnapshot when none could be taken.
using SnapshotHandle = intptr_t;
constexpr SnapshotHandle NoSnapshot = -1;

struct OwnerSource {
  bool legacy = false;                // owners rather than snapshot
  SnapshotHandle snapshot = NoSnapshot;
  const OwnerEntry* owners = NoOwnerList;  // head of the list, nullptr when empty
};

inline bool OwnerSourceAvailable(const OwnerSource& source) {
  return source.legacy ? source.owners != NoOwnerList : source.snapshot != NoSnapshot;
}

}  // namespace porvane
