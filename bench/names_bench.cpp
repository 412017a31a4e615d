// Completing rows from the name cache on the list's thread, over a full list.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "bench/bench_rigs.h"
#include "engine/refresh_names.h"

namespace porvane {
namespace {

// Puts every TCP row's remote side back to the numeric text it had before its name came.
void ForgetRemoteNames(RowStore& store) {
  RowStore::Locked locked(store);
  for (EndpointRow* row : locked.Order()) {
    if (!IsTcpKind(row->kind) || row->remoteAddr == 0) continue;
    CopyText(row->remoteName, EndpointTextSize, row->remoteNumeric);
    row->remoteNameFinal = 0;
  }
}

void SortBy(EngineBench<>& bench, int32_t displayPosition) {
  bench.rig.ChangeOptions([&](ViewOptions& o) { o.sortColumn = displayPosition; });
  SortRows(bench.rig.engine.store, *bench.rig.list);
}

double TimedRefreshNames(EngineBench<>& bench) {
  auto begin = std::chrono::steady_clock::now();
  RefreshNames(bench.rig.resolver, bench.rig.engine.store, *bench.rig.list);
  return SecondsSince(begin);
}

// A name arrives while every row is complete already.
void RefreshNamesNothingWaiting(benchmark::State& state) {
  EngineBench<> bench(size_t(state.range(0)));
  bench.FirstPass();
  WaitForLookupsIdle(bench.rig.resolver);
  RefreshNames(bench.rig.resolver, bench.rig.engine.store, *bench.rig.list);
  for (auto _ : state) state.SetIterationTime(TimedRefreshNames(bench));
}
BENCHMARK(RefreshNamesNothingWaiting)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every remote side still waits for its lookup, and none has come yet.
void RefreshNamesAllWaiting(benchmark::State& state) {
  EngineBench<> bench(size_t(state.range(0)));
  bench.rig.names.Hold();
  bench.FirstPass();
  for (auto _ : state) state.SetIterationTime(TimedRefreshNames(bench));
  bench.rig.names.Release();
}
BENCHMARK(RefreshNamesAllWaiting)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every remote side completes in one call; with the list sorted by the remote address
// column the completed names re-sort it.
void RefreshNamesAllArrive(benchmark::State& state) {
  EngineBench<> bench(size_t(state.range(0)));
  bench.FirstPass();
  WaitForLookupsIdle(bench.rig.resolver);
  int32_t sortPosition = int32_t(state.range(1));
  for (auto _ : state) {
    ForgetRemoteNames(bench.rig.engine.store);
    SortBy(bench, sortPosition);
    state.SetIterationTime(TimedRefreshNames(bench));
  }
  state.SetLabel(sortPosition == ColumnRemoteAddress ? "sorted by remote address"
                                                     : "sorted by process");
}
BENCHMARK(RefreshNamesAllArrive)->Args({10000, ColumnProcess})
    ->Args({10000, ColumnRemoteAddress})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace porvane
