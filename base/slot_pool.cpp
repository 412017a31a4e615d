/*
 * Hands out equal slots under a lock, first from the list of returned slots, then from the unused
 * end of the newest chunk, and asks the heap for a new chunk when both are empty. Chunks in use
 * are kept until the destructor.
 */
#include "base/slot_pool.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace porvane {
namespace {

constexpr size_t SlotAlign = alignof(std::max_align_t);

size_t SlotBytes(size_t size) {
  // A returned slot must have room for the link to the next one.
  size = std::max(size, sizeof(void*));
  // Rounds up to a multiple of the alignment: with 16, a size of 20 becomes 32.
  return (size + SlotAlign - 1) / SlotAlign * SlotAlign;
}

}  // namespace

SlotPool::SlotPool(size_t slotSize, size_t chunkBytes)
    : slotSize_(SlotBytes(slotSize)),
      chunkBytes_(std::max(chunkBytes, SlotBytes(slotSize))),
      perChunk_(chunkBytes_ / slotSize_) {}

SlotPool::~SlotPool() {
  for (char* chunk : chunks_) ::operator delete(chunk);
}

void* SlotPool::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  void* slot = freed_;
  if (slot) {
    freed_ = *static_cast<void**>(slot);
  } else {
    if (next_ == end_) {
      char* chunk = static_cast<char*>(::operator new(chunkBytes_, std::nothrow));
      if (!chunk) return nullptr;
      // The chunk is recorded before use so the destructor can free it.
      try {
        chunks_.push_back(chunk);
      } catch (const std::bad_alloc&) {
        ::operator delete(chunk);
        return nullptr;
      }
      next_ = chunk;
      end_ = chunk + perChunk_ * slotSize_;
    }
    slot = next_;
    next_ += slotSize_;
  }
  ++slots_;
  return slot;
}

void SlotPool::Give(void* slot) {
  if (!slot) return;
  std::lock_guard<std::mutex> hold(lock_);
  *static_cast<void**>(slot) = freed_;
  freed_ = slot;
  --slots_;
}

SlotPoolCounts SlotPool::Counts() {
  std::lock_guard<std::mutex> hold(lock_);
  SlotPoolCounts counts;
  counts.slots = slots_;
  counts.chunks = chunks_.size();
  counts.bytes = chunks_.size() * chunkBytes_;
  return counts;
}

}  // namespace porvane
