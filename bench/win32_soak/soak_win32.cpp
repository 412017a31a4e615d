// The long runs: Porvane's real main window, started in this process, refreshing every
// second for minutes on end, with the measurements a leak or a stall would show.
//
//   --mode=tables  stand-in tables (extended mode) that drift between 5,000 and 20,000 TCP
//                  endpoints and replace about 500 a second; owners from the system's own
//                  process services (this process, Wine's own processes, pid 0, a dead pid).
//   --mode=names   10,000 distinct loopback remote addresses (and 100 new ones a second)
//                  whose reverse lookups take 50 to 200 ms each, names shown.
//   --mode=host    host mode (the Linux host's own sockets from /proc, owners from the
//                  fdinfo scan) while bench/run_soak.sh's Linux load churns loopback
//                  connections; --load-pids=CLIENT,SERVER and --load-port=P name the load's
//                  processes (the connecting ends, the listener and accepted ends) and its port.
//   --seconds=N    how long (default 600).
//
// In every mode a row is kept selected at the bottom of the list, as a user who picked one
// there, so the churning rows come and go above the selection.
//
// Every line is "CYCLE ...", "SAMPLE ...", "FIGURE name value unit" or "VERDICT name ok|FAIL
// detail"; the exit code is 0 only when every verdict is ok. Reverse lookups reach only the
// stand-in name service, and every address of the stand-in tables is a loopback one.
//
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/net_order.h"
#include "base/small_blocks.h"
#include "base/small_blocks_win32.h"
#include "bench/win32_bench_support.h"
#include "bench/workload.h"
#include "engine/row_store.h"
#include "shell/app_win32.h"
#include "shell/status_texts.h"
#include "shell/window_ids.h"
#include "tests/forwarding_seams.h"

namespace porvane {
namespace {

constexpr uint32_t TickMs = 1000;

using bench::Figure;
using bench::MsBetween;
using bench::Now;

int failures = 0;
void Verdict(const char* name, bool ok, const std::string& detail) {
  if (!ok) ++failures;
  std::printf("VERDICT %s %s %s\n", name, ok ? "ok" : "FAIL", detail.c_str());
  std::fflush(stdout);
}

// The soak's settings: a 1 s refresh, unconnected endpoints shown, names shown.
Settings SoakSettings() {
  Settings settings = bench::FirstStartSettings();
  settings.RefreshInterval = TickMs;
  settings.ResolveAddresses = 1;
  settings.ShowUnconnected = 1;
  return settings;
}

bool IsLoopback(const uint8_t* addr, int length) {
  if (length == 4) return addr[0] == 127;
  if (length == 16) {
    for (int i = 0; i < 15; ++i)
      if (addr[i]) return false;
    return addr[15] == 1;
  }
  return false;
}

// The name seam of every soak: only loopback addresses are answered, each after a delay of
// its own; anything else is counted as a lookup that would have left the machine.
class SoakNames : public NameServices {
 public:
  SoakNames(DWORD minMs, DWORD maxMs) : minMs_(minMs), maxMs_(maxMs) {}
  bool HostByAddr(const uint8_t* addr, int length, int, char* name, size_t nameSize) override {
    int inside = ++inside_;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      mostInside_ = std::max(mostInside_, inside);
    }
    bool answered = false;
    if (!IsLoopback(addr, length)) {
      ++foreign_;
    } else {
      if (maxMs_) {
        uint32_t spread = maxMs_ - minMs_ + 1;
        uint32_t mix = uint32_t(addr[1]) * 2654435761u ^ uint32_t(addr[2]) * 40503u ^ addr[3];
        Sleep(minMs_ + mix % spread);
      }
      std::snprintf(name, nameSize, "h%u-%u-%u.soak", addr[1], addr[2], addr[3]);
      answered = true;
    }
    ++lookups_;
    --inside_;
    return answered;
  }
  bool ServiceByPort(uint32_t portNetworkOrder, const char*, char* name, size_t nameSize) override {
    uint32_t port = ((portNetworkOrder & 0xFF) << 8) | ((portNetworkOrder >> 8) & 0xFF);
    const char* known = port == 443 ? "https" : port == 80 ? "http" : nullptr;
    if (!known) return false;
    std::snprintf(name, nameSize, "%s", known);
    return true;
  }
  int HostName(char* buffer, int size) override {
    std::snprintf(buffer, size_t(size), "soakhost");
    return 0;
  }
  int Lookups() const { return lookups_.load(); }
  int Foreign() const { return foreign_.load(); }
  int MostInside() {
    std::lock_guard<std::mutex> hold(mutex_);
    return mostInside_;
  }

 private:
  DWORD minMs_, maxMs_;
  std::atomic<int> inside_{0};
  std::atomic<int> lookups_{0};
  std::atomic<int> foreign_{0};
  std::mutex mutex_;
  int mostInside_ = 0;
};

// The endpoints of a soak: a live set that a feeder thread churns four times a second and
// hands to the stand-in tables.
class Load {
 public:
  virtual ~Load() = default;
  virtual void Step(double elapsedSeconds) = 0;  // one quarter second's churn
  virtual size_t Count() const = 0;
};

TableEntry WithPid(TableEntry e, uint32_t pid) {
  e.pid = pid;
  return e;
}

// 5,000 to 20,000 endpoints, up and down once every five minutes (so the 5- and 10-minute
// samples meet the same count), 125 of them replaced every quarter second. Remote hosts come
// from a pool of 2,000, so the name cache stays bounded whatever the run's length.
class DriftingLoad : public Load {
 public:
  DriftingLoad(PresetTables& tables, std::vector<uint32_t> pids) : tables_(tables), pids_(std::move(pids)) {
    Resize(Target(0));
    tables_.Set(live_);
  }
  static constexpr size_t Low = 5000, High = 20000;
  static constexpr double Period = 300;
  static size_t Target(double t) {
    double phase = std::fmod(t, Period) / (Period / 2);  // 0..2
    double share = phase <= 1 ? phase : 2 - phase;
    return Low + size_t(double(High - Low) * share);
  }
  void Step(double elapsed) override {
    for (int i = 0; i < 125 && !live_.empty(); ++i) {
      size_t at = random_() % live_.size();
      live_[at] = Make(nextId_++);
    }
    Resize(Target(elapsed));
    tables_.Set(live_);
  }
  size_t Count() const override { return live_.size(); }

