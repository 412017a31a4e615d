// The refresh cycle inside the real main window: the list window on this (the UI) thread,
// the program's own refresh worker, and stand-in tables that serve a large extended-mode
// TCP table at no cost of their own. Prints one "FIGURE name value" line per measurement.
//
// Usage: porvane_win32_bench.exe [--endpoints=N] [--cycles=N] [--lookup-ms=N]
//        porvane_win32_bench.exe --held-view [--cycles=N]
// (--lookup-ms: how long each reverse lookup of the stand-in name service takes; 0 answers
// at once. --held-view: 5,000 rows by process, the view in their middle, 200 rows coming and
// 200 going above it each cycle; what the list's repaints cost a cycle.)
#include <winsock2.h>

#include "shell/app_win32.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/win32_bench_support.h"
#include "bench/workload.h"
#include "tests/engine_fakes.h"

namespace porvane {
namespace {

using bench::Now;

// The first extended IPv4 read waits for Open, so that the first pass starts only once
// the round-trip probe runs.
class GatedTables : public PresetTables {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order,
                               uint32_t family, uint32_t tableClass, uint32_t reserved) override {
    if (family == FamilyIpv4 && !table) {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return open_; });
    }
    return PresetTables::GetExtendedTcpTable(fn, table, size, order, family, tableClass, reserved);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

// A refresh every second, whatever the real time between cycles.
class StepClock : public TickClock {
 public:
  uint32_t Now() override { return now_.load(); }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  std::atomic<uint32_t> now_{500000};
};

// Every address has a name, after lookupMs; nothing leaves the machine.
class LocalNames : public NameServices {
 public:
  explicit LocalNames(DWORD lookupMs) : lookupMs_(lookupMs) {}
  bool HostByAddr(const uint8_t* addr, int length, int, char* name, size_t nameSize) override {
    if (length < 4) return false;
    if (lookupMs_) Sleep(lookupMs_);
    std::snprintf(name, nameSize, "host-%u-%u-%u.example", addr[1], addr[2], addr[3]);
    return true;
  }
  bool ServiceByPort(uint32_t portNetworkOrder, const char*, char* name, size_t nameSize) override {
    uint32_t port = ((portNetworkOrder & 0xFF) << 8) | ((portNetworkOrder >> 8) & 0xFF);
    const char* known = port == 443 ? "https" : port == 80 ? "http" : nullptr;
    if (!known) return false;
    std::snprintf(name, nameSize, "%s", known);
    return true;
  }
  int HostName(char* buffer, int size) override {
    std::snprintf(buffer, size_t(size), "benchhost");
    return 0;
  }

 private:
  DWORD lookupMs_;
};

// Refreshing paused, so that only the benchmark starts cycles.
Settings PausedSettings() {
  Settings settings = bench::FirstStartSettings();
  settings.RefreshInterval = 0;
  return settings;
}

// From a second thread, a message round trip to the window every few milliseconds; the
// longest one is how long the UI thread was kept from its messages.
class RoundTripProbe {
 public:
  explicit RoundTripProbe(HWND window) : window_(window), thread_([this] { Run(); }) {}
  ~RoundTripProbe() {
    stop_ = true;
    thread_.join();
  }
  // Starts a new measuring period; returns the longest round trip of the one that ends.
  double Restart() {
    std::lock_guard<std::mutex> hold(mutex_);
    double longest = longest_;
    longest_ = 0;
    count_ = 0;
    return longest;
  }
  int Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  void Run() {
    while (!stop_) {
      LARGE_INTEGER begin = Now();
      DWORD_PTR result = 0;
      SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      double ms = bench::MsBetween(begin, Now());
      {
        std::lock_guard<std::mutex> hold(mutex_);
        longest_ = std::max(longest_, ms);
        ++count_;
      }
      Sleep(2);
    }
  }
  HWND window_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  double longest_ = 0;
  int count_ = 0;
  std::thread thread_;
};

// Dispatches this thread's messages until done() holds or timeoutMs have passed.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return true;
}

void PumpFor(DWORD ms) {
  DWORD start = GetTickCount();
  PumpUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
}

