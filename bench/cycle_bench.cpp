// Refresh cycles of the engine next to the walk-the-list baseline, on the same endpoints.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "bench/bench_rigs.h"

namespace porvane {
namespace {

void ReportRows(benchmark::State& state, int rows) {
  state.counters["rows"] = rows;
}

// Takes a fresh bench for each iteration, because an engine has its first pass only once; building
// it and filling in the names stay outside the measured span.
void EngineFirstPass(benchmark::State& state) {
  size_t endpoints = size_t(state.range(0));
  int rows = 0;
  for (auto _ : state) {
    auto bench = std::make_unique<EngineBench<>>(endpoints);
    auto begin = std::chrono::steady_clock::now();
    bench->FirstPass();
    state.SetIterationTime(SecondsSince(begin));
    rows = bench->rig.Count();
  }
  ReportRows(state, rows);
}
BENCHMARK(EngineFirstPass)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A local server's connections from one host: every row of one identity, told apart only by
// the remote port. The merge must stay linear in their number.
void OneIdentityFirstPass(benchmark::State& state) {
  const int connections = int(state.range(0));
  std::vector<TableEntry> entries;
  entries.reserve(size_t(connections));
  for (int i = 0; i < connections; ++i) {
    TableEntry e{};
    e.kind = KindTcp;
    e.pid = WorkloadFirstPid;
    e.state = TcpStateEstablished;
    e.localAddr = StoredWord(127, 0, 0, 1);
    e.localPort = StoredPortOf(8080);
    e.remoteAddr = StoredWord(127, 0, 0, 1);
    // With 40000 connections the ports run from 10000 to 49999, so they stay distinct within 16
    // bits.
    e.remotePort = StoredPortOf(10000 + i);
    entries.push_back(e);
  }
  int rows = 0;
  for (auto _ : state) {
    auto rig = std::make_unique<EngineRig<>>();
    PresetTables tables;
    rig->engine.seams.tables = &tables.source;
    rig->engine.seams.tableCalls = &tables;
    tables.Set(entries);
    auto begin = std::chrono::steady_clock::now();
    RunRefreshCycle(rig->engine);
    state.SetIterationTime(SecondsSince(begin));
    rows = rig->Count();
  }
  ReportRows(state, rows);
}
// Each size is twice the one before, which PrintSummary relies on when it divides the sizes from
// 5000 up by their halves.
BENCHMARK(OneIdentityFirstPass)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// Warms up once and then keeps cycling the same bench, so an iteration starts from the list the
// previous one left. TimedCycle makes its churn before it reads the clock: at 10000 endpoints it
// asks for 100 replacements, and only the refresh that follows is timed.
template <class List>
void SteadyCycle(benchmark::State& state) {
  EngineBench<List> bench(size_t(state.range(0)));
  bench.WarmUp();
  for (auto _ : state) state.SetIterationTime(bench.TimedCycle());
  ReportRows(state, bench.rig.Count());
}

void EngineSteadyCycle(benchmark::State& state) { SteadyCycle<MemoryList>(state); }
BENCHMARK(EngineSteadyCycle)->Arg(5000)->Arg(10000)->Arg(50000)->Arg(100000)->UseManualTime()
    ->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The list on a thread of its own, every list call a hand-over, as with a real window.
void EngineSteadyCycleThreadedList(benchmark::State& state) {
  SteadyCycle<ThreadedMemoryList>(state);
}
BENCHMARK(EngineSteadyCycleThreadedList)->Arg(10000)->UseManualTime()->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

// Both sizes side by side, a cycle of each in turn, so that both see the machine as it is
// at that moment: the ratio of their medians is the growth from 5,000 to 50,000 endpoints.
void SteadyGrowth(benchmark::State& state) {
  EngineBench<> small(5000), large(50000);
  small.WarmUp();
  large.WarmUp();
  std::vector<double> smallTimes, largeTimes;
  for (auto _ : state) {
    smallTimes.push_back(small.TimedCycle());
    largeTimes.push_back(large.TimedCycle());
    // Only the large cycle is handed to the library, so the minimum time of three seconds is
    // counted in large cycles and the reported time is theirs; the ratio travels in the counters.
    state.SetIterationTime(largeTimes.back());
  }
  // Works on a copy, so the samples keep their order. An even number gives the upper of the middle
  // two: of 4 samples, index 2 is taken.
  auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0.0 : times[times.size() / 2];
  };
  double smallMs = median(smallTimes) * 1e3, largeMs = median(largeTimes) * 1e3;
  // PrintSummary looks up ms5000 and ms50000 by name; under other names its interleaved line would
  // be left out.
  state.counters["ms5000"] = smallMs;
  state.counters["ms50000"] = largeMs;
  state.counters["growth"] = smallMs > 0 ? largeMs / smallMs : 0;
}
BENCHMARK(SteadyGrowth)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BaselineSteadyCycle(benchmark::State& state) {
  BaselineBench bench(size_t(state.range(0)));
  bench.WarmUp();
  for (auto _ : state) state.SetIterationTime(bench.TimedCycle());
  ReportRows(state, bench.list->ItemCount());
}
BENCHMARK(BaselineSteadyCycle)->Arg(5000)->Arg(10000)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// What of a cycle is the table read alone: the copy from the table call and its parse.
void TableRead(benchmark::State& state) {
  EndpointWorkload workload(size_t(state.range(0)));
  PresetTables tables;
  tables.Set(workload.Entries());
  std::vector<TableEntry> out;
  for (auto _ : state) {
    out.clear();
    ReadExtendedTcpTable(tables.source, tables, FamilyIpv4, [] { return true; }, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(TableRead)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Keeps the mean time of each run so the ratios the targets speak of can be printed.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the figures are read back from the output.
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}
  // With repetitions, the library hands over the single runs before their aggregates. run_name has
  // no aggregate suffix, so the median lands under the same key and replaces what its repetitions
  // left.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the median of them; otherwise the one run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.str();
      if (!median && medians_.count(name)) continue;
      if (median) medians_.insert(name);
      // The library gives the mean time of an iteration in the benchmark's own unit; once in
      // milliseconds, runs of different units can be divided by each other.
      times_[name] = run.GetAdjustedRealTime() * Scale(run.time_unit);
      for (const auto& [counter, value] : run.counters) counters_[name + ":" + counter] = value;
    }
  }
  void PrintSummary() {
    std::printf("\nSummary (ms per cycle; medians when repeated)\n");
    Ratio("baseline / engine, steady cycle, 10000 endpoints (target >= 100)",
          "BaselineSteadyCycle/10000", "EngineSteadyCycle/10000");
    Ratio("baseline / engine, steady cycle, 5000 endpoints", "BaselineSteadyCycle/5000",
          "EngineSteadyCycle/5000");
    Ratio("engine steady cycle 50000 / 5000 endpoints, back to back (target <= 12)",
          "EngineSteadyCycle/50000", "EngineSteadyCycle/5000");
    double small = Counter("SteadyGrowth", "ms5000"), large = Counter("SteadyGrowth", "ms50000");
    if (small > 0)
      std::printf("  %-70s %10.3f / %8.3f = %8.1f\n",
                  "engine steady cycle 50000 / 5000 endpoints, interleaved (target <= 12)",
                  large, small, large / small);
    Ratio("engine first pass 50000 / 1000 endpoints", "EngineFirstPass/50000",
          "EngineFirstPass/1000");
    // Doubling the connections doubles the time of a linear merge, so its ratio comes near 2,
    // where a quadratic one would come near 4.
    for (int count = 5000; count <= 40000; count *= 2) {
      std::string what = "one identity first pass " + std::to_string(count) + " / " +
                         std::to_string(count / 2) + " (target <= 2)";
      Ratio(what.c_str(), "OneIdentityFirstPass/" + std::to_string(count),
            "OneIdentityFirstPass/" + std::to_string(count / 2));
    }
  }