 private:
  TableEntry Make(uint64_t id) { return WithPid(WorkloadEntry(id, true, 0), pids_[id % pids_.size()]); }
  void Resize(size_t target) {
    while (live_.size() < target) live_.push_back(Make(nextId_++));
    while (live_.size() > target) {
      size_t at = random_() % live_.size();
      live_[at] = live_.back();
      live_.pop_back();
    }
  }
  PresetTables& tables_;
  std::vector<uint32_t> pids_;
  std::vector<TableEntry> live_;
  uint64_t nextId_ = 1;
  std::mt19937 random_{15};
};

// 10,000 connections, each to a remote loopback address of its own; 25 a quarter second are
// replaced by connections to addresses never seen before.
class DistinctRemotesLoad : public Load {
 public:
  explicit DistinctRemotesLoad(PresetTables& tables) : tables_(tables) {
    for (int i = 0; i < 10000; ++i) live_.push_back(Make(nextId_++));
    tables_.Set(live_);
  }
  void Step(double) override {
    for (int i = 0; i < 25; ++i) live_[random_() % live_.size()] = Make(nextId_++);
    tables_.Set(live_);
  }
  size_t Count() const override { return live_.size(); }

 private:
  static TableEntry Make(uint32_t id) {
    TableEntry e{};
    e.kind = KindTcp;
    e.pid = 0;
    e.state = TcpStateEstablished;
    e.localAddr = StoredWord(127, 0, 0, 1);
    e.localPort = StoredPortOf(1024 + int(id % 60000));
    // 127.a.b.c with c never 0 or 255: every id its own address.
    uint32_t n = id;
    e.remoteAddr = StoredWord(127, 1 + int(n / (254 * 256)) % 254, int(n / 254) % 256, 1 + int(n % 254));
    e.remotePort = StoredPortOf(443);
    return e;
  }
  PresetTables& tables_;
  std::vector<TableEntry> live_;
  uint32_t nextId_ = 1;
  std::mt19937 random_{16};
};

// Runs the load's steps on a thread of its own, four a second.
class Feeder {
 public:
  explicit Feeder(Load& load) : load_(load), begin_(Now()), thread_([this] { Run(); }) {}
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    int steps = 0;
    while (!stop_) {
      ++steps;
      double due = steps * 250.0;
      while (!stop_ && MsBetween(begin_, Now()) < due) Sleep(10);
      load_.Step(due / 1000.0);
    }
  }
  Load& load_;
  LARGE_INTEGER begin_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// From a second thread, a message round trip to the window every few milliseconds; those
// made once a row is selected are also kept apart.
class RoundTripProbe {
 public:
  explicit RoundTripProbe(HWND window) : window_(window), thread_([this] { Run(); }) {}
  ~RoundTripProbe() {
    stop_ = true;
    thread_.join();
  }
  double Longest() {
    std::lock_guard<std::mutex> hold(mutex_);
    return longest_;
  }
  int Count() const { return count_.load(); }
  int Over(double ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    int over = 0;
    for (double d : slow_) over += d > ms;
    return over;
  }
  void RowSelected() { selected_ = true; }
  double LongestWithARowSelected() {
    std::lock_guard<std::mutex> hold(mutex_);
    return longestSelected_;
  }
  int OverWithARowSelected(double ms) {
    std::lock_guard<std::mutex> hold(mutex_);
    int over = 0;
    for (double d : slowSelected_) over += d > ms;
    return over;
  }

 private:
  void Run() {
    while (!stop_) {
      bool selected = selected_;
      LARGE_INTEGER begin = Now();
      DWORD_PTR result = 0;
      SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      double ms = MsBetween(begin, Now());
      {
        std::lock_guard<std::mutex> hold(mutex_);
        longest_ = std::max(longest_, ms);
        if (ms > 100) slow_.push_back(ms);
        if (selected) {
          longestSelected_ = std::max(longestSelected_, ms);
          if (ms > 100) slowSelected_.push_back(ms);
        }
      }
      ++count_;
      Sleep(5);
    }
  }
  HWND window_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> selected_{false};
  std::mutex mutex_;
  double longest_ = 0;
  std::vector<double> slow_;
  double longestSelected_ = 0;
  std::vector<double> slowSelected_;
  std::atomic<int> count_{0};
  std::thread thread_;
};


// The system's process services, passed through, counting what a leak of owners would leave
// behind (icons made and destroyed, processes opened and closed, snapshots taken and closed)
// and timing the icon calls. Wine's GetGuiResources always answers 0, so the icons the rows
// hold are counted here.
class CountingProcess : public ForwardingProcessServices {
 public:
  explicit CountingProcess(ProcessServices& inner) : ForwardingProcessServices(inner) {}
  ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    ProcessHandle h = inner_.OpenProcess(access, inherit, pid);
    if (h) ++openProcesses;
    return h;
  }
  void CloseProcess(ProcessHandle process) override {
    if (process) --openProcesses;
    inner_.CloseProcess(process);
  }
  SnapshotHandle TakeSnapshot() override {
    SnapshotHandle h = inner_.TakeSnapshot();
    if (h != NoSnapshot) ++openSnapshots;
    return h;
  }
  void CloseSnapshot(SnapshotHandle snapshot) override {
    if (snapshot != NoSnapshot) --openSnapshots;
    inner_.CloseSnapshot(snapshot);
  }
  IconHandle FileIcon(const char* path, bool smallIcon) override {
    LARGE_INTEGER begin = Now();
    IconHandle icon = inner_.FileIcon(path, smallIcon);
    Add(fileIconMs, begin);
    if (icon) ++liveIcons;
    return icon;
  }
  void DestroyIcon(IconHandle icon) override {
    LARGE_INTEGER begin = Now();
    if (icon) --liveIcons;
    inner_.DestroyIcon(icon);
    Add(destroyIconMs, begin);
  }
  IconHandle CopyIcon(IconHandle icon) override {
    LARGE_INTEGER begin = Now();
    IconHandle copy = inner_.CopyIcon(icon);
    Add(copyIconMs, begin);
    if (copy) ++liveIcons;
    return copy;
  }
  std::atomic<int> liveIcons{0}, openProcesses{0}, openSnapshots{0};
  std::atomic<int64_t> fileIconMs{0}, copyIconMs{0}, destroyIconMs{0};  // in microseconds

