// Steady cycles over a local server's connections: one listener on 127.0.0.1 and pairs of
// connected loopback sockets to it, as a program holding thousands of them shows. Every
// server-side socket has the same local address, port and remote address, so all of them
// are rows of one identity.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/bench_rigs.h"

namespace porvane {
namespace {

constexpr int ServerPort = 5000;
constexpr int FirstClientPort = 20000;
constexpr uint32_t HolderPid = 4242;

std::vector<TableEntry> LoopbackPairs(size_t sockets) {
  const uint32_t loopback = StoredWord(127, 0, 0, 1);
  std::vector<TableEntry> entries;
  TableEntry listener{};
  listener.kind = KindTcp;
  listener.state = TcpStateListening;
  listener.localAddr = loopback;
  listener.localPort = StoredPortOf(ServerPort);
  listener.pid = HolderPid;
  entries.push_back(listener);
  size_t pairs = sockets / 2;
  for (size_t i = 0; i < pairs; ++i) {
    TableEntry client = listener;
    client.state = TcpStateEstablished;
    client.localPort = StoredPortOf(FirstClientPort + int(i));
    client.remoteAddr = loopback;
    client.remotePort = StoredPortOf(ServerPort);
    TableEntry server = client;
    server.localPort = client.remotePort;
    server.remotePort = client.localPort;
    entries.push_back(client);
    entries.push_back(server);
  }
  return entries;
}

struct LoopbackPairsBench {
  explicit LoopbackPairsBench(size_t sockets) {
    rig.processes.AddProcess(HolderPid, "holder.exe");
    rig.engine.seams.tables = &tables.source;
    rig.engine.seams.tableCalls = &tables;
    tables.Set(LoopbackPairs(sockets));
  }
  void WarmUp() {
    rig.Cycle();
    WaitForLookupsIdle(rig.resolver);
    for (int i = 0; i < WarmUpCycles; ++i) Cycle();
  }
  void Cycle() {
    rig.clock.Advance(CycleSpacingMs);
    rig.Cycle();
  }
  EngineRig<MemoryList> rig;
  PresetTables tables;
};

void EngineSteadyCycleLoopbackPairs(benchmark::State& state) {
  LoopbackPairsBench bench(size_t(state.range(0)));
  bench.WarmUp();
  for (auto _ : state) {
    bench.rig.clock.Advance(CycleSpacingMs);
    auto begin = std::chrono::steady_clock::now();
    bench.rig.Cycle();
    state.SetIterationTime(SecondsSince(begin));
  }
  state.counters["rows"] = bench.rig.Count();
}
BENCHMARK(EngineSteadyCycleLoopbackPairs)->Arg(2000)->Arg(10000)->Arg(20000)->UseManualTime()
    ->MinTime(0.5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace porvane
