// Host mode against Wine's IP Helper, with the sockets of one Linux process (started by
// bench/run_host_bench.sh, its pid and socket count given here): the real main window in
// this process, cycles driven with the refresh command as the timer would drive them.
//
//   --helper-pid=P --sockets=N   a Linux process holding sockets (given once for each of
//                                them) and how many sockets they hold in all
//   --cycles=N                   steady host cycles measured (default 20)
//   --no-ip-helper               skip the IP Helper run (it takes minutes with 10,000 sockets)
//   --cat-ms=T --ss-ms=T --ssp-ms=T   what the script measured for `cat /proc/net/tcp
//                                /proc/net/tcp6`, `ss -tan` and `ss -tanp` in the same run
//   --idle-seconds=N             the CPU of this process and its wineserver over N s of the
//                                1 s refresh, every owner known (default 0: not measured)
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_store.h"
#include "host/host_files.h"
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
  double Min() const { return values.empty() ? NAN : *std::min_element(values.begin(), values.end()); }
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

// As the program's own loop, which sleeps in GetMessage: no polling of the bench's own
// between the messages.
void WaitForMessagesFor(DWORD ms) {
  DWORD start = GetTickCount();
  for (DWORD spent = 0; spent < ms; spent = GetTickCount() - start) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

// From a second thread, a message round trip to the window every ~10 ms, counted from the
// first one the window answers. Trips that overlap the bench's own work on the window's
// thread (counting rows) are left out: the program does no such work.
class RoundTrips {
 public:
  explicit RoundTrips(HWND window, DWORD gapMs = 10) : window_(window), gapMs_(gapMs), thread_([this] { Run(); }) {}
  ~RoundTrips() { Stop(); }
  void Stop() {
    stop_ = true;
    AnswerUntil([&] { return finished_.load(); }, 60000);
    if (thread_.joinable()) thread_.join();
  }
  // While the bench itself keeps the window's thread busy.
  void Busy(bool busy) {
    if (busy) ++busyEpoch_;
    busy_ = busy;
  }
  double Longest() const { return longest_; }
  int Count() const { return count_; }
  int Over(double ms) {
    std::lock_guard<std::mutex> hold(lock_);
    int over = 0;
    for (double trip : trips_) over += trip > ms;
    return over;
  }

 private:
  void Run() {
    bool answered = false;
    while (!stop_) {
      unsigned epoch = busyEpoch_;
      bool busyBefore = busy_;
      LARGE_INTEGER begin = Now();
      DWORD_PTR result = 0;
      LRESULT ok = SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
      double ms = MsSince(begin);
      if (ok && !busyBefore && !busy_ && epoch == busyEpoch_) {
        if (answered) {
          std::lock_guard<std::mutex> hold(lock_);
          trips_.push_back(ms);
          longest_ = std::max(longest_.load(), ms);
          ++count_;
        }
        answered = true;
      }
      Sleep(gapMs_);
    }
    finished_ = true;
  }

  HWND window_;
  DWORD gapMs_;
  std::atomic<bool> stop_{false}, finished_{false}, busy_{false};
  std::atomic<unsigned> busyEpoch_{0};
  std::atomic<double> longest_{0};
  std::atomic<int> count_{0};
  std::mutex lock_;
  std::vector<double> trips_;
  std::thread thread_;
};

// utime + stime of a host process, in clock ticks (USER_HZ, 100 a second): fields 14 and
// 15 of its stat line, counted after the ")" that ends the name.
bool HostCpuTicks(HostFiles& files, const std::string& pid, double& ticks) {
  std::string stat;
  if (!files.ReadHostFile("/proc/" + pid + "/stat", 4096, stat)) return false;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  double sum = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) sum += std::strtod(field.c_str(), nullptr);
  if (!fields) return false;
  ticks = sum;
  return true;
}