 private:
  static void Add(std::atomic<int64_t>& total, const LARGE_INTEGER& begin) {
    total += int64_t(MsBetween(begin, Now()) * 1000);
  }
};

// Kernel handles of this process, from the system's handle list (Wine answers
// GetProcessHandleCount with 0).
DWORD HandlesOfThisProcess() {
  using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  static QueryFn query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<uint8_t> buffer(1 << 20);
  ULONG needed = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    LONG status = query(16, buffer.data(), ULONG(buffer.size()), &needed);
    if (status == 0) break;
    if (status != LONG(0xC0000004)) return 0;
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
    if (attempt == 5) return 0;
  }
  struct Entry {
    ULONG ownerPid;
    BYTE objectType, flags;
    USHORT value;
    void* object;
    ULONG access;
  };
  ULONG count;
  std::memcpy(&count, buffer.data(), sizeof count);
  const Entry* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG));
  DWORD mine = 0, self = GetCurrentProcessId();
  for (ULONG i = 0; i < count && sizeof(ULONG) + (i + 1) * sizeof(Entry) <= buffer.size(); ++i)
    mine += entries[i].ownerPid == self;
  return mine;
}

// Committed private memory, region by region (Wine's PrivateUsage stays 0).
double PrivateCommittedMiB() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return double(total) / (1024.0 * 1024.0);
}

int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == self;
  CloseHandle(snapshot);
  return count;
}

// Processes the stand-in rows are owned by: this one, a few of Wine's own, the idle pid and
// one that does not exist.
bool idleOwnersOnly = false;
std::vector<uint32_t> OwnerPids() {
  std::vector<uint32_t> pids = {GetCurrentProcessId(), 0, 0x7FFFFFF0u};
  if (idleOwnersOnly) return {0};
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more && pids.size() < 9;
       more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID != GetCurrentProcessId()) pids.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return pids;
}

struct Resources {
  double seconds = 0;
  DWORD handles = 0;
  DWORD gdi = 0;
  DWORD user = 0;
  double privateMiB = 0;
  int threads = 0;
  size_t rows = 0;
  int icons = 0;          // made through the process seam and not destroyed
  int openProcesses = 0;  // opened through the process seam and not closed
};

CountingProcess* counting = nullptr;

Resources Measure(double seconds, size_t rows) {
  Resources r;
  r.seconds = seconds;
  r.rows = rows;
  DWORD reported = 0;
  GetProcessHandleCount(GetCurrentProcess(), &reported);
  r.handles = reported ? reported : HandlesOfThisProcess();
  r.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  r.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  PROCESS_MEMORY_COUNTERS_EX memory = {};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory))
    r.privateMiB = double(memory.PrivateUsage) / (1024.0 * 1024.0);
  if (r.privateMiB == 0) r.privateMiB = PrivateCommittedMiB();
  r.threads = ThreadsOfThisProcess();
  if (counting) {
    r.icons = counting->liveIcons.load();
    r.openProcesses = counting->openProcesses.load();
  }
  return r;
}

void PrintSample(const char* label, const Resources& r) {
  std::printf("SAMPLE %s t=%.0fs rows=%zu handles=%lu gdi=%lu user=%lu private=%.1fMiB threads=%d "
              "icons=%d processes_open=%d\n",
              label, r.seconds, r.rows, r.handles, r.gdi, r.user, r.privateMiB, r.threads, r.icons,
              r.openProcesses);
  std::fflush(stdout);
}

// What a check between two cycles found wrong; empty when nothing.
struct CheckResult {
  std::string problem;
  size_t rows = 0;
};

