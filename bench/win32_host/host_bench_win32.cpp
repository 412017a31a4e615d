// Host mode against Wine's IP Helper, with the sockets of one Linux process (started by
// bench/run_host_bench.sh, its pid and socket count given here): the real main window in
// this process, cycles driven with the refresh command as the timer would drive them.
//
//   --helper-pid=P --sockets=N   the Linux process and how many sockets it holds
//   --cycles=N                   steady host cycles measured (default 20)
//   --no-ip-helper               skip the IP Helper run (it takes minutes with 10,000 sockets)
//   --names                      names shown (the default run is numeric)
//
// Prints "FIGURE name value unit" lines and a table of each figure beside its goal. The
// figures are not judged: the exit code is 0 whenever both runs could be made.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_store.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/settings.h"
#include "bench/win32_bench_support.h"

namespace porvane {
namespace {

using bench::Figure;
using bench::MsSince;
using bench::Now;

struct Series {
  std::vector<double> values;
  double Median() const {
    if (values.empty()) return NAN;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  double Max() const { return values.empty() ? NAN : *std::max_element(values.begin(), values.end()); }
};

// Refreshing paused (only the bench starts cycles), unconnected endpoints shown, numeric
// addresses unless names are asked for.
Settings BenchSettings(bool names) {
  Settings settings = bench::FirstStartSettings();
  settings.RefreshInterval = 0;
  settings.ShowUnconnected = 1;
  settings.ResolveAddresses = names ? 1 : 0;
  return settings;
}

double Ms(const FILETIME& kernel, const FILETIME& user) {
  auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return double(ticks(kernel) + ticks(user)) / 10000.0;
}

// CPU time so far of this thread (the window's) and of the whole process.
double WindowThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return NAN;
  return Ms(kernel, user);
}
double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return NAN;
  return Ms(kernel, user);
}

// As the program's message loop: a message the worker sends is answered at once.
bool AnswerUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

void AnswerFor(DWORD ms) {
  DWORD start = GetTickCount();
  AnswerUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
}

// The main window started in this process; closed, its worker stopped and freed at the end.
class BenchApp {
 public:
  explicit BenchApp(bool hostMode) : app_(new App) {
    AppStartOptions options;
    options.findHostMode = hostMode;
    started_ = StartApp(*app_, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options);
  }
  ~BenchApp() {
    if (IsWindow(app_->mainWindow)) SendMessageA(app_->mainWindow, WM_CLOSE, 0, 0);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      StopRefreshWorker(app_->engine);
      stopped = true;
    });
    AnswerUntil([&] { return stopped.load(); }, 600000);
    stopper.join();
    StopNameResolver(app_->resolver);
    delete app_;
  }
  bool Started() const { return started_; }
  App& app() { return *app_; }

  bool WaitForCycles(uint32_t count, DWORD timeoutMs) {
    return AnswerUntil([&] { return app_->engine.cyclesDone.load() >= count; }, timeoutMs);
  }
  bool Cycle(DWORD timeoutMs) {
    uint32_t before = app_->engine.cyclesDone.load();
    SendMessageA(app_->mainWindow, WM_COMMAND, MAKEWPARAM(IDM_REFRESH, 0), 0);
    return WaitForCycles(before + 1, timeoutMs);
  }
  // Listed rows whose owner is this pid (read between cycles, on the list's thread).
  int RowsOwnedBy(uint32_t pid) {
    HWND list = app_->endpointList;
    int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    std::vector<EndpointRow*> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
      LVITEMA item = {};
      item.mask = LVIF_PARAM;
      item.iItem = i;
      if (SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)))
        rows.push_back(reinterpret_cast<EndpointRow*>(item.lParam));
    }
    RowStore::Locked locked(app_->engine.store);
    int owned = 0;
    for (EndpointRow* row : rows) owned += row && row->pid == pid;
    return owned;
  }
  int Rows() { return int(SendMessageA(app_->endpointList, LVM_GETITEMCOUNT, 0, 0)); }

 private:
  App* app_;
  bool started_ = false;
};

struct HostFigures {
  bool ran = false;
  double firstCycle = NAN, firstTables = NAN;
  double ownedAfterMs = NAN;  // from the window's start until every helper socket had its owner
  // CPU spent over that span by the window's thread, and by the whole process.
  double catchingUpWindowCpuMs = NAN, catchingUpProcessCpuMs = NAN;
  int ownedAtEnd = 0;
  Series catchingUp, catchingUpTables, steady, steadyTables;
  int rows = 0;
};

