// Every table reader of every mode on arbitrary tables. The input picks the reader, then
// for each call the platform's answer: its error code and the size it claims; the rest of
// the input is the table the platform hands over (its first word the entry count claimed).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "base/net_order.h"
#include "engine/table_source.h"
#include "tests/fuzz/fuzz_input.h"

namespace porvane {
namespace {

constexpr uint8_t Filler = 0xA5;

enum Reader {
  ExtendedTcp4,
  ExtendedTcp6,
  ExtendedUdp4,
  ExtendedUdp6,
  StackTcp,
  StackTcp2,
  StackUdp,
  StackUdp2,
  LegacyTcp,
  LegacyUdp,
  ReaderCount
};

struct Shape {
  int32_t kind;
  size_t leastRowBytes;  // no row is shorter than this
  bool sized;            // the caller's buffer, with a claimed size; else a heap table
};
const Shape Shapes[ReaderCount] = {
    {KindTcp, 160, true}, {KindTcp6, 192, true}, {KindUdp, 12, true}, {KindUdp6, 176, true},
    {KindTcp, 24, false}, {KindTcp, 28, false},  {KindUdp, 12, false}, {KindUdp, 16, false},
    {KindTcp, 20, true},  {KindUdp, 8, true},
};

uint32_t ErrorCode(uint8_t choice, FuzzInput& input) {
  switch (choice % 8) {
    case 0: case 1: case 2: return 0;
    case 3: case 4: return 122;  // the buffer is too small
    case 5: return 87;           // a bad parameter
    case 6: return 8;            // not enough memory
    default: return input.U32();
  }
}

class FuzzTableCalls : public TableCalls {
 public:
  FuzzTableCalls(FuzzInput& script, std::string table) : script_(script), table_(std::move(table)) {}
  ~FuzzTableCalls() override {
    for (void* mem : live_) std::free(mem);
  }

  uint32_t GetExtendedTcpTable(void*, void* table, uint32_t* size, bool, uint32_t, uint32_t, uint32_t) override {
    return Sized(table, size);
  }
  uint32_t GetExtendedUdpTable(void*, void* table, uint32_t* size, bool, uint32_t, uint32_t, uint32_t) override {
    return Sized(table, size);
  }
  uint32_t GetTcpTable(void* table, uint32_t* size, bool) override { return Sized(table, size); }
  uint32_t GetUdpTable(void* table, uint32_t* size, bool) override { return Sized(table, size); }
  uint32_t AllocateAndGetTcpExTableFromStack(void*, void** table, bool, void* heap, uint32_t, uint32_t) override {
    return Stack(table, heap);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void*, void** table, bool, void* heap, uint32_t, uint32_t) override {
    return Stack(table, heap);
  }
  uint32_t AllocateAndGetTcpExTable2FromStack(void*, void** table, bool, void* heap, uint32_t, uint32_t,
                                              uint32_t) override {
    return Stack(table, heap);
  }
  uint32_t AllocateAndGetUdpExTable2FromStack(void*, void** table, bool, void* heap, uint32_t, uint32_t,
                                              uint32_t) override {
    return Stack(table, heap);
  }
  uint32_t SetTcpEntry(const TcpRowRecord&) override {
    FUZZ_CHECK(!"a reader closes a connection");
    return 1;
  }
  void* ProcessHeap() override { return &heap_; }
  bool HeapFree(void* heap, uint32_t flags, void* mem) override {
    FUZZ_CHECK(heap == &heap_ && flags == 0);
    FUZZ_CHECK(live_.erase(mem) == 1);  // only what was handed out, and only once
    std::free(mem);
    return true;
  }
  size_t HeapSize(void* heap, uint32_t flags, const void* mem) override {
    FUZZ_CHECK(heap == &heap_ && flags == 0 && live_.count(const_cast<void*>(mem)) == 1);
    return heapBytes_;
  }

  int calls = 0;
  size_t LiveTables() const { return live_.size(); }
  // The most the reader can have been given: the heap table's bytes, or the biggest buffer
  // it offered to a successful call.
  size_t MostBytesGiven() const { return mostGiven_; }

 private:
  // The platform writes at most the buffer it was told of, and claims whatever it likes.
  uint32_t Sized(void* table, uint32_t* size) {
    ++calls;
    FUZZ_CHECK(size != nullptr);
    const uint32_t offered = *size;
    const uint8_t how = script_.Byte();
    const uint32_t result = ErrorCode(how, script_);
    if (table != nullptr) {
      // Every byte of the offered buffer must be there to be written.
      std::memset(table, Filler, offered);
      size_t copied = std::min<size_t>(offered, table_.size());
      std::memcpy(table, table_.data(), copied);
      // Beyond what was copied the buffer holds filler, which the claimed size may cover.
      if (result == 0) mostGiven_ = std::max<size_t>(mostGiven_, offered);
    }
    switch ((how >> 3) % 4) {
      case 0: *size = static_cast<uint32_t>(table_.size()); break;         // the truth
      case 1: *size = static_cast<uint32_t>(table_.size()) + script_.U16(); break;  // grew meanwhile
      case 2: break;                                                       // left as it was
      default: *size = script_.U32(); break;                               // anything at all
    }
    return result;
  }