// Between cycles (the worker waits for its next tick): every row of the list is one the store
// orders, no row is left unconfirmed, the state counts are a recount of the rows, and the
// status bar shows those counts.
CheckResult CheckBetweenCycles(App& app) {
  CheckResult result;
  HWND list = app.endpointList;
  int items = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  std::vector<EndpointRow*> listed(size_t(items > 0 ? items : 0), nullptr);
  for (int i = 0; i < items; ++i) {
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    if (SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)))
      listed[size_t(i)] = reinterpret_cast<EndpointRow*>(item.lParam);
  }
  char shown[StatusPartCount][StatusTextSize] = {};
  for (int part = 0; part < StatusPartCount; ++part)
    SendMessageA(app.statusBar, SB_GETTEXTA, part, reinterpret_cast<LPARAM>(shown[part]));

  int recount[TcpStateCount] = {};
  int unconfirmed = 0, strange = 0;
  StatusCounts stored;
  {
    RowStore::Locked locked(app.engine.store);
    std::vector<EndpointRow*> order = locked.Order();
    if (order.size() != listed.size()) {
      result.problem = "the store orders " + std::to_string(order.size()) + " rows, the list holds " +
                       std::to_string(listed.size());
    }
    std::sort(order.begin(), order.end());
    for (EndpointRow* row : listed) {
      if (!row || !std::binary_search(order.begin(), order.end(), row)) {
        if (result.problem.empty()) result.problem = "a listed row the store does not order";
        continue;
      }
      if (row->phase == PhaseNewUnconfirmed || row->phase == PhaseUnconfirmed) ++unconfirmed;
      else if (row->phase != PhaseStable && row->phase != PhaseNew && row->phase != PhaseChanged &&
               row->phase != PhaseClosing)
        ++strange;
      if (IsTcpKind(row->kind) && row->state >= 0 && row->state < TcpStateCount) ++recount[row->state];
    }
    for (int s = 0; s < TcpStateCount; ++s) {
      if (locked.States().entries[s].count != recount[s] && result.problem.empty())
        result.problem = std::string("state ") + StateName(s) + " counted " +
                         std::to_string(locked.States().entries[s].count) + ", recounted " +
                         std::to_string(recount[s]);
    }
  }
  if (unconfirmed && result.problem.empty())
    result.problem = std::to_string(unconfirmed) + " rows left unconfirmed";
  if (strange && result.problem.empty()) result.problem = std::to_string(strange) + " rows in no phase";
  stored = app.engine.store.Counts(items);
  StatusCounts truth;
  truth.items = items;
  truth.established = recount[TcpStateEstablished];
  truth.listening = recount[TcpStateListening];
  truth.timeWait = recount[TcpStateTimeWait];
  truth.closeWait = recount[TcpStateCloseWait];
  for (int part = 0; part < StatusPartCount && result.problem.empty(); ++part) {
    char expected[StatusTextSize] = {};
    StatusText(truth, part, expected, sizeof expected);
    if (std::strcmp(expected, shown[part]) != 0)
      result.problem = "status part " + std::to_string(part) + " shows \"" + shown[part] +
                       "\", the rows make \"" + expected + "\"";
  }
  (void)stored;
  result.rows = listed.size();
  return result;
}

// A row kept selected at the bottom of the list. Between cycles: a check that finds no row
// selected picks the last one (the first check, or after the list was empty); a selected row
// that goes hands its selection to the row above it, so one stays selected near the bottom
// while the rows above it churn.
class SelectedRow {
 public:
  // On the window's thread; true when it picked a row.
  bool Check(HWND list) {
    int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    int selected = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), MAKELPARAM(LVNI_SELECTED, 0)));
    if (selected >= 0) {
      rowsAbove_.push_back(selected);
      return false;
    }
    if (picked_) ++lost_;
    if (count <= 0) return false;
    SendMessageA(list, LVM_ENSUREVISIBLE, count - 1, FALSE);
    LVITEMA item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, count - 1, reinterpret_cast<LPARAM>(&item));
    picked_ = true;
    return true;
  }
  bool Picked() const { return picked_; }
  int Lost() const { return lost_; }
  size_t Seen() const { return rowsAbove_.size(); }
  // Of the checks that found it: how many rows were above it.
  int RowsAboveAt(double share) const {
    if (rowsAbove_.empty()) return 0;
    std::vector<int> sorted = rowsAbove_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(share * double(sorted.size())))];
  }

 private:
  bool picked_ = false;
  int lost_ = 0;
  std::vector<int> rowsAbove_;
};

enum class SoakKind { Tables, Names, Host };

struct Mode {
  SoakKind kind = SoakKind::Tables;
  uint32_t loadClientPid = 0;  // host mode: the load's connecting ends
  uint32_t loadServerPid = 0;  // host mode: the load's listener and accepted ends
  uint32_t loadPort = 0;
};

// Host mode: the rows of the load's sockets and who the list says owns them, checked between
// cycles. A connection's two ends are told apart by which side has the load's port; each is
// timed from the first check that lists it without an owner to the first that shows its owner.
class LoadOwners {
 public:
  LoadOwners(uint32_t clientPid, uint32_t serverPid, uint32_t port)
      : clientPid_(clientPid), serverPid_(serverPid), port_(port) {
    seen_.reserve(1 << 16);  // the load's most at once, so the index never grows mid-run
  }

  // A socket listed this long has given the scan time to find it, however fast the load
  // replaces the others (a thousand new sockets a second against a few thousand listed).
  static constexpr double SettledSeconds = 5;
  struct Tally {
    size_t rows = 0, owned = 0, unknown = 0, wrong = 0;
    size_t settled = 0, settledOwned = 0;  // of the rows, those listed SettledSeconds or longer
  };

  // Under the store's lock: one pass over the ordered rows.
  Tally Check(const std::vector<EndpointRow*>& order, double seconds) {
    Tally tally;
    ++generation_;
    for (const EndpointRow* row : order) {
      if (!IsTcpKind(row->kind)) continue;
      uint32_t local = HostOrderPort(row->localPort), remote = HostOrderPort(row->remotePort);
      bool serverSide = local == port_, clientSide = remote == port_ && !serverSide;
      if (!serverSide && !clientSide) continue;
      if (row->state == TcpStateTimeWait) continue;  // no socket holds it any more
      ++tally.rows;
      uint32_t expected = serverSide ? serverPid_ : clientPid_;
      bool owned = row->pid == expected;
      if (owned) ++tally.owned;
      else if (row->pid == UnknownPid || row->pid == 0) ++tally.unknown;
      else if (++tally.wrong == 1 && wrongShown_ < 20) {
        ++wrongShown_;
        std::printf("WRONG_OWNER t=%.1fs %s side, local port %u remote port %u, state %d, shown \"%s\" (pid %u), "
                    "expected pid %u\n",
                    seconds, serverSide ? "server" : "client", local, remote, row->state, row->ownerText,
                    row->pid, expected);
      }
      uint64_t key = (uint64_t(local) << 32) | (uint64_t(remote) << 16) | (serverSide ? 1 : 0);
      auto found = seen_.find(key);
      if (found == seen_.end()) {
        // A socket the first check already showed owned was not seen new.
        Seen fresh{owned ? -1.0 : seconds, seconds, generation_};
        if (owned && checks_ > 0) Record(0);
        seen_.emplace(key, fresh);
        continue;
      }
      found->second.generation = generation_;
      if (seconds - found->second.firstSeen >= SettledSeconds) {
        ++tally.settled;
        if (owned) ++tally.settledOwned;
      }
      if (owned && found->second.firstUnowned >= 0) {
        Record(seconds - found->second.firstUnowned);
        found->second.firstUnowned = -1;
      }
    }
    for (auto at = seen_.begin(); at != seen_.end();) {
      if (at->second.generation != generation_) {
        if (at->second.firstUnowned >= 0) ++goneUnowned_;
        at = seen_.erase(at);
      } else {
        ++at;
      }
    }
    ++checks_;
    last_ = tally;
    if (tally.wrong) ++checksWithWrong_;
    return tally;
  }