struct Series {
  std::vector<double> values;
  double Median() const {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  double Mean() const {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / double(values.size());
  }
  double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

using bench::Figure;

int Run(size_t endpoints, int cycles, DWORD lookupMs) {
  bench::StoredSettingsSwap settings(PausedSettings());
  EndpointWorkload workload(endpoints, true, false, 0);  // Wine reports pid 0 for nearly all
  GatedTables tables;
  tables.Set(workload.Entries());
  StepClock clock;
  LocalNames names(lookupMs);
  AppStartOptions options;
  options.tableCalls = &tables;
  options.clock = &clock;
  options.names = &names;

  // Never freed: the worker and the lookup thread may use it until the process ends.
  App* app = new App;
  if (!StartApp(*app, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options)) {
    std::printf("the main window could not be started\n");
    return 1;
  }
  RefreshEngine& engine = app->engine;
  RoundTripProbe probe(app->mainWindow);
  PumpFor(300);
  Figure("idle_ui_round_trip_max_ms", probe.Restart(), "ms");

  // First pass: the list fills from empty.
  LARGE_INTEGER begin = Now();
  tables.Open();
  bool done = PumpUntil([&] { return engine.cyclesDone.load() >= 1; }, 120000);
  double firstWall = bench::MsBetween(begin, Now());
  if (!done) {
    std::printf("the first pass did not finish\n");
    return 1;
  }
  double firstCycle = engine.lastCycleMs.load(), firstTables = engine.lastTableReadMs.load();
  // The names arrive and the rows are completed on this thread after the pass.
  PumpFor(1500);
  int items = int(SendMessageA(app->endpointList, LVM_GETITEMCOUNT, 0, 0));
  Figure("first_pass_rows", items, "rows");
  Figure("first_pass_cycle_ms", firstCycle, "ms");
  Figure("first_pass_table_read_ms", firstTables, "ms");
  Figure("first_pass_own_ms", firstCycle - firstTables, "ms");
  Figure("first_pass_wall_ms", firstWall, "ms");
  Figure("first_pass_ui_round_trip_max_ms", probe.Restart(), "ms");

  // Steady cycles: 1% of the endpoints replaced a second apart.
  const int warmUp = 4;
  Series own, wall, tableRead;
  for (int i = 0; i < warmUp + cycles; ++i) {
    if (i == warmUp) probe.Restart();
    workload.ReplaceSome(endpoints / 100 ? endpoints / 100 : 1);
    tables.Set(workload.Entries());
    clock.Advance(1000);
    uint32_t before = engine.cyclesDone.load();
    LARGE_INTEGER signalled = Now();
    SignalRefresh(engine);
    if (!PumpUntil([&] { return engine.cyclesDone.load() > before; }, 60000)) {
      std::printf("a steady cycle did not finish\n");
      return 1;
    }
    double took = bench::MsBetween(signalled, Now());
    if (i >= warmUp) {
      own.values.push_back(double(engine.lastCycleMs.load()) - double(engine.lastTableReadMs.load()));
      tableRead.values.push_back(double(engine.lastTableReadMs.load()));
      wall.values.push_back(took);
    }
    PumpFor(50);  // names and paints of this cycle, as between two timer ticks
  }
  items = int(SendMessageA(app->endpointList, LVM_GETITEMCOUNT, 0, 0));
  Figure("steady_rows", items, "rows");
  Figure("steady_cycles", double(own.values.size()), "cycles");
  Figure("steady_own_mean_ms", own.Mean(), "ms");
  Figure("steady_own_median_ms", own.Median(), "ms");
  Figure("steady_own_max_ms", own.Max(), "ms");
  Figure("steady_table_read_median_ms", tableRead.Median(), "ms");
  Figure("steady_wall_median_ms", wall.Median(), "ms");
  Figure("steady_ui_round_trip_max_ms", probe.Restart(), "ms");

  // Close as the user would; the worker is stopped while this thread keeps answering it.
  SendMessageA(app->mainWindow, WM_CLOSE, 0, 0);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopRefreshWorker(engine);
    stopped = true;
  });
  PumpUntil([&] { return stopped.load(); }, 60000);
  stopper.join();
  StopNameResolver(app->resolver);
  return 0;
}

// The list's paints, timed, and the rows they draw, counted, by procedures put in front of
// the list's and the main window's own.
struct PaintMeter {
  static inline WNDPROC listProc = nullptr, mainProc = nullptr;
  static inline double paintMs = 0;
  static inline int paints = 0, rowsDrawn = 0;
  static LRESULT CALLBACK List(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return CallWindowProcA(listProc, window, message, wParam, lParam);
    LARGE_INTEGER begin = Now();
    LRESULT result = CallWindowProcA(listProc, window, message, wParam, lParam);
    paintMs += bench::MsSince(begin);
    ++paints;
    return result;
  }
  static LRESULT CALLBACK Main(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DRAWITEM) ++rowsDrawn;
    return CallWindowProcA(mainProc, window, message, wParam, lParam);
  }
  static void Attach(HWND main, HWND list) {
    listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&List)));
    mainProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Main)));
  }
  static void Restart() {
    paintMs = 0;
    paints = rowsDrawn = 0;
  }
};

