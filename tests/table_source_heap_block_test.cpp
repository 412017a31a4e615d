/*
 * Feeds the readers of the TCP and UDP stack tables heap blocks that are smaller than their row
 * count claims. A test lays out the table as bytes, OneHeapTable copies them into a block and
 * hands it out through any of the four allocating calls, and its HeapSize tells the true length.
 * The readers must stop at that length, or refuse the table if not even the count fits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/endpoint_row.h"
#include "engine/table_source.h"

namespace porvane {
namespace {

// Hands out one heap table of the given bytes, and tells its block's size as the heap would.
class OneHeapTable : public TableCalls {
 public:
  explicit OneHeapTable(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Frees a block the reader did not give back. After HeapFree the pointer is null, and freeing
  // null does nothing.
  ~OneHeapTable() override { std::free(handedOut_); }

  uint32_t AllocateAndGetTcpExTableFromStack(void*, void** table, bool, void*, uint32_t, uint32_t) override {
    return HandOut(table);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void*, void** table, bool, void*, uint32_t, uint32_t) override {
    return HandOut(table);
  }
  uint32_t AllocateAndGetTcpExTable2FromStack(void*, void** table, bool, void*, uint32_t, uint32_t,
                                              uint32_t) override {
    return HandOut(table);
  }
  uint32_t AllocateAndGetUdpExTable2FromStack(void*, void** table, bool, void*, uint32_t, uint32_t,
                                              uint32_t) override {
    return HandOut(table);
  }
  // The address merely identifies the heap; HeapSize checks that the reader passes the same one.
  void* ProcessHeap() override { return &heap_; }
  bool HeapFree(void*, uint32_t, void* mem) override {
    EXPECT_EQ(mem, handedOut_);
    std::free(handedOut_);
    handedOut_ = nullptr;
    return true;
  }
  size_t HeapSize(void* heap, uint32_t, const void* mem) override {
    EXPECT_EQ(heap, &heap_);
    EXPECT_EQ(mem, handedOut_);
    return bytes_.size();
  }

 private:
  // The block has exactly the size of the bytes, so a memory checker can notice a read past its
  // end. The result 0 reports success.
  uint32_t HandOut(void** table) {
    handedOut_ = std::malloc(bytes_.size());
    std::memcpy(handedOut_, bytes_.data(), bytes_.size());
    *table = handedOut_;
    return 0;
  }

  std::vector<uint8_t> bytes_;
  void* handedOut_ = nullptr;
  char heap_ = 0;
};

// Grows the buffer with zeros when the value would not fit, and writes in the machine's own byte
// order.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  std::memcpy(&bytes[at], &value, 4);
}

// A heap table whose count claims far more rows than its block holds gives the rows the
// block holds: the count is the platform's word, the block's end is a fact.
TEST(StackTables, CountBeyondTheHeapBlockReadsOnlyTheBlock) {
  struct Case {
    const char* what;
    bool tcp;
    bool ex2;
    size_t firstRow;
    size_t rowBytes;
  };
  const Case cases[] = {
      {"TCP, fixed rows", true, false, 4, 24},
      {"UDP, fixed rows", false, false, 4, 12},
      {"TCP, rows with their length", true, true, 8, 28},
      {"UDP, rows with their length", false, true, 8, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes;
    Put32(bytes, 0, 100000);
    for (int row = 0; row < 2; ++row) {
      // For TCP rows with their length, the rows start at 8 and 36, and their ports lie 12 bytes
      // further on, at 20 and 48.
      size_t at = c.firstRow + row * c.rowBytes;
      bytes.resize(at + c.rowBytes, 0);
      if (c.ex2) Put32(bytes, at, static_cast<uint32_t>(c.rowBytes));
      Put32(bytes, at + (c.ex2 ? 4 : 0) + (c.tcp ? 8 : 4), 0x5000u + row);  // the local port
    }
    // In that case 14 more bytes make a block of 78, which a reader rounding up would take for a
    // third row.
    bytes.resize(bytes.size() + c.rowBytes / 2, 0xEE);  // half a row more: no row

    static char entry;
    ConnectionTableSource source;
    source.allocateAndGetTcpExTableFromStack = &entry;
    source.allocateAndGetUdpExTableFromStack = &entry;
    // The older entries stay set as well, so the right ports come out only if the reader prefers
    // the newer call and its row layout.
    if (c.ex2) source.allocateAndGetTcpExTable2FromStack = source.allocateAndGetUdpExTable2FromStack = &entry;
    OneHeapTable calls(bytes);
    std::vector<TableEntry> out;
    ASSERT_TRUE(c.tcp ? ReadStackTcpTable(source, calls, out) : ReadStackUdpTable(source, calls, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].localPort, 0x5000u);
    EXPECT_EQ(out[1].localPort, 0x5001u);
    EXPECT_EQ(out[1].kind, c.tcp ? KindTcp : KindUdp);
  }
}

TEST(StackTables, BlockTooShortForItsCountIsNoTable) {
  for (bool ex2 : {false, true}) {
    static char entry;
    ConnectionTableSource source;
    source.allocateAndGetTcpExTableFromStack = &entry;
    if (ex2) source.allocateAndGetTcpExTable2FromStack = &entry;
    // Two bytes cannot hold the 4-byte count, so the reader must fail before using it and leave
    // the output empty.
    OneHeapTable calls({7, 0});
    std::vector<TableEntry> out;
    EXPECT_FALSE(ReadStackTcpTable(source, calls, out));
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace porvane
