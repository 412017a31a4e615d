// Where the selection and the focus end up when a cycle takes rows out, puts rows in or moves
// them, driven through the real cycle against the in-memory list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_store.h"
#include "tests/engine_rig.h"

namespace porvane {
namespace {

const uint32_t Local = StoredAddress(10, 0, 0, 5);
const uint32_t Peer = StoredAddress(192, 168, 1, 20);

// Rows are named by their local port; the list is sorted by it.
TableEntry Port(int port, int32_t state = TcpStateEstablished) {
  return TcpEntry(Local, port, Peer, 443, state, 100);
}

int PortOf(const EndpointRow* row) {
  return int((row->localPort & 0xFF) << 8 | (row->localPort >> 8 & 0xFF));
}

// 6000, 6010, ... 6230: room between them for new rows.
std::vector<int> StartPorts() {
  std::vector<int> ports;
  for (int i = 0; i < 24; ++i) ports.push_back(6000 + 10 * i);
  return ports;
}

constexpr int None = -1;

struct SelectionCase {
  const char* name;
  std::vector<int> selected;  // ports
  int focused;                // port or None
  std::vector<int> vanish;    // ports gone, taken out once their hold is over
  std::vector<int> appear;    // new ports, put in by the cycle that takes those out
  bool descending = false;    // the list re-sorted (a header click) before anything goes
  std::vector<int> changed = {};  // ports whose state changes in that cycle too
  std::vector<int> expectSelected = {};  // in list order
  int expectFocused = None;
};

class SelectionAndFocus : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionAndFocus, EndOnTheirRows) {
  const SelectionCase& c = GetParam();
  EngineRig<> rig;
  rig.ChangeOptions([&](ViewOptions& o) {
    o.sortColumn = c.changed.empty() ? 2 : 4;  // by local port, or by state
    o.resolveAddresses = false;
  });
  std::vector<TableEntry> start;
  for (int port : StartPorts()) start.push_back(Port(port));
  rig.tables.SetTcp(start);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), int(start.size()));
  if (c.descending) {
    rig.ChangeOptions([](ViewOptions& o) { o.sortAscending = 0; });
    SortRows(rig.engine.store, *rig.list);
  }
  auto indexOf = [&](int port) {
    std::vector<EndpointRow*> rows = rig.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (PortOf(rows[i]) == port) return int(i);
    return -1;
  };
  for (int port : c.selected)
    ASSERT_TRUE(rig.list->SetItemState(indexOf(port), ItemSelected, ItemSelected));
  if (c.focused != None)
    ASSERT_TRUE(rig.list->SetItemState(indexOf(c.focused), ItemFocused, ItemFocused));

  auto contains = [](const std::vector<int>& ports, int port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
  };
  std::vector<TableEntry> kept;
  for (int port : StartPorts())
    if (!contains(c.vanish, port))
      kept.push_back(
          Port(port, contains(c.changed, port) ? TcpStateCloseWait : TcpStateEstablished));
  rig.tables.SetTcp(kept);
  rig.Cycle();  // the vanished rows turn Closing, still listed
  ASSERT_EQ(rig.Count(), int(start.size()));
  rig.clock.Advance(PhaseHoldMs);
  for (int port : c.appear) kept.push_back(Port(port));
  rig.tables.SetTcp(kept);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), int(kept.size()));

  std::vector<int> selected;
  for (int i = rig.list->NextSelected(-1); i >= 0; i = rig.list->NextSelected(i))
    selected.push_back(PortOf(rig.Rows()[size_t(i)]));
  EXPECT_EQ(selected, c.expectSelected);
  int focus = rig.list->FocusedIndex();
  EXPECT_EQ(focus < 0 ? None : PortOf(rig.Rows()[size_t(focus)]), c.expectFocused);
  // The list's own record agrees with what the store orders.
  std::vector<EndpointRow*> listed = rig.Rows();
  RowStore::Locked locked(rig.engine.store);
  EXPECT_EQ(locked.Order(), listed);
}