  Tally Last() const { return last_; }
  size_t Timed() const { return timed_; }
  size_t GoneUnowned() const { return goneUnowned_; }
  size_t ChecksWithWrong() const { return checksWithWrong_; }
  size_t StillUnowned() const {
    size_t n = 0;
    for (const auto& entry : seen_) n += entry.second.firstUnowned >= 0;
    return n;
  }
  // Whole seconds (checks are a second apart); -1 when nothing was timed.
  double DelayAt(double share) const {
    if (!timed_) return -1;
    size_t rank = std::min(timed_ - 1, size_t(double(timed_) * share)), below = 0;
    for (size_t s = 0; s < DelayBuckets; ++s) {
      below += delayCounts_[s];
      if (below > rank) return double(s);
    }
    return double(DelayBuckets - 1);
  }

 private:
  struct Seen {
    double firstUnowned;  // -1: owned
    double firstSeen;
    uint64_t generation;
  };
  // Counts by whole seconds, the last one "this long or longer": a run's hundreds of
  // thousands of sockets never grow the memory being measured.
  static constexpr size_t DelayBuckets = 600;
  void Record(double delay) {
    size_t bucket = delay <= 0 ? 0 : std::min(DelayBuckets - 1, size_t(delay + 0.5));
    ++delayCounts_[bucket];
    ++timed_;
  }
  uint32_t clientPid_, serverPid_, port_;
  // The 32-bit flavour's std::hash of a 64-bit key keeps only its low half, which for the
  // connecting ends is the load's port alone: every one of them in one bucket.
  struct KeyHash {
    size_t operator()(uint64_t key) const { return size_t(key ^ (key >> 32)); }
  };
  std::unordered_map<uint64_t, Seen, KeyHash> seen_;
  size_t delayCounts_[DelayBuckets] = {};
  size_t timed_ = 0;
  uint64_t generation_ = 0;
  size_t checks_ = 0, goneUnowned_ = 0, checksWithWrong_ = 0, wrongShown_ = 0;
  Tally last_;
};

void PrintOwners(const char* label, double seconds, const LoadOwners::Tally& tally) {
  std::printf("SAMPLE owners_%s t=%.0fs load_rows=%zu owned_by_load=%zu unknown=%zu other_owner=%zu "
              "(%.1f%% owned; listed %.0f s or longer: %zu, %.1f%% owned)\n",
              label, seconds, tally.rows, tally.owned, tally.unknown, tally.wrong,
              tally.rows ? 100.0 * double(tally.owned) / double(tally.rows) : 0.0,
              LoadOwners::SettledSeconds, tally.settled,
              tally.settled ? 100.0 * double(tally.settledOwned) / double(tally.settled) : 0.0);
  std::fflush(stdout);
}

