// The refresh cycle and the merge, driven through the real cycle against in-memory seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <cstring>
#include <thread>

#include "engine/refresh_engine.h"
#include "engine/refresh_engine_testing.h"
#include "engine/refresh_names.h"
#include "listview/compare_rows.h"
#include "tests/engine_rig.h"

namespace porvane {
namespace {

const uint32_t Local = StoredAddress(10, 0, 0, 5);
const uint32_t PeerA = StoredAddress(192, 168, 1, 20);
const uint32_t PeerB = StoredAddress(192, 168, 1, 21);
const uint32_t PeerC = StoredAddress(192, 168, 1, 22);

// The defaults make a port number enough to name a connection: called again with the same
// arguments it reports the same endpoint, which the merge takes as a confirmation of the row.
TableEntry Established(int localPort, uint32_t peer = PeerA, int remotePort = 443,
                       uint32_t pid = 100) {
  return TcpEntry(Local, localPort, peer, remotePort, TcpStateEstablished, pid);
}

// One row through one cycle: its phase before, its age, what the table reports.
enum class Report { Same, ChangedState, Absent };
struct PhaseCase {
  const char* name;
  RowPhase before;
  // Milliseconds between the row's entering its phase and the cycle under test.
  uint32_t age;
  Report report;
  // When false the row has to be gone, and the phase and time expected after the cycle are not
  // looked at.
  bool listedAfter;
  RowPhase after;
  bool timeReset;  // phaseTime set to the cycle's time
};

class PhaseTable : public ::testing::TestWithParam<PhaseCase> {};

// Puts a row into the wanted phase by hand, lets it age, and runs a single cycle over the wanted
// report. The cases together make up the transition table of the phases.
TEST_P(PhaseTable, OneCycle) {
  const PhaseCase& c = GetParam();
  EngineRig<> rig;
  rig.tables.SetTcp({Established(5000)});
  rig.Cycle();  // first pass: the row exists, Stable
  EndpointRow* row = rig.Row(5000);
  ASSERT_NE(row, nullptr);
  // The phase is stamped before the clock advances, so the row is exactly c.age old when the cycle
  // looks at it.
  ASSERT_TRUE(SetRowPhase(rig.engine, row, c.before, rig.clock.Now()));
  rig.clock.Advance(c.age);
  uint32_t before = row->phaseTime;

  if (c.report == Report::Same) rig.tables.SetTcp({Established(5000)});
  if (c.report == Report::ChangedState)
    rig.tables.SetTcp({TcpEntry(Local, 5000, PeerA, 443, TcpStateCloseWait, 100)});
  if (c.report == Report::Absent) rig.tables.SetTcp({});
  rig.Cycle();

  // Looked up afresh: the cycle may have deleted the row behind the old pointer.
  EndpointRow* now = rig.Row(5000);
  if (!c.listedAfter) {
    EXPECT_EQ(rig.Count(), 0) << c.name;
    return;
  }
  // A count of one also rules out that the report made a second row beside the old one.
  ASSERT_EQ(rig.Count(), 1) << c.name;
  EXPECT_EQ(now->phase, c.after) << c.name;
  EXPECT_EQ(now->phaseTime, c.timeReset ? rig.clock.Now() : before) << c.name;
}

// The hold is 2000 ms: at 1999 a New row stays New and a Closing row stays listed; at 2000 the
// first settles and the second is deleted. A Changed row has no hold and settles at its next
// confirmation. Settling and revival leave the phase time alone, while turning Closing or Changed
// stamps it.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhaseTable,
    ::testing::Values(
        PhaseCase{"stable confirmed", PhaseStable, 500, Report::Same, true, PhaseStable, false},
        PhaseCase{"stable vanishes", PhaseStable, 500, Report::Absent, true, PhaseClosing, true},
        PhaseCase{"stable changes", PhaseStable, 500, Report::ChangedState, true, PhaseChanged, true},
        PhaseCase{"new at 1999 stays new", PhaseNew, 1999, Report::Same, true, PhaseNew, false},
        PhaseCase{"new at 2000 settles", PhaseNew, 2000, Report::Same, true, PhaseStable, false},
        PhaseCase{"fresh new vanishes", PhaseNew, 10, Report::Absent, true, PhaseClosing, true},
        PhaseCase{"fresh new changes", PhaseNew, 10, Report::ChangedState, true, PhaseChanged, true},
        PhaseCase{"changed confirmed", PhaseChanged, 10, Report::Same, true, PhaseStable, false},
        PhaseCase{"closing at 1999 kept", PhaseClosing, 1999, Report::Absent, true, PhaseClosing, false},
        PhaseCase{"closing at 2000 deleted", PhaseClosing, 2000, Report::Absent, false, PhaseStable, false},
        PhaseCase{"closing revived", PhaseClosing, 1000, Report::Same, true, PhaseStable, false},
        PhaseCase{"closing changes", PhaseClosing, 1000, Report::ChangedState, true, PhaseChanged, true},
        // The mark pass deletes the expired row first, so the report makes a new row.
        PhaseCase{"expired closing reported", PhaseClosing, 2000, Report::Same, true, PhaseNew, true}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "new at 1999 stays new"
      // becomes "new_at_1999_stays_new". The cast is needed because isalnum is undefined for
      // negative characters.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(RowAging, TheListSeesNoPhaseOfACycleInProgress) {
  EngineRig<> rig;
  rig.tables.SetTcp({});
  // An empty first pass. Rows made in a first pass are Stable at once, so without it the rows
  // below would not start as New.
  rig.Cycle();
  rig.tables.SetTcp({Established(5000), Established(5001)});
  rig.Cycle();
  rig.tables.SetTcp({Established(5000), TcpEntry(Local, 5001, PeerA, 443, TcpStateCloseWait, 100)});
  rig.Cycle();
  ASSERT_EQ(rig.Row(5000)->phase, PhaseNew);
  ASSERT_EQ(rig.Row(5001)->phase, PhaseChanged);
  std::vector<int32_t> seen;
  // Called from inside the cycle. Had the cycle already put provisional phases on the rows, a
  // paint during a slow table read would show them.
  rig.tables.beforeTcpRead = [&] {
    // What a paint during the table read would draw.
    RowStore::Locked locked(rig.engine.store);
    seen = {rig.Row(5000)->phase, rig.Row(5001)->phase};
  };
  rig.Cycle();
  EXPECT_EQ(seen, (std::vector<int32_t>{PhaseNew, PhaseChanged}));
  EXPECT_EQ(rig.Row(5000)->phase, PhaseNew);
  // No time has passed: the New row is still in its hold, while the Changed row needed only this
  // confirmation.
  EXPECT_EQ(rig.Row(5001)->phase, PhaseStable);
}

TEST(RowAging, AgeCountsAcrossTheTickWrap) {
  EXPECT_FALSE(IsExpired(0x00000010u, 0xFFFFF850u));  // 1984 ms across the wrap
  EXPECT_TRUE(IsExpired(0x00000010u, 0xFFFFF840u));   // 2000 ms across the wrap
  EngineRig<> rig;
  // 256 ms before the 32-bit tick count wraps. Advancing by 1999 takes it to 0x6CF, which is below
  // the row's phase time, so the age comes out right only as an unsigned difference.
  rig.clock.Set(0xFFFFFF00u);
  rig.tables.SetTcp({});
  rig.Cycle();
  rig.tables.SetTcp({Established(5000)});
  rig.Cycle();
  ASSERT_EQ(rig.Row(5000)->phase, PhaseNew);
  rig.clock.Advance(1999);  // wraps
  rig.Cycle();
  EXPECT_EQ(rig.Row(5000)->phase, PhaseNew);
  rig.clock.Advance(1);
  rig.Cycle();
  EXPECT_EQ(rig.Row(5000)->phase, PhaseStable);
}

// The first cycle finds everything already there, so nothing counts as new; only the endpoint that
// turns up in the second cycle is highlighted.
TEST(FirstPass, NothingIsHighlightedUntilTheSecondCycle) {
  EngineRig<> rig;
  rig.tables.SetTcp({Established(5000), Established(5001)});
  rig.tables.SetUdp({UdpEntry(0, 53, 100)});
  rig.Cycle();
  for (EndpointRow* row : rig.Rows()) EXPECT_EQ(row->phase, PhaseStable);
  rig.tables.SetTcp({Established(5000), Established(5001), Established(5002)});
  rig.Cycle();
  EXPECT_EQ(rig.Row(5002)->phase, PhaseNew);
  EXPECT_EQ(rig.Row(5000)->phase, PhaseStable);
}

TEST(StateCounts, FollowCreationChangeAndDeletion) {
  EngineRig<> rig;
  rig.tables.SetTcp({TcpEntry(Local, 5000, PeerA, 80, TcpStateSynSent, 100)});
  rig.tables.SetUdp({UdpEntry(0, 53, 100)});
  rig.Cycle();
  EXPECT_EQ(rig.StateCount(TcpStateSynSent), 1);
  EXPECT_EQ(rig.StateCount(TcpStateListening), 0) << "UDP rows are never counted";

  // Same endpoint, new state: the row is kept and its count moves from one state to the other.
  rig.tables.SetTcp({TcpEntry(Local, 5000, PeerA, 80, TcpStateEstablished, 100)});
  rig.Cycle();
  EXPECT_EQ(rig.StateCount(TcpStateSynSent), 0);
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);
  EXPECT_EQ(rig.Row(5000)->phase, PhaseChanged);
  EXPECT_EQ(rig.Count(), 2);

