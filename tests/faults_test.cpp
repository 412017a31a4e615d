// The refresh cycle and the name lookups when the platform misbehaves: table calls that
// fail, grow or claim absurd sizes, a list that refuses rows, processes that vanish, names
// longer than a row holds or in a double-byte code page. After every fault the rows, the
// worker's records, the counts and the icons must agree, and the next good cycle must show
// what the tables hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/refresh_engine.h"
#include "tests/engine_rig.h"

namespace porvane {
namespace {

const uint32_t Local = StoredAddress(10, 0, 0, 5);
const uint32_t Peer = StoredAddress(192, 168, 1, 20);

enum Call { ExtTcp4, ExtTcp6, ExtUdp4, ExtUdp6, StackTcp, StackUdp, PlainTcp, PlainUdp, CallCount };
const char* const CallNames[CallCount] = {"extended TCP", "extended TCPv6", "extended UDP", "extended UDPv6",
                                          "stack TCP",    "stack UDP",      "plain TCP",    "plain UDP"};

enum class Fault {
  None,
  Fail,  // an error code; the stack functions also hand back a block to free
  Grow,  // every call says the table has grown past the buffer offered
  Huge,  // the size query claims a table far beyond memory
};

// The stand-in tables with a fault that can be set on each call.
class FaultyTables : public FakeTables {
 public:
  void Set(Call call, Fault fault) { faults_[call] = fault; }
  void Clear() {
    for (auto& fault : faults_) fault = Fault::None;
  }
  int Calls(Call call) const { return calls_[call].load(); }
  void ResetCalls() {
    for (auto& count : calls_) count = 0;
  }

  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    Call call = family == 23 ? ExtTcp6 : ExtTcp4;
    return Sized(call, table, size, [&](void* t, uint32_t* s) {
      return FakeTables::GetExtendedTcpTable(fn, t, s, order, family, tableClass, reserved);
    });
  }
  uint32_t GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    Call call = family == 23 ? ExtUdp6 : ExtUdp4;
    return Sized(call, table, size, [&](void* t, uint32_t* s) {
      return FakeTables::GetExtendedUdpTable(fn, t, s, order, family, tableClass, reserved);
    });
  }
  uint32_t GetTcpTable(void* table, uint32_t* size, bool order) override {
    return Sized(PlainTcp, table, size,
                 [&](void* t, uint32_t* s) { return FakeTables::GetTcpTable(t, s, order); });
  }
  uint32_t GetUdpTable(void* table, uint32_t* size, bool order) override {
    return Sized(PlainUdp, table, size,
                 [&](void* t, uint32_t* s) { return FakeTables::GetUdpTable(t, s, order); });
  }
  uint32_t AllocateAndGetTcpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    ++calls_[StackTcp];
    if (faults_[StackTcp] != Fault::None) return FailAllocated(table);
    return FakeTables::AllocateAndGetTcpExTableFromStack(fn, table, order, heap, flags, family);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void* fn, void** table, bool order, void* heap, uint32_t flags,
                                             uint32_t family) override {
    ++calls_[StackUdp];
    if (faults_[StackUdp] != Fault::None) return FailAllocated(table);
    return FakeTables::AllocateAndGetUdpExTableFromStack(fn, table, order, heap, flags, family);
  }

 private:
  template <class Real>
  uint32_t Sized(Call call, void* table, uint32_t* size, Real real) {
    ++calls_[call];
    switch (faults_[call]) {
      case Fault::None: return real(table, size);
      case Fault::Fail: return 87;
      case Fault::Huge: *size = 0xFFFFFFF0u; return 122;
      case Fault::Grow: {
        uint32_t needed = 0;
        real(nullptr, &needed);
        grownBy_ += 512;
        *size = std::max(*size, needed) + grownBy_;
        return 122;
      }
    }
    return 87;
  }
  // ERROR_NOT_ENOUGH_MEMORY, with a block handed back all the same: the reader must free it.
  static uint32_t FailAllocated(void** table) {
    *table = std::malloc(64);
    std::memset(*table, 0xEE, 64);
    return 8;
  }
  Fault faults_[CallCount] = {};
  std::atomic<int> calls_[CallCount] = {};
  uint32_t grownBy_ = 0;
};