// The host pid of this Wine process: Wine names it after the program (the comm's 15 bytes).
// /proc/self would not do: Wine's server opens the files a Wine process asks for.
std::string OwnHostPid(HostFiles& files) {
  std::vector<std::string> pids;
  std::string found;
  if (!files.ListHostFolder("/proc", pids)) return found;
  for (const std::string& pid : pids) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    if (!files.ReadHostFile("/proc/" + pid + "/comm", 64, comm) || comm.rfind("porvane_win32_h", 0) != 0)
      continue;
    if (!found.empty()) return std::string();  // another bench runs: not told apart
    found = pid;
  }
  return found;
}

// What opening, reading and closing every fdinfo file of the holders costs through Wine:
// the floor of any scan that reads them.
double FdInfoFloorMs(HostFiles& files, const std::vector<uint32_t>& pids, size_t& count) {
  count = 0;
  std::vector<std::vector<std::string>> fds(pids.size());
  for (size_t i = 0; i < pids.size(); ++i)
    files.ListHostFolder("/proc/" + std::to_string(pids[i]) + "/fdinfo", fds[i]);
  LARGE_INTEGER began = Now();
  std::string text;
  for (size_t i = 0; i < pids.size(); ++i) {
    const std::string folder = "/proc/" + std::to_string(pids[i]) + "/fdinfo/";
    for (const std::string& fd : fds[i]) count += files.ReadHostFile(folder + fd, 4096, text);
  }
  return MsSince(began);
}

// What each way of learning about the holders' fds costs through Wine, per fd: listing the
// fd folders with each entry's inode and times (what the scan does), listing their names
// only, and asking each fd's attributes by path.
struct FdCosts {
  size_t entries = 0, bare = 0, named = 0, attributes = 0;
  double listingMs = NAN, namesMs = NAN, attributesMs = NAN;
};

FdCosts MeasureFdCosts(HostFiles& files, const std::vector<uint32_t>& pids) {
  FdCosts costs;
  std::vector<HostFolderEntry> entries;
  std::vector<std::string> names;
  LARGE_INTEGER began = Now();
  for (uint32_t pid : pids) {
    if (!files.ListHostFolderEntries("/proc/" + std::to_string(pid) + "/fd", entries)) continue;
    costs.entries += entries.size();
    for (const HostFolderEntry& entry : entries) costs.bare += entry.bare;
  }
  costs.listingMs = MsSince(began);
  began = Now();
  for (uint32_t pid : pids)
    if (files.ListHostFolder("/proc/" + std::to_string(pid) + "/fd", names)) costs.named += names.size();
  costs.namesMs = MsSince(began);
  std::vector<std::string> paths;
  for (uint32_t pid : pids) {
    files.ListHostFolder("/proc/" + std::to_string(pid) + "/fd", names);
    for (const std::string& name : names) paths.push_back("Z:\\proc\\" + std::to_string(pid) + "\\fd\\" + name);
  }
  // Each call is slow (Wine looks the name up in the folder): a sample is enough.
  if (paths.size() > 200) paths.resize(200);
  began = Now();
  WIN32_FILE_ATTRIBUTE_DATA data;
  for (const std::string& path : paths)
    costs.attributes += GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0;
  costs.attributesMs = MsSince(began);
  return costs;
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
  // Listed rows whose owner is one of these pids (read between cycles, on the list's thread).
  int RowsOwnedBy(const std::vector<uint32_t>& pids) {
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
    for (EndpointRow* row : rows) owned += row && std::find(pids.begin(), pids.end(), row->pid) != pids.end();
    return owned;
  }
  int Rows() { return int(SendMessageA(app_->endpointList, LVM_GETITEMCOUNT, 0, 0)); }

 private:
  App* app_;
  bool started_ = false;
};

struct TripFigures {
  double longest = NAN;
  int count = 0, over100 = 0;
};

TripFigures Trips(RoundTrips& trips) {
  trips.Stop();
  TripFigures figures;
  figures.count = trips.Count();
  figures.longest = figures.count ? trips.Longest() : NAN;
  figures.over100 = trips.Over(100);
  return figures;
}

