// Host mode's steady cycle: the host's tables from an in-memory /proc and owners from the
// real scan, with 1% of the connections closing (their ends left in TIME_WAIT for a cycle)
// and as many new ones each cycle. Only the cycle is timed; the scan's wake runs between.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "bench/bench_rigs.h"
#include "host/host_owner_scan.h"
#include "tests/fake_host_files.h"

namespace porvane {
namespace {

constexpr uint32_t FirstHolderPid = 3000;
constexpr int Holders = 8;
constexpr int ServerPort = 8080;

const char TcpHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

struct Connection {
  int serial;  // its local endpoint: 127.0.0.<1 + serial / 50000>:<10000 + serial % 50000>
  uint64_t inode;  // 0: a TIME_WAIT end
  uint32_t pid;
  int fd;
};

struct HostCycleBench {
  explicit HostCycleBench(size_t connections)
      : scan(files, AsciiHostTextEncoder(), rig.clock, Budget()) {
    rig.engine.seams.mode = RunMode::Host;
    rig.engine.seams.hostFiles = &files;
    rig.engine.seams.hostOwners = &scan;
    for (const char* table : {"/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) files.Put(table, "");
    for (int i = 0; i < Holders; ++i) files.AddProcess(FirstHolderPid + uint32_t(i), "holder" + std::to_string(i));
    for (size_t i = 0; i < connections; ++i) Open();
    WriteTable();
  }
  static HostScanBudget Budget() {
    HostScanBudget budget;
    budget.files = 1000000;
    return budget;
  }
  void Open() {
    Connection c{nextSerial++, nextInode++, FirstHolderPid + uint32_t(live.size() % Holders), nextFd++};
    files.AddFd(c.pid, c.fd, c.inode);
    live.push_back(c);
  }
  void WriteTable() {
    std::string text = TcpHeading;
    char line[200];
    int slot = 0;
    auto add = [&](const Connection& c, int state) {
      std::snprintf(line, sizeof line,
                    "%5d: %02X00007F:%04X 0100007F:%04X %02X 00000000:00000000 00:00000000 00000000  1000        0 %llu 1 "
                    "0000000000000000 20 4 30 10 -1\n",
                    slot++, 1 + c.serial / 50000 % 250, 10000 + c.serial % 50000, ServerPort, state, static_cast<unsigned long long>(c.inode));
      text += line;
    };
    for (const Connection& c : live) add(c, 0x01);
    for (const Connection& c : ended) add(c, 0x06);
    files.Put("/proc/net/tcp", text);
  }
  // One cycle's churn: last cycle's TIME_WAIT ends go, 1% close and as many open.
  void Churn() {
    ended.clear();
    size_t count = ChurnOf(live.size());
    for (size_t i = 0; i < count; ++i) {
      Connection c = live.front();
      live.pop_front();
      files.Remove("/proc/" + std::to_string(c.pid) + "/fdinfo/" + std::to_string(c.fd));
      c.inode = 0;
      ended.push_back(c);
      Open();
    }
    WriteTable();
    rig.clock.Advance(CycleSpacingMs);
  }
  void WarmUp() {
    for (int i = 0; i < WarmUpCycles; ++i) {
      rig.Cycle();
      scan.RunWake();
      Churn();
    }
  }
  double TimedCycle() {
    auto begin = std::chrono::steady_clock::now();
    rig.Cycle();
    double seconds = SecondsSince(begin);
    scan.RunWake();
    Churn();
    return seconds;
  }

  EngineRig<MemoryList> rig;
  FakeHostFiles files;
  HostOwnerScan scan;
  std::deque<Connection> live;
  std::vector<Connection> ended;
  int nextSerial = 0;
  uint64_t nextInode = 500000;
  int nextFd = 3;
};

void HostSteadyCycle(benchmark::State& state) {
  HostCycleBench bench(size_t(state.range(0)));
  bench.WarmUp();
  for (auto _ : state) state.SetIterationTime(bench.TimedCycle());
  state.counters["rows"] = bench.rig.Count();
}
BENCHMARK(HostSteadyCycle)->Arg(10000)->Arg(50000)->UseManualTime()->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace porvane
