// The refresh cycle inside the real main window: the list window on this (the UI) thread,
// the program's own refresh worker, and stand-in tables that serve a large extended-mode
// TCP table at no cost of their own. Prints one "FIGURE name value" line per measurement.
//
// Usage: porvane_win32_bench.exe [--endpoints=N] [--cycles=N] [--lookup-ms=N]
// (--lookup-ms: how long each reverse lookup of the stand-in name service takes; 0 answers
// at once.)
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

}  // namespace
}  // namespace porvane

int main(int argc, char** argv) {
  size_t endpoints = 10000;
  int cycles = 30;
  unsigned long lookupMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lookup-ms=", 12) == 0) lookupMs = std::strtoul(argv[i] + 12, nullptr, 10);
    if (std::strncmp(argv[i], "--endpoints=", 12) == 0) endpoints = size_t(std::atol(argv[i] + 12));
    if (std::strncmp(argv[i], "--cycles=", 9) == 0) cycles = std::atoi(argv[i] + 9);
  }
  return porvane::Run(endpoints, cycles, DWORD(lookupMs));
}
