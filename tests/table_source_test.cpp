/*
 * Tests how connection-table reading binds system entry points, picks a table mode, calls the
 * table functions and turns raw table bytes into TableEntry values. FakeModules answers module and
 * symbol lookups from a map of offered names, while FakeTableCalls plays scripted tables and
 * return codes and records the arguments it was given. The byte builders fill unwritten bytes with
 * junk, so a reader that uses a wrong offset or runs past the last row yields visibly wrong
 * entries. Scripts must be set before a reader runs, because the answer depends on the name called
 * and, for sized calls, on how many calls of that name came before. The tests then compare the
 * recorded calls, the freed blocks and the entries with expected values.
 */
#include "engine/table_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/endpoint_row.h"

namespace porvane {
namespace {

const char* const Kernel32 = "kernel32.dll";
const char* const SystemFolder = "C:\\windows\\system32";
// This has to equal SystemFolder, one backslash and the library name. FakeModules matches module
// names exactly, so a path joined in another way finds nothing.
const char* const IpHelper = "C:\\windows\\system32\\iphlpapi.dll";

// Modules by name, each offering a set of entry points; records every call in order.
class FakeModules : public ModuleServices {
 public:
  // A missing key means the module cannot be found or loaded, while a key with an empty set means
  // it loads but exports nothing. Handles point at the keys, so an entry must stay in the map
  // while its handle is in use.
  std::map<std::string, std::set<std::string>> offers;
  // Each line is the API name followed by its arguments, separated by spaces. SystemDirectory adds
  // no line, so expected logs leave it out.
  std::vector<std::string> log;

  void* ModuleHandle(const char* name) override {
    log.push_back(std::string("GetModuleHandleA ") + name);
    return Module(name);
  }
  void* LoadModule(const char* name) override {
    log.push_back(std::string("LoadLibraryA ") + name);
    return Module(name);
  }
  std::string SystemDirectory() override { return systemFolder; }
  // Tests overwrite this to give an unknown directory (an empty string) or one that already ends
  // in a backslash.
  std::string systemFolder = SystemFolder;
  void* ProcAddress(void* module, const char* name) override {
    // A handle is the address of a key in offers, so casting it back gives the module name. A null
    // handle is logged as "(null)", which makes a lookup after a failed load show up in the log
    // comparison instead of crashing.
    std::string moduleName = module != nullptr ? *static_cast<const std::string*>(module) : "(null)";
    log.push_back("GetProcAddress " + moduleName + " " + name);
    auto found = offers.find(moduleName);
    if (found == offers.end() || found->second.count(name) == 0) return nullptr;
    return Address(moduleName, name);
  }
  // Gives one stable address per module and name: the map creates the slot on first use and never
  // moves its nodes. A test can therefore ask for the expected pointer before or after binding.
  // The address serves only as an identity; the fakes record and compare it but never call it.
  void* Address(const std::string& module, const std::string& name) { return &slots_[module + "!" + name]; }

 private:
  // The handle is the address of the key string itself, which ProcAddress turns back into a name.
  // The const_cast only satisfies the void* return type; nothing writes through it.
  void* Module(const char* name) {
    auto found = offers.find(name);
    return found == offers.end() ? nullptr : const_cast<std::string*>(&found->first);
  }
  std::map<std::string, char> slots_;
};

// One recorded table call. Fields the called function does not take keep their defaults: sized
// calls leave heap and flags alone, and stack calls leave hadBuffer, sizeIn and reserved alone.
struct Call {
  std::string name;
  void* fn = nullptr;
  bool hadBuffer = false;
  // The value of *size on entry, copied before the fake overwrites it with the size it wants.
  uint32_t sizeIn = 0;
  bool order = false;
  uint32_t family = 0;
  uint32_t tableClass = 0;
  uint32_t reserved = 0;
  uint32_t flags = 0;
  void* heap = nullptr;
};

// How one sized table call answers: the i-th call sees tables[i] (the last one repeats).
struct SizedScript {
  // Needs at least one table unless failWith or endless answers first, since the last index is
  // computed as size() - 1. With {small, big}, call 0 sees small, and calls 1, 2 and later see
  // big.
  std::vector<std::vector<uint8_t>> tables;
  // Zero turns scripted failure off. A nonzero code is returned without touching *size or the
  // buffer, and it takes precedence over endless and tables.
  uint32_t failWith = 0;      // every call returns this
  uint32_t failFromCall = 0;  // index of the first call that fails
  bool endless = false;       // every call wants a bigger buffer
};

// The same answer serves every call of one name. A zero result hands out a copy of the table; a
// nonzero result does so only with allocateOnFailure, which models a call that fails and still
// leaves a block to free.
struct StackScript {
  std::vector<uint8_t> table;
  uint32_t result = 0;
  bool allocateOnFailure = false;
};

// The arguments of one HeapFree call. The mem pointer may already have been released, so it is
// only good for comparing, not for reading.
struct FreedTable {
  void* heap;
  uint32_t flags;
  void* mem;
};

// Scripts are looked up by function name, so one instance can serve TCP and UDP calls in the same
// test. Blocks handed out by Stack belong to the reader until it passes them to HeapFree.
class FakeTableCalls : public TableCalls {
 public:
  std::map<std::string, SizedScript> sized;
  std::map<std::string, StackScript> stack;
  std::vector<Call> calls;
  std::vector<FreedTable> freed;
  std::set<void*> live;  // stack tables handed out and not yet freed
  // Only the address matters: it is the heap handle that readers must pass both when allocating
  // and when freeing.
  char heapToken = 0;

  // Releases whatever the reader under test did not free, so a failed expectation about live does
  // not also leak memory.
  ~FakeTableCalls() override {
    for (void* mem : live) std::free(mem);
  }

  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    return Sized("GetExtendedTcpTable", fn, table, size, order, family, tableClass, reserved);
  }
  uint32_t GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    return Sized("GetExtendedUdpTable", fn, table, size, order, family, tableClass, reserved);
  }
  // The legacy calls take no function pointer, family, class or reserved argument, so these are
  // recorded as null and zero.
  uint32_t GetTcpTable(void* table, uint32_t* size, bool order) override {
    return Sized("GetTcpTable", nullptr, table, size, order, 0, 0, 0);
  }
  uint32_t GetUdpTable(void* table, uint32_t* size, bool order) override {
    return Sized("GetUdpTable", nullptr, table, size, order, 0, 0, 0);
  }
  // This variant takes no table class, so 0 is recorded. Expected values for it must use 0 as
  // well.
  uint32_t AllocateAndGetTcpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    return Stack("AllocateAndGetTcpExTableFromStack", fn, table, order, heap, flags, family, 0);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    return Stack("AllocateAndGetUdpExTableFromStack", fn, table, order, heap, flags, family, 0);
  }
  uint32_t AllocateAndGetTcpExTable2FromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                              uint32_t family, uint32_t tableClass) override {
    return Stack("AllocateAndGetTcpExTable2FromStack", fn, table, order, heap, flags, family, tableClass);
  }
  uint32_t AllocateAndGetUdpExTable2FromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                              uint32_t family, uint32_t tableClass) override {
    return Stack("AllocateAndGetUdpExTable2FromStack", fn, table, order, heap, flags, family, tableClass);
  }
  void* ProcessHeap() override { return &heapToken; }
  // Every request is recorded, but memory is released only if the pointer is still in live. A
  // second free of the same block therefore appears in freed as an extra entry instead of damaging
  // the real heap.
  bool HeapFree(void* heap, uint32_t flags, void* mem) override {
    freed.push_back({heap, flags, mem});
    if (live.erase(mem) == 1) std::free(mem);
    return true;
  }

 private:
  // Plays one call of the size-then-fetch protocol. The call is recorded first, then the script is
  // checked in a fixed order: scripted failure, endless growth, buffer too small, and finally the
  // copy.
  uint32_t Sized(const char* name, void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                 uint32_t tableClass, uint32_t reserved) {
    Call call;
    call.name = name;
    call.fn = fn;
    call.hadBuffer = table != nullptr;
    call.sizeIn = *size;
    call.order = order;
    call.family = family;
    call.tableClass = tableClass;
    call.reserved = reserved;
    // Counted before the push below, so the first call of a name gets index 0.
    size_t index = CallsOf(name);
    calls.push_back(call);

    SizedScript& script = sized[name];
    if (script.failWith != 0 && index >= script.failFromCall) return script.failWith;
    // The wanted size is always 64 more than what the caller passed, so growing the buffer to the
    // size asked for never suffices. Starting at 0, the answers are 64, 128, 192 and so on.
    if (script.endless) {
      *size += 64;
      return 122;
    }
    // The index is clamped to the last table, so further calls keep seeing that one.
    const std::vector<uint8_t>& bytes = script.tables[std::min(index, script.tables.size() - 1)];
    // A null buffer takes this branch whatever *size holds, which makes it a pure size query. For
    // an 8-byte table, a call with null and 0 gets 122 and a size of 8, and a second call with 8
    // bytes goes on to the copy.
    if (table == nullptr || *size < bytes.size()) {
      *size = static_cast<uint32_t>(bytes.size());
      return 122;
    }
    // Whatever lies past the table in the buffer is junk.
    std::memset(table, 0xAB, *size);
    // The fill above covers the caller's whole capacity and the copy then overlays the start. If a
    // legacy TCP table shrinks from 84 to 44 bytes, the last 40 bytes stay 0xAB. The size is
    // lowered only afterwards, because the fill still needs the old value.
    std::memcpy(table, bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return 0;
  }

  // Plays one call that allocates its own table. No size is ever reported back, so a reader has
  // only the table's own contents to tell it where the rows end.
  uint32_t Stack(const char* name, void* fn, void** table, bool order, void* heap, uint32_t flags, uint32_t family,
                 uint32_t tableClass) {
    Call call;
    call.name = name;
    call.fn = fn;
    call.order = order;
    call.heap = heap;
    call.flags = flags;
    call.family = family;
    call.tableClass = tableClass;
    calls.push_back(call);

    StackScript& script = stack[name];
    // When this is false, *table is left untouched, so the reader sees whatever value it put there
    // before the call.
    if (script.result == 0 || script.allocateOnFailure) {
      // The extra byte keeps the request above zero even for an empty script table, so malloc has
      // a real block to return.
      void* mem = std::malloc(script.table.size() + 1);
      std::memcpy(mem, script.table.data(), script.table.size());
      live.insert(mem);
      *table = mem;
    }
    return script.result;
  }

  // Counting by name lets the scripts of two functions on one fake advance independently: a UDP
  // call does not move the TCP script on.
  size_t CallsOf(const char* name) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
  }
};

