// The window keeps answering while a cycle reads and merges large tables, and while rows
// above a selected row come and go. The figures it prints (lines starting "FIGURE") are the
// measurements of the run; bench/run_benchmarks.sh runs it with 10,000 sockets and sets them
// beside the goal. The test itself holds only a bound that a window blocked for a whole
// table read breaks, whatever the machine's load.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_win32.h"
#include "tests/engine_fakes.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/figure_line.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace {

using namespace wintest;

// Enough sockets that the platform's table read takes seconds, so a window that waited
// for it would miss the bound many times over.
constexpr int DefaultHeldSockets = 2000;
constexpr DWORD StallMs = 1000;

int HeldSockets() {
  char text[32] = {};
  DWORD length = GetEnvironmentVariableA("PORVANE_HELD_SOCKETS", text, sizeof text);
  int count = length > 0 && length < sizeof text ? std::atoi(text) : 0;
  return count >= 2 ? count : DefaultHeldSockets;
}

// From a second thread, a message round trip to the window every ~10 ms; one that waits
// longer than timeoutMs is given up and counted as unanswered.
class RoundTripProbe {
 public:
  explicit RoundTripProbe(HWND window, UINT timeoutMs = 10000)
      : window_(window), timeoutMs_(timeoutMs), thread_([this] { Run(); }) {}
  ~RoundTripProbe() { Stop(); }
  // Called on the window's thread: it goes on answering messages until the probe has
  // ended, or a round trip in flight would wait for a thread that no longer listens.
  void Stop() {
    stop_ = true;
    while (!finished_) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      Sleep(1);
    }
    if (thread_.joinable()) thread_.join();
  }
  DWORD Longest() const { return longest_; }
  int Count() const { return count_; }
  int Slow() const { return slow_; }
  int Unanswered() const { return unanswered_; }

 private:
  void Run() {
    while (!stop_) {
      LARGE_INTEGER frequency, begin, end;
      QueryPerformanceFrequency(&frequency);
      QueryPerformanceCounter(&begin);
      DWORD_PTR result = 0;
      LRESULT answered = SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs_, &result);
      QueryPerformanceCounter(&end);
      DWORD ms = static_cast<DWORD>((end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart);
      if (!answered) ++unanswered_;
      if (ms > StallMs) ++slow_;
      longest_ = std::max<DWORD>(longest_, ms);
      ++count_;
      Sleep(10);
    }
    finished_ = true;
  }

  HWND window_;
  UINT timeoutMs_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<DWORD> longest_{0};
  std::atomic<int> count_{0};
  std::atomic<int> slow_{0};
  std::atomic<int> unanswered_{0};
  std::thread thread_;
};

// The longest stretch the window's thread spent in one call while waiting: messages sent
// by other threads run inside PeekMessageA, posted ones inside DispatchMessageA.
struct LongestCall {
  DWORD ms = 0;
  DWORD at = 0;  // GetTickCount when it began
  UINT message = 0;
  bool dispatch = false;
};

bool PumpMeasured(const std::function<bool()>& done, int timeoutMs, LongestCall& longest) {
  DWORD start = GetTickCount();
  auto note = [&](DWORD began, UINT message, bool dispatch) {
    DWORD ms = GetTickCount() - began;
    if (ms <= longest.ms) return;
    longest.ms = ms;
    longest.at = began;
    longest.message = message;
    longest.dispatch = dispatch;
  };
  while (!done()) {
    if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
    MSG message;
    while (true) {
      DWORD began = GetTickCount();
      BOOL got = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
      note(began, 0, false);
      if (!got) break;
      if (message.message == WM_QUIT) continue;
      began = GetTickCount();
      TranslateMessage(&message);
      DispatchMessageA(&message);
      note(began, message.message, true);
    }
    Sleep(5);
  }
  return true;
}

