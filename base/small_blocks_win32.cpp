/*
 * Replaces the program's global new and delete so that requests of up to 512 bytes come from one
 * reserved address range and larger ones from malloc. Allocation sets the range up on first use,
 * tries it under the lock and falls back to malloc when it gives nothing. Release tells the two
 * sources apart by address alone, so a block must go back through these operators and not through
 * free.
 */
#include "base/small_blocks_win32.h"

#include <windows.h>

#include <cstdlib>
#include <new>

#include "base/small_blocks.h"

namespace porvane {
namespace {

// Address room only; a slab is committed when its class first needs one. Past it, small
// blocks come from the heap as before.
constexpr size_t RangeBytes = size_t{128} << 20;

// All of it zero before any constructor runs: operator new may be called from any static
// initialiser of the program.
alignas(SmallBlocks) unsigned char storage[sizeof(SmallBlocks)];
SmallBlocks* volatile blocks = nullptr;
CRITICAL_SECTION lock;
volatile LONG state = 0;  // 0: untouched, 1: being set up, 2: ready

bool CommitSlab(void* at, size_t bytes) {
  return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void SetUp() {
  if (InterlockedCompareExchange(&state, 1, 0) == 0) {
    InitializeCriticalSection(&lock);
    // VirtualAlloc reserves on a 64 KB boundary, which is the slab alignment SmallBlocks requires.
    // If the reservation fails, blocks stays null and malloc serves every request.
    void* range = VirtualAlloc(nullptr, RangeBytes, MEM_RESERVE, PAGE_READWRITE);
    if (range) blocks = new (storage) SmallBlocks(range, RangeBytes, CommitSlab);
    // Set last, so a thread that sees 2 also finds the lock and blocks ready.
    InterlockedExchange(&state, 2);
    return;
  }
  while (InterlockedCompareExchange(&state, 2, 2) != 2) Sleep(0);
}

SmallBlocks* Ready() {
  if (InterlockedCompareExchange(&state, 2, 2) != 2) SetUp();
  return blocks;
}

void* Allocate(size_t size) {
  SmallBlocks* small = size <= SmallBlocks::MaxBlock ? Ready() : nullptr;
  if (small) {
    EnterCriticalSection(&lock);
    void* block = small->Take(size);
    LeaveCriticalSection(&lock);
    if (block) return block;
  }
  // malloc(0) may return null, which would look like running out of memory.
  return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(size_t size) {
  for (;;) {
    if (void* block = Allocate(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // The handler may free memory, install another handler or throw; if it returns, the allocation
    // is tried again.
    handler();
  }
}

void Release(void* block) {
  if (!block) return;
  // No set-up is needed here: a block from the range can exist only after blocks was set.
  SmallBlocks* small = blocks;
  if (small && small->Owns(block)) {
    EnterCriticalSection(&lock);
    small->Give(block);
    LeaveCriticalSection(&lock);
    return;
  }
  std::free(block);
}

}  // namespace

SmallBlockCounts ProgramSmallBlocks() {
  SmallBlockCounts counts;
  SmallBlocks* small = Ready();
  if (!small) return counts;
  EnterCriticalSection(&lock);
  counts.active = true;
  counts.slabs = small->SlabsTaken();
  counts.blocks = small->BlocksOut();
  LeaveCriticalSection(&lock);
  return counts;
}

bool IsSmallBlock(const void* block) {
  SmallBlocks* small = blocks;
  return small && small->Owns(block);
}

}  // namespace porvane

void* operator new(std::size_t size) { return porvane::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return porvane::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // The new handler still runs in this form; anything it throws becomes a null result.
    return porvane::AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return porvane::AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { porvane::Release(block); }
void operator delete[](void* block) noexcept { porvane::Release(block); }
void operator delete(void* block, std::size_t) noexcept { porvane::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { porvane::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { porvane::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { porvane::Release(block); }
