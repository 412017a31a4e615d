// Blocks of one size, many coming and going, in chunks of their own. A freed 1.7 KB row
// that was a heap block of its own left a hole the heap's small blocks took first (Wine's
// heap is first fit over one set of free lists), so each peak of rows grew the heap anew.
// A slot given back here is only taken again by a slot: the chunks stay at the peak.
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

namespace porvane {

struct SlotPoolCounts {
  size_t slots = 0;   // handed out and not given back
  size_t chunks = 0;  // taken from the heap; held until the pool goes
  size_t bytes = 0;   // of those chunks
};

class SlotPool {
 public:
  // 1 MiB is past the size (508 KB, 1020 KB on 64-bit) from which the Windows heap gives a
  // block whole pages of its own, outside the free lists.
  static constexpr size_t DefaultChunkBytes = size_t{1} << 20;

  explicit SlotPool(size_t slotSize, size_t chunkBytes = DefaultChunkBytes);
  ~SlotPool();
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;

  // An uninitialised slot of slotSize bytes, aligned for any object; nullptr when out of memory.
  void* Take();
  // A slot from Take; nullptr is ignored.
  void Give(void* slot);
  SlotPoolCounts Counts();
  size_t SlotsPerChunk() const { return perChunk_; }

 private:
  const size_t slotSize_;
  const size_t chunkBytes_;
  const size_t perChunk_;
  std::mutex lock_;
  std::vector<char*> chunks_;
  void* freed_ = nullptr;  // given-back slots, each holding the next
  char* next_ = nullptr;   // the last chunk's first slot never handed out
  char* end_ = nullptr;
  size_t slots_ = 0;
};

}  // namespace porvane
