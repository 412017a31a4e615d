// Small blocks by size class, each class in slabs of its own within one reserved range.
// Wine's heap, unlike Windows', has no low-fragmentation front end: a small block takes a
// bite of whatever hole a freed buffer left, the buffer's next copy no longer fits there,
// and under steady churn the heap grows without end. Here a block only ever takes the place
// of one of its class; each class keeps the slabs of its peak. Not locked.
#pragma once
#include <cstddef>
#include <cstdint>

namespace porvane {

class SmallBlocks {
 public:
  static constexpr size_t Granule = 16;  // the alignment operator new promises here
  static constexpr size_t MaxBlock = 512;
  static constexpr size_t SlabBytes = size_t{64} << 10;
  static constexpr size_t MaxSlabs = 4096;
  // Makes bytes at `at` (one slab, inside the range) usable; false when it cannot.
  using Commit = bool (*)(void* at, size_t bytes);

  // range: SlabBytes-aligned, `bytes` long (at most MaxSlabs slabs are used).
  SmallBlocks(void* range, size_t bytes, Commit commit);
  SmallBlocks(const SmallBlocks&) = delete;
  SmallBlocks& operator=(const SmallBlocks&) = delete;

  // A block of at least size bytes, Granule-aligned; nullptr when size is over MaxBlock or
  // the range is used up (the caller then asks the heap).
  void* Take(size_t size);
  bool Owns(const void* block) const {
    const char* at = static_cast<const char*>(block);
    return at >= base_ && at < base_ + slabs_ * SlabBytes;
  }
  // A block Take gave.
  void Give(void* block);

  size_t SlabsTaken() const { return used_; }
  size_t BlocksOut() const { return out_; }

 private:
  static constexpr size_t Classes = MaxBlock / Granule;
  char* const base_;
  const size_t slabs_;
  const Commit commit_;
  size_t used_ = 0;
  size_t out_ = 0;
  void* freed_[Classes] = {};
  char* next_[Classes] = {};
  char* end_[Classes] = {};
  uint8_t classOf_[MaxSlabs] = {};
};

}  // namespace porvane