// The rig with the faulty tables in place of the plain stand-ins.
struct FaultRig : EngineRig<> {
  explicit FaultRig(TableMode mode) {
    faulty.Offer(mode);
    engine.seams.tables = &faulty.source;
    engine.seams.tableCalls = &faulty;
    processes.AddProcess(100, "alpha.exe");
    processes.SetImagePath(100, "C:\\alpha.exe");
  }
  FaultyTables faulty;
};

// The rows, the worker's records, the store's order, the counts, the status bar and the
// icons all tell the same story.
void ExpectInStep(FaultRig& rig, const std::string& label) {
  std::vector<EndpointRow*> rows = rig.Rows();
  EXPECT_EQ(rig.engine.worker.rows.Count(), rows.size()) << label << ": the worker's records";
  {
    RowStore::Locked locked(rig.engine.store);
    EXPECT_EQ(locked.Order(), rows) << label << ": the store's order";
  }
  for (int32_t state = 0; state < TcpStateCount; ++state) {
    int32_t recount = 0;
    for (EndpointRow* row : rows)
      if (IsTcpKind(row->kind) && row->state == state) ++recount;
    EXPECT_EQ(rig.StateCount(state), recount) << label << ": state " << state;
  }
  EXPECT_EQ(rig.status.Part(0), "端口: " + std::to_string(rows.size())) << label;
  // Rows of one owner share its icon: one platform icon per distinct icon shown, each
  // referenced once by every row that shows it and by nothing else between cycles.
  std::map<IconHandle, int> holders;
  for (EndpointRow* row : rows)
    if (row->icon) ++holders[row->icon];
  EXPECT_EQ(rig.processes.LiveIcons(), int(holders.size())) << label << ": icons not released or lost";
  RowStore::Locked locked(rig.engine.store);
  EXPECT_EQ(locked.Icons().Count(), holders.size()) << label << ": the shared icons";
  for (const auto& held : holders)
    EXPECT_EQ(locked.Icons().References(held.first), held.second) << label << ": references";
}

using Identity = std::tuple<int32_t, uint32_t>;  // kind, local port

// The identities of the rows that are not on their way out.
std::set<Identity> Shown(FaultRig& rig) {
  std::set<Identity> shown;
  for (EndpointRow* row : rig.Rows())
    if (row->phase != PhaseClosing) shown.insert({row->kind, row->localPort});
  return shown;
}

TableEntry Tcp6Entry(int localPort) {
  TableEntry e{};
  e.kind = KindTcp6;
  e.pid = 100;
  e.state = TcpStateEstablished;
  e.localAddr6[15] = 1;
  e.remoteAddr6[0] = 0x20;
  e.remoteAddr6[15] = 9;
  e.localPort = StoredPort(localPort);
  e.remotePort = StoredPort(443);
  return e;
}

TableEntry Udp6Entry(int localPort) {
  TableEntry e{};
  e.kind = KindUdp6;
  e.pid = 100;
  e.state = UdpRowState;
  e.localPort = StoredPort(localPort);
  return e;
}

void FillTables(FaultyTables& tables) {
  tables.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
                 TcpEntry(Local, 5001, Peer, 80, TcpStateCloseWait, 100),
                 TcpEntry(0, 135, 0, 0, TcpStateListening, 100)});
  tables.SetTcp6({Tcp6Entry(7000)});
  tables.SetUdp({UdpEntry(0, 53, 100), UdpEntry(0, 137, 100)});
  tables.SetUdp6({Udp6Entry(5353)});
}

// The rows each table call gives, by kind and port.
std::set<Identity> RowsOf(Call call) {
  switch (call) {
    case ExtTcp4: case StackTcp: case PlainTcp:
      return {{KindTcp, StoredPort(5000)}, {KindTcp, StoredPort(5001)}, {KindTcp, StoredPort(135)}};
    case ExtTcp6: return {{KindTcp6, StoredPort(7000)}};
    case ExtUdp4: case StackUdp: case PlainUdp: return {{KindUdp, StoredPort(53)}, {KindUdp, StoredPort(137)}};
    case ExtUdp6: return {{KindUdp6, StoredPort(5353)}};
    default: return {};
  }
}

std::vector<Call> CallsOf(TableMode mode) {
  switch (mode) {
    case TableMode::Extended: return {ExtTcp4, ExtTcp6, ExtUdp4, ExtUdp6};
    case TableMode::Stack: return {StackTcp, StackUdp};
    case TableMode::Legacy: return {PlainTcp, PlainUdp};
  }
  return {};
}