  rig.tables.SetTcp({});
  rig.Cycle();  // Closing rows still count
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);
  EXPECT_EQ(rig.status.Part(1), "已经连接: 1");
  // Once the hold is over the row is deleted, and only then does its count go. The one port left
  // is the UDP row.
  rig.clock.Advance(2000);
  rig.Cycle();
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 0);
  EXPECT_EQ(rig.status.Part(0), "端口: 1");
}

TEST(StatusBar, FivePartsFromTheCounts) {
  EngineRig<> rig;
  // Two established connections and one each of listening, TimeWait and CloseWait; the UDP row,
  // which no state count includes, makes the sixth port.
  rig.tables.SetTcp({TcpEntry(0, 80, 0, 0, TcpStateListening, 1), Established(5000),
                     Established(5001, PeerB), TcpEntry(Local, 5002, PeerA, 1, TcpStateTimeWait, 1),
                     TcpEntry(Local, 5003, PeerA, 1, TcpStateCloseWait, 1)});
  rig.tables.SetUdp({UdpEntry(0, 53, 1)});
  rig.Cycle();
  EXPECT_EQ(rig.status.Part(0), "端口: 6");
  EXPECT_EQ(rig.status.Part(1), "已经连接: 2");
  EXPECT_EQ(rig.status.Part(2), "监听: 1");
  EXPECT_EQ(rig.status.Part(3), "等待: 1");
  EXPECT_EQ(rig.status.Part(4), "结束等待: 1");
}

// An expired row that goes hands its selection to the row above it; when several expire in
// one pass and the row above goes too, that one hands it on, until a row stays.
TEST(Selection, PassesUpTheListPastEveryExpiredRow) {
  struct Case {
    std::vector<int> vanish;  // indexes of the eight rows
    int selected;
    int expected;  // index after the pass
  };
  // Deleting a row moves the later ones up, so the expected index is counted in the shortened
  // list. For {2, 4, 5} the selection goes from 5 to 4 to 3, and the row at 3 ends at 2 because
  // row 2 is gone as well.
  const Case cases[] = {
      {{5}, 5, 4},           // one row: the row above it
      {{0}, 0, 0},           // the first row: the new first row
      {{3, 4, 5}, 5, 2},     // the bottom of a chain selected: above the whole chain
      {{0, 1, 2}, 2, 0},     // the chain reaches the top: the new first row
      {{2, 4, 5}, 5, 2},     // handed to the row at 3, which moves up when 2 goes
      {{3, 4, 5}, 6, 3},     // a survivor below the chain keeps its selection
      {{0, 1, 2, 3, 4, 5, 6}, 6, 0},
  };
  for (const Case& c : cases) {
    EngineRig<> rig;
    rig.ChangeOptions([](ViewOptions& o) {
      o.sortColumn = 2;  // by local address: port order
      o.resolveAddresses = false;
    });
    std::vector<TableEntry> entries;
    // Ports 6000 to 6007 in a list sorted by local address make a row's index equal to its number
    // in the cases above.
    for (int i = 0; i < 8; ++i) entries.push_back(Established(6000 + i));
    rig.tables.SetTcp(entries);
    rig.Cycle();
    std::vector<TableEntry> kept;
    for (int i = 0; i < 8; ++i)
      if (std::find(c.vanish.begin(), c.vanish.end(), i) == c.vanish.end())
        kept.push_back(entries[i]);
    // This cycle only turns the missing rows to Closing. They stay listed, so the selection below
    // still uses the old indexes.
    rig.tables.SetTcp(kept);
    rig.Cycle();
    rig.list->SetItemState(c.selected, ItemSelected | ItemFocused, ItemSelected | ItemFocused);
    // All the Closing rows expire together, so the next cycle deletes them in a single pass.
    rig.clock.Advance(2000);
    rig.Cycle();
    std::string label = "selected " + std::to_string(c.selected);
    ASSERT_EQ(rig.Count(), int(kept.size())) << label;
    EXPECT_EQ(rig.list->NextSelected(-1), c.expected) << label;
    // Searching on from the selected row finds no other, so the selection was moved and not copied
    // along the chain.
    EXPECT_EQ(rig.list->NextSelected(c.expected), -1) << label << ": one row selected";
  }
}

TEST(ShowUnconnected, ToggleEmptiesAndRefillsWithoutHighlight) {
  EngineRig<> rig;
  rig.tables.SetTcp({TcpEntry(0, 80, 0, 0, TcpStateListening, 1), Established(5000)});
  rig.tables.SetUdp({UdpEntry(0, 53, 1)});
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 3);

  // Hiding takes the listener and the UDP row out within one cycle, with no Closing phase and no
  // hold, and their counts go with them.
  ToggleShowUnconnected(rig.engine);
  rig.Cycle();
  EXPECT_EQ(rig.Count(), 1) << "listeners and UDP rows left";
  EXPECT_EQ(rig.Row(5000)->phase, PhaseStable);
  EXPECT_EQ(rig.status.Part(0), "端口: 1");
  EXPECT_EQ(rig.status.Part(2), "监听: 0");
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);

  // The refill behaves like a first pass: the rows that come back are Stable, not New, even though
  // the list lacked them a cycle ago.
  ToggleShowUnconnected(rig.engine);
  rig.Cycle();
  EXPECT_EQ(rig.Count(), 3);
  for (EndpointRow* row : rig.Rows()) EXPECT_EQ(row->phase, PhaseStable);
  EXPECT_EQ(rig.status.Part(2), "监听: 1");
}

// The counts of the TCP rows in the list, by state, as a recount gives them.
std::map<int32_t, int32_t> RecountStates(EngineRig<>& rig) {
  std::map<int32_t, int32_t> counts;
  // Held for the whole walk, so that the states are counted from one moment. UDP rows are left
  // out, as they are in the engine's counts.
  RowStore::Locked locked(rig.engine.store);
  for (EndpointRow* row : rig.list->Rows())
    if (IsTcpKind(row->kind)) ++counts[row->state];
  return counts;
}

// Checks three things against each other: the engine's running counts, a fresh recount of the
// rows, and the texts in the status bar. A running count that missed a creation or a deletion
// drifts from the recount and shows here.
void ExpectCountsMatchTheRows(EngineRig<>& rig, const std::string& label) {
  std::map<int32_t, int32_t> recount = RecountStates(rig);
  // Indexing the map makes a missing state 0, so a state with no rows is compared as well.
  for (int32_t state : {TcpStateEstablished, TcpStateListening, TcpStateTimeWait, TcpStateCloseWait})
    EXPECT_EQ(rig.StateCount(state), recount[state]) << label << ", state " << state;
  const char* formats[5] = {"端口: %d", "已经连接: %d", "监听: %d", "等待: %d", "结束等待: %d"};
  int values[5] = {rig.Count(), recount[TcpStateEstablished], recount[TcpStateListening],
                   recount[TcpStateTimeWait], recount[TcpStateCloseWait]};
  for (int part = 0; part < 5; ++part) {
    char text[64];
    std::snprintf(text, sizeof text, formats[part], values[part]);
    EXPECT_EQ(rig.status.Part(part), text) << label;
  }
}