// Rows between 6000 and 6230: indexes 0..23. What a row taken out passes on: its selection
// (and the focus with it) to the row above, or to the new first row at the top; the focus
// alone, to the row that takes its place, or to the new last row.
const SelectionCase SelectionCases[] = {
    {"selection below many removals", {6220}, 6220,
     {6000, 6010, 6020, 6030, 6040, 6050, 6060, 6070, 6080, 6090, 6100, 6110, 6120, 6130, 6140, 6150},
     {}, false, {}, {6220}, 6220},
    {"selection above the removals", {6010}, 6010, {6050, 6060, 6070, 6080, 6200, 6230}, {}, false, {},
     {6010}, 6010},
    {"selection on a removed row", {6100}, 6100, {6100}, {}, false, {}, {6090}, 6090},
    {"selection on a chain of removed rows", {6100}, 6100, {6080, 6090, 6100}, {}, false, {}, {6070},
     6070},
    {"selection on removed rows at the top", {6020}, 6020, {6000, 6010, 6020}, {}, false, {}, {6030},
     6030},
    {"a removed selected row without the focus takes it", {6100}, 6200, {6100}, {}, false, {},
     {6090}, 6090},
    {"several selected rows, one handed on past another that goes", {6010, 6060, 6090, 6100}, 6100,
     {6000, 6020, 6030, 6080, 6090}, {}, false, {}, {6010, 6060, 6070, 6100}, 6070},
    {"several selected rows, all kept", {6010, 6060, 6200}, 6060, {6000, 6020, 6030, 6100, 6210}, {},
     false, {}, {6010, 6060, 6200}, 6060},
    {"focus without selection below the removals", {}, 6200, {6000, 6010, 6020, 6030, 6040}, {}, false,
     {}, {}, 6200},
    {"focus without selection on a removed row", {}, 6100, {6100}, {}, false, {}, {}, 6110},
    {"focus without selection on removed rows in a row", {}, 6100, {6100, 6110, 6120}, {}, false, {}, {},
     6130},
    {"focus without selection on the last row, removed", {}, 6230, {6220, 6230}, {}, false, {}, {}, 6210},
    {"neither selection nor focus", {}, None, {6000, 6100}, {}, false, {}, {}, None},
    {"a few rows put in above the selection", {6200}, 6200, {}, {6005, 6105}, false, {}, {6200}, 6200},
    {"many rows put in above the selection", {6200}, 6200, {},
     {6001, 6002, 6003, 6004, 6005, 6006, 6007, 6008, 6009, 6011, 6012}, false, {}, {6200}, 6200},
    {"rows taken out and put in above the selection in one cycle", {6200}, 6200,
     {6000, 6010, 6020, 6030, 6040, 6050}, {6005, 6015, 6101}, false, {}, {6200}, 6200},
    {"re-sorted, the rows then above the selection go", {6200}, 6200, {6000, 6210, 6220, 6230}, {}, true,
     {}, {6200}, 6200},
    {"re-sorted, a selected row goes: handed to the row above it then", {6100}, 6100, {6100}, {}, true,
     {}, {6110}, 6110},
    {"a changed row moves, its selection and focus with it", {6050}, 6050, {6000}, {}, false, {6050},
     {6050}, 6050},
};

