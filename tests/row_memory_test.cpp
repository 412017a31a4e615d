// Memory that swings with the rows: the rows' own chunks and the small-block classes take
// back what they gave out, so a second swing to the same peak takes nothing new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "base/slot_pool.h"
#include "base/small_blocks.h"
#include "tests/engine_rig.h"

namespace porvane {
namespace {

TEST(SlotPool, GivenBackSlotsAreTakenBeforeAnyNewChunk) {
  SlotPool pool(100, 1000);
  const size_t perChunk = pool.SlotsPerChunk();
  ASSERT_GE(perChunk, 2u);
  std::vector<void*> taken;
  for (size_t i = 0; i < 3 * perChunk; ++i) taken.push_back(pool.Take());
  EXPECT_EQ(pool.Counts().chunks, 3u);
  std::set<void*> first(taken.begin(), taken.end());
  std::mt19937 rng(3);
  std::shuffle(taken.begin(), taken.end(), rng);
  for (size_t i = 0; i < 2 * perChunk; ++i) pool.Give(taken[i]);
  EXPECT_EQ(pool.Counts().slots, perChunk);
  for (size_t i = 0; i < 2 * perChunk; ++i) EXPECT_EQ(first.count(pool.Take()), 1u);
  EXPECT_EQ(pool.Counts().chunks, 3u);
  EXPECT_EQ(pool.Counts().slots, 3 * perChunk);
  pool.Give(nullptr);
  EXPECT_EQ(pool.Counts().slots, 3 * perChunk);
}

TEST(SlotPool, SlotsAreAlignedAndApart) {
  SlotPool pool(37, 4096);
  std::vector<unsigned char*> slots;
  for (int i = 0; i < 500; ++i) {
    auto* slot = static_cast<unsigned char*>(pool.Take());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % alignof(std::max_align_t), 0u);
    std::memset(slot, i & 0xFF, 37);
    slots.push_back(slot);
  }
  for (int i = 0; i < 500; ++i)
    for (int b = 0; b < 37; ++b) ASSERT_EQ(slots[size_t(i)][b], i & 0xFF) << i;
}

// Up from 100 to 400 slots and back, many times, slots given back in random order: the
// chunks are those of the first peak, every time.
TEST(SlotPool, SwingsToTheSamePeakTakeNoNewChunk) {
  SlotPool pool(64, 64 * 16);
  std::mt19937 rng(5);
  std::vector<void*> live;
  auto swing = [&] {
    while (live.size() < 400) live.push_back(pool.Take());
    for (int churn = 0; churn < 300; ++churn) {
      size_t at = rng() % live.size();
      pool.Give(live[at]);
      live[at] = pool.Take();
    }
    while (live.size() > 100) {
      size_t at = rng() % live.size();
      pool.Give(live[at]);
      live[at] = live.back();
      live.pop_back();
    }
  };
  swing();
  const size_t chunks = pool.Counts().chunks;
  EXPECT_EQ(chunks, (400 + 15) / 16);
  for (int i = 0; i < 20; ++i) swing();
  EXPECT_EQ(pool.Counts().chunks, chunks);
  EXPECT_EQ(pool.Counts().slots, 100u);
}

TEST(SlotPool, TwoThreadsTakingAndGivingNeverShareASlot) {
  SlotPool pool(48, 48 * 64);
  auto work = [&pool](unsigned seed, std::vector<void*>& kept) {
    std::mt19937 rng(seed);
    std::vector<void*> live;
    for (int step = 0; step < 20000; ++step) {
      if (live.empty() || rng() % 2) {
        auto* slot = static_cast<uint32_t*>(pool.Take());
        *slot = seed;
        live.push_back(slot);
      } else {
        size_t at = rng() % live.size();
        EXPECT_EQ(*static_cast<uint32_t*>(live[at]), seed);
        pool.Give(live[at]);
        live[at] = live.back();
        live.pop_back();
      }
    }
    kept = live;
  };
  std::vector<void*> a, b;
  std::thread other(work, 1u, std::ref(b));
  work(2u, a);
  other.join();
  std::set<void*> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), a.size() + b.size());
  EXPECT_EQ(pool.Counts().slots, a.size() + b.size());
}

// A range of slabs from the ordinary heap, as the Windows flavour's is from reserved pages.
struct Range {
  explicit Range(size_t slabs)
      : bytes(slabs * SmallBlocks::SlabBytes), storage(bytes + SmallBlocks::SlabBytes) {
    uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
    memory = storage.data() + (SmallBlocks::SlabBytes - at % SmallBlocks::SlabBytes) % SmallBlocks::SlabBytes;
  }
  size_t bytes;
  std::vector<unsigned char> storage;
  void* memory;
};