// A table laid out byte for byte: the entry count, then rows; every byte not written is junk.
class TableBytes {
 public:
  // The count a table claims and the number of rows it really holds are separate, so a test can
  // make them disagree. TableBytes(4, 4, 20, 2) is 44 bytes long, holds two rows and claims four.
  // The first row must start at byte 4 or later, or it would overlap the count.
  TableBytes(uint32_t count, size_t firstRow, size_t rowSize, size_t rows)
      : bytes_(firstRow + rows * rowSize, 0xEE), firstRow_(firstRow), rowSize_(rowSize) {
    Put32(0, count);
  }
  // The offset counts from the start of the row. With the first row at byte 8 and 160-byte rows,
  // row 1 offset 8 is byte 8 + 160 + 8 = 176. The word must lie within the rows sized by the
  // constructor.
  TableBytes& Word(size_t row, size_t offset, uint32_t value) {
    Put32(firstRow_ + row * rowSize_ + offset, value);
    return *this;
  }
  // Copies the 16 bytes in the order given, with no swapping. The scope id that follows an IPv6
  // address has to be written separately or it stays junk.
  TableBytes& Addr6(size_t row, size_t offset, const uint8_t (&addr)[16]) {
    std::memcpy(&bytes_[firstRow_ + row * rowSize_ + offset], addr, 16);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  // memcpy writes in host byte order and needs no alignment at the target offset.
  void Put32(size_t at, uint32_t value) { std::memcpy(&bytes_[at], &value, 4); }
  std::vector<uint8_t> bytes_;
  size_t firstRow_;
  size_t rowSize_;
};

// Rows that each give their own length, first row at byte 8.
class PrefixedTableBytes {
 public:
  // The header is the count followed by four junk bytes, which a reader must skip and not take for
  // the first row's length.
  explicit PrefixedTableBytes(uint32_t count) : bytes_(8, 0xEE) { Put32(0, count); }
  // Appends a row made of its length prefix and then the words. The length is written exactly as
  // given, even when it does not match the bytes appended, so tests can plant impossible lengths.
  PrefixedTableBytes& Row(uint32_t length, const std::vector<uint32_t>& words) {
    size_t start = bytes_.size();
    // Lengths above 1024 add no padding, so a huge claimed length does not allocate that much.
    // With six words, a length of 60 appends max(60, 28) = 60 bytes, 24 appends max(24, 28) = 28,
    // and 0x7FFFFFF0 appends max(0, 28) = 28.
    size_t padded = length <= 1024 ? length : 0;
    bytes_.resize(start + std::max<size_t>(padded, 4 + 4 * words.size()), 0xEE);
    Put32(start, length);
    for (size_t i = 0; i < words.size(); ++i) Put32(start + 4 + 4 * i, words[i]);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void Put32(size_t at, uint32_t value) { std::memcpy(&bytes_[at], &value, 4); }
  std::vector<uint8_t> bytes_;
};

constexpr uint32_t Loopback = 0x0100007F;
constexpr uint32_t OtherHost = 0x0A01A8C0;  // 192.168.1.10
constexpr uint8_t Loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t Unspecified6[16] = {};
// Nonzero only in the last byte, so a reader that checks just the first bytes of an address would
// mistake it for the unspecified one.
constexpr uint8_t LastByteOnly6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
constexpr uint8_t Global6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

// Swaps the two bytes into network order within a 32-bit word whose upper half is zero. For 443,
// which is 0x01BB, this gives 0xBB01, or 47873. Entries keep ports in this form, so expected
// values use Port too.
uint32_t Port(uint16_t port) { return static_cast<uint32_t>(((port & 0xFF) << 8) | (port >> 8)); }

// Builds an expected entry. Omitted remote fields are zero, as the tests expect for UDP rows and
// for TCP rows without a remote address. The IPv6 addresses keep the values that entry{} gives
// them.
TableEntry Entry(int32_t kind, uint32_t pid, int32_t state, uint32_t localAddr, uint32_t localPort,
                 uint32_t remoteAddr = 0, uint32_t remotePort = 0) {
  TableEntry entry{};
  entry.kind = kind;
  entry.pid = pid;
  entry.state = state;
  entry.localAddr = localAddr;
  entry.localPort = localPort;
  entry.remoteAddr = remoteAddr;
  entry.remotePort = remotePort;
  return entry;
}

// The IPv4 address words are set to zero, so a comparison also catches a reader that fills them
// for an IPv6 row.
TableEntry Entry6(int32_t kind, uint32_t pid, int32_t state, const uint8_t (&local)[16], uint32_t localPort,
                  const uint8_t (&remote)[16], uint32_t remotePort) {
  TableEntry entry = Entry(kind, pid, state, 0, localPort, 0, remotePort);
  std::memcpy(entry.localAddr6, local, 16);
  std::memcpy(entry.remoteAddr6, remote, 16);
  return entry;
}

// Renders an entry, including all 32 IPv6 address bytes, as text. Comparing texts lets a failed
// expectation print both entries in full. A field left out here would go unchecked in
// ExpectEntries.
std::string Describe(const TableEntry& e) {
  char text[256];
  std::snprintf(text, sizeof text, "kind %d pid %u state %d local %08x:%u remote %08x:%u", e.kind, e.pid, e.state,
                e.localAddr, e.localPort, e.remoteAddr, e.remotePort);
  std::string out = text;
  out += " local6";
  for (uint8_t b : e.localAddr6) out += " " + std::to_string(b);
  out += " remote6";
  for (uint8_t b : e.remoteAddr6) out += " " + std::to_string(b);
  return out;
}

void ExpectEntries(const std::vector<TableEntry>& actual, const std::vector<TableEntry>& expected) {
  // The assertion ends this helper on a size mismatch, which keeps the loop from indexing past
  // expected. It does not end the calling test, which carries on with its next statement.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(Describe(actual[i]), Describe(expected[i])) << "entry " << i;
  }
}

// These two are the option callbacks passed to the extended TCP reader, which asks for table class
// 8 when the answer is true and 7 when it is false.
bool AlwaysShow() { return true; }
bool NeverShow() { return false; }

// Fills in the two extended slots by hand, so reader tests do not depend on the binding code. The
// addresses point into modules, which must outlive the returned source.
ConnectionTableSource ExtendedSource(FakeModules& modules) {
  ConnectionTableSource source;
  source.getExtendedTcpTable = modules.Address(IpHelper, "GetExtendedTcpTable");
  source.getExtendedUdpTable = modules.Address(IpHelper, "GetExtendedUdpTable");
  source.ownerTablesAvailable = true;
  return source;
}

// ---- Binding ----

const std::vector<std::string> Snapshot = {"CreateToolhelp32Snapshot", "Process32First", "Process32Next"};
// The order matters: the log test expects the lookups in exactly this sequence when a system
// offers only the plain stack pair.
const std::vector<std::string> AllIpHelper = {
    "GetExtendedTcpTable",
    "GetExtendedUdpTable",
    "AllocateAndGetTcpExTableFromStack",
    "AllocateAndGetUdpExTableFromStack",
    "AllocateAndGetTcpExTable2FromStack",
    "AllocateAndGetUdpExTable2FromStack",
};
const std::vector<std::string> StackPair = {"AllocateAndGetTcpExTableFromStack",
                                            "AllocateAndGetUdpExTableFromStack"};
const std::vector<std::string> StackWithEx2 = {
    "AllocateAndGetTcpExTableFromStack", "AllocateAndGetUdpExTableFromStack",
    "AllocateAndGetTcpExTable2FromStack", "AllocateAndGetUdpExTable2FromStack"};

// A module that is absent (have... false) differs from one that is present with an empty list. The
// bound list names every slot expected to be non-null afterwards, including those filled before a
// binding failed.
struct BindCase {
  const char* label;
  bool haveKernel32;
  std::vector<std::string> kernel32;
  bool haveIpHelper;
  std::vector<std::string> ipHelper;
  bool result;
  std::vector<std::string> bound;  // entry points expected bound
  // The expected CurrentTableMode when its second argument is true; the next field is for false.
  // Stack mode falls back to Legacy without that option, while Extended mode does not depend on
  // it.
  TableMode modeWithOwners;
  TableMode modeWithoutOwners;
};

// The first list is taken by value, so appending to it leaves the caller's list, such as Snapshot,
// unchanged.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Extended TCP alone is enough for success, even without its UDP partner. Failing that, both plain
// stack functions are required and the Ex2 pair is optional, each half on its own. A failed
// binding keeps the slots filled so far: with only the TCP stack function present, that slot stays
// set, the Ex2 slots stay null and the mode is Legacy. If a process snapshot function is missing,
// no IP helper slot is bound at all.
const BindCase BindCases[] = {
    {"EverythingPresentPrefersExtended", true, Snapshot, true, AllIpHelper, true,
     Join(Snapshot, {"GetExtendedTcpTable", "GetExtendedUdpTable"}), TableMode::Extended, TableMode::Extended},
    {"WineExportsOnlyTheTcpStackFunction", true, Snapshot, true,
     {"GetExtendedTcpTable", "GetExtendedUdpTable", "AllocateAndGetTcpExTableFromStack"}, true,
     Join(Snapshot, {"GetExtendedTcpTable", "GetExtendedUdpTable"}), TableMode::Extended, TableMode::Extended},
    {"ExtendedTcpWithoutExtendedUdp", true, Snapshot, true, {"GetExtendedTcpTable"}, true,
     Join(Snapshot, {"GetExtendedTcpTable"}), TableMode::Extended, TableMode::Extended},
    {"StackWithEx2", true, Snapshot, true, StackWithEx2, true, Join(Snapshot, StackWithEx2), TableMode::Stack,
     TableMode::Legacy},
    {"StackWithoutEx2", true, Snapshot, true, StackPair, true, Join(Snapshot, StackPair), TableMode::Stack,
     TableMode::Legacy},
    {"StackWithOnlyOneEx2", true, Snapshot, true, Join(StackPair, {"AllocateAndGetUdpExTable2FromStack"}), true,
     Join(Snapshot, Join(StackPair, {"AllocateAndGetUdpExTable2FromStack"})), TableMode::Stack, TableMode::Legacy},
    {"StackTcpWithoutStackUdp", true, Snapshot, true,
     {"AllocateAndGetTcpExTableFromStack", "AllocateAndGetTcpExTable2FromStack",
      "AllocateAndGetUdpExTable2FromStack"},
     false, Join(Snapshot, {"AllocateAndGetTcpExTableFromStack"}), TableMode::Legacy, TableMode::Legacy},
    {"StackUdpWithoutStackTcp", true, Snapshot, true, {"AllocateAndGetUdpExTableFromStack"}, false, Snapshot,
     TableMode::Legacy, TableMode::Legacy},
    {"IpHelperWithNoOwnerTables", true, Snapshot, true, {}, false, Snapshot, TableMode::Legacy, TableMode::Legacy},
    {"IpHelperMissing", true, Snapshot, false, {}, false, Snapshot, TableMode::Legacy, TableMode::Legacy},
    {"NoProcess32Next", true, {"CreateToolhelp32Snapshot", "Process32First"}, true, AllIpHelper, false,
     {"CreateToolhelp32Snapshot", "Process32First"}, TableMode::Legacy, TableMode::Legacy},
    {"NoToolhelp", true, {}, true, AllIpHelper, false, {}, TableMode::Legacy, TableMode::Legacy},
    {"Kernel32HandleMissing", false, {}, true, AllIpHelper, false, {}, TableMode::Legacy, TableMode::Legacy},
};

class BindTest : public testing::TestWithParam<BindCase> {};

TEST_P(BindTest, BindsWhatTheSystemOffersAndPicksTheMode) {
  const BindCase& c = GetParam();
  FakeModules modules;
  if (c.haveKernel32) modules.offers[Kernel32] = std::set<std::string>(c.kernel32.begin(), c.kernel32.end());
  if (c.haveIpHelper) modules.offers[IpHelper] = std::set<std::string>(c.ipHelper.begin(), c.ipHelper.end());

  // Left over from an earlier binding: all of it must go.
  char junk = 0;
  ConnectionTableSource source;
  for (void** slot : {&source.createToolhelp32Snapshot, &source.process32First, &source.process32Next,
                      &source.getExtendedTcpTable, &source.getExtendedUdpTable,
                      &source.allocateAndGetTcpExTableFromStack, &source.allocateAndGetUdpExTableFromStack,
                      &source.allocateAndGetTcpExTable2FromStack, &source.allocateAndGetUdpExTable2FromStack}) {
    *slot = &junk;
  }
  // Starts as the opposite of the expected result, so a binding that forgets to write the flag
  // fails in success and failure cases alike.
  source.ownerTablesAvailable = !c.result;

  EXPECT_EQ(BindConnectionTableSource(source, modules), c.result);
  EXPECT_EQ(source.ownerTablesAvailable, c.result);

  struct Slot {
    void* value;
    const char* module;
    const char* name;
  };
  const Slot slots[] = {
      {source.createToolhelp32Snapshot, Kernel32, "CreateToolhelp32Snapshot"},
      {source.process32First, Kernel32, "Process32First"},
      {source.process32Next, Kernel32, "Process32Next"},
      {source.getExtendedTcpTable, IpHelper, "GetExtendedTcpTable"},
      {source.getExtendedUdpTable, IpHelper, "GetExtendedUdpTable"},
      {source.allocateAndGetTcpExTableFromStack, IpHelper, "AllocateAndGetTcpExTableFromStack"},
      {source.allocateAndGetUdpExTableFromStack, IpHelper, "AllocateAndGetUdpExTableFromStack"},
      {source.allocateAndGetTcpExTable2FromStack, IpHelper, "AllocateAndGetTcpExTable2FromStack"},
      {source.allocateAndGetUdpExTable2FromStack, IpHelper, "AllocateAndGetUdpExTable2FromStack"},
  };
  for (const Slot& slot : slots) {
    bool expectBound = std::find(c.bound.begin(), c.bound.end(), slot.name) != c.bound.end();
    // The left side must match by identity, so a slot filled with the address of another function
    // fails too. Slots not listed in bound must be null, which also catches the junk pointer
    // planted above.
    EXPECT_EQ(slot.value, expectBound ? modules.Address(slot.module, slot.name) : nullptr) << slot.name;
  }
  EXPECT_EQ(CurrentTableMode(source, true), c.modeWithOwners);
  EXPECT_EQ(CurrentTableMode(source, false), c.modeWithoutOwners);
}

// The labels become part of the test names, so each has to be unique within the table and hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(TableSource, BindTest, testing::ValuesIn(BindCases),
                         [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.label); });