std::set<Identity> Truth(TableMode mode, const std::vector<Call>& failing) {
  std::set<Identity> truth;
  for (Call call : CallsOf(mode))
    if (std::find(failing.begin(), failing.end(), call) == failing.end())
      for (const Identity& id : RowsOf(call)) truth.insert(id);
  return truth;
}

const char* ModeName(TableMode mode) {
  return mode == TableMode::Extended ? "extended" : mode == TableMode::Stack ? "stack" : "legacy";
}

// Every way of failing: each call of the mode alone, then all of them together.
std::vector<std::vector<Call>> FailureSets(TableMode mode) {
  std::vector<std::vector<Call>> sets;
  for (Call call : CallsOf(mode)) sets.push_back({call});
  sets.push_back(CallsOf(mode));
  return sets;
}

std::string Label(TableMode mode, const std::vector<Call>& calls, const char* what) {
  std::string label = std::string(ModeName(mode)) + ", " + what + ":";
  for (Call call : calls) label += std::string(" ") + CallNames[call];
  return label;
}

// A failed table closes its rows like vanished endpoints, the others go on; once the calls
// work again the next cycle lists the tables as they are.
TEST(TableFaults, EveryCallFailingInEveryModeAloneAndTogetherThenRecovering) {
  for (TableMode mode : {TableMode::Extended, TableMode::Stack, TableMode::Legacy}) {
    for (const std::vector<Call>& failing : FailureSets(mode)) {
      std::string label = Label(mode, failing, "failing");
      FaultRig rig(mode);
      FillTables(rig.faulty);
      rig.Cycle();
      ASSERT_EQ(Shown(rig), Truth(mode, {})) << label;
      ExpectInStep(rig, label + " (first)");

      for (Call call : failing) rig.faulty.Set(call, Fault::Fail);
      rig.clock.Advance(1000);
      rig.Cycle();
      EXPECT_EQ(Shown(rig), Truth(mode, failing)) << label;
      ExpectInStep(rig, label + " (failed)");
      rig.clock.Advance(2500);
      rig.Cycle();
      EXPECT_EQ(rig.Count(), int(Truth(mode, failing).size())) << label << ": the closed rows went";
      ExpectInStep(rig, label + " (still failing)");

      rig.faulty.Clear();
      rig.clock.Advance(1000);
      rig.Cycle();
      EXPECT_EQ(Shown(rig), Truth(mode, {})) << label;
      EXPECT_EQ(rig.Count(), int(Truth(mode, {}).size())) << label;
      ExpectInStep(rig, label + " (recovered)");
      rig.list->DeleteAllItems();
      EXPECT_EQ(rig.processes.LiveIcons(), 0) << label;
    }
  }
}

// A table that has grown again on every call is given up after a bounded number of rounds;
// so is one whose claimed size no buffer could hold, before anything is allocated. The
// cycle reads the other tables all the same and the next good one shows the truth.
TEST(TableFaults, GrowingAndImpossibleTablesAreGivenUpAndTheCycleGoesOn) {
  struct Case {
    Fault fault;
    int mostCalls;  // of the faulty call in one cycle
  };
  const Case cases[] = {{Fault::Grow, 1 + MaxGrowthRounds}, {Fault::Huge, 1}};
  for (const Case& c : cases) {
    for (TableMode mode : {TableMode::Extended, TableMode::Legacy}) {
      for (Call call : CallsOf(mode)) {
        std::string label = Label(mode, {call}, c.fault == Fault::Grow ? "growing" : "impossible size");
        FaultRig rig(mode);
        FillTables(rig.faulty);
        rig.faulty.Set(call, c.fault);
        rig.Cycle();
        EXPECT_LE(rig.faulty.Calls(call), c.mostCalls) << label;
        EXPECT_GE(rig.faulty.Calls(call), 1) << label;
        EXPECT_EQ(Shown(rig), Truth(mode, {call})) << label;
        ExpectInStep(rig, label);

        rig.faulty.Clear();
        rig.clock.Advance(1000);
        rig.Cycle();
        EXPECT_EQ(Shown(rig), Truth(mode, {})) << label;
        ExpectInStep(rig, label + " (recovered)");
      }
    }
  }
}