// The probe's round trips of one stage, its longest, and how many took StallMs or more.
void PrintRoundTrips(const char* stage, const RoundTripProbe& probe) {
  const std::string name(stage);
  PrintFigure((name + "_roundtrips").c_str(), probe.Count(), "roundtrips");
  PrintFigure((name + "_longest_roundtrip_ms").c_str(), probe.Longest(), "ms");
  PrintFigure((name + "_roundtrips_over_" + std::to_string(StallMs) + "ms").c_str(), probe.Slow(), "roundtrips");
}

void PrintLongest(const char* what, const LongestCall& longest, DWORD cycleStart) {
  PrintFigure((std::string(what) + "_longest_ui_call_ms").c_str(), longest.ms, "ms");
  PrintFigure((std::string(what) + "_longest_ui_call_at_ms").c_str(), double(long(longest.at - cycleStart)), "ms");
  std::printf("LONGEST %s %s message=0x%x\n", what, longest.dispatch ? "dispatching" : "in PeekMessageA",
              longest.message);
}

int FocusedIndex(HWND list) {
  return static_cast<int>(
      SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_FOCUSED, 0)));
}
int SelectedIndex(HWND list, int after = -1) {
  return static_cast<int>(
      SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(after), MAKELPARAM(LVNI_SELECTED, 0)));
}

// Selects and focuses a row as a click on it does, scrolled into view first.
void ClickRow(HWND list, int index) {
  SendMessageA(list, LVM_ENSUREVISIBLE, index, FALSE);
  LVITEMA item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
}

class Responsiveness : public AppTest {};