int Run(const Mode& mode, int seconds) {
  bench::StoredSettingsSwap settings(SoakSettings());
  PresetTables tables;
  std::unique_ptr<Load> load;
  std::unique_ptr<SoakNames> names;
  const bool host = mode.kind == SoakKind::Host;
  if (mode.kind == SoakKind::Names) {
    load.reset(new DistinctRemotesLoad(tables));
    names.reset(new SoakNames(50, 200));
  } else if (!host) {
    load.reset(new DriftingLoad(tables, OwnerPids()));
    names.reset(new SoakNames(0, 0));
  } else {
    // The load is the Linux processes run_soak.sh started; the host's other sockets may
    // have remote addresses off loopback, which the stand-in counts and never answers.
    names.reset(new SoakNames(0, 0));
  }
  AppStartOptions options;
  // Host mode: no stand-in tables, the mode detected as the program's own start-up does.
  options.tableCalls = host ? nullptr : &tables;
  options.findHostMode = host;
  options.names = names.get();
  CountingProcess process(SystemProcessServices());
  counting = &process;
  options.process = &process;

  int threadsBefore = ThreadsOfThisProcess();
  // Never freed: the worker and the lookup threads may use it until the process ends.
  App* app = new App;
  if (!StartApp(*app, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options)) {
    std::printf("the main window could not be started\n");
    return 2;
  }
  if (host != app->hostMode) {
    std::printf("host mode %s: the host's /proc cannot be read through Wine's drive\n",
                app->hostMode ? "came unasked" : "was not found");
    return 2;
  }
  LoadOwners loadOwners(mode.loadClientPid, mode.loadServerPid, mode.loadPort);
  std::vector<double> ownerSampleAt = {60, 120, 180, 240, 300, 360, 420, 480, 540, 600};
  size_t nextOwnerSample = 0;
  auto endpoints = [&] {
    return load ? load->Count() : size_t(SendMessageA(app->endpointList, LVM_GETITEMCOUNT, 0, 0));
  };
  RefreshEngine& engine = app->engine;
  std::unique_ptr<Feeder> feeder(load ? new Feeder(*load) : nullptr);
  RoundTripProbe probe(app->mainWindow);
  SelectedRow selectedRow;

  LARGE_INTEGER begin = Now();
  auto elapsed = [&] { return MsBetween(begin, Now()) / 1000.0; };
  // The worker is idle once cyclesDone reaches idleAt: creating the window signalled once.
  uint32_t idleAt = 1;
  uint32_t seenCycles = 0, ticks = 0, overruns = 0, checks = 0, badChecks = 0;
  uint32_t slowestCycle = 0, slowestAt = 0;
  std::vector<uint32_t> cycleMs;
  std::string firstProblem;
  std::vector<Resources> samples;
  const double sampleAt[] = {60, 300, 600};
  size_t nextSample = 0;
  int mostThreads = threadsBefore;
  double lastThreadCount = 0;
  // Once a second, for the low point of every swing; reserved, so the record does not
  // grow the memory it watches.
  struct Point {
    double seconds;
    size_t rows;
    double privateMiB;
  };
  std::vector<Point> points;
  points.reserve(size_t(seconds) + 600);

  double checkMsLongest = 0;
  auto pump = [&](MSG& message) {
    if (message.message == WM_QUIT) return;
    if (message.message == WM_TIMER && message.hwnd == app->mainWindow &&
        message.wParam == RefreshTimerId) {
      ++ticks;
      uint32_t done = engine.cyclesDone.load();
      if (done >= idleAt) {
        LARGE_INTEGER checkBegin = Now();
        // Every signalled cycle has ended and this tick has not been given yet.
        CheckResult check = CheckBetweenCycles(*app);
        ++checks;
        LARGE_INTEGER selectionBegin = Now();
        if (selectedRow.Check(app->endpointList)) probe.RowSelected();
        LARGE_INTEGER ownersBegin = Now();
        if (host) {
          double t = elapsed();
          LoadOwners::Tally tally;
          {
            RowStore::Locked locked(app->engine.store);
            tally = loadOwners.Check(locked.Order(), t);
          }
          if (nextOwnerSample < ownerSampleAt.size() && t >= ownerSampleAt[nextOwnerSample]) {
            char label[16];
            std::snprintf(label, sizeof label, "%.0fmin", ownerSampleAt[nextOwnerSample] / 60);
            PrintOwners(label, t, tally);
            ++nextOwnerSample;
          }
        }
        if (!check.problem.empty()) {
          ++badChecks;
          if (firstProblem.empty()) firstProblem = check.problem;
          std::printf("CHECK t=%.1fs %s\n", elapsed(), check.problem.c_str());
        }
        idleAt = done + 1;
        double checkMs = MsBetween(checkBegin, Now());
        checkMsLongest = std::max(checkMsLongest, checkMs);
        if (checkMs >= 300)
          std::printf("SLOW_CHECK t=%.1fs the harness's check took %.0f ms: list and store %.0f ms, "
                      "selection %.0f ms, owners %.0f ms\n",
                      elapsed(), checkMs, MsBetween(checkBegin, selectionBegin),
                      MsBetween(selectionBegin, ownersBegin), MsBetween(ownersBegin, Now()));
      } else {
        // The tick is due while a cycle still runs.
        ++overruns;
        idleAt = std::min(idleAt + 1, done + 2);
      }
    }
    // What held the UI thread: any message whose handling took long is named.
    LARGE_INTEGER dispatchBegin = Now();
    TranslateMessage(&message);
    DispatchMessageA(&message);
    double ms = MsBetween(dispatchBegin, Now());
    if (ms >= 300) {
      std::printf("SLOW_DISPATCH t=%.1fs message 0x%04X wParam %lu to the %s: %.0f ms\n", elapsed(),
                  message.message, (unsigned long)message.wParam,
                  message.hwnd == app->mainWindow ? "main window"
                  : message.hwnd == app->endpointList ? "list"
                  : message.hwnd ? "another window" : "thread",
                  ms);
      std::fflush(stdout);
    }
  };

  Resources start;
  bool started = false;
  while (elapsed() < seconds) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    // Messages sent from the worker are handled inside PeekMessageA.
    for (;;) {
      LARGE_INTEGER peekBegin = Now();
      BOOL got = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
      double ms = MsBetween(peekBegin, Now());
      if (ms >= 300) {
        std::printf("SLOW_SENT t=%.1fs messages sent to this thread took %.0f ms\n", elapsed(), ms);
        std::fflush(stdout);
      }
      if (!got) break;
      pump(message);
    }
    uint32_t done = engine.cyclesDone.load();
    if (done != seenCycles) {
      uint32_t ms = engine.lastCycleMs.load();
      if (done > seenCycles + 1) std::printf("CYCLE %u-%u (%u not seen)\n", seenCycles + 1, done, done - seenCycles - 1);
      seenCycles = done;
      cycleMs.push_back(ms);
      if (ms > slowestCycle) {
        slowestCycle = ms;
        slowestAt = done;
      }
      std::printf("CYCLE %u t=%.1fs %u ms (table read %u ms, merge %u ms, list %u ms) against the %u ms tick%s, endpoints %zu\n",
                  done, elapsed(), ms, engine.lastTableReadMs.load(), engine.lastMergeMs.load(),
                  engine.lastListMs.load(), TickMs,
                  ms >= TickMs ? " OVER" : "", endpoints());
      std::fflush(stdout);
      if (!started) {
        start = Measure(elapsed(), size_t(SendMessageA(app->endpointList, LVM_GETITEMCOUNT, 0, 0)));
        PrintSample("start", start);
        samples.push_back(start);
        started = true;
      }
    }
    double t = elapsed();
    if (t - lastThreadCount >= 1.0) {
      lastThreadCount = t;
      int threads = ThreadsOfThisProcess();
      mostThreads = std::max(mostThreads, threads);
      Resources r = Measure(t, size_t(SendMessageA(app->endpointList, LVM_GETITEMCOUNT, 0, 0)));
      points.push_back(Point{t, r.rows, r.privateMiB});
      if (int(t) % 30 == 0) PrintSample("every30s", r);
    }
    if (nextSample < 3 && t >= sampleAt[nextSample] && sampleAt[nextSample] <= seconds) {
      Resources r = Measure(t, size_t(SendMessageA(app->endpointList, LVM_GETITEMCOUNT, 0, 0)));
      char label[16];
      std::snprintf(label, sizeof label, "%.0fmin", sampleAt[nextSample] / 60);
      PrintSample(label, r);
      samples.push_back(r);
      ++nextSample;
    }
  }

  // The end: wait for the worker to be idle, then the last recount.
  for (int i = 0; i < 6000 && engine.cyclesDone.load() < idleAt; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_TIMER && message.wParam == RefreshTimerId) continue;  // no new cycle
      if (message.message != WM_QUIT) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
  KillTimer(app->mainWindow, RefreshTimerId);
  CheckResult last = CheckBetweenCycles(*app);
  Resources end = Measure(elapsed(), last.rows);
  PrintSample("end", end);

  double ran = elapsed();
  std::vector<uint32_t> sorted = cycleMs;
  std::sort(sorted.begin(), sorted.end());
  Figure("run_seconds", ran, "s");
  Figure("cycles", double(cycleMs.size()), "cycles");
  Figure("ticks", ticks, "ticks");
  Figure("cycle_median_ms", sorted.empty() ? 0 : sorted[sorted.size() / 2], "ms");
  Figure("cycle_p99_ms", sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100], "ms");
  Figure("cycle_slowest_ms", slowestCycle, "ms");
  Figure("cycle_slowest_number", slowestAt, "");
  Figure("ticks_due_during_a_cycle", overruns, "ticks");
  Figure("checks_between_cycles", checks, "checks");
  Figure("checks_failed", badChecks, "checks");
  Figure("ui_round_trip_longest_ms", probe.Longest(), "ms");
  Figure("harness_check_longest_ms", checkMsLongest, "ms");
  Figure("ui_round_trips", probe.Count(), "round trips");
  Figure("ui_round_trips_over_1000ms", probe.Over(1000), "round trips");
  Figure("ui_round_trip_longest_with_a_row_selected_ms", probe.LongestWithARowSelected(), "ms");
  Figure("selected_row_rows_above_median", selectedRow.RowsAboveAt(0.5), "rows");
  Figure("selected_row_rows_above_least", selectedRow.RowsAboveAt(0), "rows");
  Figure("threads_before_start", threadsBefore, "threads");
  Figure("threads_most", mostThreads, "threads");
  Figure("icon_copy_total_ms", double(process.copyIconMs.load()) / 1000, "ms");
  Figure("icon_destroy_total_ms", double(process.destroyIconMs.load()) / 1000, "ms");
  Figure("icon_file_total_ms", double(process.fileIconMs.load()) / 1000, "ms");
  Figure("lookups_answered", names->Lookups(), "lookups");
  Figure("lookups_at_once_most", names->MostInside(), "lookups");
  Figure("lookups_not_loopback", names->Foreign(), "lookups");
  RowMemoryCounts rowMemory = RowMemory();
  SmallBlockCounts smallBlocks = ProgramSmallBlocks();
  Figure("row_memory_at_end", double(rowMemory.bytesHeld) / (1024.0 * 1024.0), "MiB");
  Figure("small_blocks_at_end", double(smallBlocks.slabs * SmallBlocks::SlabBytes) / (1024.0 * 1024.0),
         "MiB");

  Verdict("every_cycle_before_next_tick", slowestCycle < TickMs && overruns == 0,
          "slowest " + std::to_string(slowestCycle) + " ms, " + std::to_string(overruns) +
              " ticks due during a cycle");
  Verdict("cycles_kept_pace", cycleMs.size() + 3 >= size_t(ran * 1000 / TickMs) - 2,
          std::to_string(cycleMs.size()) + " cycles in " + std::to_string(int(ran)) + " s");
  Verdict("no_row_unconfirmed_between_cycles", badChecks == 0 && checks > 0,
          std::to_string(checks) + " checks" + (firstProblem.empty() ? "" : ", first: " + firstProblem));
  Verdict("status_counts_equal_recount_at_end", last.problem.empty(),
          last.problem.empty() ? std::to_string(last.rows) + " rows" : last.problem);
  Verdict("ui_never_waited", probe.Over(1000) == 0,
          "longest round trip " + std::to_string(int(probe.Longest())) + " ms");
  Verdict("ui_never_waited_with_a_row_selected", selectedRow.Picked() && probe.OverWithARowSelected(1000) == 0,
          "longest round trip " + std::to_string(int(probe.LongestWithARowSelected())) +
              " ms with a row selected below " + std::to_string(selectedRow.RowsAboveAt(0.5)) +
              " rows (median), " + std::to_string(probe.OverWithARowSelected(1000)) + " over 1000 ms");
  Verdict("a_row_stayed_selected", selectedRow.Picked() && selectedRow.Lost() == 0,
          std::to_string(selectedRow.Seen()) + " checks found it, " + std::to_string(selectedRow.Lost()) +
              " found none selected");
  if (host) {
    LoadOwners::Tally tally = loadOwners.Last();
    PrintOwners("end", ran, tally);
    Figure("load_rows_at_end", double(tally.rows), "rows");
    Figure("load_rows_owned_by_load_at_end", double(tally.owned), "rows");
    Figure("load_rows_owner_unknown_at_end", double(tally.unknown), "rows");
    Figure("load_rows_other_owner_at_end", double(tally.wrong), "rows");
    Figure("load_rows_settled_at_end", double(tally.settled), "rows");
    Figure("load_rows_settled_owned_at_end", double(tally.settledOwned), "rows");
    Figure("owner_found_timed", double(loadOwners.Timed()), "sockets");
    Figure("owner_found_after_median_s", loadOwners.DelayAt(0.5), "s");
    Figure("owner_found_after_p95_s", loadOwners.DelayAt(0.95), "s");
    Figure("owner_found_after_p99_s", loadOwners.DelayAt(0.99), "s");
    Figure("owner_found_after_longest_s", loadOwners.DelayAt(1.0), "s");
    Figure("load_sockets_closed_before_owner_found", double(loadOwners.GoneUnowned()), "sockets");
    Figure("load_sockets_unowned_at_end", double(loadOwners.StillUnowned()), "sockets");
    Verdict("load_sockets_never_shown_with_another_owner", loadOwners.ChecksWithWrong() == 0,
            std::to_string(loadOwners.ChecksWithWrong()) + " checks showed one");
    // Sockets opened in the last seconds may still wait for the scan: with the load replacing
    // a thousand a second they are a good part of the rows at a low point of the swing, so
    // the verdict is on the rows listed long enough to have been found.
    Verdict("load_sockets_owned_at_end", tally.settled > 0 && tally.settledOwned * 100 >= tally.settled * 95,
            std::to_string(tally.settledOwned) + " of " + std::to_string(tally.settled) + " rows listed " +
                std::to_string(int(LoadOwners::SettledSeconds)) + " s or longer (" + std::to_string(tally.owned) +
                " of all " + std::to_string(tally.rows) + ")");
  } else {
    Verdict("nothing_looked_up_off_loopback", names->Foreign() == 0, std::to_string(names->Foreign()));
  }
  if (mode.kind == SoakKind::Names) {
    // The lookup lanes have one thread each; Wine adds a few of its own as the window runs.
    Verdict("lookup_threads_bounded", names->MostInside() <= 1 && mostThreads <= threadsBefore + 12,
            "at most " + std::to_string(names->MostInside()) + " lookups at once, " +
                std::to_string(mostThreads) + " threads at most (" + std::to_string(threadsBefore) +
                " before start)");
  } else {
    if (samples.size() >= 4) {
      // The 5- and 10-minute samples fall on the same point of the drift (5,000 endpoints).
      const Resources& five = samples[2];
      const Resources& ten = samples[3];
      auto level = [](double a, double b, double slack) { return b <= a + slack; };
      bool handles = level(five.handles, ten.handles, 20 + five.handles * 0.02);
      bool gdi = level(five.gdi, ten.gdi, 10 + five.gdi * 0.02);
      bool user = level(five.user, ten.user, 10 + five.user * 0.02);
      char detail[256];
      std::snprintf(detail, sizeof detail, "handles %lu->%lu gdi %lu->%lu user %lu->%lu", five.handles,
                    ten.handles, five.gdi, ten.gdi, five.user, ten.user);
      Verdict("handles_gdi_user_level_off", handles && gdi && user, detail);
    } else {
      std::printf("VERDICT handles_gdi_user_level_off skipped (a run shorter than 10 minutes)\n");
    }
    // Every swing ends at the low (5,000 endpoints) once a period, the host load's as the
    // stand-in tables': of the samples within a minute of it, the one with the fewest rows.
    // Each low from minute 5 on holds within 3 % of the minute-5 low.
    std::vector<Point> lows;
    for (int swing = 1; swing * DriftingLoad::Period <= ran + 1; ++swing) {
      const Point* low = nullptr;
      for (const Point& point : points)
        if (std::fabs(point.seconds - swing * DriftingLoad::Period) <= 60 && (!low || point.rows < low->rows))
          low = &point;
      if (low) lows.push_back(*low);
    }
    for (size_t i = 0; i < lows.size(); ++i)
      std::printf("SAMPLE low_%.0fmin t=%.0fs rows=%zu private=%.1fMiB\n",
                  (i + 1) * DriftingLoad::Period / 60, lows[i].seconds, lows[i].rows, lows[i].privateMiB);
    if (lows.size() >= 2) {
      bool level = true;
      std::string detail = "private at each swing's low:";
      for (const Point& low : lows) {
        level = level && std::fabs(low.privateMiB - lows[0].privateMiB) <= lows[0].privateMiB * 0.03;
        char one[64];
        std::snprintf(one, sizeof one, " %.1f MiB (%zu rows)", low.privateMiB, low.rows);
        detail += one;
      }
      Verdict("private_memory_levels_off", level, detail);
    } else {
      std::printf("VERDICT private_memory_levels_off skipped (a run shorter than 10 minutes)\n");
    }
  }

  // Close as the user would; the worker is stopped while this thread keeps answering it.
  SendMessageA(app->mainWindow, WM_CLOSE, 0, 0);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopRefreshWorker(engine);
    stopped = true;
  });
  for (int i = 0; i < 12000 && !stopped; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message != WM_QUIT) DispatchMessageA(&message);
  }
  stopper.join();
  StopNameResolver(app->resolver);
  return failures ? 1 : 0;
}

}  // namespace
}  // namespace porvane