// A process that ends between the table read and the snapshot: its rows say so and hold
// no icon; when it is listed again, new rows are named.
TEST(OwnerFaults, AProcessGoneBeforeTheSnapshotIsShownAsNonExistent) {
  for (TableMode mode : {TableMode::Extended, TableMode::Stack}) {
    std::string label = ModeName(mode);
    FaultRig rig(mode);
    rig.faulty.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
                       TcpEntry(Local, 5001, Peer, 443, TcpStateEstablished, 300)});
    rig.faulty.SetUdp({UdpEntry(0, 53, 300)});
    rig.Cycle();
    ASSERT_NE(rig.Row(5001), nullptr) << label;
    EXPECT_STREQ(rig.Row(5001)->ownerText, "<non-existent>:300") << label;
    EXPECT_EQ(rig.Row(5001)->icon, nullptr) << label;
    EXPECT_STREQ(rig.Row(53, KindUdp)->ownerText, "<non-existent>:300") << label;
    EXPECT_STREQ(rig.Row(5000)->ownerText, "alpha.exe:100") << label;
    EXPECT_EQ(rig.processes.SnapshotsOpen(), 0) << label;
    ExpectInStep(rig, label);

    rig.processes.AddProcess(300, "late.exe");
    rig.faulty.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
                       TcpEntry(Local, 5001, Peer, 443, TcpStateEstablished, 300),
                       TcpEntry(Local, 5002, Peer, 443, TcpStateEstablished, 300)});
    rig.clock.Advance(1000);
    rig.Cycle();
    EXPECT_STREQ(rig.Row(5002)->ownerText, "late.exe:300") << label;
    ExpectInStep(rig, label + " (listed again)");
  }
}

// The snapshot failing in the same cycle as a table: neither leaves anything open.
TEST(OwnerFaults, NoSnapshotAndAFailedTableInOneCycle) {
  for (TableMode mode : {TableMode::Extended, TableMode::Stack}) {
    std::string label = ModeName(mode);
    FaultRig rig(mode);
    FillTables(rig.faulty);
    rig.processes.FailSnapshots(true);
    rig.faulty.Set(mode == TableMode::Extended ? ExtUdp4 : StackUdp, Fault::Fail);
    rig.Cycle();
    EXPECT_EQ(rig.processes.SnapshotsOpen(), 0) << label;
    ExpectInStep(rig, label);
    rig.processes.FailSnapshots(false);
    rig.faulty.Clear();
    rig.clock.Advance(1000);
    rig.Cycle();
    EXPECT_EQ(Shown(rig), Truth(mode, {})) << label;
    EXPECT_EQ(rig.processes.SnapshotsOpen(), 0) << label;
    ExpectInStep(rig, label + " (recovered)");
  }
}

// Rows the list refuses never become items: each is freed with its icon (LeakSanitizer
// sees the rows), on the first pass, among a few placed rows and among many appended ones.
TEST(ListFaults, RefusedRowsAreReleasedWithTheirIcons) {
  struct Case {
    const char* name;
    int firstRows;
    int laterRows;
    int refused;
  };
  const Case cases[] = {
      {"first pass", 12, 0, 5},
      {"a few new rows placed in order", 40, 3, 2},
      {"many new rows", 10, 60, 25},
      {"every insert refused", 10, 10, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultRig rig(TableMode::Extended);
    std::vector<TableEntry> entries;
    for (int i = 0; i < c.firstRows; ++i)
      entries.push_back(TcpEntry(Local, 10000 + i, Peer, 443, TcpStateEstablished, 100));
    rig.faulty.SetTcp(entries);
    if (c.laterRows == 0) rig.list->RefuseNextInserts(c.refused);
    rig.Cycle();
    ExpectInStep(rig, "after the first cycle");
    if (c.laterRows > 0) {
      for (int i = 0; i < c.laterRows; ++i)
        entries.push_back(TcpEntry(Local, 20000 + i, Peer, 443, TcpStateEstablished, 100));
      rig.faulty.SetTcp(entries);
      rig.list->RefuseNextInserts(c.refused);
      rig.clock.Advance(1000);
      rig.Cycle();
      ExpectInStep(rig, "after the refusals");
    }
    EXPECT_GT(rig.list->Calls().refusedInserts, 0);
    rig.list->RefuseNextInserts(0);
    rig.clock.Advance(1000);
    rig.Cycle();
    EXPECT_EQ(rig.Count(), int(entries.size())) << "the refused endpoints come back";
    ExpectInStep(rig, "after the next good cycle");
    rig.list->DeleteAllItems();
    EXPECT_EQ(rig.processes.LiveIcons(), 0);
  }
}

// Lookup threads that cannot be started: the rows keep their numeric texts, nothing stays
// pending, and the cycles go on; once threads start again the names arrive.
TEST(NameFaults, ACycleWhoseLookupsCannotStartShowsNumbersAndGoesOn) {
  SwitchableStarter starter;  // outlives the resolver that uses it
  FaultRig rig(TableMode::Extended);
  starter.failing = true;
  StopNameResolver(rig.resolver);
  InitNameResolver(rig.resolver, rig.names, rig.notifier, starter);
  rig.names.SetHostName4(Peer, "peer.lan");
  rig.faulty.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100)});
  rig.Cycle();
  WaitForLookupsIdle(rig.resolver);
  EXPECT_GT(starter.attempts.load(), 0);
  char cached[EndpointTextSize];
  EXPECT_FALSE(FindCachedName(rig.resolver, KindTcp, HostOrderAddress(Peer), nullptr, cached))
      << "no lookup ran, so nothing may be cached";
  EXPECT_EQ(std::string(rig.Row(5000)->remoteNumeric), "192.168.1.20:443");
  ExpectInStep(rig, "without lookup threads");

  starter.failing = false;
  rig.faulty.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
                     TcpEntry(Local, 5001, Peer, 443, TcpStateEstablished, 100)});
  rig.clock.Advance(1000);
  rig.Cycle();
  WaitForLookupsIdle(rig.resolver);
  ASSERT_TRUE(FindCachedName(rig.resolver, KindTcp, HostOrderAddress(Peer), nullptr, cached));
  EXPECT_STREQ(cached, "peer.lan");
  ExpectInStep(rig, "with lookup threads again");
}

