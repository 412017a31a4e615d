// The Windows flavour's operator new: blocks up to SmallBlocks::MaxBlock bytes from the
// program's SmallBlocks (base/small_blocks.h), larger ones from the C runtime's heap.
#pragma once
#include <cstddef>

namespace porvane {

struct SmallBlockCounts {
  bool active = false;  // the range was reserved: small blocks are served from it
  size_t slabs = 0;     // committed, each SmallBlocks::SlabBytes
  size_t blocks = 0;    // handed out and not freed
};
SmallBlockCounts ProgramSmallBlocks();
// Whether block came from the small blocks (and not from the heap).
bool IsSmallBlock(const void* block);

}  // namespace porvane
