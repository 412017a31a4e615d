// Where a refresh cycle finds owner names: the process snapshot, the legacy owner list, or
// in host mode the host's owner scan (host/host_owners.h), each behind one interface.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/owner_entry.h"
#include "process/process_services.h"

namespace porvane {

class OwnerSource {
 public:
  virtual ~OwnerSource() = default;
  // False when this cycle has nothing to name owners by (no snapshot, no owner list): rows
  // then keep the owner texts they have.
  virtual bool Available() const = 0;
  // The owner's "name:pid" (what the source says for a pid it does not know) into out.
  // True when the text comes with the process's start time, which tells it from a later
  // process of the same number (host mode); *startTime is set then.
  virtual bool NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) = 0;
};

// A cycle that could have no owners at all.
class NoOwners final : public OwnerSource {
 public:
  bool Available() const override { return false; }
  bool NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) override;
};

// "exe:pid" from a tool-help snapshot, "<non-existent>:pid" when absent. The snapshot stays
// its taker's to close.
class SnapshotOwners final : public OwnerSource {
 public:
  SnapshotOwners(ProcessServices& services, SnapshotHandle snapshot)
      : services_(&services), snapshot_(snapshot) {}
  bool Available() const override { return snapshot_ != NoSnapshot; }
  bool NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) override;

 private:
  ProcessServices* services_;
  SnapshotHandle snapshot_;
};

// The legacy owner list's names, "System:<SystemProcessId>" for a pid it does not hold. The
// list stays its builder's to free.
class OwnerListOwners final : public OwnerSource {
 public:
  explicit OwnerListOwners(const OwnerEntry* list) : list_(list) {}
  bool Available() const override { return list_ != NoOwnerList; }
  bool NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) override;

 private:
  const OwnerEntry* list_;
};

}  // namespace porvane
