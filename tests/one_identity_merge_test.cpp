// Thousands of rows of one identity (a local server's connections from one host): the merge
// finds each entry's exact row among them, and the changed and new rules hold as for a few.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host_owners.h"
#include "tests/engine_rig.h"
#include "tests/fake_host_files.h"

namespace porvane {
namespace {

const uint32_t Server = StoredAddress(127, 0, 0, 1);
const uint32_t Peer = StoredAddress(127, 0, 0, 1);
constexpr int ServerPort = 8080;
constexpr int Connections = 3000;
constexpr int FirstPeerPort = 10000;

std::vector<TableEntry> ServerSide(int count) {
  std::vector<TableEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(TcpEntry(Server, ServerPort, Peer, FirstPeerPort + i, TcpStateEstablished, 100));
  return entries;
}

std::map<RowPhase, int> Phases(EngineRig<>& rig) {
  std::map<RowPhase, int> phases;
  for (EndpointRow* row : rig.Rows()) ++phases[RowPhase(row->phase)];
  return phases;
}

// (remote port, state) of every row.
std::multiset<std::pair<uint32_t, int32_t>> Endpoints(EngineRig<>& rig) {
  std::multiset<std::pair<uint32_t, int32_t>> endpoints;
  for (EndpointRow* row : rig.Rows()) endpoints.insert({row->remotePort, row->state});
  return endpoints;
}

std::multiset<std::pair<uint32_t, int32_t>> Endpoints(const std::vector<TableEntry>& entries) {
  std::multiset<std::pair<uint32_t, int32_t>> endpoints;
  for (const TableEntry& entry : entries) endpoints.insert({entry.remotePort, entry.state});
  return endpoints;
}

TEST(OneIdentityMerge, EachEntryConfirmsItsOwnRowAndOnlyTheDifferingOnesChange) {
  EngineRig<> rig;
  std::vector<TableEntry> entries = ServerSide(Connections);
  rig.tables.SetTcp(entries);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), Connections);

  // The same connections in the opposite table order: every row confirmed as it is.
  std::vector<TableEntry> reversed(entries.rbegin(), entries.rend());
  rig.tables.SetTcp(reversed);
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, Connections}}));
  EXPECT_EQ(Endpoints(rig), Endpoints(entries));

  // Ten connections replaced by ones from new peer ports, one gone to CLOSE_WAIT, and a
  // twin of one that stays (two sockets the table reports alike).
  std::vector<TableEntry> next = entries;
  for (int i = 0; i < 10; ++i) next[size_t(i)].remotePort = StoredPort(FirstPeerPort + Connections + i);
  next[10].state = TcpStateCloseWait;
  next.push_back(entries[500]);
  rig.tables.SetTcp(next);
  rig.clock.Advance(1000);
  rig.Cycle();
  // The eleven that differ take the eleven rows no entry confirmed; the twin is a new row.
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{
                             {PhaseStable, Connections - 11}, {PhaseChanged, 11}, {PhaseNew, 1}}));
  EXPECT_EQ(Endpoints(rig), Endpoints(next));
  EXPECT_EQ(rig.StateCount(TcpStateCloseWait), 1);
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), Connections);

  // The changed rows are found by what they show now.
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, Connections}, {PhaseNew, 1}}));
  EXPECT_EQ(Endpoints(rig), Endpoints(next));

  // Half the connections closed: exactly their rows start closing.
  std::vector<TableEntry> half(next.begin() + Connections / 2, next.end());
  rig.tables.SetTcp(half);
  rig.clock.Advance(1000);
  rig.Cycle();
  std::multiset<std::pair<uint32_t, int32_t>> open;
  for (EndpointRow* row : rig.Rows())
    if (row->phase != PhaseClosing) open.insert({row->remotePort, row->state});
  EXPECT_EQ(open, Endpoints(half));
  EXPECT_EQ(Phases(rig)[PhaseClosing], Connections / 2);
}