HostFigures RunHostMode(uint32_t helperPid, int sockets, int cycles) {
  HostFigures figures;
  LARGE_INTEGER began = Now();
  const double windowCpu = WindowThreadCpuMs(), processCpu = ProcessCpuMs();
  BenchApp bench(true);
  if (!bench.Started() || !bench.app().hostMode) {
    std::printf("host mode did not start (not Wine, or /proc cannot be read)\n");
    return figures;
  }
  if (!bench.WaitForCycles(1, 300000)) return figures;
  RefreshEngine& engine = bench.app().engine;
  figures.firstCycle = engine.lastCycleMs.load();
  figures.firstTables = engine.lastTableReadMs.load();

  // One cycle a second, as the default refresh rate gives, until the scan owns them all.
  while (MsSince(began) < 120000) {
    figures.ownedAtEnd = bench.RowsOwnedBy(helperPid);
    if (figures.ownedAtEnd >= sockets) {
      figures.ownedAfterMs = MsSince(began);
      figures.catchingUpWindowCpuMs = WindowThreadCpuMs() - windowCpu;
      figures.catchingUpProcessCpuMs = ProcessCpuMs() - processCpu;
      break;
    }
    LARGE_INTEGER tick = Now();
    if (!bench.Cycle(300000)) return figures;
    figures.catchingUp.values.push_back(engine.lastCycleMs.load());
    figures.catchingUpTables.values.push_back(engine.lastTableReadMs.load());
    double spent = MsSince(tick);
    if (spent < 1000) AnswerFor(DWORD(1000 - spent));
  }
  std::printf("host mode: %d of %d helper sockets owned after %.1f s (%zu cycles)\n",
              figures.ownedAtEnd, sockets, MsSince(began) / 1000.0, figures.catchingUp.values.size());

  // Steady: the same sockets, every owner known.
  for (int i = 0; i < cycles; ++i) {
    if (!bench.Cycle(300000)) return figures;
    figures.steady.values.push_back(engine.lastCycleMs.load());
    figures.steadyTables.values.push_back(engine.lastTableReadMs.load());
    AnswerFor(100);
  }
  figures.rows = bench.Rows();
  figures.ran = true;
  return figures;
}

struct IpHelperFigures {
  bool ran = false;
  double firstTables = NAN, firstCycle = NAN, steadyTables = NAN, steadyCycle = NAN;
  int rows = 0;
};