// The module handle is requested again before each name, so the three snapshot functions give six
// log lines.
std::vector<std::string> Kernel32Lookups() {
  std::vector<std::string> log;
  for (const std::string& name : Snapshot) {
    log.push_back("GetModuleHandleA kernel32.dll");
    log.push_back("GetProcAddress kernel32.dll " + name);
  }
  return log;
}

// Every name costs one load and one lookup. This holds for a library that loads; when loading
// fails, only the load line appears.
std::vector<std::string> IpHelperLookups(const std::vector<std::string>& names) {
  std::vector<std::string> log;
  for (const std::string& name : names) {
    log.push_back(std::string("LoadLibraryA ") + IpHelper);
    log.push_back(std::string("GetProcAddress ") + IpHelper + " " + name);
  }
  return log;
}

TEST(TableSourceBind, LoadsTheIpHelperLibraryBeforeEveryLookup) {
  FakeModules modules;
  modules.offers[Kernel32] = {Snapshot.begin(), Snapshot.end()};
  modules.offers[IpHelper] = {StackPair.begin(), StackPair.end()};
  ConnectionTableSource source;
  EXPECT_TRUE(BindConnectionTableSource(source, modules));
  // With only the stack pair on offer, all six names are tried: the two extended ones miss, the
  // pair is found, and the Ex2 names are still looked up although they are absent.
  EXPECT_EQ(modules.log, Join(Kernel32Lookups(), IpHelperLookups(AllIpHelper)));

  FakeModules modern;
  modern.offers[Kernel32] = {Snapshot.begin(), Snapshot.end()};
  modern.offers[IpHelper] = {AllIpHelper.begin(), AllIpHelper.end()};
  EXPECT_TRUE(BindConnectionTableSource(source, modern));
  // Once the extended functions are found, the stack functions are not even looked up. The source
  // is reused from the first binding, so its earlier slots must not change the sequence.
  EXPECT_EQ(modern.log, Join(Kernel32Lookups(), IpHelperLookups({"GetExtendedTcpTable", "GetExtendedUdpTable"})));
}