// Entries that differ take the rows no entry confirmed from the last in list order back, one
// each in table order; those left over are new rows.
TEST(OneIdentityMerge, ChangedEntriesTakeTheLastWaitingRowsInListOrder) {
  EngineRig<> rig;
  const int count = 600;
  std::vector<TableEntry> entries = ServerSide(count);
  rig.tables.SetTcp(entries);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), count);
  std::vector<EndpointRow*> order;
  {
    RowStore::Locked locked(rig.engine.store);
    order.assign(locked.Order().begin(), locked.Order().end());
  }
  ASSERT_EQ(order.size(), size_t(count));

  // Every third connection stays; the others are gone, some to another state, some replaced
  // by new peer ports, and there are more differing entries than rows left waiting.
  std::vector<TableEntry> next;
  std::set<uint32_t> staying;
  std::vector<TableEntry> differing;
  for (int i = 0; i < count; ++i) {
    TableEntry entry = entries[size_t(i)];
    if (i % 3 == 0) {
      staying.insert(entry.remotePort);
    } else {
      if (i % 3 == 1) entry.state = TcpStateCloseWait;
      else entry.remotePort = StoredPort(FirstPeerPort + count + i);
      differing.push_back(entry);
    }
  }
  for (int i = 0; i < 50; ++i)
    differing.push_back(TcpEntry(Server, ServerPort, Peer, FirstPeerPort + 2 * count + i,
                                 TcpStateEstablished, 100));
  // The table lists them interleaved, the staying ones between the differing.
  for (size_t i = 0, d = 0; i < entries.size() || d < differing.size(); ++i) {
    if (i < entries.size() && staying.count(entries[i].remotePort)) next.push_back(entries[i]);
    if (d < differing.size()) next.push_back(differing[d++]);
  }
  std::vector<EndpointRow*> waiting;
  for (auto row = order.rbegin(); row != order.rend(); ++row)
    if (!staying.count((*row)->remotePort)) waiting.push_back(*row);
  ASSERT_LT(waiting.size(), differing.size());

  rig.tables.SetTcp(next);
  rig.clock.Advance(1000);
  rig.Cycle();
  for (size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_EQ(waiting[i]->remotePort, differing[i].remotePort) << i;
    EXPECT_EQ(waiting[i]->state, differing[i].state) << i;
    EXPECT_EQ(waiting[i]->phase, PhaseChanged) << i;
  }
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, int(staying.size())},
                                                  {PhaseChanged, int(waiting.size())},
                                                  {PhaseNew, int(differing.size() - waiting.size())}}));
  EXPECT_EQ(Endpoints(rig), Endpoints(next));
}

// Sockets bound to one UDP address and port: every entry confirms one of their rows.
TEST(OneIdentityMerge, TwinUdpSocketsKeepOneRowEach) {
  EngineRig<> rig;
  std::vector<TableEntry> twins(2000, UdpEntry(Server, 5353, 100));
  rig.tables.SetUdp(twins);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 2000);
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, 2000}}));
  twins.pop_back();
  rig.tables.SetUdp(twins);
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, 1999}, {PhaseClosing, 1}}));
}

// Host mode: the owner scan has found some sockets' owners and not others yet.
class ScanSoFar : public HostOwners {
 public:
  std::map<uint64_t, uint32_t> found;
  void OwnersOf(const std::vector<uint64_t>& inodes, std::vector<uint32_t>& pids) override {
    pids.assign(inodes.size(), UnknownPid);
    for (size_t i = 0; i < inodes.size(); ++i) {
      auto known = found.find(inodes[i]);
      if (known != found.end()) pids[i] = known->second;
    }
  }
  bool OwnerText(uint32_t pid, char* out, size_t outSize, uint64_t*) override {
    std::snprintf(out, outSize, "holder:%u", pid);
    return true;
  }
};

// The server side of loopback connections to port 8080 from 10000 on, socket inode 1 on.
std::string ServerSideLines(int count) {
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  for (int i = 0; i < count; ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%4d: 0100007F:%04X 0100007F:%04X 01 00000000:00000000 00:00000000 00000000  1000"
                  "        0 %d 1 0000000000000000 20 4 30 10 -1\n",
                  i, ServerPort, FirstPeerPort + i, i + 1);
    text += line;
  }
  return text;
}

TEST(OneIdentityMerge, HostOwnersFoundLateFillTheRowsWithoutChangingThem) {
  EngineRig<> rig;
  FakeHostFiles files;
  ScanSoFar owners;
  rig.engine.seams.mode = RunMode::Host;
  rig.engine.seams.hostFiles = &files;
  rig.engine.seams.hostOwners = &owners;
  for (const char* table : {"/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) files.Put(table, "");
  files.Put("/proc/net/tcp", ServerSideLines(Connections));
  rig.Cycle();
  ASSERT_EQ(rig.Count(), Connections);

  // Every other owner found, then the rest: each row keeps being the same row.
  for (int round = 0; round < 2; ++round) {
    for (int i = round; i < Connections; i += 2) owners.found[uint64_t(i + 1)] = 4242;
    rig.clock.Advance(1000);
    rig.Cycle();
    EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, Connections}})) << round;
  }
  for (EndpointRow* row : rig.Rows()) {
    EXPECT_EQ(row->pid, 4242u);
    EXPECT_STREQ(row->ownerText, "holder:4242");
  }

  // A socket found to be another process's is a real change of its row, and of it alone.
  owners.found[7] = 4343;
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(Phases(rig), (std::map<RowPhase, int>{{PhaseStable, Connections - 1}, {PhaseChanged, 1}}));
  EndpointRow* changed = rig.Row(ServerPort, KindTcp, FirstPeerPort + 6);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->phase, PhaseChanged);
  EXPECT_EQ(changed->pid, 4343u);
  rig.engine.seams.mode = RunMode::IpHelper;
  rig.engine.seams.hostFiles = nullptr;
}

}  // namespace
}  // namespace porvane