TEST(SmallBlocks, ABlockOnlyEverTakesThePlaceOfOneOfItsClass) {
  Range range(8);
  SmallBlocks blocks(range.memory, range.bytes, nullptr);
  void* a = blocks.Take(24);
  void* b = blocks.Take(40);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(blocks.SlabsTaken(), 2u);  // 17..32 and 33..48 bytes: two classes, two slabs
  blocks.Give(a);
  void* c = blocks.Take(40);
  EXPECT_NE(c, a);
  EXPECT_EQ(blocks.Take(17), a);
  EXPECT_EQ(blocks.SlabsTaken(), 2u);
  for (size_t size : {size_t(0), size_t(1), size_t(16), size_t(100), SmallBlocks::MaxBlock}) {
    void* block = blocks.Take(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(blocks.Owns(block));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % SmallBlocks::Granule, 0u);
  }
  EXPECT_EQ(blocks.Take(SmallBlocks::MaxBlock + 1), nullptr);
  int outside = 0;
  EXPECT_FALSE(blocks.Owns(&outside));
  EXPECT_EQ(blocks.BlocksOut(), 8u);
}

TEST(SmallBlocks, ARangeUsedUpOrACommitRefusedGivesNothing) {
  Range range(2);
  SmallBlocks blocks(range.memory, range.bytes, nullptr);
  EXPECT_NE(blocks.Take(16), nullptr);
  EXPECT_NE(blocks.Take(32), nullptr);
  EXPECT_EQ(blocks.Take(48), nullptr);  // a third class needs a third slab
  EXPECT_NE(blocks.Take(16), nullptr);  // its own class still has room

  SmallBlocks refused(range.memory, range.bytes, [](void*, size_t) { return false; });
  EXPECT_EQ(refused.Take(16), nullptr);
  EXPECT_EQ(refused.SlabsTaken(), 0u);
  SmallBlocks none(nullptr, 0, nullptr);
  EXPECT_EQ(none.Take(16), nullptr);
}