TEST(TableSourceBind, StopsAtTheFirstMissingFunction) {
  FakeModules modules;
  // Process32First is the one left out. Process32Next is on offer but must not be asked for, since
  // the search has already failed.
  modules.offers[Kernel32] = {"CreateToolhelp32Snapshot", "Process32Next"};
  modules.offers[IpHelper] = {AllIpHelper.begin(), AllIpHelper.end()};
  ConnectionTableSource source;
  EXPECT_FALSE(BindConnectionTableSource(source, modules));
  std::vector<std::string> all = Kernel32Lookups();
  // Two log lines per name, so the first four cover CreateToolhelp32Snapshot and the failed try
  // for Process32First. No LoadLibraryA line may follow.
  std::vector<std::string> expected(all.begin(), all.begin() + 4);
  EXPECT_EQ(modules.log, expected);

  // A library that cannot be loaded is never asked for a name; each lookup still tries to load it.
  FakeModules noIpHelper;
  noIpHelper.offers[Kernel32] = {Snapshot.begin(), Snapshot.end()};
  EXPECT_FALSE(BindConnectionTableSource(source, noIpHelper));
  const std::string load = std::string("LoadLibraryA ") + IpHelper;
  // Only three loads are tried for the six names: the binding gives up before the remaining ones.
  EXPECT_EQ(noIpHelper.log, Join(Kernel32Lookups(), {load, load, load}));
}

// The library is only ever loaded by its path in the system directory: one of the same name
// beside the program or in the current folder is never asked for, and without a known system
// directory nothing is loaded at all.
TEST(TableSourceBind, LoadsTheIpHelperLibraryOnlyFromTheSystemDirectory) {
  FakeModules modules;
  modules.offers[Kernel32] = {Snapshot.begin(), Snapshot.end()};
  // The library is also offered under its bare name with every function, so a fallback to that
  // name would make the binding succeed and fail this test.
  modules.offers["iphlpapi.dll"] = {AllIpHelper.begin(), AllIpHelper.end()};
  modules.offers[IpHelper] = {AllIpHelper.begin(), AllIpHelper.end()};
  modules.systemFolder = "";
  ConnectionTableSource source;
  EXPECT_FALSE(BindConnectionTableSource(source, modules));
  // The snapshot functions are still looked up in full, so the missing directory only matters once
  // the IP helper library is needed.
  EXPECT_EQ(modules.log, Kernel32Lookups()) << "a library was loaded without the system directory";

  FakeModules slashed;
  slashed.offers[Kernel32] = {Snapshot.begin(), Snapshot.end()};
  slashed.offers[IpHelper] = {AllIpHelper.begin(), AllIpHelper.end()};
  // The resulting path must still have a single backslash before the file name, because the fake
  // offers the library only under that exact spelling.
  slashed.systemFolder = std::string(SystemFolder) + "\\";
  EXPECT_TRUE(BindConnectionTableSource(source, slashed));
  EXPECT_EQ(slashed.log, Join(Kernel32Lookups(), IpHelperLookups({"GetExtendedTcpTable", "GetExtendedUdpTable"})));
}

// ---- Call arguments ----

TEST(TableSourceCalls, ExtendedTcpAsksForTheClassThatMatchesTheOption) {
  for (uint32_t family : {FamilyIpv4, FamilyIpv6}) {
    for (bool show : {true, false}) {
      FakeModules modules;
      ConnectionTableSource source = ExtendedSource(modules);
      FakeTableCalls calls;
      // A table with no rows is just its 8-byte header, so the size query reports 8 and the fetch
      // must pass exactly 8.
      calls.sized["GetExtendedTcpTable"].tables = {TableBytes(0, 8, 160, 0).Bytes()};
      std::vector<TableEntry> out;
      EXPECT_TRUE(ReadExtendedTcpTable(source, calls, family, show ? AlwaysShow : NeverShow, out));
      // One size query and one fetch. The assertion guards the indexing below.
      ASSERT_EQ(calls.calls.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        const Call& call = calls.calls[i];
        SCOPED_TRACE(testing::Message() << "family " << family << " show " << show << " call " << i);
        EXPECT_EQ(call.fn, source.getExtendedTcpTable);
        EXPECT_EQ(call.hadBuffer, i == 1);
        EXPECT_EQ(call.sizeIn, i == 0 ? 0u : 8u);
        EXPECT_FALSE(call.order);
        EXPECT_EQ(call.family, family);
        // The option selects the class for the size query and the fetch alike; the family has no
        // part in it.
        EXPECT_EQ(call.tableClass, show ? 8u : 7u);
        EXPECT_EQ(call.reserved, 0u);
      }
    }
  }
}