// Under the platform a table read takes seconds, so the user's toggle usually lands in the
// middle of one. The read is held until the test has toggled, on another thread.
TEST(ShowUnconnected, ToggleDuringATableReadKeepsTheCountsTrue) {
  // Each table mode is tried in both directions, since the toggle may take rows out of a full list
  // or bring them into a short one.
  for (TableMode mode : {TableMode::Extended, TableMode::Stack, TableMode::Legacy}) {
    for (bool startShown : {true, false}) {
      std::string label = std::string(mode == TableMode::Extended ? "extended"
                                       : mode == TableMode::Stack ? "stack"
                                                                  : "legacy") +
                          (startShown ? ", shown to hidden" : ", hidden to shown");
      EngineRig<> rig;
      rig.tables.Offer(mode);
      rig.ChangeOptions([&](ViewOptions& o) { o.showUnconnected = startShown; });
      rig.tables.SetTcp({TcpEntry(0, 80, 0, 0, TcpStateListening, 100),
                         TcpEntry(0, 443, 0, 0, TcpStateListening, 100), Established(5000),
                         Established(5001, PeerB),
                         TcpEntry(Local, 5002, PeerC, 80, TcpStateCloseWait, 100)});
      rig.tables.SetUdp({UdpEntry(0, 53, 100)});
      rig.Cycle();
      ExpectCountsMatchTheRows(rig, label + ", before");

      // The worker uses these through the hook, so it has to be stopped before they go out of
      // scope.
      std::mutex gate;
      std::condition_variable changed;
      bool reading = false, toggled = false, held = false;
      // Runs on the worker's thread. It reports that the read has begun, then waits; the wait
      // gives up the gate, so the test can take it to set toggled.
      rig.tables.beforeTcpRead = [&] {
        std::unique_lock<std::mutex> hold(gate);
        if (held) return;  // only the first read is held
        held = reading = true;
        changed.notify_all();
        changed.wait(hold, [&] { return toggled; });
      };
      ASSERT_TRUE(StartRefreshWorker(rig.engine));
      SignalRefresh(rig.engine);
      {
        // Waiting until the worker is inside its read makes the order certain: the toggle cannot
        // land before the cycle has started.
        std::unique_lock<std::mutex> hold(gate);
        changed.wait(hold, [&] { return reading; });
      }
      // The held cycle started under the old setting and ends under the new one, so what it merges
      // has to agree with an option that changed under it.
      ToggleShowUnconnected(rig.engine);  // signals the cycle that empties the list
      {
        std::lock_guard<std::mutex> hold(gate);
        toggled = true;
        changed.notify_all();
      }
      // Waits at least four seconds before giving up on the held cycle and the one the toggle
      // signalled.
      for (int i = 0; i < 2000 && rig.engine.cyclesDone.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // With the worker stopped nothing changes the rows, so the checks below see a settled list.
      StopRefreshWorker(rig.engine);
      ASSERT_EQ(rig.engine.cyclesDone.load(), 2u) << label;

      bool shown = !startShown;
      // Only the listeners and the UDP row follow the toggle; both established rows stay whatever
      // its direction.
      EXPECT_EQ(rig.Row(80) != nullptr, shown) << label;
      EXPECT_EQ(rig.Row(53, KindUdp) != nullptr, shown) << label;
      EXPECT_EQ(rig.StateCount(TcpStateListening), shown ? 2 : 0) << label;
      EXPECT_EQ(rig.StateCount(TcpStateEstablished), 2) << label;
      for (EndpointRow* row : rig.Rows()) EXPECT_EQ(row->phase, PhaseStable) << label;
      ExpectCountsMatchTheRows(rig, label + ", after the toggle");
      // A further cycle over the same tables shows that the counts stay right and did not just
      // happen to agree once.
      rig.Cycle();
      ExpectCountsMatchTheRows(rig, label + ", a cycle later");
    }
  }
}

TEST(Merge, TwoConnectionsOnOneLocalPortKeepTheirRows) {
  EngineRig<> rig;
  // Local address and port are the same, so only the remote end tells the two apart.
  rig.tables.SetTcp({Established(80, PeerA, 1111), Established(80, PeerB, 2222)});
  rig.Cycle();
  EndpointRow* a = rig.Row(80, KindTcp, 1111);
  EndpointRow* b = rig.Row(80, KindTcp, 2222);
  ASSERT_TRUE(a && b);
  rig.Cycle();
  EXPECT_EQ(a->phase, PhaseStable);
  EXPECT_EQ(b->phase, PhaseStable);
  // One closes and a third peer arrives in the same interval.
  rig.tables.SetTcp({Established(80, PeerA, 1111), Established(80, PeerC, 3333)});
  rig.Cycle();
  // The pointers prove identity: PeerB's row closes as itself instead of being taken over by
  // PeerC, which would show as one Changed row.
  EXPECT_EQ(a->phase, PhaseStable);
  EXPECT_EQ(b->phase, PhaseClosing);
  EndpointRow* c = rig.Row(80, KindTcp, 3333);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->phase, PhaseNew);
  EXPECT_EQ(c->remoteAddr, PeerC);
}

TEST(Merge, ConnectionsFromOneHostToOnePortKeepTheirOwnRows) {
  EngineRig<> rig;
  rig.tables.SetTcp({});
  rig.Cycle();
  // Three arrive in one cycle, then a fourth arrives ahead of its siblings in table order,
  // then one sibling changes state.
  rig.tables.SetTcp({Established(80, PeerA, 1111), Established(80, PeerA, 2222),
                     Established(80, PeerA, 3333)});
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 3);
  for (EndpointRow* row : rig.Rows()) EXPECT_EQ(row->phase, PhaseNew);
  EndpointRow* first = rig.Row(80, KindTcp, 1111);
  EndpointRow* second = rig.Row(80, KindTcp, 2222);
  // The order of the table is reversed and the new connection comes first. Matching by position,
  // or by address without the remote port, would give 4444 the row of a sibling.
  rig.tables.SetTcp({Established(80, PeerA, 4444), Established(80, PeerA, 3333),
                     Established(80, PeerA, 2222), Established(80, PeerA, 1111)});
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 4);
  EXPECT_EQ(rig.Row(80, KindTcp, 1111), first);
  EXPECT_EQ(rig.Row(80, KindTcp, 4444)->phase, PhaseNew);
  EXPECT_STREQ(first->remoteNumeric, "192.168.1.20:1111");
  rig.tables.SetTcp({Established(80, PeerA, 1111),
                     TcpEntry(Local, 80, PeerA, 2222, TcpStateCloseWait, 100),
                     Established(80, PeerA, 3333), Established(80, PeerA, 4444)});
  rig.Cycle();
  EXPECT_EQ(second->phase, PhaseChanged);
  EXPECT_EQ(second->state, TcpStateCloseWait);
  EXPECT_STREQ(second->remoteNumeric, "192.168.1.20:2222");
  // The state change must reach the sibling on port 2222 alone; a mismatch between siblings would
  // mark another row Changed as well.
  for (EndpointRow* row : rig.Rows())
    if (row != second) EXPECT_NE(row->phase, PhaseChanged) << row->remoteNumeric;
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 3);
  EXPECT_EQ(rig.StateCount(TcpStateCloseWait), 1);
}