// More rows go than the list takes out in one batch: a selection handed up a chain of them
// goes on from one batch to the next.
TEST(SelectionAndFocusManyRows, HandedOnAcrossBatches) {
  struct Case {
    const char* name;
    int rows;
    int selected;             // index
    int firstGone, lastGone;  // indexes
    int expected;             // index afterwards
  };
  const Case cases[] = {
      {"below them all", 3000, 2900, 0, 2899, 0},
      {"on the last of a chain longer than a batch", 3000, 2400, 1000, 2400, 999},
      {"on the last of a chain reaching the top", 3000, 2500, 0, 2500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig<> rig;
    rig.ChangeOptions([](ViewOptions& o) {
      o.sortColumn = 2;
      o.resolveAddresses = false;
    });
    std::vector<TableEntry> all, kept;
    for (int i = 0; i < c.rows; ++i) {
      all.push_back(Port(10000 + i));
      if (i < c.firstGone || i > c.lastGone) kept.push_back(all.back());
    }
    rig.tables.SetTcp(all);
    rig.Cycle();
    const uint32_t both = ItemSelected | ItemFocused;
    ASSERT_TRUE(rig.list->SetItemState(c.selected, both, both));
    rig.tables.SetTcp(kept);
    rig.Cycle();
    rig.clock.Advance(PhaseHoldMs);
    rig.Cycle();
    ASSERT_EQ(rig.Count(), int(kept.size()));
    EXPECT_EQ(rig.list->NextSelected(-1), c.expected);
    EXPECT_EQ(rig.list->NextSelected(c.expected), -1);
    EXPECT_EQ(rig.list->FocusedIndex(), c.expected);
    // The row it stays on, or the nearest kept one above the chain, or below it at the top.
    int row = c.selected > c.lastGone ? c.selected : c.firstGone > 0 ? c.firstGone - 1 : c.lastGone + 1;
    EXPECT_EQ(PortOf(rig.Rows()[size_t(c.expected)]), 10000 + row);
  }
}

// Thousands of rows above the focused row go in one cycle: the list is never left to move its
// focus a row at a time (a real list scrolls the focused row into view for each), and no
// batch on the list's thread takes out more rows than a slice.
TEST(SelectionAndFocusManyRows, RowsAboveTheFocusGoWithoutTheListMovingIt) {
  constexpr int Above = 5000;
  EngineRig<> rig;
  rig.ChangeOptions([](ViewOptions& o) {
    o.sortColumn = 2;
    o.resolveAddresses = false;
  });
  std::vector<TableEntry> all;
  for (int i = 0; i < Above; ++i) all.push_back(Port(10000 + i));
  all.push_back(Port(60000));
  rig.tables.SetTcp(all);
  rig.Cycle();
  ASSERT_TRUE(rig.list->SetItemState(Above, ItemSelected | ItemFocused, ItemSelected | ItemFocused));
  rig.tables.SetTcp({Port(60000)});
  rig.Cycle();
  rig.clock.Advance(PhaseHoldMs);
  const MemoryListCalls before = rig.list->Calls();
  rig.Cycle();
  const MemoryListCalls after = rig.list->Calls();
  ASSERT_EQ(rig.Count(), 1);
  EXPECT_EQ(after.deleteItems - before.deleteItems, Above);
  EXPECT_EQ(after.focusMovesByDeletion - before.focusMovesByDeletion, 0);
  EXPECT_LE(after.mostChangesInOneRun, 2000);
  EXPECT_EQ(rig.list->NextSelected(-1), 0);
  EXPECT_EQ(rig.list->FocusedIndex(), 0);
}

// The worker on its own thread takes thousands of rows out and puts thousands in, a slice a
// batch, while the list's thread selects, sorts and reads between the batches: the store
// orders exactly what the list holds whenever the list's thread looks, and ThreadSanitizer
// finds nothing.
TEST(SelectionAndFocusThreaded, SlicesInterleaveWithTheListsThread) {
  constexpr int Rows = 2500;
  EngineRig<ThreadedMemoryList> rig;
  rig.ChangeOptions([](ViewOptions& o) {
    o.sortColumn = 2;
    o.resolveAddresses = false;
  });
  std::vector<TableEntry> a, b;
  for (int i = 0; i < Rows; ++i) {
    a.push_back(Port(10000 + i));
    b.push_back(Port(30000 + i));
  }
  ASSERT_TRUE(StartRefreshWorker(rig.engine));
  std::atomic<bool> done{false};
  int looks = 0, mismatches = 0;  // on the list's thread only
  std::thread ui([&] {
    int round = 0;
    while (!done) {
      rig.list->RunOnUiThread([&] {
        int count = rig.list->ItemCount();
        if (count > 0) {
          rig.list->SetItemState(-1, 0, ItemSelected);
          int at = int((round * 7919u) % uint32_t(count));
          rig.list->SetItemState(at, ItemSelected | ItemFocused, ItemSelected | ItemFocused);
        }
        if (round % 13 == 0) ClickColumn(rig.engine, round % 26 ? 2 : 4);
        std::vector<EndpointRow*> rows = rig.list->Rows();
        RowStore::Locked locked(rig.engine.store);
        ++looks;
        mismatches += locked.Order() != rows;
      });
      ++round;
      std::this_thread::yield();
    }
  });
  for (int cycle = 0; cycle < 9; ++cycle) {
    // A, B, B, A, A, ...: each set comes, and goes a cycle after it vanished.
    rig.tables.SetTcp((cycle + 1) / 2 % 2 ? b : a);
    rig.clock.Advance(PhaseHoldMs);
    uint32_t before = rig.engine.cyclesDone.load();
    SignalRefresh(rig.engine);
    for (int i = 0; i < 20000 && rig.engine.cyclesDone.load() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(rig.engine.cyclesDone.load(), before) << "cycle " << cycle;
  }
  done = true;
  ui.join();
  StopRefreshWorker(rig.engine);
  EXPECT_EQ(rig.Count(), Rows);
  std::vector<EndpointRow*> rows = rig.list->Rows();
  {
    RowStore::Locked locked(rig.engine.store);
    EXPECT_EQ(locked.Order(), rows);
  }
  EXPECT_GT(looks, 0);
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionAndFocus, ::testing::ValuesIn(SelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace porvane
