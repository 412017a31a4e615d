/*
 * Serves each request from its size class: a returned block first, then the rest of the class's
 * current slab, then a fresh slab.
 */
#include "base/small_blocks.h"

namespace porvane {

SmallBlocks::SmallBlocks(void* range, size_t bytes, Commit commit)
    : base_(static_cast<char*>(range)),
      slabs_(range ? (bytes / SlabBytes < MaxSlabs ? bytes / SlabBytes : MaxSlabs) : 0),
      commit_(commit) {}

void* SmallBlocks::Take(size_t size) {
  if (size > MaxBlock) return nullptr;
  // Size 17 falls in class 1, blocks of 32 bytes.
  const size_t c = size ? (size - 1) / Granule : 0;
  const size_t blockBytes = (c + 1) * Granule;
  void* block = freed_[c];
  if (block) {
    freed_[c] = *static_cast<void**>(block);
  } else {
    if (size_t(end_[c] - next_[c]) < blockBytes) {
      if (used_ == slabs_) return nullptr;
      char* slab = base_ + used_ * SlabBytes;
      if (commit_ && !commit_(slab, SlabBytes)) return nullptr;
      classOf_[used_++] = uint8_t(c);
      next_[c] = slab;
      // 48-byte blocks fill 65520 bytes of a slab; the last 16 stay unused.
      end_[c] = slab + SlabBytes / blockBytes * blockBytes;
    }
    block = next_[c];
    next_[c] += blockBytes;
  }
  ++out_;
  return block;
}

void SmallBlocks::Give(void* block) {
  // A slab holds one class, so its index gives the block's class.
  const size_t c = classOf_[size_t(static_cast<char*>(block) - base_) / SlabBytes];
  *static_cast<void**>(block) = freed_[c];
  freed_[c] = block;
  --out_;
}

}  // namespace porvane