// Names in a double-byte code page (936's lead bytes are 0x81 to 0xFE).
class Cp936NameServices : public FakeNameServices {
 public:
  bool IsLeadByte(unsigned char byte) override { return byte >= 0x81 && byte <= 0xFE; }
};

struct Cp936Fixture {
  Cp936NameServices services;
  CountingNotifier notifier;
  NameResolver resolver;
  Cp936Fixture() { InitNameResolver(resolver, services, notifier); }
  ~Cp936Fixture() { StopNameResolver(resolver); }
  // The cached name of an address after its lookup, with what follows the terminator.
  std::string LookUp(uint32_t addr, const std::string& name, char* slot, size_t slotSize) {
    services.SetHostName4(addr, name);
    char unused[EndpointTextSize];
    AddressText(resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, addr, nullptr, unused, sizeof unused);
    WaitForLookupsIdle(resolver);
    std::memset(slot, '#', slotSize);
    if (!FindCachedName(resolver, KindTcp, HostOrderAddress(addr), nullptr, slot)) return "<not cached>";
    return slot;
  }
};

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Only single-byte letters are folded; a character's second byte that has a letter's code
// stays, and a cut never leaves half a character behind, nor writes past the slot.
TEST(NameFaults, NamesOutsideAsciiAreFoldedAndCutByCharacter) {
  const std::string upperTrail = "\x81\x41\x81\x5A";  // two characters whose second bytes are 'A' and 'Z'
  struct Case {
    const char* name;
    std::string looked;
    std::string cached;
  };
  const Case cases[] = {
      {"letters after double-byte characters", upperTrail + ".Example.LAN", upperTrail + ".example.lan"},
      {"bytes above 0x7F that start no character", "\x80\xFF-Host", "\x80\xFF-host"},
      {"300 bytes of characters: the cut falls between two", "A" + Repeat("\xD6\xD0", 150),
       "a" + Repeat("\xD6\xD0", 129)},
      {"300 bytes of characters: the cut would split one", Repeat("\xD6\xD0", 150), Repeat("\xD6\xD0", 129)},
      {"a name ending in a lone lead byte", "host\xD6", "host"},
  };
  Cp936Fixture f;
  uint8_t last = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char slot[EndpointTextSize + 8];
    std::string cached = f.LookUp(StoredAddress(10, 7, 0, last++), c.looked, slot, sizeof slot);
    EXPECT_EQ(cached, c.cached);
    EXPECT_LT(cached.size(), size_t(EndpointTextSize));
    EXPECT_EQ(slot[EndpointTextSize], '#') << "written past the row's slot";
  }
}

}  // namespace
}  // namespace porvane