  uint32_t Stack(void** table, void* heap) {
    ++calls;
    FUZZ_CHECK(table != nullptr && heap == &heap_);
    const uint8_t how = script_.Byte();
    const uint32_t result = ErrorCode(how, script_);
    // A failing call may or may not leave a table behind; a table is always freed.
    if (result == 0 || (how & 0x80) != 0) {
      heapBytes_ = table_.size();
      void* mem = std::malloc(table_.empty() ? 1 : table_.size());
      std::memcpy(mem, table_.data(), table_.size());
      live_.insert(mem);
      *table = mem;
      if (result == 0) mostGiven_ = table_.size();
    }
    return result;
  }

  FuzzInput& script_;
  std::string table_;
  char heap_ = 0;
  std::set<void*> live_;
  size_t heapBytes_ = 0;
  size_t mostGiven_ = 0;
};

bool RunReader(Reader reader, const ConnectionTableSource& source, TableCalls& calls, FuzzInput& script,
               std::vector<TableEntry>& out) {
  auto showUnconnected = [&script] { return (script.Byte() & 1) != 0; };
  switch (reader) {
    case ExtendedTcp4: return ReadExtendedTcpTable(source, calls, FamilyIpv4, showUnconnected, out);
    case ExtendedTcp6: return ReadExtendedTcpTable(source, calls, FamilyIpv6, showUnconnected, out);
    case ExtendedUdp4: return ReadExtendedUdpTable(source, calls, FamilyIpv4, out);
    case ExtendedUdp6: return ReadExtendedUdpTable(source, calls, FamilyIpv6, out);
    case StackTcp: case StackTcp2: return ReadStackTcpTable(source, calls, out);
    case StackUdp: case StackUdp2: return ReadStackUdpTable(source, calls, out);
    case LegacyTcp: return ReadLegacyTcpTable(calls, out);
    default: return ReadLegacyUdpTable(calls, out);
  }
}

}  // namespace
}  // namespace porvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  // The first 24 bytes script the calls and the rest is the table, so that a change to
  // the script leaves the table where it was.
  constexpr size_t ScriptBytes = 24;
  const size_t scriptBytes = std::min(size, ScriptBytes);
  FuzzInput script(data, scriptBytes);
  std::string table(reinterpret_cast<const char*>(data) + scriptBytes, size - scriptBytes);

  const Reader reader = static_cast<Reader>(script.Byte() % ReaderCount);
  const Shape& shape = Shapes[reader];
  static char entryPoint;  // any address: the stand-in never calls through it
  ConnectionTableSource source;
  source.getExtendedTcpTable = &entryPoint;
  source.getExtendedUdpTable = &entryPoint;
  source.allocateAndGetTcpExTableFromStack = &entryPoint;
  source.allocateAndGetUdpExTableFromStack = &entryPoint;
  if (reader == StackTcp2) source.allocateAndGetTcpExTable2FromStack = &entryPoint;
  if (reader == StackUdp2) source.allocateAndGetUdpExTable2FromStack = &entryPoint;

  // Entries already gathered from an earlier table stay as they were.
  std::vector<TableEntry> out(script.Byte() % 3);
  for (TableEntry& e : out) std::memset(&e, 0x5A, sizeof e);
  const std::vector<TableEntry> before = out;

  FuzzTableCalls calls(script, table);
  const bool read = RunReader(reader, source, calls, script, out);

  FUZZ_CHECK(calls.LiveTables() == 0);
  FUZZ_CHECK(out.size() >= before.size());
  FUZZ_CHECK(before.empty() || std::memcmp(out.data(), before.data(), before.size() * sizeof(TableEntry)) == 0);
  if (!read) FUZZ_CHECK(out.size() == before.size());
  FUZZ_CHECK(calls.calls <= (shape.sized ? 1 + MaxGrowthRounds : 1));

  const size_t added = out.size() - before.size();
  // The count word as the reader found it: in a caller's buffer a table too short for it
  // is made up to it with the filler.
  uint8_t countWord[4] = {Filler, Filler, Filler, Filler};
  std::memcpy(countWord, table.data(), std::min(table.size(), sizeof countWord));
  uint32_t claimed = 0;
  std::memcpy(&claimed, countWord, sizeof claimed);
  FUZZ_CHECK(added <= claimed);
  // No entry comes from bytes the reader was never given.
  FUZZ_CHECK(added * shape.leastRowBytes <= calls.MostBytesGiven());
  for (size_t i = before.size(); i < out.size(); ++i) {
    const TableEntry& e = out[i];
    FUZZ_CHECK(e.kind == shape.kind);
    const bool udp = e.kind == KindUdp || e.kind == KindUdp6;
    const bool v6 = e.kind == KindTcp6 || e.kind == KindUdp6;
    if (udp) FUZZ_CHECK(e.state == UdpRowState && e.remoteAddr == 0 && e.remotePort == 0);
    if (v6) FUZZ_CHECK(e.localAddr == 0 && e.remoteAddr == 0);
    if (!v6 && e.remoteAddr == 0) FUZZ_CHECK(e.remotePort == 0);
    if (v6 && IsZeroAddress6(e.remoteAddr6)) FUZZ_CHECK(e.remotePort == 0);
    if (reader == LegacyTcp || reader == LegacyUdp) FUZZ_CHECK(e.pid == UnknownPid);
  }
  return 0;
}