TEST(Merge, IdenticalUdpEntriesMakeOneRowPerCycle) {
  EngineRig<> rig;
  TableEntry twin = UdpEntry(0, 5353, 1);
  // In a first pass each twin gets a row of its own.
  rig.tables.SetUdp({twin, twin});
  rig.Cycle();
  EXPECT_EQ(rig.Count(), 2);

  EngineRig<> later;
  later.tables.SetUdp({});
  later.Cycle();
  // After the first pass entries are matched against the rows, including those made in the same
  // cycle. That is why the row is Stable at once here and not New.
  later.tables.SetUdp({twin, twin});
  later.Cycle();
  ASSERT_EQ(later.Count(), 1) << "the second entry confirms the row the first created";
  EXPECT_EQ(later.Rows()[0]->phase, PhaseStable);
  // Now one twin confirms the listed row and the other gets a row of its own. From then on each
  // twin has a row to confirm, so the number stays at two and neither row closes.
  later.Cycle();
  ASSERT_EQ(later.Count(), 2);
  later.Cycle();
  EXPECT_EQ(later.Count(), 2);
  for (EndpointRow* row : later.Rows()) EXPECT_NE(row->phase, PhaseClosing);
}

TEST(Merge, UdpEndpointKeepsItsFirstOwner) {
  EngineRig<> rig;
  rig.processes.AddProcess(10, "first.exe");
  rig.processes.AddProcess(20, "second.exe");
  rig.tables.SetUdp({UdpEntry(0, 5353, 10)});
  rig.Cycle();
  // The same address and port under another pid. For UDP that is no change: pid, text and phase
  // stay those of the first owner, unlike a TCP row, which turns Changed.
  rig.tables.SetUdp({UdpEntry(0, 5353, 20)});
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 1);
  EXPECT_EQ(rig.Rows()[0]->pid, 10u);
  EXPECT_STREQ(rig.Rows()[0]->ownerText, "first.exe:10");
  EXPECT_EQ(rig.Rows()[0]->phase, PhaseStable);
}

TEST(Merge, ListenerWithStrayRemotePortNeverChanges) {
  EngineRig<> rig;
  TableEntry listener = TcpEntry(0, 135, 0, 0, TcpStateListening, 1);
  // A listener has no remote end, so its row gets port 0. The repeated cycles show that the stray
  // value does not count as a difference.
  listener.remotePort = StoredPort(4321);  // as some tables report it, through the reader
  rig.tables.SetTcp({listener});
  rig.Cycle();
  EXPECT_EQ(rig.Rows()[0]->remotePort, 0u);
  for (int i = 0; i < 3; ++i) {
    rig.Cycle();
    EXPECT_EQ(rig.Rows()[0]->phase, PhaseStable);
  }
}

TEST(Merge, OwnerChangeResortsOnlyWhenSortedByProcess) {
  // Column 0 sorts by process and column 2 by local address. Only in the first does the owner text
  // take part in the order, so only there is a sort due.
  for (int32_t sortColumn : {0, 2}) {
    EngineRig<> rig;
    rig.ChangeOptions([&](ViewOptions& o) { o.sortColumn = sortColumn; });
    rig.processes.AddProcess(10, "alpha.exe");
    rig.processes.AddProcess(20, "beta.exe");
    rig.tables.SetTcp({Established(5000, PeerA, 443, 10)});
    rig.Cycle();
    int sortsBefore = rig.list->Calls().sorts;
    rig.tables.SetTcp({Established(5000, PeerA, 443, 20)});
    rig.Cycle();
    EndpointRow* row = rig.Row(5000);
    EXPECT_EQ(row->phase, PhaseChanged);
    EXPECT_STREQ(row->ownerText, "beta.exe:20");
    EXPECT_EQ(rig.list->Calls().sorts - sortsBefore, sortColumn == 0 ? 1 : 0)
        << "sort column " << sortColumn;
  }
}

// A cycle whose process snapshot cannot be taken still merges: new TCP rows get no owner
// text, new UDP rows the text of an unknown process, and an owner change keeps the text.
TEST(Owners, ACycleWithoutASnapshot) {
  for (TableMode mode : {TableMode::Extended, TableMode::Stack}) {
    std::string label = mode == TableMode::Extended ? "extended" : "stack";
    EngineRig<> rig;
    rig.tables.Offer(mode);
    rig.ChangeOptions([](ViewOptions& o) { o.sortColumn = 0; });  // an owner text re-sorts
    rig.processes.AddProcess(10, "alpha.exe");
    rig.processes.AddProcess(20, "beta.exe");
    rig.tables.SetTcp({Established(5000, PeerA, 443, 10)});
    rig.Cycle();
    ASSERT_STREQ(rig.Row(5000)->ownerText, "alpha.exe:10") << label;
    int sortsBefore = rig.list->Calls().sorts;

    // The pid comes from the table and still changes. The name would have come from the snapshot,
    // so the text keeps naming the old owner.
    rig.processes.FailSnapshots(true);
    rig.tables.SetTcp({Established(5000, PeerA, 443, 20)});
    rig.Cycle();
    EndpointRow* changed = rig.Row(5000);
    EXPECT_EQ(changed->phase, PhaseChanged) << label;
    EXPECT_EQ(changed->pid, 20u) << label;
    EXPECT_STREQ(changed->ownerText, "alpha.exe:10") << label << ": the old text stays";
    EXPECT_EQ(rig.list->Calls().sorts, sortsBefore) << label << ": nothing to re-sort for";

    rig.tables.SetTcp({Established(5000, PeerA, 443, 20), Established(5001, PeerA, 443, 10)});
    rig.tables.SetUdp({UdpEntry(0, 53, 10)});
    rig.Cycle();
    EXPECT_STREQ(rig.Row(5001)->ownerText, "") << label;
    EXPECT_STREQ(rig.Row(53, KindUdp)->ownerText, "<non-existent>:10") << label;
    EXPECT_EQ(rig.Row(5001)->phase, PhaseNew) << label;
    // A snapshot that could not be taken leaves nothing to close, and the number of open ones has
    // to stay balanced on that road too.
    EXPECT_EQ(rig.processes.SnapshotsOpen(), 0) << label;

    // With the snapshot back, the next new row is named again.
    rig.processes.FailSnapshots(false);
    rig.tables.SetTcp({Established(5000, PeerA, 443, 20), Established(5001, PeerA, 443, 10),
                       Established(5002, PeerA, 443, 20)});
    rig.Cycle();
    EXPECT_STREQ(rig.Row(5002)->ownerText, "beta.exe:20") << label;
    EXPECT_EQ(rig.processes.SnapshotsOpen(), 0) << label;
  }
}

