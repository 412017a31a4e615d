// The Windows flavour's operator new: small blocks from their own size classes, larger ones
// from the heap, and a freed small block's place taken again by its class.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/small_blocks.h"
#include "base/small_blocks_win32.h"

namespace porvane {
namespace {

TEST(SmallBlocksWine, TheProgramsNewServesSmallBlocksFromTheirClasses) {
  ASSERT_TRUE(ProgramSmallBlocks().active);
  std::unique_ptr<char[]> small(new char[24]);
  std::unique_ptr<char[]> largest(new char[SmallBlocks::MaxBlock]);
  std::unique_ptr<char[]> larger(new char[SmallBlocks::MaxBlock + 1]);
  EXPECT_TRUE(IsSmallBlock(small.get()));
  EXPECT_TRUE(IsSmallBlock(largest.get()));
  EXPECT_FALSE(IsSmallBlock(larger.get()));
  std::map<int, int> nodes;
  for (int i = 0; i < 1000; ++i) nodes[i] = i;
  EXPECT_TRUE(IsSmallBlock(&*nodes.begin()));
  std::unique_ptr<int> nothrow(new (std::nothrow) int(7));
  EXPECT_TRUE(IsSmallBlock(nothrow.get()));
}

// Other threads of the test program may take a few blocks meanwhile: the bounds are gross.
TEST(SmallBlocksWine, FreedBlocksAreTakenAgainBeforeAnyNewSlab) {
  constexpr int Count = 10000;
  std::vector<void*> first;
  for (int i = 0; i < Count; ++i) first.push_back(::operator new(40));
  std::set<void*> places(first.begin(), first.end());
  for (void* block : first) ::operator delete(block);
  const size_t slabs = ProgramSmallBlocks().slabs;
  int again = 0;
  std::vector<void*> second;
  for (int i = 0; i < Count; ++i) {
    second.push_back(::operator new(33));  // the same class: 33 to 48 bytes
    again += int(places.count(second.back()));
  }
  EXPECT_GE(again, Count * 99 / 100);
  EXPECT_LE(ProgramSmallBlocks().slabs, slabs + 2);
  for (void* block : second) ::operator delete(block);
}

}  // namespace
}  // namespace porvane