// Nodes of many sizes born and freed in random order, up to a peak and down, again and
// again: the same nodes (each its own size) at every peak, in another order each time,
// need the slabs of the first peak and no more.
TEST(SmallBlocks, SwingsOfMixedSizesTakeNoNewSlab) {
  Range range(256);
  SmallBlocks blocks(range.memory, range.bytes, nullptr);
  std::mt19937 rng(9);
  constexpr size_t Nodes = 20000;
  auto sizeOf = [](size_t node) { return 1 + node * 37 % SmallBlocks::MaxBlock; };
  std::vector<unsigned char*> at(Nodes, nullptr);
  std::vector<size_t> live;
  auto take = [&](size_t node) {
    at[node] = static_cast<unsigned char*>(blocks.Take(sizeOf(node)));
    ASSERT_NE(at[node], nullptr);
    std::memset(at[node], int(node & 0xFF), sizeOf(node));
  };
  auto give = [&](size_t node) {
    for (size_t i = 0; i < sizeOf(node); ++i) ASSERT_EQ(at[node][i], node & 0xFF);
    blocks.Give(at[node]);
    at[node] = nullptr;
  };
  auto swing = [&] {
    std::vector<size_t> absent;
    for (size_t node = 0; node < Nodes; ++node)
      if (!at[node]) absent.push_back(node);
    std::shuffle(absent.begin(), absent.end(), rng);
    for (size_t node : absent) take(node);
    live.resize(Nodes);
    for (size_t node = 0; node < Nodes; ++node) live[node] = node;
    for (int churn = 0; churn < 20000; ++churn) {
      size_t node = live[rng() % Nodes];
      give(node);
      take(node);
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (size_t i = 0; i < 3 * Nodes / 4; ++i) give(live[i]);
  };
  swing();
  const size_t slabs = blocks.SlabsTaken();
  for (int i = 0; i < 5; ++i) swing();
  EXPECT_EQ(blocks.SlabsTaken(), slabs);
  EXPECT_EQ(blocks.BlocksOut(), Nodes / 4);
}

// Loopback connections to one listener, as a host's load holds them: every client end a
// row of its own, every server end a row of the listener's one identity.
class LoopbackLoad {
 public:
  explicit LoopbackLoad(FakeTables& tables) : tables_(tables) {}
  void Step(size_t pairs, size_t replaced) {
    for (size_t i = 0; i < replaced && !ports_.empty(); ++i) {
      Close(rng_() % ports_.size());
      Open();
    }
    while (ports_.size() < pairs) Open();
    while (ports_.size() > pairs) Close(rng_() % ports_.size());
    std::vector<TableEntry> entries;
    entries.reserve(2 * ports_.size() + 1);
    entries.push_back(TcpEntry(Loopback, ServerPort, 0, 0, TcpStateListening, 100));
    for (int port : ports_) {
      entries.push_back(TcpEntry(Loopback, port, Loopback, ServerPort, TcpStateEstablished, 100));
      entries.push_back(TcpEntry(Loopback, ServerPort, Loopback, port, TcpStateEstablished, 100));
    }
    tables_.SetTcp(std::move(entries));
  }

 private:
  static constexpr int ServerPort = 8080;
  const uint32_t Loopback = StoredAddress(127, 0, 0, 1);
  void Open() {
    int port;
    do port = 20000 + int(rng_() % 40000);
    while (used_[size_t(port)]);
    used_[size_t(port)] = true;
    ports_.push_back(port);
  }
  void Close(size_t at) {
    used_[size_t(ports_[at])] = false;
    ports_[at] = ports_.back();
    ports_.pop_back();
  }
  FakeTables& tables_;
  std::vector<int> ports_;
  std::vector<bool> used_ = std::vector<bool>(65536, false);
  std::mt19937 rng_{15};
};

// The host soak's swing, shortened: 2,500 to 10,000 rows and back, a tenth of the pairs
// replaced every cycle. Rows that were heap blocks of their own took thousands of new
// blocks every swing, each a hole for the heap's small blocks to fill once freed.
// A row is not cleared whole when it is taken: one that comes back from a row left full
// of bytes must still have every field 0 and every text empty.
TEST(RowMemory, ARowTakenAgainIsBlank) {
  std::vector<EndpointRow*> rows;
  for (int i = 0; i < 64; ++i) {
    EndpointRow* row = AllocateRow();
    ASSERT_NE(row, nullptr);
    std::memset(static_cast<void*>(row), 0xA5, sizeof *row);
    rows.push_back(row);
  }
  for (EndpointRow* row : rows) FreeRow(row);
  rows.clear();
  for (int i = 0; i < 64; ++i) rows.push_back(AllocateRow());
  static const uint8_t zero16[16] = {};
  for (EndpointRow* row : rows) {
    ASSERT_NE(row, nullptr);
    const struct {
      const char* field;
      uint64_t value;
    } fields[] = {
        {"phase", uint64_t(row->phase)}, {"phaseTime", row->phaseTime},
        {"kind", uint64_t(row->kind)}, {"icon", uint64_t(reinterpret_cast<uintptr_t>(row->icon))},
        {"pid", row->pid}, {"ownerStarted", row->ownerStarted},
        {"ownerStartTime", row->ownerStartTime}, {"state", uint64_t(row->state)},
        {"localNameFinal", row->localNameFinal}, {"localAddr", row->localAddr},
        {"localPort", row->localPort}, {"remoteNameFinal", row->remoteNameFinal},
        {"remoteAddr", row->remoteAddr}, {"remotePort", row->remotePort},
        {"sortRank", row->sortRank},
    };
    for (const auto& f : fields) EXPECT_EQ(f.value, 0u) << f.field;
    for (const char* text : {row->ownerText, row->localName, row->localNumeric, row->remoteName,
                             row->remoteNumeric})
      EXPECT_STREQ(text, "");
    EXPECT_EQ(std::memcmp(row->localAddr6, zero16, 16), 0);
    EXPECT_EQ(std::memcmp(row->remoteAddr6, zero16, 16), 0);
  }
  for (EndpointRow* row : rows) FreeRow(row);
}

TEST(RowMemory, SwingsToTheSamePeakTakeNoNewMemoryForRows) {
  if (!RowsArePooled()) GTEST_SKIP() << "rows are heap blocks of their own in this build";
  const size_t rowsBefore = RowMemory().rows;
  EngineRig<> rig;
  LoopbackLoad load(rig.tables);
  constexpr size_t Low = 1250, High = 5000;
  constexpr int HalfSwing = 10;
  auto cycle = [&](size_t pairs) {
    load.Step(pairs, pairs / 10);
    rig.clock.Advance(1000);
    rig.Cycle();
  };
  auto swing = [&] {
    for (int i = 1; i <= HalfSwing; ++i) cycle(Low + (High - Low) * size_t(i) / HalfSwing);
    for (int i = HalfSwing - 1; i >= 0; --i) cycle(Low + (High - Low) * size_t(i) / HalfSwing);
    for (int i = 0; i < 3; ++i) cycle(Low);  // the closing rows go
  };
  cycle(Low);
  swing();
  const RowMemoryCounts first = RowMemory();
  const int firstRows = rig.Count();
  for (int i = 0; i < 3; ++i) {
    swing();
    RowMemoryCounts now = RowMemory();
    // A peak a few rows higher than the first may need one chunk more, never more.
    EXPECT_LE(now.heapBlocksTaken, first.heapBlocksTaken + 1) << "swing " << i + 2;
    EXPECT_LE(now.bytesHeld, first.bytesHeld + SlotPool::DefaultChunkBytes) << "swing " << i + 2;
    EXPECT_NEAR(rig.Count(), firstRows, firstRows / 20);
    EXPECT_EQ(now.rows, rowsBefore + size_t(rig.Count()));
  }
}

}  // namespace
}  // namespace porvane