 private:
  // Factor from the given unit to milliseconds: 250000 ns times 1e-6 is 0.25 ms. Seconds fall to
  // the default.
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1.0;
      default: return 1e3;
    }
  }
  void Ratio(const char* what, const std::string& top, const std::string& bottom) {
    auto a = Find(top), b = Find(bottom);
    // Find gives -1 for a benchmark that did not run, for instance when a filter left it out; the
    // line is then skipped. The test on b also keeps 0 out of the division.
    if (a < 0 || b <= 0) return;
    std::printf("  %-70s %10.3f / %8.3f = %8.1f\n", what, a, b, a / b);
  }
  // Run names carry more than the arguments, as in
  // BaselineSteadyCycle/10000/iterations:5/manual_time, so the prefix has to end at a slash or at
  // the end of the name. Otherwise EngineSteadyCycle/5000 would also find EngineSteadyCycle/50000.
  double Find(const std::string& prefix) {
    for (const auto& [name, ms] : times_)
      if (name.rfind(prefix, 0) == 0 &&
          (name.size() == prefix.size() || name[prefix.size()] == '/'))
        return ms;
    return -1;
  }
  double Counter(const std::string& prefix, const std::string& counter) {
    for (const auto& [name, value] : counters_) {
      // The run name may hold colons of its own, as in
      // SteadyGrowth/min_time:3.000/manual_time:ms5000, so the counter's name starts after the
      // last one.
      size_t colon = name.rfind(':');
      if (name.compare(colon + 1, std::string::npos, counter) != 0) continue;
      std::string run = name.substr(0, colon);
      if (run.rfind(prefix, 0) == 0 && (run.size() == prefix.size() || run[prefix.size()] == '/'))
        return value;
    }
    return -1;
  }
  std::map<std::string, double> times_;
  std::map<std::string, double> counters_;
  // Names whose stored time is already a median, which a single run must not overwrite.
  std::set<std::string> medians_;
};

}  // namespace
}  // namespace porvane

int main(int argc, char** argv) {
  // Initialize takes the library's own flags out of argv; an argument left over is unknown and
  // ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  porvane::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