TEST(TableSourceCalls, ExtendedTcpReadsTheOptionAgainOnEveryCall) {
  FakeModules modules;
  ConnectionTableSource source = ExtendedSource(modules);
  FakeTableCalls calls;
  // The table grows from 8 to 168 bytes after the size query. Call 0 asks for 8, call 1 brings 8
  // and is told 168, and call 2 succeeds, which gives three calls in which to watch the option.
  calls.sized["GetExtendedTcpTable"].tables = {TableBytes(0, 8, 160, 0).Bytes(), TableBytes(1, 8, 160, 1).Bytes()};
  int asked = 0;
  std::vector<TableEntry> out;
  // The callback answers true on odd turns, so asking once per call gives classes 8, 7, 8. A
  // reader that asked once and kept the answer would pass 8 three times, and one that asked twice
  // per call would also break the pattern.
  EXPECT_TRUE(ReadExtendedTcpTable(source, calls, FamilyIpv4, [&] { return ++asked % 2 == 1; }, out));
  ASSERT_EQ(calls.calls.size(), 3u);
  EXPECT_EQ(calls.calls[0].tableClass, 8u);
  EXPECT_EQ(calls.calls[1].tableClass, 7u);
  EXPECT_EQ(calls.calls[2].tableClass, 8u);
}

TEST(TableSourceCalls, ExtendedUdpClassFollowsTheFamily) {
  FakeModules modules;
  ConnectionTableSource source = ExtendedSource(modules);
  // Here the family decides the class, and no option callback is involved. A fresh FakeTableCalls
  // per family keeps the call count at two.
  for (auto [family, tableClass] : {std::pair<uint32_t, uint32_t>{FamilyIpv4, 1}, {FamilyIpv6, 2}}) {
    FakeTableCalls calls;
    calls.sized["GetExtendedUdpTable"].tables = {TableBytes(0, 8, 176, 0).Bytes()};
    std::vector<TableEntry> out;
    EXPECT_TRUE(ReadExtendedUdpTable(source, calls, family, out));
    ASSERT_EQ(calls.calls.size(), 2u);
    for (const Call& call : calls.calls) {
      EXPECT_EQ(call.name, "GetExtendedUdpTable");
      EXPECT_EQ(call.fn, source.getExtendedUdpTable);
      EXPECT_FALSE(call.order);
      EXPECT_EQ(call.family, family);
      EXPECT_EQ(call.tableClass, tableClass);
      EXPECT_EQ(call.reserved, 0u);
    }
  }
}

TEST(TableSourceCalls, ExtendedReadersNeedTheirFunctionAndAKnownFamily) {
  FakeModules modules;
  FakeTableCalls calls;
  std::vector<TableEntry> out;
  ConnectionTableSource tcpOnly;
  tcpOnly.getExtendedTcpTable = modules.Address(IpHelper, "GetExtendedTcpTable");
  // The slot for UDP is empty although the TCP one is set, so each reader has to check its own
  // function.
  EXPECT_FALSE(ReadExtendedUdpTable(tcpOnly, calls, FamilyIpv4, out));
  EXPECT_FALSE(ReadExtendedTcpTable(ConnectionTableSource{}, calls, FamilyIpv4, AlwaysShow, out));
  ConnectionTableSource both = ExtendedSource(modules);
  // The functions are bound here, so only the unknown family 17 can cause the refusal. The empty
  // call list below shows that it is rejected before any table call.
  EXPECT_FALSE(ReadExtendedTcpTable(both, calls, 17, AlwaysShow, out));
  EXPECT_FALSE(ReadExtendedUdpTable(both, calls, 17, out));
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_TRUE(out.empty());
}

struct StackCallCase {
  const char* label;
  bool tcp;
  bool ex2;
  const char* call;
  uint32_t flags;
  uint32_t tableClass;
};

// The expected flags are not uniform: 0 for TcpEx2 and 2 for the other three. A class of 0 belongs
// to the variants that take no class, because the fake records 0 for them.
const StackCallCase StackCallCases[] = {
    {"TcpEx2", true, true, "AllocateAndGetTcpExTable2FromStack", 0, 8},
    {"TcpEx", true, false, "AllocateAndGetTcpExTableFromStack", 2, 0},
    {"UdpEx2", false, true, "AllocateAndGetUdpExTable2FromStack", 2, 2},
    {"UdpEx", false, false, "AllocateAndGetUdpExTableFromStack", 2, 0},
};

class StackCallTest : public testing::TestWithParam<StackCallCase> {
 protected:
  // The plain pair is bound in every case and the Ex2 pair is added on top, so the Ex2 cases also
  // prove that those functions are preferred when both are available.
  ConnectionTableSource Source(FakeModules& modules) const {
    ConnectionTableSource source;
    source.allocateAndGetTcpExTableFromStack = modules.Address(IpHelper, "AllocateAndGetTcpExTableFromStack");
    source.allocateAndGetUdpExTableFromStack = modules.Address(IpHelper, "AllocateAndGetUdpExTableFromStack");
    if (GetParam().ex2) {
      source.allocateAndGetTcpExTable2FromStack = modules.Address(IpHelper, "AllocateAndGetTcpExTable2FromStack");
      source.allocateAndGetUdpExTable2FromStack = modules.Address(IpHelper, "AllocateAndGetUdpExTable2FromStack");
    }
    source.ownerTablesAvailable = true;
    return source;
  }
  bool Read(const ConnectionTableSource& source, FakeTableCalls& calls, std::vector<TableEntry>& out) const {
    return GetParam().tcp ? ReadStackTcpTable(source, calls, out) : ReadStackUdpTable(source, calls, out);
  }
};

TEST_P(StackCallTest, CallsTheRightVariantAndFreesItsTable) {
  const StackCallCase& c = GetParam();
  FakeModules modules;
  ConnectionTableSource source = Source(modules);
  FakeTableCalls calls;
  // A claimed count of zero gives a successful read without rows, which still hands out a block
  // that must be freed.
  calls.stack[c.call].table = TableBytes(0, 8, 24, 0).Bytes();
  std::vector<TableEntry> out;
  EXPECT_TRUE(Read(source, calls, out));
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(calls.calls.size(), 1u);
  const Call& call = calls.calls[0];
  EXPECT_EQ(call.name, c.call);
  EXPECT_EQ(call.fn, modules.Address(IpHelper, c.call));
  EXPECT_TRUE(call.order);
  EXPECT_EQ(call.heap, &calls.heapToken);
  EXPECT_EQ(call.flags, c.flags);
  EXPECT_EQ(call.family, 2u);
  EXPECT_EQ(call.tableClass, c.tableClass);
  ASSERT_EQ(calls.freed.size(), 1u);
  EXPECT_EQ(calls.freed[0].heap, &calls.heapToken);
  // The block is freed with flags 0 whatever flags it was allocated with.
  EXPECT_EQ(calls.freed[0].flags, 0u);
  // Together with the single free recorded above, this shows that the block freed was the one
  // handed out.
  EXPECT_TRUE(calls.live.empty());
}