int RunHeldView(int cycles) {
  constexpr int GenerationRows = 200, Generations = 12, ViewRows = 5000 - GenerationRows * Generations;
  constexpr uint32_t ViewPid = 50, FirstChurnPid = 1000;
  const uint32_t loopback = StoredAddress(127, 0, 0, 1);
  Settings stored = PausedSettings();
  stored.SortColumn = 0;  // by process
  stored.SortAscending = 1;
  stored.ResolveAddresses = 0;
  bench::StoredSettingsSwap settings(stored);
  FakeTables tables;
  FakeProcesses processes;
  const int generations = Generations + 4 + cycles;
  // Each generation's owner sorts before the older ones, all of them before the view's.
  for (int g = 0; g < generations; ++g) {
    char name[32];
    std::snprintf(name, sizeof name, "c%03d.exe", 999 - g);
    processes.AddProcess(FirstChurnPid + uint32_t(g), name);
  }
  processes.AddProcess(ViewPid, "view.exe");
  auto publish = [&](int newest) {
    std::vector<TableEntry> entries;
    for (int g = std::max(0, newest - Generations + 1); g <= newest; ++g)
      for (int i = 0; i < GenerationRows; ++i)
        entries.push_back(TcpEntry(loopback, 10000 + (g * GenerationRows + i) % 25000, loopback, 443,
                                   TcpStateEstablished, FirstChurnPid + uint32_t(g)));
    for (int i = 0; i < ViewRows; ++i)
      entries.push_back(TcpEntry(loopback, 40000 + i, loopback, 443, TcpStateEstablished, ViewPid));
    tables.SetTcp(entries);
  };
  int newest = Generations - 1;
  publish(newest);
  StepClock clock;
  AppStartOptions options;
  options.tableCalls = &tables;
  options.clock = &clock;
  options.process = &processes;
  App* app = new App;  // never freed, as above
  if (!StartApp(*app, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options)) {
    std::printf("the main window could not be started\n");
    return 1;
  }
  RefreshEngine& engine = app->engine;
  HWND list = app->endpointList;
  if (!PumpUntil([&] { return engine.cyclesDone.load() >= 1; }, 120000)) {
    std::printf("the first pass did not finish\n");
    return 1;
  }
  SetWindowPos(app->mainWindow, HWND_TOP, 0, 0, 900, 700, SWP_NOMOVE | SWP_SHOWWINDOW);
  PumpFor(300);
  RECT item = {};
  item.left = LVIR_BOUNDS;
  SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  const int middle = Generations * GenerationRows + ViewRows / 2;
  SendMessageA(list, LVM_SCROLL, 0, middle * (item.bottom - item.top));
  int top = int(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
  LVITEMA state = {};
  state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, top + 10, reinterpret_cast<LPARAM>(&state));
  PaintMeter::Attach(app->mainWindow, list);
  auto rowAtTop = [&] {
    LVITEMA row = {};
    row.mask = LVIF_PARAM;
    row.iItem = int(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&row));
    return row.lParam;
  };

  const int warmUp = 4;
  Series paintMs, paints, rowsDrawn, listMs;
  int topRowChanged = 0;
  for (int i = 0; i < warmUp + cycles; ++i) {
    publish(++newest);
    clock.Advance(1000);
    LPARAM before = rowAtTop();
    PaintMeter::Restart();
    uint32_t done = engine.cyclesDone.load();
    SignalRefresh(engine);
    if (!PumpUntil([&] { return engine.cyclesDone.load() > done; }, 60000)) {
      std::printf("a cycle did not finish\n");
      return 1;
    }
    PumpFor(50);  // the cycle's paints, as between two timer ticks
    if (i < warmUp) continue;
    paintMs.values.push_back(PaintMeter::paintMs);
    paints.values.push_back(PaintMeter::paints);
    rowsDrawn.values.push_back(PaintMeter::rowsDrawn);
    listMs.values.push_back(engine.lastListMs.load());
    topRowChanged += rowAtTop() != before;
  }
  Figure("held_view_rows", double(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)), "rows");
  Figure("held_view_cycles", double(paintMs.values.size()), "cycles");
  Figure("held_view_repaint_ms_per_cycle_median", paintMs.Median(), "ms");
  Figure("held_view_repaint_ms_per_cycle_mean", paintMs.Mean(), "ms");
  Figure("held_view_repaint_ms_per_cycle_max", paintMs.Max(), "ms");
  Figure("held_view_paints_per_cycle_median", paints.Median(), "paints");
  Figure("held_view_rows_drawn_per_cycle_median", rowsDrawn.Median(), "rows");
  Figure("held_view_list_changes_ms_median", listMs.Median(), "ms");
  Figure("held_view_cycles_top_row_changed", topRowChanged, "cycles");

  SendMessageA(app->mainWindow, WM_CLOSE, 0, 0);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopRefreshWorker(engine);
    stopped = true;
  });
  PumpUntil([&] { return stopped.load(); }, 60000);
  stopper.join();
  StopNameResolver(app->resolver);
  return 0;
}

}  // namespace
}  // namespace porvane

int main(int argc, char** argv) {
  size_t endpoints = 10000;
  int cycles = 30;
  unsigned long lookupMs = 0;
  bool heldView = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--held-view") == 0) heldView = true;
    if (std::strncmp(argv[i], "--lookup-ms=", 12) == 0) lookupMs = std::strtoul(argv[i] + 12, nullptr, 10);
    if (std::strncmp(argv[i], "--endpoints=", 12) == 0) endpoints = size_t(std::atol(argv[i] + 12));
    if (std::strncmp(argv[i], "--cycles=", 9) == 0) cycles = std::atoi(argv[i] + 9);
  }
  if (heldView) return porvane::RunHeldView(cycles);
  return porvane::Run(endpoints, cycles, DWORD(lookupMs));
}