struct HostFigures {
  bool ran = false;
  double firstCycle = NAN, firstTables = NAN;
  double ownedAfterMs = NAN;  // from the window's start until every helper socket had its owner
  // CPU spent until every owner was found by the window's thread, and by the whole process.
  double catchingUpWindowCpuMs = NAN, catchingUpProcessCpuMs = NAN;
  int ownedAtEnd = 0;
  Series catchingUp, catchingUpTables, steady, steadyTables;
  int rows = 0;
  TripFigures catchingUpTrips, steadyTrips, idleTrips;
  double fdInfoFloorMs = NAN;
  size_t fdInfoFiles = 0;
  FdCosts fdCosts;
  double idleSeconds = NAN, idleProgramPercent = NAN, idleServerPercent = NAN;
  int idleCycles = 0;
};

// The CPU of this process and of its wineserver over `seconds` of the 1 s refresh (the
// window's own timer), as a percentage of one core.
void MeasureIdle(BenchApp& bench, int seconds, HostFigures& figures) {
  HostFiles* files = SystemHostFiles();
  if (!files) return;
  const std::string own = OwnHostPid(*files);
  if (own.empty()) std::printf("this process's host pid was not found; its CPU is not measured\n");
  const std::string server = "self";  // the files are opened by wineserver
  std::string serverStat;
  files->ReadHostFile("/proc/self/stat", 200, serverStat);
  std::printf("idle: this process is host pid %s; /proc/self is %s\n", own.empty() ? "?" : own.c_str(),
              serverStat.substr(0, serverStat.find(')') + 1).c_str());
  double ownBefore = 0, ownAfter = 0, serverBefore = 0, serverAfter = 0;
  bool haveOwn = !own.empty() && HostCpuTicks(*files, own, ownBefore);
  bool haveServer = HostCpuTicks(*files, server, serverBefore);
  RefreshEngine& engine = bench.app().engine;
  uint32_t cycles = engine.cyclesDone.load();
  // A trip every 100 ms: the probe's own messages are no part of the program's idle cost.
  RoundTrips trips(bench.app().mainWindow, 100);
  SendMessageA(bench.app().mainWindow, WM_COMMAND, MAKEWPARAM(IDM_RATE_1S, 0), 0);
  LARGE_INTEGER began = Now();
  WaitForMessagesFor(DWORD(seconds) * 1000);
  SendMessageA(bench.app().mainWindow, WM_COMMAND, MAKEWPARAM(IDM_RATE_PAUSED, 0), 0);
  double ms = MsSince(began);
  haveOwn = haveOwn && HostCpuTicks(*files, own, ownAfter);
  haveServer = haveServer && HostCpuTicks(*files, server, serverAfter);
  figures.idleTrips = Trips(trips);
  figures.idleCycles = int(engine.cyclesDone.load() - cycles);
  figures.idleSeconds = ms / 1000.0;
  // Ticks of 10 ms: percent of a core = ticks * 10 ms / elapsed ms * 100.
  if (haveOwn) figures.idleProgramPercent = (ownAfter - ownBefore) * 1000.0 / ms;
  if (haveServer) figures.idleServerPercent = (serverAfter - serverBefore) * 1000.0 / ms;
}