TEST_P(StackCallTest, AFailedCallGivesNoRowsAndFreesWhateverItHandedBack) {
  const StackCallCase& c = GetParam();
  FakeModules modules;
  ConnectionTableSource source = Source(modules);
  for (bool allocated : {false, true}) {
    FakeTableCalls calls;
    StackScript& script = calls.stack[c.call];
    // The table holds a plausible 28-byte row with its length prefix, so a reader that ignored the
    // failure code would have something to parse and would add entries.
    script.table = TableBytes(1, 8, 28, 1).Word(0, 0, 28).Bytes();
    script.result = 8;
    script.allocateOnFailure = allocated;
    std::vector<TableEntry> out;
    EXPECT_FALSE(Read(source, calls, out));
    EXPECT_TRUE(out.empty());
    // When the failed call allocated nothing, there must be no HeapFree call at all, not even one
    // with null.
    EXPECT_EQ(calls.freed.size(), allocated ? 1u : 0u);
    EXPECT_TRUE(calls.live.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(TableSource, StackCallTest, testing::ValuesIn(StackCallCases),
                         [](const testing::TestParamInfo<StackCallCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(TableSourceCalls, StackReadersWithoutTheirFunctionsCallNothing) {
  FakeTableCalls calls;
  std::vector<TableEntry> out;
  EXPECT_FALSE(ReadStackTcpTable(ConnectionTableSource{}, calls, out));
  EXPECT_FALSE(ReadStackUdpTable(ConnectionTableSource{}, calls, out));
  EXPECT_TRUE(calls.calls.empty());
}

TEST(TableSourceCalls, LegacyTablesAreAskedSorted) {
  FakeTableCalls calls;
  // Legacy tables have no padding after the count, so an empty one is 4 bytes, and the fetch
  // passes a size of 4.
  calls.sized["GetTcpTable"].tables = {TableBytes(0, 4, 20, 0).Bytes()};
  calls.sized["GetUdpTable"].tables = {TableBytes(0, 4, 8, 0).Bytes()};
  std::vector<TableEntry> out;
  EXPECT_TRUE(ReadLegacyTcpTable(calls, out));
  EXPECT_TRUE(ReadLegacyUdpTable(calls, out));
  ASSERT_EQ(calls.calls.size(), 4u);
  const char* names[] = {"GetTcpTable", "GetTcpTable", "GetUdpTable", "GetUdpTable"};
  // Even indexes are size queries without a buffer and odd ones are fetches. The TCP table is
  // finished before the UDP one starts.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls.calls[i].name, names[i]);
    EXPECT_TRUE(calls.calls[i].order);
    EXPECT_EQ(calls.calls[i].hadBuffer, i % 2 == 1);
    EXPECT_EQ(calls.calls[i].sizeIn, i % 2 == 0 ? 0u : 4u);
  }
}

// ---- Growth loops ----

struct GrowthCase {
  const char* label;
  const char* call;
  size_t firstRow;
  size_t rowSize;
  bool (*read)(TableCalls&, std::vector<TableEntry>&);
};

// The lambdas below are stored as plain function pointers and so cannot capture a FakeModules. A
// static one also keeps the slot addresses valid for all the tests.
FakeModules& SharedModules() {
  static FakeModules modules;
  return modules;
}

// Most layouts start their rows at byte 8 because of alignment, but extended IPv4 UDP and both
// legacy tables start at byte 4. The two extended TCP cases also differ in the option, so both
// classes go through the loop.
const GrowthCase GrowthCases[] = {
    {"ExtendedTcp", "GetExtendedTcpTable", 8, 160,
     [](TableCalls& calls, std::vector<TableEntry>& out) {
       return ReadExtendedTcpTable(ExtendedSource(SharedModules()), calls, FamilyIpv4, AlwaysShow, out);
     }},
    {"ExtendedTcp6", "GetExtendedTcpTable", 8, 192,
     [](TableCalls& calls, std::vector<TableEntry>& out) {
       return ReadExtendedTcpTable(ExtendedSource(SharedModules()), calls, FamilyIpv6, NeverShow, out);
     }},
    {"ExtendedUdp", "GetExtendedUdpTable", 4, 12,
     [](TableCalls& calls, std::vector<TableEntry>& out) {
       return ReadExtendedUdpTable(ExtendedSource(SharedModules()), calls, FamilyIpv4, out);
     }},
    {"ExtendedUdp6", "GetExtendedUdpTable", 8, 176,
     [](TableCalls& calls, std::vector<TableEntry>& out) {
       return ReadExtendedUdpTable(ExtendedSource(SharedModules()), calls, FamilyIpv6, out);
     }},
    {"LegacyTcp", "GetTcpTable", 4, 20, ReadLegacyTcpTable},
    {"LegacyUdp", "GetUdpTable", 4, 8, ReadLegacyUdpTable},
};

class GrowthTest : public testing::TestWithParam<GrowthCase> {
 protected:
  // Only the count is written and the rows are junk, so tests using this may check how many
  // entries come out but not what they contain.
  std::vector<uint8_t> Table(uint32_t rows) const {
    return TableBytes(rows, GetParam().firstRow, GetParam().rowSize, rows).Bytes();
  }
  // A call without a buffer is listed as 0 whatever size it carried, so the list shows how the
  // real buffer grew.
  std::vector<uint32_t> SizesPassed(const FakeTableCalls& calls) const {
    std::vector<uint32_t> sizes;
    for (const Call& call : calls.calls) sizes.push_back(call.hadBuffer ? call.sizeIn : 0);
    return sizes;
  }
};

TEST_P(GrowthTest, ATableThatGrowsAfterTheSizeQueryTakesAnotherRound) {
  const GrowthCase& c = GetParam();
  FakeTableCalls calls;
  std::vector<uint8_t> small = Table(1), big = Table(3);
  // The size query sees one row and the later calls see three. For legacy TCP the sizes are 24 and
  // 64: the fetch with 24 bytes is told 64, and the third call succeeds, giving 0, 24, 64.
  calls.sized[c.call].tables = {small, big};
  std::vector<TableEntry> out;
  EXPECT_TRUE(c.read(calls, out));
  EXPECT_EQ(out.size(), 3u);
  uint32_t smallSize = static_cast<uint32_t>(small.size()), bigSize = static_cast<uint32_t>(big.size());
  EXPECT_EQ(SizesPassed(calls), (std::vector<uint32_t>{0, smallSize, bigSize}));
  EXPECT_FALSE(calls.calls[0].hadBuffer);
}

TEST_P(GrowthTest, ABufferThatNeverSufficesIsGivenUp) {
  const GrowthCase& c = GetParam();
  FakeTableCalls calls;
  calls.sized[c.call].endless = true;
  std::vector<TableEntry> out;
  EXPECT_FALSE(c.read(calls, out));
  EXPECT_TRUE(out.empty());
  // The one extra call is the opening size query; after it at most MaxGrowthRounds fetches are
  // made. Without such a bound this script would loop forever.
  EXPECT_EQ(calls.calls.size(), static_cast<size_t>(1 + MaxGrowthRounds));
}

TEST_P(GrowthTest, AnyOtherFailureGivesNoRows) {
  const GrowthCase& c = GetParam();
  // Failing from call 0 hits the size query, from 1 the first fetch, and from 2 the fetch after a
  // growth round. The second table is larger than the first so that call 2 is reached.
  for (uint32_t failFrom : {0u, 1u, 2u}) {
    FakeTableCalls calls;
    SizedScript& script = calls.sized[c.call];
    script.tables = {Table(1), Table(2)};
    script.failWith = 31;
    script.failFromCall = failFrom;
    std::vector<TableEntry> out;
    EXPECT_FALSE(c.read(calls, out)) << "failing from call " << failFrom;
    EXPECT_TRUE(out.empty());
    // Exactly one failing call is made, since any code other than 0 or 122 ends the loop without a
    // retry.
    EXPECT_EQ(calls.calls.size(), failFrom + 1);
  }
}

TEST_P(GrowthTest, AnEmptyTableGivesNoRowsButSucceeds) {
  const GrowthCase& c = GetParam();
  FakeTableCalls calls;
  calls.sized[c.call].tables = {Table(0)};
  std::vector<TableEntry> out;
  // An empty table has to stay distinguishable from a failed read, which returns false.
  EXPECT_TRUE(c.read(calls, out));
  EXPECT_TRUE(out.empty());
}

TEST_P(GrowthTest, AnEntryCountBeyondTheReturnedSizeReadsOnlyTheRowsThatFit) {
  const GrowthCase& c = GetParam();
  // The count claims four rows, the table holds two.
  std::vector<uint8_t> overclaiming = TableBytes(4, c.firstRow, c.rowSize, 2).Bytes();
  {
    FakeTableCalls calls;
    calls.sized[c.call].tables = {overclaiming};
    std::vector<TableEntry> out;
    EXPECT_TRUE(c.read(calls, out));
    EXPECT_EQ(out.size(), 2u);
  }
  {
    // The table shrank between the size query and the fetch; the buffer's tail is junk.
    FakeTableCalls calls;
    // The buffer is sized for four rows, but only two are returned while the count still says
    // four. The junk tail has room for exactly two more rows, so a reader that checks against its
    // buffer size instead of the returned size gives four entries.
    calls.sized[c.call].tables = {Table(4), overclaiming};
    std::vector<TableEntry> out;
    EXPECT_TRUE(c.read(calls, out));
    EXPECT_EQ(out.size(), 2u);
  }
  {
    FakeTableCalls calls;
    // Just a count of three and nothing after it. For the layouts whose rows start at byte 8, that
    // start already lies past the 4-byte end, so the space left must count as zero and not wrap
    // around when subtracted.
    std::vector<uint8_t> countOnly(4, 0);
    countOnly[0] = 3;
    calls.sized[c.call].tables = {countOnly};
    std::vector<TableEntry> out;
    EXPECT_TRUE(c.read(calls, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST_P(GrowthTest, ATableTooShortForItsCountIsNoTable) {
  const GrowthCase& c = GetParam();
  FakeTableCalls calls;
  // Two bytes cannot hold the 4-byte count, so the read fails. A table of exactly four bytes
  // counts as a valid one without rows.
  calls.sized[c.call].tables = {std::vector<uint8_t>{1, 0}};
  std::vector<TableEntry> out;
  EXPECT_FALSE(c.read(calls, out));
  EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(TableSource, GrowthTest, testing::ValuesIn(GrowthCases),
                         [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.label); });

// ---- Row layouts ----

TEST(TableSourceRows, ExtendedTcp4RowsWithOwnerModule) {
  FakeModules modules;
  FakeTableCalls calls;
  // The words of a row are state, local address, local port, remote address, remote port and pid.
  // The rest of the 160 bytes stays junk and must not affect the result.
  calls.sized["GetExtendedTcpTable"].tables = {TableBytes(2, 8, 160, 2)
                                                   .Word(0, 0, 5)
                                                   .Word(0, 4, Loopback)
                                                   .Word(0, 8, Port(4321))
                                                   .Word(0, 12, OtherHost)
                                                   .Word(0, 16, Port(443))
                                                   .Word(0, 20, 1234)
                                                   .Word(1, 0, 2)
                                                   .Word(1, 4, 0)
                                                   .Word(1, 8, Port(80))
                                                   .Word(1, 12, 0)
                                                   .Word(1, 16, Port(9999))
                                                   .Word(1, 20, 4)
                                                   .Bytes()};
  // An entry already in the list must survive at the front, because readers append and do not
  // clear.
  std::vector<TableEntry> out = {Entry(KindUdp, 1, 2, 3, 4)};
  EXPECT_TRUE(ReadExtendedTcpTable(ExtendedSource(modules), calls, FamilyIpv4, AlwaysShow, out));
  // The second row has no remote address, so its remote port of 9999 must come out as 0. The first
  // row has one and keeps port 443.
  ExpectEntries(out, {Entry(KindUdp, 1, 2, 3, 4), Entry(KindTcp, 1234, 5, Loopback, Port(4321), OtherHost, Port(443)),
                      Entry(KindTcp, 4, 2, 0, Port(80), 0, 0)});
}

TEST(TableSourceRows, ExtendedTcp6RowsWithOwnerModule) {
  FakeModules modules;
  FakeTableCalls calls;
  TableBytes table(3, 8, 192, 3);
  // local addr, local port, remote addr, remote port, state, pid
  table.Addr6(0, 0, Loopback6).Word(0, 20, Port(5000)).Addr6(0, 24, Global6).Word(0, 44, Port(443));
  table.Word(0, 48, 5).Word(0, 52, 77);
  // The remote address is unspecified, so remote port 1 is dropped. The words at offsets 16 and
  // 40, between each address and its port, stay junk, and reading a port from there would show.
  table.Addr6(1, 0, Unspecified6).Word(1, 20, Port(22)).Addr6(1, 24, Unspecified6).Word(1, 44, Port(1));
  table.Word(1, 48, 2).Word(1, 52, 0);
  // This remote address has only its last byte set and still counts as a real one, so port 7 must
  // be kept.
  table.Addr6(2, 0, Loopback6).Word(2, 20, Port(6000)).Addr6(2, 24, LastByteOnly6).Word(2, 44, Port(7));
  table.Word(2, 48, 11).Word(2, 52, 88);
  calls.sized["GetExtendedTcpTable"].tables = {table.Bytes()};
  std::vector<TableEntry> out;
  EXPECT_TRUE(ReadExtendedTcpTable(ExtendedSource(modules), calls, FamilyIpv6, AlwaysShow, out));
  ExpectEntries(out, {Entry6(KindTcp6, 77, 5, Loopback6, Port(5000), Global6, Port(443)),
                      Entry6(KindTcp6, 0, 2, Unspecified6, Port(22), Unspecified6, 0),
                      Entry6(KindTcp6, 88, 11, Loopback6, Port(6000), LastByteOnly6, Port(7))});
}

TEST(TableSourceRows, ExtendedUdpRowsOfBothFamilies) {
  FakeModules modules;
  FakeTableCalls calls;
  calls.sized["GetExtendedUdpTable"].tables = {TableBytes(2, 4, 12, 2)
                                                   .Word(0, 0, Loopback)
                                                   .Word(0, 4, Port(53))
                                                   .Word(0, 8, 900)
                                                   .Word(1, 0, 0)
                                                   .Word(1, 4, Port(137))
                                                   .Word(1, 8, 4)
                                                   .Bytes()};
  std::vector<TableEntry> out;
  EXPECT_TRUE(ReadExtendedUdpTable(ExtendedSource(modules), calls, FamilyIpv4, out));
  // UDP rows carry no state, and the reader is expected to report 2 for each of them.
  ExpectEntries(out, {Entry(KindUdp, 900, 2, Loopback, Port(53)), Entry(KindUdp, 4, 2, 0, Port(137))});

  FakeTableCalls calls6;
  TableBytes table6(2, 8, 176, 2);
  // local addr, scope id, port, pid
  table6.Addr6(0, 0, Loopback6).Word(0, 16, 3).Word(0, 20, Port(5353)).Word(0, 24, 901);
  table6.Addr6(1, 0, Global6).Word(1, 16, 0).Word(1, 20, Port(546)).Word(1, 24, 0);
  calls6.sized["GetExtendedUdpTable"].tables = {table6.Bytes()};
  // Needed because the readers append, and the IPv4 entries would otherwise still be in front.
  out.clear();
  EXPECT_TRUE(ReadExtendedUdpTable(ExtendedSource(modules), calls6, FamilyIpv6, out));
  ExpectEntries(out, {Entry6(KindUdp6, 901, 2, Loopback6, Port(5353), Unspecified6, 0),
                      Entry6(KindUdp6, 0, 2, Global6, Port(546), Unspecified6, 0)});
}

TEST(TableSourceRows, StackRowsOfSixAndThreeWords) {
  FakeModules modules;
  ConnectionTableSource source;
  source.allocateAndGetTcpExTableFromStack = modules.Address(IpHelper, "AllocateAndGetTcpExTableFromStack");
  source.allocateAndGetUdpExTableFromStack = modules.Address(IpHelper, "AllocateAndGetUdpExTableFromStack");
  FakeTableCalls calls;
  // Only the plain functions are bound, and their tables start at byte 4 with 24-byte TCP rows and
  // 12-byte UDP rows. Using the Ex2 layout here would take the state for a row length.
  calls.stack["AllocateAndGetTcpExTableFromStack"].table = TableBytes(2, 4, 24, 2)
                                                               .Word(0, 0, 5)
                                                               .Word(0, 4, Loopback)
                                                               .Word(0, 8, Port(1025))
                                                               .Word(0, 12, OtherHost)
                                                               .Word(0, 16, Port(80))
                                                               .Word(0, 20, 300)
                                                               .Word(1, 0, 2)
                                                               .Word(1, 4, 0)
                                                               .Word(1, 8, Port(135))
                                                               .Word(1, 12, 0)
                                                               .Word(1, 16, Port(4444))
                                                               .Word(1, 20, 301)
                                                               .Bytes();
  calls.stack["AllocateAndGetUdpExTableFromStack"].table =
      TableBytes(1, 4, 12, 1).Word(0, 0, Loopback).Word(0, 4, Port(1900)).Word(0, 8, 302).Bytes();
  std::vector<TableEntry> out;
  EXPECT_TRUE(ReadStackTcpTable(source, calls, out));
  EXPECT_TRUE(ReadStackUdpTable(source, calls, out));
  ExpectEntries(out, {Entry(KindTcp, 300, 5, Loopback, Port(1025), OtherHost, Port(80)),
                      Entry(KindTcp, 301, 2, 0, Port(135), 0, 0), Entry(KindUdp, 302, 2, Loopback, Port(1900))});
  EXPECT_EQ(calls.freed.size(), 2u);
  EXPECT_TRUE(calls.live.empty());
}

TEST(TableSourceRows, Ex2RowsGiveTheirOwnLength) {
  FakeModules modules;
  ConnectionTableSource source;
  source.allocateAndGetTcpExTableFromStack = modules.Address(IpHelper, "AllocateAndGetTcpExTableFromStack");
  source.allocateAndGetUdpExTableFromStack = modules.Address(IpHelper, "AllocateAndGetUdpExTableFromStack");
  source.allocateAndGetTcpExTable2FromStack = modules.Address(IpHelper, "AllocateAndGetTcpExTable2FromStack");
  source.allocateAndGetUdpExTable2FromStack = modules.Address(IpHelper, "AllocateAndGetUdpExTable2FromStack");
  FakeTableCalls calls;
  // Six words and the prefix need 28 bytes; longer rows end in junk that the walk must step over.
  // The rows start at bytes 8, 8 + 28 = 36 and 36 + 60 = 96, so a fixed stride of 28 would miss
  // the third one.
  calls.stack["AllocateAndGetTcpExTable2FromStack"].table =
      PrefixedTableBytes(3)
          .Row(28, {5, Loopback, Port(1100), OtherHost, Port(25), 400})
          .Row(60, {2, 0, Port(445), 0, Port(17), 401})
          .Row(32, {8, Loopback, Port(1200), Loopback, Port(1300), 402})
          .Bytes();
  // UDP rows need 16 bytes for the prefix and three words. The first is 44 long, so the second
  // starts at byte 52.
  calls.stack["AllocateAndGetUdpExTable2FromStack"].table =
      PrefixedTableBytes(2).Row(44, {Loopback, Port(161), 500}).Row(16, {0, Port(162), 501}).Bytes();
  std::vector<TableEntry> out;
  EXPECT_TRUE(ReadStackTcpTable(source, calls, out));
  EXPECT_TRUE(ReadStackUdpTable(source, calls, out));
  ExpectEntries(out, {Entry(KindTcp, 400, 5, Loopback, Port(1100), OtherHost, Port(25)),
                      Entry(KindTcp, 401, 2, 0, Port(445), 0, 0),
                      Entry(KindTcp, 402, 8, Loopback, Port(1200), Loopback, Port(1300)),
                      Entry(KindUdp, 500, 2, Loopback, Port(161)), Entry(KindUdp, 501, 2, 0, Port(162))});
  EXPECT_EQ(calls.freed.size(), 2u);
  EXPECT_TRUE(calls.live.empty());
}

TEST(TableSourceRows, Ex2WalkEndsAtARowLengthThatCannotBeARow) {
  FakeModules modules;
  ConnectionTableSource source;
  // Only the Ex2 functions are bound, which shows that the readers work without the plain pair.
  source.allocateAndGetTcpExTable2FromStack = modules.Address(IpHelper, "AllocateAndGetTcpExTable2FromStack");
  source.allocateAndGetUdpExTable2FromStack = modules.Address(IpHelper, "AllocateAndGetUdpExTable2FromStack");
  struct Case {
    const char* label;
    uint32_t tcpLength;
    uint32_t udpLength;
  };
  // A length of zero would leave the walk on the same row. Lengths of 24 and 12 fall one word
  // short of the 28 and 16 bytes that the fields need. The huge ones would lead far outside the
  // block, and these calls report no size to check against.
  for (const Case& c : {Case{"zero", 0, 0}, Case{"short of the fields", 24, 12}, Case{"huge", 0x7FFFFFF0, 0x10000}}) {
    SCOPED_TRACE(c.label);
    FakeTableCalls calls;
    calls.stack["AllocateAndGetTcpExTable2FromStack"].table =
        PrefixedTableBytes(3)
            .Row(28, {5, Loopback, Port(1), Loopback, Port(2), 9})
            .Row(c.tcpLength, {5, Loopback, Port(3), Loopback, Port(4), 9})
            .Row(28, {5, Loopback, Port(5), Loopback, Port(6), 9})
            .Bytes();
    calls.stack["AllocateAndGetUdpExTable2FromStack"].table =
        PrefixedTableBytes(2).Row(16, {Loopback, Port(7), 9}).Row(c.udpLength, {Loopback, Port(8), 9}).Bytes();
    std::vector<TableEntry> out;
    EXPECT_TRUE(ReadStackTcpTable(source, calls, out));
    EXPECT_TRUE(ReadStackUdpTable(source, calls, out));
    // The rows before the bad one are kept and the read still succeeds. The intact third TCP row
    // is not reported, since its position depends on the length that cannot be used.
    ExpectEntries(out, {Entry(KindTcp, 9, 5, Loopback, Port(1), Loopback, Port(2)),
                        Entry(KindUdp, 9, 2, Loopback, Port(7))});
    EXPECT_TRUE(calls.live.empty());
  }
}

TEST(TableSourceRows, LegacyRowsHaveNoOwner) {
  FakeTableCalls calls;
  // Legacy TCP rows are five words of state, addresses and ports, with no pid, so the entries must
  // carry UnknownPid. The second row's remote port of 77 is dropped because its remote address is
  // zero.
  calls.sized["GetTcpTable"].tables = {TableBytes(2, 4, 20, 2)
                                           .Word(0, 0, 5)
                                           .Word(0, 4, Loopback)
                                           .Word(0, 8, Port(3000))
                                           .Word(0, 12, OtherHost)
                                           .Word(0, 16, Port(21))
                                           .Word(1, 0, 2)
                                           .Word(1, 4, Loopback)
                                           .Word(1, 8, Port(3001))
                                           .Word(1, 12, 0)
                                           .Word(1, 16, Port(77))
                                           .Bytes()};
  calls.sized["GetUdpTable"].tables = {
      TableBytes(2, 4, 8, 2).Word(0, 0, 0).Word(0, 4, Port(500)).Word(1, 0, Loopback).Word(1, 4, Port(501)).Bytes()};
  std::vector<TableEntry> out;
  EXPECT_TRUE(ReadLegacyTcpTable(calls, out));
  EXPECT_TRUE(ReadLegacyUdpTable(calls, out));
  ExpectEntries(out, {Entry(KindTcp, UnknownPid, 5, Loopback, Port(3000), OtherHost, Port(21)),
                      Entry(KindTcp, UnknownPid, 2, Loopback, Port(3001), 0, 0),
                      Entry(KindUdp, UnknownPid, 2, 0, Port(500)), Entry(KindUdp, UnknownPid, 2, Loopback, Port(501))});
}

// A stand-in that serves nothing: every table call fails as an unbound one would, and each
// reader gives up the table without entries or a heap block to free.
TEST(TableCallDefaults, AStandInThatServesNothingGivesNoEntries) {
  // Its address fills every function slot, so the readers pass their own checks and reach the
  // table calls. With null slots they would return earlier and the defaults would go untested.
  static char token;
  ConnectionTableSource source;
  source.getExtendedTcpTable = source.getExtendedUdpTable = &token;
  source.allocateAndGetTcpExTableFromStack = source.allocateAndGetUdpExTableFromStack = &token;
  source.allocateAndGetTcpExTable2FromStack = source.allocateAndGetUdpExTable2FromStack = &token;
  // The base class itself, with nothing overridden, so each call below runs its default
  // implementation.
  TableCalls nothing;
  std::vector<TableEntry> out;
  for (uint32_t family : {FamilyIpv4, FamilyIpv6}) {
    EXPECT_FALSE(ReadExtendedTcpTable(source, nothing, family, [] { return true; }, out));
    EXPECT_FALSE(ReadExtendedUdpTable(source, nothing, family, out));
  }
  EXPECT_FALSE(ReadStackTcpTable(source, nothing, out));
  EXPECT_FALSE(ReadStackUdpTable(source, nothing, out));
  EXPECT_FALSE(ReadLegacyTcpTable(nothing, out));
  EXPECT_FALSE(ReadLegacyUdpTable(nothing, out));
  EXPECT_TRUE(out.empty());
  // Zero means success for these calls, so the default must return some nonzero code; which one is
  // left open.
  EXPECT_NE(nothing.SetTcpEntry(TcpRowRecord{}), 0u);
}

}  // namespace
}  // namespace porvane