// An icon is a USER object and copying one is slow: the rows of one owner share its icon,
// which goes with the last row that shows it.
TEST(Owners, EachOwnerIsAskedOnceAndItsRowsShareOneIcon) {
  EngineRig<> rig;
  rig.processes.AddProcess(10, "alpha.exe");
  rig.processes.SetImagePath(10, "C:\\alpha.exe");
  rig.processes.AddProcess(20, "beta.exe");
  rig.processes.SetImagePath(20, "C:\\beta.exe");
  // The distinct icons among a pid's rows; a set of one means that they all share it.
  auto iconOf = [&](uint32_t pid) {
    std::set<IconHandle> icons;
    for (EndpointRow* row : rig.Rows())
      if (row->pid == pid) icons.insert(row->icon);
    return icons;
  };
  auto holders = [&](IconHandle icon) {
    int count = 0;
    for (EndpointRow* row : rig.Rows()) count += row->icon == icon;
    return count;
  };
  // The store's own count for an icon, to be compared with holders, the number of rows that really
  // show it.
  auto references = [&](IconHandle icon) {
    RowStore::Locked locked(rig.engine.store);
    return locked.Icons().References(icon);
  };
  std::vector<TableEntry> entries;
  // Odd numbers belong to pid 10 and even ones to pid 20, which gives each owner 15 rows.
  for (int i = 0; i < 30; ++i) entries.push_back(Established(6000 + i, PeerA, 443, i % 2 ? 10 : 20));
  rig.tables.SetTcp(entries);
  rig.Cycle();
  EXPECT_EQ(rig.processes.IconRequests(), 2) << "one icon per owner, not per row";
  EXPECT_EQ(rig.processes.LiveIcons(), 2) << "its rows share it";
  ASSERT_EQ(iconOf(10).size(), 1u);
  ASSERT_EQ(iconOf(20).size(), 1u);
  const IconHandle alpha = *iconOf(10).begin(), beta = *iconOf(20).begin();
  EXPECT_NE(alpha, nullptr);
  EXPECT_NE(beta, nullptr);
  EXPECT_NE(alpha, beta);
  EXPECT_EQ(references(alpha), 15);
  EXPECT_EQ(references(beta), 15);
  for (EndpointRow* row : rig.Rows())
    EXPECT_STREQ(row->ownerText, row->pid == 10 ? "alpha.exe:10" : "beta.exe:20");

  // Churn: rows come and go for the same owners; their icons are neither asked nor made again.
  for (int round = 0; round < 3; ++round) {
    // Each round gives five entries new ports: 7000 to 7004, then 7005 to 7009, then 7010 to 7014.
    // The old rows turn Closing and are deleted a round later, since 2000 ms pass between cycles,
    // so their references go while other rows still hold the icon.
    for (int i = 0; i < 5; ++i) entries[size_t(round * 5 + i)].localPort = StoredPort(7000 + round * 5 + i);
    rig.tables.SetTcp(entries);
    rig.clock.Advance(2000);
    rig.Cycle();
  }
  EXPECT_EQ(rig.processes.IconRequests(), 2);
  EXPECT_EQ(rig.processes.LiveIcons(), 2);
  EXPECT_EQ(iconOf(10), std::set<IconHandle>{alpha});
  EXPECT_EQ(iconOf(20), std::set<IconHandle>{beta});

  // An owner change moves the row to the other owner's icon; beta's goes with its last row.
  entries[0].pid = 10;
  // Entry 0 has port 7000 and belonged to pid 20. The last Closing rows of the churn expire in
  // this cycle, so alpha's icon ends with 16 rows and beta's with 14, and the references have to
  // agree.
  rig.tables.SetTcp(entries);
  rig.clock.Advance(2000);
  rig.Cycle();
  EndpointRow* moved = rig.Row(7000);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->pid, 10u);
  EXPECT_EQ(moved->icon, alpha);
  EXPECT_STREQ(moved->ownerText, "alpha.exe:10");
  EXPECT_EQ(references(alpha), holders(alpha));
  EXPECT_EQ(references(beta), holders(beta));
  // With every entry under pid 10 no row shows beta's icon any more, so it has to be destroyed and
  // not kept for later.
  for (TableEntry& entry : entries) entry.pid = 10;
  rig.tables.SetTcp(entries);
  rig.clock.Advance(2000);
  rig.Cycle();
  EXPECT_EQ(iconOf(10), std::set<IconHandle>{alpha});
  EXPECT_EQ(rig.processes.LiveIcons(), 1) << "beta's icon outlived its rows";
  EXPECT_EQ(references(beta), 0);
  // Back again, beta is asked afresh: nothing of its old icon is handed out.
  entries[1].pid = 20;
  rig.tables.SetTcp(entries);
  rig.clock.Advance(2000);
  rig.Cycle();
  // Alpha's icon has been in use throughout and is not asked for again; the third request is
  // beta's.
  EXPECT_EQ(rig.processes.IconRequests(), 3);
  EXPECT_EQ(rig.processes.LiveIcons(), 2);
  EXPECT_EQ(iconOf(20).size(), 1u);
  EXPECT_NE(*iconOf(20).begin(), nullptr);
  EXPECT_EQ(references(*iconOf(20).begin()), 1);
  entries[1].pid = 10;

  // A pid taken by another program is another owner: its new rows get that program's icon.
  rig.processes.SetImagePath(10, "C:\\gamma.exe");
  entries.push_back(Established(8000, PeerA, 443, 10));
  rig.tables.SetTcp(entries);
  rig.clock.Advance(2000);
  rig.Cycle();
  ASSERT_NE(rig.Row(8000), nullptr);
  EXPECT_NE(rig.Row(8000)->icon, alpha);
  EXPECT_NE(rig.Row(8000)->icon, nullptr);
  // Alpha's icon lives on in the old rows and the new program's joins it. Beta's lost its only row
  // when entry 1 went back to pid 10.
  EXPECT_EQ(rig.processes.LiveIcons(), 2);

  // Rows deleted through the list itself, outside any cycle, have to give up their references too.
  rig.list->DeleteAllItems();
  EXPECT_EQ(rig.processes.LiveIcons(), 0);
  RowStore::Locked locked(rig.engine.store);
  EXPECT_EQ(locked.Icons().Count(), 0u);
}

TEST(Merge, FirstPassOfManyRowsSortsOnce) {
  EngineRig<> rig;
  std::vector<TableEntry> entries;
  // The pids 100 to 106 take turns, so the rows do not arrive in process order and the list needs
  // a real sort.
  for (int i = 0; i < 500; ++i) entries.push_back(Established(10000 + i, PeerA, 443, 100 + i % 7));
  rig.tables.SetTcp(entries);
  rig.processes.AddProcess(100, "z.exe");
  rig.processes.AddProcess(103, "A.exe");
  rig.Cycle();
  // One sort after the rows are in; sorting at each insertion would be counted once per row.
  EXPECT_EQ(rig.list->Calls().sorts, 1);
  std::vector<EndpointRow*> rows = rig.Rows();
  SortOptions options;
  // Checking neighbours is enough for the whole list if the comparison is consistent. Rows that
  // tie give 0 and pass.
  for (size_t i = 1; i < rows.size(); ++i)
    ASSERT_LE(CompareRows(rows[i - 1], rows[i], options), 0) << "at " << i;
}

// Each cycle brings a new row, sorted in or, once the list is long enough, put in its
// place: whatever changed keys or options in between, the list must come out in
// CompareRows order.
TEST(Merge, OrderHoldsThroughChangesClicksAndToggles) {
  EngineRig<> rig;
  // Pids 1 to 4 get the names dproc.exe to aproc.exe, so the order by name runs against the order
  // by pid and the two cannot be mistaken for each other.
  for (uint32_t pid = 1; pid <= 5; ++pid)
    rig.processes.AddProcess(pid, std::string(1, char('e' - pid)) + "proc.exe");
  rig.names.SetHostName4(PeerB, "zeta.example");
  rig.names.SetHostName4(PeerC, "Alpha.example");
  // A fixed seed repeats the same sequence on each run, so a failure can be found again from its
  // cycle number.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    // The arithmetic wraps at 32 bits. The upper half is used because the low bits of such a
    // generator repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const uint32_t peers[3] = {PeerA, PeerB, PeerC};
  const int32_t states[3] = {TcpStateEstablished, TcpStateCloseWait, TcpStateTimeWait};
  std::vector<TableEntry> entries;
  for (int cycle = 0; cycle < 60; ++cycle) {
    for (TableEntry& e : entries) {
      // Roughly one entry in ten draws a new state and one in fifteen a new owner, so rows already
      // listed change and not only new ones arrive.
      if (next(10) == 0) e.state = states[next(3)];
      if (next(15) == 0) e.pid = 1 + next(5);
    }
    if (entries.size() > 6 && next(3) == 0) entries.erase(entries.begin() + next(entries.size()));
    // The local port grows with the cycle, from 7000 here and from 9000 for UDP, so no port is
    // used twice and each added entry is a new endpoint.
    entries.push_back(TcpEntry(Local, 7000 + cycle, peers[next(3)], 80 + int(next(4)),
                               states[next(3)], 1 + next(5)));
    if (cycle % 4 == 0) entries.push_back(UdpEntry(0, 9000 + cycle, 1 + next(5)));
    // Clicks fall in cycles 3, 10, 17 and so on, the name toggle in cycles 5, 14, 23 and so on, so
    // the two shift against each other.
    if (cycle % 7 == 3) ClickColumn(rig.engine, int32_t(next(5)));
    if (cycle % 9 == 5) ToggleResolveAddresses(rig.engine);
    rig.tables.SetTcp({});
    std::vector<TableEntry> tcp, udp;
    for (const TableEntry& e : entries) (e.kind == KindUdp ? udp : tcp).push_back(e);
    rig.tables.SetTcp(tcp);
    rig.tables.SetUdp(udp);
    // At 700 ms a cycle the hold of 2000 ms ends in the third cycle after the stamp, at 2100 ms.
    // New and Closing rows therefore stay in the list for several cycles among the Stable ones.
    rig.clock.Advance(700);
    rig.Cycle();
    // Names are written into the rows only in every fifth cycle, so a host name can change the key
    // of a row that already had its place.
    if (cycle % 5 == 0) {
      WaitForLookupsIdle(rig.resolver);
      RefreshNames(rig.resolver, rig.engine.store, *rig.list);
    }
    // Taken after this cycle's clicks and toggles, so the order is checked against the options in
    // force now. The temporary holds the lock for this statement only.
    SortOptions options = RowStore::Locked(rig.engine.store).Sort();
    std::vector<EndpointRow*> rows = rig.Rows();
    for (size_t i = 1; i < rows.size(); ++i)
      ASSERT_LE(CompareRows(rows[i - 1], rows[i], options), 0)
          << "cycle " << cycle << " column " << options.sortColumn << " at " << i;
  }
}