HostFigures RunHostMode(const std::vector<uint32_t>& helperPids, int sockets, int cycles, int idleSeconds) {
  HostFigures figures;
  LARGE_INTEGER began = Now();
  const double windowCpu = WindowThreadCpuMs(), processCpu = ProcessCpuMs();
  BenchApp bench(true);
  if (!bench.Started() || !bench.app().hostMode) {
    std::printf("host mode did not start (not Wine, or /proc cannot be read)\n");
    return figures;
  }
  auto trips = std::make_unique<RoundTrips>(bench.app().mainWindow);
  if (!bench.WaitForCycles(1, 300000)) return figures;
  RefreshEngine& engine = bench.app().engine;
  figures.firstCycle = engine.lastCycleMs.load();
  figures.firstTables = engine.lastTableReadMs.load();

  // One cycle a second, as the default refresh rate gives, until the scan owns them all.
  while (MsSince(began) < 120000) {
    trips->Busy(true);
    figures.ownedAtEnd = bench.RowsOwnedBy(helperPids);
    trips->Busy(false);
    if (figures.ownedAtEnd >= sockets) {
      figures.ownedAfterMs = MsSince(began);
      figures.catchingUpWindowCpuMs = WindowThreadCpuMs() - windowCpu;
      figures.catchingUpProcessCpuMs = ProcessCpuMs() - processCpu;
      break;
    }
    LARGE_INTEGER tick = Now();
    if (!bench.Cycle(300000)) return figures;
    if (HostOwnerScan* scan = bench.app().hostScan.get()) {
      HostScanStats stats = scan->Stats();
      std::printf("  at %.1f s: %d owned; cycle %u ms; scan: %u rounds, %u wakes, %llu files\n",
                  MsSince(began) / 1000.0, figures.ownedAtEnd, unsigned(engine.lastCycleMs.load()),
                  stats.roundsDone, stats.wakes, static_cast<unsigned long long>(stats.totalFiles));
    }
    figures.catchingUp.values.push_back(engine.lastCycleMs.load());
    figures.catchingUpTables.values.push_back(engine.lastTableReadMs.load());
    double spent = MsSince(tick);
    if (spent < 1000) AnswerFor(DWORD(1000 - spent));
  }
  figures.catchingUpTrips = Trips(*trips);
  std::printf("host mode: %d of %d helper sockets owned after %.1f s (%zu cycles)\n",
              figures.ownedAtEnd, sockets, MsSince(began) / 1000.0, figures.catchingUp.values.size());

  // Steady: the same sockets, every owner known.
  trips = std::make_unique<RoundTrips>(bench.app().mainWindow);
  for (int i = 0; i < cycles; ++i) {
    if (!bench.Cycle(300000)) return figures;
    figures.steady.values.push_back(engine.lastCycleMs.load());
    figures.steadyTables.values.push_back(engine.lastTableReadMs.load());
    AnswerFor(100);
  }
  figures.steadyTrips = Trips(*trips);
  figures.rows = bench.Rows();
  if (HostFiles* files = SystemHostFiles()) {
    figures.fdInfoFloorMs = FdInfoFloorMs(*files, helperPids, figures.fdInfoFiles);
    figures.fdCosts = MeasureFdCosts(*files, helperPids);
  }
  if (idleSeconds > 0) MeasureIdle(bench, idleSeconds, figures);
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

struct Reference {
  double catMs = NAN, ssMs = NAN, sspMs = NAN;  // measured by the script in the same run
};

int Run(const std::vector<uint32_t>& helperPids, int sockets, int cycles, bool ipHelper, int idleSeconds,
        const Reference& reference, bool names) {
  bench::StoredSettingsSwap settings(BenchSettings(names));
  HostFigures host = RunHostMode(helperPids, sockets, cycles, idleSeconds);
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
  Figure("host_steady_cycle_min_ms", host.steady.Min(), "ms");
  Figure("host_steady_cycle_median_ms", host.steady.Median(), "ms");
  Figure("host_steady_cycle_max_ms", host.steady.Max(), "ms");
  Figure("host_steady_tables_median_ms", host.steadyTables.Median(), "ms");
  Figure("host_steady_tables_max_ms", host.steadyTables.Max(), "ms");
  Figure("host_fdinfo_files", double(host.fdInfoFiles), "files");
  Figure("host_fdinfo_floor_ms", host.fdInfoFloorMs, "ms");
  const FdCosts& fd = host.fdCosts;
  auto perFd = [](double ms, size_t count) { return count ? ms * 1000.0 / double(count) : NAN; };
  Figure("host_fd_entries", double(fd.entries), "entries");
  Figure("host_fd_entries_bare", double(fd.bare), "entries");
  Figure("host_fd_listing_ms", fd.listingMs, "ms");
  Figure("host_fd_listing_us_per_fd", perFd(fd.listingMs, fd.entries), "us");
  Figure("host_fd_names_us_per_fd", perFd(fd.namesMs, fd.named), "us");
  Figure("host_fd_attributes_us_per_fd", perFd(fd.attributesMs, fd.attributes), "us");
  Figure("host_fdinfo_us_per_fd", perFd(host.fdInfoFloorMs, host.fdInfoFiles), "us");
  Figure("host_catching_up_longest_roundtrip_ms", host.catchingUpTrips.longest, "ms");
  Figure("host_catching_up_roundtrips_over_100ms", host.catchingUpTrips.over100, "roundtrips");
  Figure("host_catching_up_roundtrips", host.catchingUpTrips.count, "roundtrips");
  Figure("host_steady_longest_roundtrip_ms", host.steadyTrips.longest, "ms");
  Figure("host_steady_roundtrips_over_100ms", host.steadyTrips.over100, "roundtrips");
  if (idleSeconds > 0) {
    Figure("host_idle_seconds", host.idleSeconds, "s");
    Figure("host_idle_cycles", host.idleCycles, "cycles");
    Figure("host_idle_program_cpu_percent", host.idleProgramPercent, "%");
    Figure("host_idle_wineserver_cpu_percent", host.idleServerPercent, "%");
    Figure("host_idle_longest_roundtrip_ms", host.idleTrips.longest, "ms");
  }
  Figure("ref_cat_tcp_tcp6_ms", reference.catMs, "ms");
  Figure("ref_ss_tan_ms", reference.ssMs, "ms");
  Figure("ref_ss_tanp_ms", reference.sspMs, "ms");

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
  const double ofCat = steady / reference.catMs;
  const double ownersGoalS = sockets > 20000 ? 8 : 3;
  char ownersGoal[32];
  std::snprintf(ownersGoal, sizeof ownersGoal, "<= %.0f s", ownersGoalS);
  std::string pids;
  for (uint32_t pid : helperPids) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
  std::printf("\n%d sockets held by Linux pid %s; the host list had %d rows\n", sockets, pids.c_str(), host.rows);
  std::printf("| %-58s | %12s | %-18s |         |\n", "figure", "value", "goal");
  std::printf("|%s|%s|%s|---------|\n", std::string(60, '-').c_str(), std::string(14, '-').c_str(),
              std::string(20, '-').c_str());
  auto row = [](const char* name, double value, const char* unit, const char* goal, const char* verdict) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f %s", value, unit);
    std::printf("| %-58s | %12s | %-18s | %-7s |\n", name, shown, goal, verdict);
  };
  auto judged = [](double value, bool met) { return std::isnan(value) ? "NOT met" : Verdict(met); };
  row("host cycle, whole (steady median)", steady, "ms", "", "");
  row("host cycle, whole (steady min / max)", host.steady.Min(), "ms", "", "");
  row("  max", host.steady.Max(), "ms", "", "");
  row("host cycle, tables (steady median)", host.steadyTables.Median(), "ms", "", "");
  row("cat /proc/net/tcp /proc/net/tcp6 (median, same run)", reference.catMs, "ms", "", "");
  row("ss -tan (median, same run)", reference.ssMs, "ms", "", "");
  row("ss -tanp (median, same run)", reference.sspMs, "ms", "", "");
  row("host cycle whole / cat", ofCat, "x", "<= 1.2x", judged(ofCat, ofCat <= 1.2));
  row("every helper socket owned, from the window's start", host.ownedAfterMs / 1000.0, "s", ownersGoal,
      judged(host.ownedAfterMs, host.ownedAfterMs <= ownersGoalS * 1000));
  row("  floor: open, read, close every helper fdinfo once", host.fdInfoFloorMs / 1000.0, "s", "", "");
  row("  helper fdinfo files read for the floor", double(host.fdInfoFiles), "files", "", "");
  row("  floor: list every helper fd folder (the scan's way)", fd.listingMs / 1000.0, "s", "", "");
  row("  helper fd entries listed / of them bare (sockets)", double(fd.entries), "fds", "", "");
  row("    bare", double(fd.bare), "fds", "", "");
  row("  per fd: fdinfo open, read, close", perFd(host.fdInfoFloorMs, host.fdInfoFiles), "us", "", "");
  row("  per fd: listed with sizes and times", perFd(fd.listingMs, fd.entries), "us", "", "");
  row("  per fd: listed by name (FindFirstFile)", perFd(fd.namesMs, fd.named), "us", "", "");
  row("  per fd: attributes by path", perFd(fd.attributesMs, fd.attributes), "us", "", "");
  row("window thread CPU until every owner is found", host.catchingUpWindowCpuMs, "ms", "", "");
  row("process CPU until every owner is found", host.catchingUpProcessCpuMs, "ms", "", "");
  row("window round trip while owners are found (longest)", host.catchingUpTrips.longest, "ms", "<= 100 ms",
      judged(host.catchingUpTrips.longest, host.catchingUpTrips.longest <= 100));
  row("  round trips over 100 ms", host.catchingUpTrips.over100, "trips", "", "");
  row("window round trip, steady cycles (longest)", host.steadyTrips.longest, "ms", "<= 100 ms",
      judged(host.steadyTrips.longest, host.steadyTrips.longest <= 100));
  if (idleSeconds > 0) {
    const double idle = host.idleProgramPercent + host.idleServerPercent;
    row("idle CPU, 1 s refresh, program + wineserver", idle, "%", "<= 5 %", judged(idle, idle <= 5));
    row("  the program", host.idleProgramPercent, "%", "", "");
    row("  its wineserver", host.idleServerPercent, "%", "", "");
    row("  over", host.idleSeconds, "s", "", "");
    row("window round trip, idle (longest)", host.idleTrips.longest, "ms", "<= 100 ms",
        judged(host.idleTrips.longest, host.idleTrips.longest <= 100));
  }
  if (ipHelper) {
    row("IP Helper steady cycle, table read alone", helper.steadyTables, "ms", "", "");
    row("IP Helper first cycle, table read alone", helper.firstTables, "ms", "", "");
    row("IP Helper table read / host mode steady cycle", ratio, "x", ">= 100x",
        std::isnan(ratio) ? "" : Verdict(ratio >= 100));
  }
  row("cycle while the owner scan catches up (median)", host.catchingUp.Median(), "ms", "", "");
  row("cycle while the owner scan catches up (max)", host.catchingUp.Max(), "ms", "", "");
  row("host mode first cycle (empty list)", host.firstCycle, "ms", "", "");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace porvane

int main(int argc, char** argv) {
  std::vector<uint32_t> pids;
  int sockets = 0, cycles = 20, idleSeconds = 0;
  bool ipHelper = true, names = false;
  porvane::Reference reference;
  auto value = [&](const char* arg, const char* name) -> const char* {
    size_t length = std::strlen(name);
    return std::strncmp(arg, name, length) == 0 ? arg + length : nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    if (const char* v = value(argv[i], "--helper-pid=")) pids.push_back(uint32_t(std::strtoul(v, nullptr, 10)));
    if (const char* v = value(argv[i], "--sockets=")) sockets = std::atoi(v);
    if (const char* v = value(argv[i], "--cycles=")) cycles = std::atoi(v);
    if (const char* v = value(argv[i], "--idle-seconds=")) idleSeconds = std::atoi(v);
    if (const char* v = value(argv[i], "--cat-ms=")) reference.catMs = std::strtod(v, nullptr);
    if (const char* v = value(argv[i], "--ss-ms=")) reference.ssMs = std::strtod(v, nullptr);
    if (const char* v = value(argv[i], "--ssp-ms=")) reference.sspMs = std::strtod(v, nullptr);
    if (std::strcmp(argv[i], "--no-ip-helper") == 0) ipHelper = false;
    if (std::strcmp(argv[i], "--names") == 0) names = true;
  }
  if (pids.empty() || std::count(pids.begin(), pids.end(), 0u) || sockets <= 0) {
    std::printf("usage: porvane_win32_host_bench.exe --helper-pid=P [--helper-pid=P...] --sockets=N [--cycles=N]\n"
                "       [--no-ip-helper] [--idle-seconds=N] [--cat-ms=T --ss-ms=T --ssp-ms=T] [--names]\n");
    return 2;
  }
  return porvane::Run(pids, sockets, cycles, ipHelper, idleSeconds, reference, names);
}
