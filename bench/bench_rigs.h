// The engine and the walk-the-list baseline set up over the same churning endpoints.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline_merge.h"
#include "bench/workload.h"
#include "process/process_identity.h"
#include "tests/engine_rig.h"

namespace porvane {

inline double SecondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Every workload process and peer has a name, as on a machine whose lookups succeed.
inline void FillNames(FakeProcesses& processes, FakeNameServices& names) {
  for (int i = 0; i < WorkloadProcesses; ++i)
    processes.AddProcess(WorkloadFirstPid + uint32_t(i), "service" + std::to_string(i) + ".exe");
  for (uint64_t id = 0; id < WorkloadRemoteHosts; ++id) {
    TableEntry e = WorkloadEntry(id + 1, false, 0);
    if (e.remoteAddr) names.SetHostName4(e.remoteAddr, "peer" + std::to_string(id) + ".example.net");
  }
}

// A churn of 1% of the endpoints per cycle, one second apart, as with the 1 s refresh rate.
inline size_t ChurnOf(size_t endpoints) { return endpoints / 100 ? endpoints / 100 : 1; }
constexpr uint32_t CycleSpacingMs = 1000;
constexpr int WarmUpCycles = 4;  // long enough for new rows to settle and closed ones to go

template <class List = MemoryList>
struct EngineBench {
  explicit EngineBench(size_t endpoints) : workload(endpoints) {
    FillNames(rig.processes, rig.names);
    rig.engine.seams.tables = &tables.source;
    rig.engine.seams.tableCalls = &tables;
    tables.Set(workload.Entries());
  }
  void FirstPass() { RunRefreshCycle(rig.engine); }
  void Churn() {
    workload.ReplaceSome(ChurnOf(workload.Entries().size()));
    tables.Set(workload.Entries());
    rig.clock.Advance(CycleSpacingMs);
  }
  // First pass, names looked up, then cycles until the list is in its steady mix.
  void WarmUp() {
    FirstPass();
    WaitForLookupsIdle(rig.resolver);
    for (int i = 0; i < WarmUpCycles; ++i) {
      Churn();
      RunRefreshCycle(rig.engine);
    }
    WaitForLookupsIdle(rig.resolver);
  }
  // Seconds of one churned cycle.
  double TimedCycle() {
    Churn();
    auto begin = std::chrono::steady_clock::now();
    RunRefreshCycle(rig.engine);
    return SecondsSince(begin);
  }

  EngineRig<List> rig;
  PresetTables tables;
  EndpointWorkload workload;
};

struct BaselineBench {
  explicit BaselineBench(size_t endpoints) : workload(endpoints) {
    FillNames(processes, names);
    names.SetOwnName("testhost");
    InitNameResolver(resolver, names, notifier);
    list = std::make_unique<MemoryList>(
        [this](EndpointRow* row) { BaselineReleaseRow(&processes, row); });
    SortOptions sort;
    InitBaseline(state, *list, resolver, processes, clock, sort);
    owners = SnapshotOwners(processes, processes.TakeSnapshot());
  }
  ~BaselineBench() {
    StopNameResolver(resolver);
    list->DeleteAllItems();
  }
  // Fills the empty list as a first pass ends up: every entry a Stable row, sorted once (the
  // walk's first pass would sort after every row, which changes nothing but the wait).
  void FirstPass() {
    for (const TableEntry& entry : workload.Entries()) {
      EndpointRow* row = AllocateRow();
      row->phase = PhaseStable;
      row->phaseTime = clock.Now();
      row->kind = entry.kind;
      row->state = entry.state;
      CountState(state.states, entry.state, +1);
      row->pid = entry.pid;
      owners.NameOwner(entry.pid, row->ownerText, OwnerTextSize, nullptr);
      row->localAddr = entry.localAddr;
      row->localPort = entry.localPort;
      row->remoteAddr = entry.remoteAddr;
      row->remotePort = entry.remoteAddr ? entry.remotePort : 0;
      BaselineInsertRow(state, row);
    }
    list->SortItems([](const EndpointRow* a, const EndpointRow* b,
                       void* sort) { return CompareRows(a, b, *static_cast<SortOptions*>(sort)); },
                    &state.sort);
    state.firstPass = false;
  }
  void Churn() {
    workload.ReplaceSome(ChurnOf(workload.Entries().size()));
    clock.Advance(CycleSpacingMs);
  }
  void Cycle() { BaselineCycle(state, owners, workload.Entries()); }
  void WarmUp() {
    FirstPass();
    WaitForLookupsIdle(resolver);
    for (int i = 0; i < WarmUpCycles; ++i) {
      Churn();
      Cycle();
    }
    WaitForLookupsIdle(resolver);
  }
  double TimedCycle() {
    Churn();
    auto begin = std::chrono::steady_clock::now();
    Cycle();
    return SecondsSince(begin);
  }

  FakeClock clock;
  FakeProcesses processes;
  FakeNameServices names;
  CountingNotifier notifier;
  NameResolver resolver;
  std::unique_ptr<MemoryList> list;
  BaselineState state;
  SnapshotOwners owners{processes, NoSnapshot};
  EndpointWorkload workload;
};

}  // namespace porvane