// A few new rows in a long sorted list go straight to their places: no sort, the order
// CompareRows gives, each new row after the listed rows it ties with, and the shared order
// the same as the list's.
TEST(Merge, AFewNewRowsArePlacedWithoutASort) {
  EngineRig<> rig;
  rig.processes.AddProcess(100, "b.exe");
  rig.processes.AddProcess(200, "d.exe");
  rig.processes.AddProcess(300, "a.exe");
  rig.processes.AddProcess(400, "z.exe");
  std::vector<TableEntry> entries;
  // Thirty rows of b.exe and thirty of d.exe, with many ties in each run; the default options sort
  // by process.
  for (int i = 0; i < 60; ++i) entries.push_back(Established(10000 + i, PeerA, 443, i % 2 ? 100 : 200));
  rig.tables.SetTcp(entries);
  rig.Cycle();
  int sorts = rig.list->Calls().sorts;

  entries.push_back(Established(20000, PeerA, 443, 300));  // before every listed row
  entries.push_back(Established(20001, PeerA, 443, 100));  // ties with the "b.exe" rows
  entries.push_back(Established(20002, PeerA, 443, 400));  // after every listed row
  rig.tables.SetTcp(entries);
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(rig.list->Calls().sorts, sorts);
  std::vector<EndpointRow*> rows = rig.Rows();
  ASSERT_EQ(rows.size(), 63u);
  SortOptions options;
  for (size_t i = 1; i < rows.size(); ++i)
    ASSERT_LE(CompareRows(rows[i - 1], rows[i], options), 0) << "at " << i;
  // The a.exe row takes index 0, the 30 old b.exe rows move to 1 to 30, the new one follows at 31,
  // and z.exe ends the list at 62.
  EXPECT_EQ(rows.front(), rig.Row(20000));
  EXPECT_EQ(rows.back(), rig.Row(20002));
  // Ties keep the listed rows first: the new "b.exe" row ends the run of them.
  EXPECT_EQ(rows[31], rig.Row(20001));
  EXPECT_EQ(rows[31]->phase, PhaseNew);
  {
    // The store keeps an order of its own beside the list's, so a placed row has to go in at the
    // same index in both.
    RowStore::Locked locked(rig.engine.store);
    EXPECT_EQ(locked.Order(), rows);
  }
}

TEST(Merge, ARefusedPlacedRowLeavesNoTrace) {
  EngineRig<> rig;
  rig.processes.AddProcess(100, "b.exe");
  std::vector<TableEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(Established(10000 + i, PeerA, 443, 100));
  rig.tables.SetTcp(entries);
  rig.Cycle();
  int sorts = rig.list->Calls().sorts;
  entries.push_back(Established(20000, PeerA, 443, 100));
  entries.push_back(Established(20001, PeerA, 443, 100));
  rig.tables.SetTcp(entries);
  // The refusal hits the first insert of the cycle, that of port 20000; port 20001 has to go in as
  // if nothing had happened.
  rig.list->RefuseNextInserts(1);
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(rig.list->Calls().sorts, sorts);
  // 40 listed rows and one new. The refused row must be missing from its state's count and from
  // the shared order as well, or both would disagree with the list.
  EXPECT_EQ(rig.Count(), 41);
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 41);
  EXPECT_EQ(rig.Row(20000), nullptr);
  ASSERT_NE(rig.Row(20001), nullptr);
  EXPECT_EQ(rig.Rows().back(), rig.Row(20001));
  {
    RowStore::Locked locked(rig.engine.store);
    EXPECT_EQ(locked.Order(), rig.Rows());
  }
  rig.clock.Advance(1000);
  rig.Cycle();  // the refused endpoint gets its row in the next cycle
  EXPECT_EQ(rig.Count(), 42);
  EXPECT_NE(rig.Row(20000), nullptr);
}

TEST(Merge, RefusedInsertLeavesNoTrace) {
  EngineRig<> rig;
  // Refused in a first pass this time, where the rows are sorted once instead of being placed one
  // by one.
  rig.list->RefuseNextInserts(1);
  rig.tables.SetTcp({Established(5000), Established(5001)});
  rig.Cycle();
  EXPECT_EQ(rig.Count(), 1);
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);
  EXPECT_EQ(rig.status.Part(0), "端口: 1");
  rig.Cycle();  // the refused endpoint gets its row in the next cycle
  EXPECT_EQ(rig.Count(), 2);
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 2);
}

TEST(Tables, AFailedTableClosesItsRows) {
  EngineRig<> rig;
  rig.tables.SetTcp({Established(5000)});
  rig.tables.SetUdp({UdpEntry(0, 53, 1)});
  rig.Cycle();
  // A table that cannot be read has the effect of an empty one: its rows start to close. The UDP
  // table is read on its own, so its row is untouched.
  rig.tables.FailTcp(true);
  rig.Cycle();
  EXPECT_EQ(rig.Row(5000)->phase, PhaseClosing);
  EXPECT_EQ(rig.Row(53, KindUdp)->phase, PhaseStable);
}

TEST(Tables, Ipv6ConnectionsBecomeTcpv6Rows) {
  EngineRig<> rig;
  TableEntry e{};
  e.kind = KindTcp6;
  e.pid = 1;
  e.state = TcpStateEstablished;
  // The addresses are bytes from the highest to the lowest: a last byte of 1 gives the loopback
  // address, and fe80 in front with 2 at the end gives the remote one. The texts write out all
  // eight groups without shortening the zeros.
  e.localAddr6[15] = 1;
  e.remoteAddr6[0] = 0xfe;
  e.remoteAddr6[1] = 0x80;
  e.remoteAddr6[15] = 2;
  e.localPort = StoredPort(7000);
  e.remotePort = StoredPort(8080);
  rig.tables.SetTcp6({e});
  rig.Cycle();
  EndpointRow* row = rig.Row(7000, KindTcp6);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->remotePort, StoredPort(8080));
  EXPECT_STREQ(row->remoteNumeric, "[fe80:0:0:0:0:0:0:2]:8080");
  EXPECT_STREQ(row->localNumeric, "[0:0:0:0:0:0:0:1]:7000");
  // Three cycles in all. A comparison that looked at the wrong address fields for this kind could
  // close the row or mark it Changed.
  for (int i = 0; i < 2; ++i) {
    rig.Cycle();
    EXPECT_EQ(row->phase, PhaseStable) << "a kind 1 row matches itself every cycle";
  }
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);
}