TEST_F(Responsiveness, WindowAnswersWhileManyEndpointsAreRead) {
  SocketHolderProcess holder;
  const int held = HeldSockets();
  LoopbackUdp below;  // by protocol, sorted after every TCP row the holder has
  ASSERT_TRUE(holder.Start(held, 180000)) << holder.Output();
  PrintFigure("held_pairs", holder.Pairs(), "pairs");
  PrintFigure("held_sockets", 2 * holder.Pairs() + 1, "sockets");
  ASSERT_EQ(holder.Pairs(), held / 2) << holder.Output();
  StorePausedDefaults();

  // The first cycle starts while the window is being made; its table read takes long
  // enough that the probe is running before it ends.
  app_ = new App;
  DWORD fillStart = GetTickCount();
  AppStartOptions options;
  options.tableCalls = &ownTables_;  // the holder's sockets, whatever else the machine holds
  ASSERT_TRUE(StartApp(*app_, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options));
  RoundTripProbe fill(app_->mainWindow);
  LongestCall fillLongest;
  ASSERT_TRUE(PumpMeasured([&] { return app_->engine.cyclesDone.load() >= 1; }, 600000, fillLongest))
      << "the first cycle did not finish";
  fill.Stop();
  PrintLongest("fill", fillLongest, fillStart);
  uint32_t fillCycleMs = app_->engine.lastCycleMs.load();
  uint32_t fillTableMs = app_->engine.lastTableReadMs.load();
  int rows = ItemCount(app_->endpointList);
  PrintFigure("rows", rows, "rows");
  PrintFigure("fill_cycle_ms", fillCycleMs, "ms");
  PrintFigure("fill_table_read_ms", fillTableMs, "ms");
  PrintRoundTrips("fill", fill);
  EXPECT_GE(rows, 2 * holder.Pairs() + 1);
  EXPECT_EQ(fill.Unanswered(), 0);
  EXPECT_EQ(fill.Slow(), 0) << "longest round trip " << fill.Longest() << " ms";

  // A steady cycle over the same rows: every entry confirmed, nothing inserted.
  RoundTripProbe steady(app_->mainWindow);
  DWORD steadyStart = GetTickCount();
  Command(*app_, IDM_REFRESH);
  LongestCall steadyLongest;
  ASSERT_TRUE(PumpMeasured([&] { return app_->engine.cyclesDone.load() >= 2; }, 600000, steadyLongest))
      << "the refresh did not finish";
  steady.Stop();
  PrintLongest("cycle", steadyLongest, steadyStart);
  uint32_t cycleMs = app_->engine.lastCycleMs.load();
  PrintFigure("cycle_ms", cycleMs, "ms");
  PrintFigure("table_read_ms", app_->engine.lastTableReadMs.load(), "ms");
  PrintRoundTrips("cycle", steady);
  EXPECT_EQ(steady.Unanswered(), 0);
  EXPECT_EQ(steady.Slow(), 0) << "longest round trip " << steady.Longest() << " ms";
  // The probe really ran across the cycle.
  EXPECT_GE(steady.Count(), static_cast<int>(cycleMs / StallMs));

  // One full repaint of the list, timed on this thread.
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  InvalidateRect(app_->endpointList, nullptr, TRUE);
  UpdateWindow(app_->endpointList);
  QueryPerformanceCounter(&end);
  double repaintMs = static_cast<double>(end.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart;
  PrintFigure("repaint_ms", repaintMs, "ms");
  std::fflush(stdout);
  RecordProperty("cycle_ms", static_cast<int>(cycleMs));
  RecordProperty("fill_cycle_ms", static_cast<int>(fillCycleMs));
  RecordProperty("repaint_ms", static_cast<int>(repaintMs));

  // A row selected below every held one, and then the holder's sockets all go: the window
  // keeps answering while the rows above the selection are taken out.
  ClickHeader(*app_, 1);  // by protocol
  HWND list = app_->endpointList;
  const int selected = Find(KindUdp, below.port()).index;
  ASSERT_EQ(selected, ItemCount(list) - 1) << "the selected row sorts below every held one";
  ClickRow(list, selected);
  holder.Stop();
  RefreshNow();
  ASSERT_EQ(ItemCount(list), rows) << "the vanished rows are held, red, first";
  PumpFor(static_cast<int>(PhaseHoldMs));
  RoundTripProbe expiry(app_->mainWindow);
  DWORD expiryStart = GetTickCount();
  uint32_t before = app_->engine.cyclesDone.load();
  Command(*app_, IDM_REFRESH);
  LongestCall expiryLongest;
  ASSERT_TRUE(PumpMeasured([&] { return app_->engine.cyclesDone.load() > before; }, 600000,
                           expiryLongest))
      << "the expiring cycle did not finish";
  expiry.Stop();
  PrintLongest("expiry", expiryLongest, expiryStart);
  PrintFigure("expiry_rows_above_selection", rows - ItemCount(list), "rows");
  PrintFigure("expiry_cycle_ms", app_->engine.lastCycleMs.load(), "ms");
  PrintRoundTrips("expiry", expiry);
  std::fflush(stdout);
  EXPECT_EQ(expiry.Unanswered(), 0);
  EXPECT_EQ(expiry.Slow(), 0) << "longest round trip " << expiry.Longest() << " ms";
  const int kept = Find(KindUdp, below.port()).index;
  ASSERT_GE(kept, 0);
  EXPECT_EQ(SelectedIndex(list), kept) << "the selection stays on its row";
  EXPECT_EQ(SelectedIndex(list, kept), -1);
  EXPECT_EQ(FocusedIndex(list), kept) << "the focus stays on its row";
}

int RowsAboveTheSelection() {
  char text[32] = {};
  DWORD length = GetEnvironmentVariableA("PORVANE_ROWS_ABOVE_SELECTION", text, sizeof text);
  int count = length > 0 && length < sizeof text ? std::atoi(text) : 0;
  return count >= 1 ? count : 5000;
}

// Thousands of rows that sort above the selected row come in one cycle and go in another
// (their hold over): the window keeps answering while they are put in and taken out, and
// the selection and focus stay on their row. Stand-in tables and a clock of the test's make
// each cycle exact.
TEST_F(Responsiveness, WindowAnswersWhileRowsAboveTheSelectionComeAndGo) {
  const int many = RowsAboveTheSelection();
  constexpr DWORD GrossStallMs = 5000;
  Settings stored = DefaultsForTest();
  stored.RefreshInterval = 0;
  stored.ResolveAddresses = 0;
  stored.SortColumn = 2;  // local address: port order
  stored.SortAscending = 1;
  StoreSettingsValue(EncodeSettings(stored));

  const uint32_t loopback = StoredAddress(127, 0, 0, 1);
  const uint32_t pid = GetCurrentProcessId();
  constexpr int SelectedPort = 60000, RemotePort = 443;
  const TableEntry selected =
      TcpEntry(loopback, SelectedPort, loopback, RemotePort, TcpStateEstablished, pid);
  std::vector<TableEntry> entries;
  for (int i = 0; i < many; ++i)
    entries.push_back(TcpEntry(loopback, 10000 + i, loopback, RemotePort, TcpStateEstablished, pid));
  entries.push_back(selected);
  FakeTables tables;
  tables.SetTcp({selected});
  ManualClock clock(100000);
  AppStartOptions options;
  options.tableCalls = &tables;
  options.clock = &clock;
  Start(options);
  HWND list = app_->endpointList;
  ASSERT_EQ(ItemCount(list), 1);
  ClickRow(list, 0);

  // One cycle, measured: the worst round trip to the window and the longest call on its thread.
  auto measuredCycle = [&](const char* what) {
    RoundTripProbe probe(app_->mainWindow, 300000);
    uint32_t before = app_->engine.cyclesDone.load();
    DWORD start = GetTickCount();
    Command(*app_, IDM_REFRESH);
    LongestCall longest;
    bool done =
        PumpMeasured([&] { return app_->engine.cyclesDone.load() > before; }, 600000, longest);
    probe.Stop();
    EXPECT_TRUE(done) << what << ": the cycle did not finish";
    PrintLongest(what, longest, start);
    const std::string name(what);
    PrintFigure((name + "_rows").c_str(), many, "rows");
    PrintFigure((name + "_cycle_ms").c_str(), app_->engine.lastCycleMs.load(), "ms");
    PrintFigure((name + "_roundtrips").c_str(), probe.Count(), "roundtrips");
    PrintFigure((name + "_longest_roundtrip_ms").c_str(), probe.Longest(), "ms");
    std::fflush(stdout);
    EXPECT_EQ(probe.Unanswered(), 0) << what;
    EXPECT_LT(probe.Longest(), GrossStallMs) << what << ": the window stalled";
    EXPECT_LT(longest.ms, GrossStallMs) << what << ": one call held the window's thread that long";
  };
  auto expectSelectedAlone = [&](const char* what) {
    int index = Find(KindTcp, SelectedPort, RemotePort).index;
    ASSERT_GE(index, 0) << what;
    EXPECT_EQ(SelectedIndex(list), index) << what << ": the selection stays on its row";
    EXPECT_EQ(SelectedIndex(list, index), -1) << what << ": and on no other";
    EXPECT_EQ(FocusedIndex(list), index) << what << ": the focus stays on its row";
  };

  tables.SetTcp(entries);
  measuredCycle("appear_above_selection");
  ASSERT_EQ(ItemCount(list), many + 1);
  ASSERT_EQ(Find(KindTcp, SelectedPort, RemotePort).index, many)
      << "the selected row sorts below every other";
  expectSelectedAlone("after the rows came");

  // The user picks the row again where it now is; then every row above it goes.
  ClickRow(list, many);
  tables.SetTcp({selected});
  RefreshNow();
  ASSERT_EQ(ItemCount(list), many + 1) << "the vanished rows are held, red, first";
  ASSERT_EQ(Find(KindTcp, 10000, RemotePort).fields.phase, PhaseClosing);
  clock.Advance(PhaseHoldMs);
  measuredCycle("expiry_above_selection");
  ASSERT_EQ(ItemCount(list), 1);
  expectSelectedAlone("after the rows went");
}

}  // namespace
}  // namespace porvane
