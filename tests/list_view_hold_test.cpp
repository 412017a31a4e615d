// The rows in view stay where they are on screen while a cycle puts rows in and takes rows
// out above them, and while the user holds the list the cycle's changes wait; driven through
// the real cycle against the in-memory list, which keeps its top index as a list window does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_store.h"
#include "tests/engine_rig.h"

namespace porvane {
namespace {

const uint32_t Local = StoredAddress(10, 0, 0, 5);
const uint32_t Peer = StoredAddress(192, 168, 1, 20);

TableEntry Port(int port) { return TcpEntry(Local, port, Peer, 443, TcpStateEstablished, 100); }

int PortOf(const EndpointRow* row) {
  return int((row->localPort & 0xFF) << 8 | (row->localPort >> 8 & 0xFF));
}

// 200 rows, 10000, 10010, ... 11990, sorted by port; the view shows 20.
constexpr int StartRows = 200;
constexpr int RowsInView = 20;
int StartPort(int index) { return 10000 + 10 * index; }

// Ports first..last (inclusive) a step apart.
std::vector<int> Ports(int first, int last, int step) {
  std::vector<int> ports;
  for (int port = first; port <= last; port += step) ports.push_back(port);
  return ports;
}

struct ViewCase {
  const char* name;
  int top;                  // index of the first row in view before
  std::vector<int> vanish;  // start ports gone (taken out once their hold is over)
  std::vector<int> appear;  // new ports, put in by the cycle that takes those out
  bool watchingTheTop;      // the view stays at the top and new rows push the others down
  int selectedAt = RowsInView / 2;  // the selected and focused row, from the top of the view
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

// The ports on screen, by position in the view.
std::vector<int> Screen(MemoryList& list) {
  std::vector<int> ports;
  std::vector<EndpointRow*> rows = list.Rows();
  for (int i = list.TopIndex(); i < list.TopIndex() + RowsInView && i < int(rows.size()); ++i)
    ports.push_back(PortOf(rows[size_t(i)]));
  return ports;
}

// Every row shown before that is still listed is at the same place on screen.
::testing::AssertionResult KeptInPlace(const std::vector<int>& before, const std::vector<int>& now,
                                       const std::vector<int>& vanish, bool expired) {
  for (size_t p = 0; p < before.size(); ++p) {
    bool gone = expired && std::find(vanish.begin(), vanish.end(), before[p]) != vanish.end();
    if (gone) continue;
    if (p >= now.size() || now[p] != before[p])
      return ::testing::AssertionFailure()
             << "port " << before[p] << " left screen row " << p << " (now "
             << (p < now.size() ? now[p] : -1) << ")";
  }
  return ::testing::AssertionSuccess();
}

class ViewHoldsStill : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewHoldsStill, RowsOnScreenStayInPlace) {
  const ViewCase& c = GetParam();
  EngineRig<> rig;
  rig.list->SetRowsInView(RowsInView);
  rig.ChangeOptions([](ViewOptions& o) {
    o.sortColumn = 2;  // local port
    o.resolveAddresses = false;
  });
  std::vector<TableEntry> start;
  for (int i = 0; i < StartRows; ++i) start.push_back(Port(StartPort(i)));
  rig.tables.SetTcp(start);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), StartRows);
  rig.list->ScrollBy(c.top);
  ASSERT_EQ(rig.list->TopIndex(), c.top);
  // The user's row, in the view unless the user scrolled away from it.
  const int selectedPort = StartPort(c.top + c.selectedAt);
  const uint32_t both = ItemSelected | ItemFocused;
  ASSERT_TRUE(rig.list->SetItemState(c.top + c.selectedAt, both, both));
  rig.list->ScrollBy(c.top - rig.list->TopIndex());
  ASSERT_EQ(rig.list->TopIndex(), c.top);

  auto contains = [](const std::vector<int>& ports, int port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
  };
  std::vector<TableEntry> kept;
  for (int i = 0; i < StartRows; ++i)
    if (!contains(c.vanish, StartPort(i))) kept.push_back(Port(StartPort(i)));
  const std::vector<int> before = Screen(*rig.list);
  // After every batch, when a real list may paint, not only once the cycle is over.
  int batches = 0;
  bool expired = false;
  rig.list->WatchRuns([&](MemoryList& list) {
    ++batches;
    if (!c.watchingTheTop) EXPECT_TRUE(KeptInPlace(before, Screen(list), c.vanish, expired));
  });
  rig.tables.SetTcp(kept);
  rig.Cycle();  // the vanished rows turn Closing, still listed
  rig.clock.Advance(PhaseHoldMs);
  for (int port : c.appear) kept.push_back(Port(port));
  rig.tables.SetTcp(kept);
  expired = true;
  rig.Cycle();
  rig.list->WatchRuns(nullptr);
  ASSERT_EQ(rig.Count(), int(kept.size()));
  EXPECT_GT(batches, 0);

