// Which host process owns a socket, found by a background scan of /proc (host mode).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "process/owner_source.h"

namespace porvane {

// An owner source of its own: a pid it gives names a host process, never a Windows one.
class HostOwners : public OwnerSource {
 public:
  // On the refresh worker, once per cycle, with the socket inode of every entry of the
  // cycle (0 where the kernel gave none): pids[i] becomes the owner of inodes[i] as far as
  // it is known now, UnknownPid otherwise. Never waits on the scan; asks it to look for the
  // inodes still unknown. The answer is the whole truth: a row shows no owner it does not
  // give, so an owner is kept only for its very socket while it is the same process.
  virtual void OwnersOf(const std::vector<uint64_t>& inodes, std::vector<uint32_t>& pids) = 0;
  // "name:pid" of a pid that OwnersOf gave, and the process's start time (field 22 of its
  // stat), which tells it from a later process of the same number; false when the pid is
  // not known (any longer). startTime may be nullptr.
  virtual bool OwnerText(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) = 0;

  bool Available() const final { return true; }
  // OwnerText's, else "<non-existent>:pid".
  bool NameOwner(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) final;
};

}  // namespace porvane