// The road of one event: a new connection is green, gets its name, settles, vanishes red
// and is deleted once its hold is over.
TEST(Road, NewConnectionFromGreenToGone) {
  EngineRig<> rig;
  rig.names.SetHostName4(PeerA, "Peer.Example");
  rig.names.SetService(443, "TCP", "https");
  rig.tables.SetTcp({});
  // An empty first pass, so that the connection counts as new when it appears.
  rig.Cycle();

  rig.tables.SetTcp({Established(5000)});
  rig.Cycle();
  EndpointRow* row = rig.Row(5000);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->phase, PhaseNew);
  // The numeric text is there as soon as the row is; the name has to wait for its lookup.
  EXPECT_STREQ(row->remoteNumeric, "192.168.1.20:443");
  // Lookups run apart from the cycle, and their results reach the row only through RefreshNames,
  // so the test waits for them first. The name appears in lower case although it was given with
  // capitals.
  WaitForLookupsIdle(rig.resolver);
  EXPECT_GE(rig.notifier.count.load(), 1);
  RefreshNames(rig.resolver, rig.engine.store, *rig.list);
  EXPECT_STREQ(row->remoteName, "peer.example:https");
  EXPECT_EQ(row->remoteNameFinal, 1);

  // The age counts from the row's creation: 1000 ms keeps it New, 2000 ms settles it.
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(row->phase, PhaseNew);
  rig.clock.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(row->phase, PhaseStable);

  rig.tables.SetTcp({});
  rig.Cycle();
  EXPECT_EQ(row->phase, PhaseClosing);
  rig.clock.Advance(1999);
  rig.Cycle();
  EXPECT_EQ(rig.Count(), 1);
  rig.clock.Advance(1);
  // This cycle deletes the row, so the pointer must not be used after it and only the count is
  // checked.
  rig.Cycle();
  EXPECT_EQ(rig.Count(), 0);
}

// While the view is numeric no name of any kind is asked for, however the option was
// set; shown again, the rows made meanwhile complete as a new row's would.
TEST(Road, NumericViewAsksNoNameUntilNamesAreShown) {
  // The two ways the option can be off: switched by the user's toggle, or set directly in the
  // options before a cycle has run.
  enum class Numeric { Toggled, OptionBeforeTheCycle };
  for (Numeric how : {Numeric::Toggled, Numeric::OptionBeforeTheCycle}) {
    SCOPED_TRACE(how == Numeric::Toggled ? "toggled" : "option before the cycle");
    EngineRig<> rig;
    rig.names.SetHostName4(PeerA, "Peer.Example");
    rig.names.SetService(443, "TCP", "https");
    rig.names.SetService(5000, "TCP", "five");
    if (how == Numeric::Toggled)
      ToggleResolveAddresses(rig.engine);
    else
      rig.ChangeOptions([](ViewOptions& o) { o.resolveAddresses = false; });
    // A connection to a peer, a listener on the zero address, one on the loopback address and a
    // UDP endpoint together could ask for each kind of name: peer, service and own host.
    rig.tables.SetTcp({Established(5000), TcpEntry(0, 80, 0, 0, TcpStateListening, 100),
                       TcpEntry(StoredAddress(127, 0, 0, 1), 81, 0, 0, TcpStateListening, 100)});
    rig.tables.SetUdp({UdpEntry(0, 53, 100)});
    rig.Cycle();
    rig.clock.Advance(1000);
    rig.Cycle();
    WaitForLookupsIdle(rig.resolver);
    RefreshNames(rig.resolver, rig.engine.store, *rig.list);
    // Two cycles and a refresh have passed over the rows, and still no request has been made.
    EXPECT_EQ(rig.names.Sequence(), std::vector<std::string>());
    EXPECT_EQ(rig.names.HostNameCallCount(), 0) << "the own host name is a name too";
    EndpointRow* row = rig.Row(5000);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->remoteNumeric, "192.168.1.20:443");
    // The name is not marked as final, so it stays open and can be completed once names are shown.
    EXPECT_EQ(row->remoteNameFinal, 0);

    ToggleResolveAddresses(rig.engine);
    // No cycle runs after the toggle, so the rows made in the numeric view have to be completed
    // from here. Each round writes in what the lookups of the round before brought, and several
    // rounds leave room for names that need more than one.
    for (int round = 0; round < 4; ++round) {
      RefreshNames(rig.resolver, rig.engine.store, *rig.list);
      WaitForLookupsIdle(rig.resolver);
    }
    EXPECT_STREQ(row->remoteName, "peer.example:https");
    EXPECT_EQ(row->remoteNameFinal, 1);
    EXPECT_STREQ(row->localName, "10.0.0.5:five");
    std::vector<std::string> shown;
    for (EndpointRow* each : rig.Rows()) {
      // Each flag is 1 once its name is complete, so the sum of 2 asks for both ends of the row.
      EXPECT_EQ(each->localNameFinal + each->remoteNameFinal, 2) << each->localNumeric;
      shown.push_back(std::string(each->localName) + " " + each->remoteName);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"10.0.0.5:five peer.example:https",
                                               "testhost:53 *:*", "testhost:80 testhost:0",
                                               "testhost:81 testhost:0"}));
  }
}