int main(int argc, char** argv) {
  porvane::Mode mode;
  int seconds = 600;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mode=names") == 0) mode.kind = porvane::SoakKind::Names;
    else if (std::strcmp(argv[i], "--mode=tables") == 0) mode.kind = porvane::SoakKind::Tables;
    else if (std::strcmp(argv[i], "--mode=host") == 0) mode.kind = porvane::SoakKind::Host;
    else if (std::strncmp(argv[i], "--load-pids=", 12) == 0)
      std::sscanf(argv[i] + 12, "%u,%u", &mode.loadClientPid, &mode.loadServerPid);
    else if (std::strncmp(argv[i], "--load-port=", 12) == 0) mode.loadPort = uint32_t(std::atoi(argv[i] + 12));
    else if (std::strcmp(argv[i], "--idle-owners") == 0) porvane::idleOwnersOnly = true;
    else if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atoi(argv[i] + 10);
    else {
      std::printf("usage: porvane_win32_soak.exe [--mode=tables|names|host] [--seconds=N] "
                  "[--load-pids=CLIENT,SERVER --load-port=P]\n");
      return 2;
    }
  }
  if (mode.kind == porvane::SoakKind::Host && (!mode.loadClientPid || !mode.loadServerPid || !mode.loadPort)) {
    std::printf("--mode=host needs --load-pids and --load-port (bench/run_soak.sh host)\n");
    return 2;
  }
  return porvane::Run(mode, seconds > 0 ? seconds : 600);
}