// The IP Helper modes as on Windows (host mode off): the extended tables through Wine.
IpHelperFigures RunIpHelper() {
  IpHelperFigures figures;
  BenchApp bench(false);
  if (!bench.Started() || bench.app().hostMode) return figures;
  std::printf("IP Helper mode: first cycle (this takes a while with many sockets)\n");
  std::fflush(stdout);
  if (!bench.WaitForCycles(1, 900000)) return figures;
  RefreshEngine& engine = bench.app().engine;
  figures.firstTables = engine.lastTableReadMs.load();
  figures.firstCycle = engine.lastCycleMs.load();
  std::printf("IP Helper mode: steady cycle\n");
  std::fflush(stdout);
  if (!bench.Cycle(900000)) return figures;
  figures.steadyTables = engine.lastTableReadMs.load();
  figures.steadyCycle = engine.lastCycleMs.load();
  figures.rows = bench.Rows();
  figures.ran = true;
  return figures;
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

int Run(uint32_t helperPid, int sockets, int cycles, bool ipHelper, bool names) {
  bench::StoredSettingsSwap settings(BenchSettings(names));
  HostFigures host = RunHostMode(helperPid, sockets, cycles);
  if (!host.ran) {
    std::printf("the host mode run did not finish\n");
    return 1;
  }
  Figure("host_rows", host.rows, "rows");
  Figure("host_first_cycle_ms", host.firstCycle, "ms");
  Figure("host_first_tables_ms", host.firstTables, "ms");
  Figure("host_owned_after_ms", host.ownedAfterMs, "ms");
  Figure("host_catching_up_window_cpu_ms", host.catchingUpWindowCpuMs, "ms");
  Figure("host_catching_up_process_cpu_ms", host.catchingUpProcessCpuMs, "ms");
  Figure("host_catching_up_cycles", double(host.catchingUp.values.size()), "cycles");
  Figure("host_catching_up_cycle_median_ms", host.catchingUp.Median(), "ms");
  Figure("host_catching_up_cycle_max_ms", host.catchingUp.Max(), "ms");
  Figure("host_catching_up_tables_median_ms", host.catchingUpTables.Median(), "ms");
  Figure("host_steady_cycle_median_ms", host.steady.Median(), "ms");
  Figure("host_steady_cycle_max_ms", host.steady.Max(), "ms");
  Figure("host_steady_tables_median_ms", host.steadyTables.Median(), "ms");
  Figure("host_steady_tables_max_ms", host.steadyTables.Max(), "ms");

  IpHelperFigures helper;
  if (ipHelper) {
    helper = RunIpHelper();
    if (!helper.ran) std::printf("the IP Helper run did not finish\n");
    Figure("iphelper_rows", helper.rows, "rows");
    Figure("iphelper_first_tables_ms", helper.firstTables, "ms");
    Figure("iphelper_first_cycle_ms", helper.firstCycle, "ms");
    Figure("iphelper_steady_tables_ms", helper.steadyTables, "ms");
    Figure("iphelper_steady_cycle_ms", helper.steadyCycle, "ms");
  }

  const double steady = host.steady.Median();
  const double ratio = helper.steadyTables / std::max(steady, 1.0);
  std::printf("\n%d sockets held by Linux pid %u; the host list had %d rows\n", sockets, helperPid, host.rows);
  std::printf("| %-58s | %10s | %-16s |         |\n", "figure", "value", "goal");
  std::printf("|%s|%s|%s|---------|\n", std::string(60, '-').c_str(), std::string(12, '-').c_str(),
              std::string(18, '-').c_str());
  auto row = [](const char* name, double value, const char* unit, const char* goal, const char* verdict) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f %s", value, unit);
    std::printf("| %-58s | %10s | %-16s | %-7s |\n", name, shown, goal, verdict);
  };
  row("host mode steady cycle, total (median)", steady, "ms", "<= 100 ms", Verdict(steady <= 100));
  row("host mode steady cycle, total (max)", host.steady.Max(), "ms", "", "");
  row("host mode steady cycle, tables (median)", host.steadyTables.Median(), "ms", "", "");
  row("IP Helper steady cycle, table read alone", helper.steadyTables, "ms", "", "");
  row("IP Helper first cycle, table read alone", helper.firstTables, "ms", "", "");
  row("IP Helper table read / host mode steady cycle", ratio, "x", ">= 100x",
      std::isnan(ratio) ? "" : Verdict(ratio >= 100));
  row("every helper socket owned, from the window's start", host.ownedAfterMs / 1000.0, "s", "<= 10 s",
      std::isnan(host.ownedAfterMs) ? "NOT met" : Verdict(host.ownedAfterMs <= 10000));
  row("window thread CPU until every owner is found", host.catchingUpWindowCpuMs, "ms", "", "");
  row("process CPU until every owner is found", host.catchingUpProcessCpuMs, "ms", "", "");
  row("cycle while the owner scan catches up (median)", host.catchingUp.Median(), "ms", "", "");
  row("cycle while the owner scan catches up (max)", host.catchingUp.Max(), "ms", "", "");
  row("host mode first cycle (empty list)", host.firstCycle, "ms", "", "");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace porvane

int main(int argc, char** argv) {
  unsigned long pid = 0;
  int sockets = 0, cycles = 20;
  bool ipHelper = true, names = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--helper-pid=", 13) == 0) pid = std::strtoul(argv[i] + 13, nullptr, 10);
    if (std::strncmp(argv[i], "--sockets=", 10) == 0) sockets = std::atoi(argv[i] + 10);
    if (std::strncmp(argv[i], "--cycles=", 9) == 0) cycles = std::atoi(argv[i] + 9);
    if (std::strcmp(argv[i], "--no-ip-helper") == 0) ipHelper = false;
    if (std::strcmp(argv[i], "--names") == 0) names = true;
  }
  if (!pid || sockets <= 0) {
    std::printf("usage: porvane_win32_host_bench.exe --helper-pid=P --sockets=N [--cycles=N] [--no-ip-helper] [--names]\n");
    return 2;
  }
  return porvane::Run(uint32_t(pid), sockets, cycles, ipHelper, names);
}