  std::vector<EndpointRow*> rows = rig.Rows();
  int selected = rig.list->NextSelected(-1);
  ASSERT_GE(selected, 0);
  EXPECT_EQ(PortOf(rows[size_t(selected)]), selectedPort) << "the selection stays on its row";
  EXPECT_EQ(rig.list->FocusedIndex(), selected);
  if (c.watchingTheTop) {
    EXPECT_EQ(rig.list->TopIndex(), 0);
    int above = int(std::count_if(c.appear.begin(), c.appear.end(),
                                  [&](int port) { return port < selectedPort; })) -
                int(std::count_if(c.vanish.begin(), c.vanish.end(),
                                  [&](int port) { return port < selectedPort; }));
    EXPECT_EQ(selected, c.selectedAt + above) << "the rows above push it down";
  } else {
    EXPECT_TRUE(KeptInPlace(before, Screen(*rig.list), c.vanish, true));
    EXPECT_EQ(selected - rig.list->TopIndex(), c.selectedAt) << "the selected row on its screen row";
  }
  RowStore::Locked locked(rig.engine.store);
  EXPECT_EQ(locked.Order(), rows);
}

// The view starts at index 100: ports 11000 .. 11190 on screen.
const ViewCase ViewCases[] = {
    {"a few rows come above the view (put in their places)", 100, {}, {10001, 10501, 10995}, false},
    {"many rows come above the view (appended and sorted)", 100, {}, Ports(10001, 10991, 10), false},
    {"rows go above the view", 100, Ports(10000, 10290, 10), {}, false},
    {"rows come and go above the view in one cycle", 100, Ports(10000, 10490, 20),
     Ports(10003, 10993, 30), false},
    {"the first row in view goes", 100, {11000}, {}, false},
    {"the first rows in view go, the rows above fill their places", 100, {11000, 11010}, {}, false},
    {"rows come below the view", 100, {}, {11995, 12001}, false},
    {"rows go below the view", 100, Ports(11500, 11990, 10), {}, false},
    {"the view near the end, rows go above it", 180, Ports(10000, 10990, 10), {}, false},
    {"the view at the top: new rows push the others down", 0, {}, {9000, 9001, 10005}, true},
    {"the view at the top: rows above the selection go", 0, {10000, 10010}, {}, true},
    // Giving the focus back after rows went above it brings it into view on some lists.
    {"the focused row far above the view, rows above it go", 100, Ports(10000, 10190, 10), {}, false,
     -60},
    {"the view at the top, the focused row far below it, rows above it go", 0, {10000, 10010},
     {9000}, true, 150},
};

INSTANTIATE_TEST_SUITE_P(Cases, ViewHoldsStill, ::testing::ValuesIn(ViewCases),
                         [](const ::testing::TestParamInfo<ViewCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// While the user holds the list the worker's batches leave it as it was; the cycle finishes
// once the hold ends, and the list then equals the store. A stop ends the wait as well.
TEST(ListHold, CycleWaitsWhileTheListIsHeld) {
  EngineRig<ThreadedMemoryList> rig;
  rig.ChangeOptions([](ViewOptions& o) {
    o.sortColumn = 2;
    o.resolveAddresses = false;
  });
  rig.tables.SetTcp({Port(10000), Port(10010)});
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 2);
  const std::vector<EndpointRow*> before = rig.Rows();

  rig.list->RunOnUiThread([&] { HoldList(rig.engine); });
  rig.list->RunOnUiThread([&] { HoldList(rig.engine); });  // a menu over a pressed button
  rig.tables.SetTcp({Port(10000), Port(10005), Port(10010), Port(10020)});
  const int runsBefore = rig.list->Calls().listThreadRuns;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    rig.Cycle();
    finished = true;
  });
  auto waitFor = [](const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return rig.list->Calls().listThreadRuns > runsBefore; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());
  EXPECT_EQ(rig.Rows(), before) << "nothing moves while the list is held";
  EXPECT_EQ(rig.list->Calls().inserts, 2);

  rig.list->RunOnUiThread([&] { ReleaseList(rig.engine); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(finished.load()) << "one hold is still on";
  EXPECT_EQ(rig.Rows(), before);
  rig.list->RunOnUiThread([&] { ReleaseList(rig.engine); });
  EXPECT_TRUE(waitFor([&] { return finished.load(); })) << "the cycle goes on once let go";
  worker.join();
  ASSERT_EQ(rig.Count(), 4);
  std::vector<EndpointRow*> rows = rig.Rows();
  {
    RowStore::Locked locked(rig.engine.store);
    EXPECT_EQ(locked.Order(), rows);
  }
  std::vector<int> ports;
  for (EndpointRow* row : rows) ports.push_back(PortOf(row));
  EXPECT_EQ(ports, (std::vector<int>{10000, 10005, 10010, 10020}));
  // An unmatched release changes nothing.
  rig.list->RunOnUiThread([&] { ReleaseList(rig.engine); });
  EXPECT_FALSE(ListHeld(rig.engine));

  // The worker waiting on a held list still stops when asked to.
  ASSERT_TRUE(StartRefreshWorker(rig.engine));
  rig.list->RunOnUiThread([&] { HoldList(rig.engine); });
  rig.tables.SetTcp({Port(10000)});
  const int runs = rig.list->Calls().listThreadRuns;
  SignalRefresh(rig.engine);
  ASSERT_TRUE(waitFor([&] { return rig.list->Calls().listThreadRuns > runs; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopRefreshWorker(rig.engine);
    stopped = true;
  });
  EXPECT_TRUE(waitFor([&] { return stopped.load(); })) << "the stop waited on the hold";
  stopper.join();
  rig.list->RunOnUiThread([&] { ReleaseList(rig.engine); });
}

}  // namespace
}  // namespace porvane