TEST(Worker, SignalsDuringACycleCollapseIntoOneMore) {
  EngineRig<> rig;
  rig.tables.SetTcp({Established(5000)});
  std::mutex gate;
  std::condition_variable opened;
  bool inside = false, open = false;
  // Holds the worker inside its table read until open is set. The flag is never cleared, so the
  // read of the next cycle passes straight through.
  rig.tables.beforeTcpRead = [&] {
    std::unique_lock<std::mutex> hold(gate);
    inside = true;
    opened.notify_all();
    opened.wait(hold, [&] { return open; });
  };
  ASSERT_TRUE(StartRefreshWorker(rig.engine));
  SignalRefresh(rig.engine);
  {
    std::unique_lock<std::mutex> hold(gate);
    opened.wait(hold, [&] { return inside; });
  }
  // The cycle is held inside its table read; two more requests arrive meanwhile.
  SignalRefresh(rig.engine);
  // This request finds one already pending and adds nothing: both are served by the single cycle
  // that follows the held one.
  SignalRefresh(rig.engine);
  {
    std::lock_guard<std::mutex> hold(gate);
    open = true;
    opened.notify_all();
  }
  for (int i = 0; i < 1000 && rig.engine.cyclesDone.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Time for a third cycle to show itself; a check made as soon as the count reached two would
  // pass before it had a chance to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rig.engine.cyclesDone.load(), 2u);
  StopRefreshWorker(rig.engine);
}

TEST(Repaint, WholeListOnlyWhenSomethingChanged) {
  EngineRig<> rig;
  rig.tables.SetTcp({Established(5000)});
  rig.Cycle();
  MemoryListCalls first = rig.list->Calls();
  EXPECT_EQ(first.invalidates, 1) << "a first pass creates rows";
  EXPECT_TRUE(first.lastInvalidateErase);
  rig.Cycle();
  MemoryListCalls quiet = rig.list->Calls();
  EXPECT_EQ(quiet.invalidates, 1) << "nothing changed: only the pending paint is flushed";
  EXPECT_EQ(quiet.updates, first.updates + 1);
  // A change in one row redraws that row only. The whole list is invalidated a cycle later, when
  // the row falls back to Stable, which brings the total to 2.
  rig.tables.SetTcp({TcpEntry(Local, 5000, PeerA, 443, TcpStateCloseWait, 100)});
  rig.Cycle();
  MemoryListCalls changed = rig.list->Calls();
  EXPECT_EQ(changed.redraws, quiet.redraws + 1) << "the changed row is redrawn at its index";
  rig.Cycle();
  EXPECT_EQ(rig.list->Calls().invalidates, 2) << "resetting a Changed row repaints";
}

struct ModeCase {
  TableMode mode;
  bool showUnconnected;
  // For a TimeWait connection: with unconnected endpoints hidden, only the Extended mode still
  // lists it.
  bool timeWaitListed;
  bool listenerListed;
};

class ModeTable : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTable, WhatEachModeLists) {
  const ModeCase& c = GetParam();
  EngineRig<> rig;
  rig.tables.Offer(c.mode);
  rig.ChangeOptions([&](ViewOptions& o) { o.showUnconnected = c.showUnconnected; });
  rig.tables.SetTcp({Established(5000), TcpEntry(Local, 5001, PeerA, 80, TcpStateTimeWait, 100),
                     TcpEntry(0, 135, 0, 0, TcpStateListening, 100)});
  rig.tables.SetUdp({UdpEntry(0, 53, 100)});
  rig.Cycle();
  EXPECT_NE(rig.Row(5000), nullptr);
  EXPECT_EQ(rig.Row(5001) != nullptr, c.timeWaitListed);
  EXPECT_EQ(rig.Row(135) != nullptr, c.listenerListed);
  EXPECT_EQ(rig.Row(53, KindUdp) != nullptr, c.showUnconnected);
  // The table gives no pid in this mode, not even the 100 set in the entry, so without an owner
  // list there is nothing to name the owner by.
  if (c.mode == TableMode::Legacy) {
    EXPECT_EQ(rig.Row(5000)->pid, UnknownPid);
    EXPECT_STREQ(rig.Row(5000)->ownerText, "") << "no owner list: owner texts stay empty";
    if (c.showUnconnected) EXPECT_STREQ(rig.Row(53, KindUdp)->ownerText, "");
  } else {
    EXPECT_EQ(rig.Row(5000)->pid, 100u);
  }
  EXPECT_EQ(rig.processes.SnapshotsOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, ModeTable,
    ::testing::Values(ModeCase{TableMode::Extended, false, true, false},
                      ModeCase{TableMode::Extended, true, true, true},
                      ModeCase{TableMode::Stack, false, false, false},
                      ModeCase{TableMode::Stack, true, true, true},
                      ModeCase{TableMode::Legacy, false, false, false},
                      ModeCase{TableMode::Legacy, true, true, true}));

// Supplies the owner list of the Legacy mode: a chain of two heap entries, TCP port 135 (protocol
// 0) in front of UDP port 53 (protocol 2). It is built anew at each call, and whoever receives it
// has to free it.
class FixedOwners : public OwnerListBuilder {
 public:
  OwnerEntry* BuildOwnerList() override {
    OwnerEntry* udp = new OwnerEntry{2, 0, StoredPort(53), 77, "dns.exe:77", nullptr};
    // Bound to 127.0.0.1 while the table shows 0.0.0.0: still the owner.
    return new OwnerEntry{0, StoredAddress(127, 0, 0, 1), StoredPort(135), 55, "rpc.exe:55", udp};
  }
};

TEST(LegacyOwners, EndpointsTakeTheirOwnersFromTheList) {
  EngineRig<> rig;
  FixedOwners owners;
  rig.engine.seams.ownerLists = &owners;
  rig.tables.Offer(TableMode::Legacy);
  // The listener and the UDP entry carry pid 0, so the 55 and 77 seen below can only have come
  // from the owner list.
  rig.tables.SetTcp({TcpEntry(0, 135, 0, 0, TcpStateListening, 0), Established(5000)});
  rig.tables.SetUdp({UdpEntry(0, 53, 0)});
  rig.Cycle();
  EXPECT_EQ(rig.Row(135)->pid, 55u);
  EXPECT_STREQ(rig.Row(135)->ownerText, "rpc.exe:55");
  EXPECT_EQ(rig.Row(53, KindUdp)->pid, 77u);
  // There is a list here but no entry for port 5000, which gives the unknown pid, shown as -1.
  // With no list at all the text stays empty.
  EXPECT_STREQ(rig.Row(5000)->ownerText, "System:-1") << "an endpoint no entry claims";
}

TEST(LegacyOwners, FindOwnerByEndpoint) {
  FixedOwners builder;
  OwnerEntry* owners = builder.BuildOwnerList();
  const uint32_t any = 0, loopback = StoredAddress(127, 0, 0, 1);
  struct {
    int32_t protocol;
    uint32_t address;
    int port;
    uint32_t pid;
  } cases[] = {
      {0, loopback, 135, 55}, {0, any, 135, 55},  {2, any, 53, 77},
      {2, loopback, 53, 77},  {0, any, 53, UnknownPid}, {0, StoredAddress(10, 0, 0, 1), 135, UnknownPid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindOwnerByEndpoint(owners, c.protocol, c.address, StoredPort(c.port)), c.pid)
        << c.protocol << " port " << c.port;
  // Neither the marker for a missing list nor a null pointer is walked as an entry: both give the
  // unknown pid, and both may be handed to FreeOwnerList.
  EXPECT_EQ(FindOwnerByEndpoint(NoOwnerList, 0, any, StoredPort(135)), UnknownPid);
  EXPECT_EQ(FindOwnerByEndpoint(nullptr, 0, any, StoredPort(135)), UnknownPid);
  FreeOwnerList(owners);
  FreeOwnerList(NoOwnerList);
  FreeOwnerList(nullptr);
}

// The worker on its own thread, the list and all "UI" reads on a second one, as the program
// runs: ThreadSanitizer must find nothing.
TEST(ThreadedCycle, WorkerAndListThreadShareRowsWithoutRaces) {
  EngineRig<ThreadedMemoryList> rig;
  rig.names.SetHostName4(PeerA, "peer-a");
  rig.processes.AddProcess(10, "one.exe");
  rig.processes.SetImagePath(10, "C:\\one.exe");
  rig.processes.AddProcess(20, "two.exe");
  rig.processes.SetImagePath(20, "C:\\two.exe");
  ASSERT_TRUE(StartRefreshWorker(rig.engine));
  std::atomic<bool> done{false};
  int drawnIcons = 0;  // on the list's thread only
  // Runs round after round beside the worker without waiting for its cycles, so the list's work
  // falls at changing points of them.
  std::thread ui([&] {
    int round = 0;
    while (!done) {
      rig.list->RunOnUiThread([&] {
        // What painting, the header click, the name completion and the toggles do.
        int count = rig.list->ItemCount();
        char text[260];
        // At most 50 rows of five columns are read in a round.
        for (int i = 0; i < count && i < 50; ++i)
          for (int sub = 0; sub < 5; ++sub) rig.list->GetItemText(i, sub, text, sizeof text);
        // The icon is handed to a callback rather than read from the row, so its use stays within
        // the store's call while the worker may be changing owners.
        for (EndpointRow* row : rig.list->Rows())
          rig.engine.store.DrawWithIcon(row, [&](IconHandle icon) { drawnIcons += icon != nullptr; });
        // The intervals 7, 11 and 29 share no factor, so clicks and the two toggles meet in
        // changing combinations.
        if (round % 7 == 0) {
          ClickColumn(rig.engine, round % 5);
        }
        if (round % 11 == 0) ToggleResolveAddresses(rig.engine);
        RefreshNames(rig.resolver, rig.engine.store, *rig.list);
        if (round % 29 == 0) ToggleShowUnconnected(rig.engine);
      });
      ++round;
    }
  });
  for (int cycle = 0; cycle < 60; ++cycle) {
    std::vector<TableEntry> tcp;
    for (int i = 0; i < 40; ++i) {
      // The 40 ports form a window that moves by one over 60, so in each cycle one port leaves and
      // one arrives. A port that stays has an i one lower than before, so its peer alternates, and
      // that makes it another connection.
      int port = 5000 + (i + cycle) % 60;
      tcp.push_back(TcpEntry(Local, port, i % 2 ? PeerA : PeerB, 443,
                             (cycle + i) % 3 ? TcpStateEstablished : TcpStateCloseWait,
                             (cycle / 5 + i) % 2 ? 10 : 20));
    }
    rig.tables.SetTcp(tcp);
    rig.tables.SetUdp({UdpEntry(0, 53 + cycle % 3, 10)});
    rig.clock.Advance(700);
    // Read before the signal: read after it, a quick cycle could already be counted and the wait
    // below would run on for nothing. The toggles signal cycles too, so the count may move for one
    // of those.
    uint32_t before = rig.engine.cyclesDone.load();
    SignalRefresh(rig.engine);
    for (int i = 0; i < 2000 && rig.engine.cyclesDone.load() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The list's work ends first, since it still toggles, signals and refreshes names; then the
  // worker stops, then the resolver. The icons are counted only when all three are quiet.
  done = true;
  ui.join();
  StopRefreshWorker(rig.engine);
  StopNameResolver(rig.resolver);
  // Not exactly 60: signals that arrive during a cycle collapse into one, and the toggles add
  // cycles of their own.
  EXPECT_GT(rig.engine.cyclesDone.load(), 50u);
  EXPECT_GT(drawnIcons, 0);
  EXPECT_LE(rig.processes.LiveIcons(), 2) << "one icon per owner";
  // Deleting is work for the list's own thread, like the drawing above. No icon may outlive the
  // last row that showed it.
  rig.list->RunOnUiThread([&] { rig.list->DeleteAllItems(); });
  EXPECT_EQ(rig.processes.LiveIcons(), 0);
}

}  // namespace
}  // namespace porvane
