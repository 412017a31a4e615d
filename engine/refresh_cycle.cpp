#include <chrono>
#include <thread>
#include <vector>

#include "engine/cycle_tables.h"
#include "engine/list_plan.h"
#include "engine/merge.h"
#include "engine/phase_chart.h"
#include "engine/refresh_engine.h"
#include "engine/refresh_engine_testing.h"
#include "engine/table_source.h"
#include "names/name_resolver.h"
#include "process/process_services.h"

namespace porvane {
namespace {

bool ShowUnconnectedNow(RefreshEngine& engine) { return engine.store.Options().showUnconnected; }

// A cycle starts with every row waiting for its entry. The sweep of the cycle before already
// marked its Stable rows; only the rows it left New, Changed or Closing are looked at here.
void MarkPass(RefreshEngine& engine) {
  CycleState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  worker.cycleChanged = false;
  uint32_t now = engine.seams.clock->Now();
  size_t notAwaiting = 0;
  std::vector<uint32_t> expired;
  for (uint32_t at : worker.timedRows) {
    LiveRow& live = rows[at];
    if (live.kind == FreeRecord) continue;
    PhaseEvent event = IsExpired(now, live.phaseTime) ? PhaseEvent::MarkExpired : PhaseEvent::Mark;
    const PhaseStep& step = StepOf(live.cyclePhase, event);
    if (!step.allowed) continue;
    if (!(step.effects & AwaitsEntry)) ++notAwaiting;
    if (step.effects & ChangesList) worker.cycleChanged = true;
    if (step.effects & Redraws) worker.plan.redraw.push_back(rows.RowOf(at));
    if (step.effects & Deletes) {
      expired.push_back(at);
      continue;
    }
    live.cyclePhase = uint8_t(step.to);
  }
  worker.timedRows.clear();
  worker.unconfirmedCount = int32_t(rows.Count() - notAwaiting);
  if (expired.empty()) return;
  {
    RowStore::Locked locked(engine.store);
    for (uint32_t at : expired)
      if (IsTcpKind(rows[at].kind)) CountState(locked.States(), rows[at].state, -1);
  }
  for (uint32_t at : expired) {
    worker.plan.expired.push_back(rows.RowOf(at));
    rows.Remove(at);
  }
}

// Unreported rows start closing. The list's thread then sees the phases the cycle ends
// with, never those of a cycle in progress: a row repainted in the middle of a long table
// read keeps its colour. Only rows whose phase moved are written. In the same pass the
// next cycle's mark is done for the Stable rows, and the others are noted for it.
uint32_t MsSince(std::chrono::steady_clock::time_point start) {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count());
}

void SweepAndPublish(RefreshEngine& engine) {
  CycleState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  uint32_t now = engine.seams.clock->Now();
  const PhaseStep& stableMark = StepOf(PhaseStable, PhaseEvent::Mark);
  worker.timedRows.clear();
  RowStore::Locked locked(engine.store);
  for (uint32_t at = 0; at < rows.Size(); ++at) {
    LiveRow& live = rows[at];
    if (live.kind == FreeRecord) continue;
    const PhaseStep& step = StepOf(live.cyclePhase, PhaseEvent::Sweep);
    bool restarts = step.allowed && (step.effects & RestartsClock);
    if (step.allowed) {
      if (step.effects & ChangesList) worker.cycleChanged = true;
      live.cyclePhase = uint8_t(step.to);
      if (restarts) live.phaseTime = now;
    }
    if (restarts || live.phase != live.cyclePhase) {
      EndpointRow* row = rows.RowOf(at);
      if (restarts) row->phaseTime = now;
      live.phase = live.cyclePhase;
      row->phase = live.cyclePhase;
    }
    if (live.cyclePhase == PhaseStable)
      live.cyclePhase = uint8_t(stableMark.to);
    else
      worker.timedRows.push_back(at);
  }
}

// The lookups a cycle's merges ask for go to the lookup threads together when they end.
class HeldLookups {
 public:
  explicit HeldLookups(NameResolver& names) : names_(names) { HoldLookups(names_); }
  ~HeldLookups() { ReleaseLookups(names_); }
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;

 private:
  NameResolver& names_;
};

void ReportHostActions(RefreshEngine& engine, const std::vector<TableEntry>& entries) {
  if (!engine.seams.hostFiles) return;
  for (HostAction failed : engine.hostActions.CycleRead(entries, *engine.seams.hostFiles))
    if (engine.seams.hostActionNotice) engine.seams.hostActionNotice->HostActionFailed(failed, HostActionFailure::NoEffect);
}

void ReadAndMerge(RefreshEngine& engine) {
  CycleState& worker = engine.worker;
  CycleTables tables(*engine.seams.process, worker.entries);
  HostSources host;
  host.files = engine.seams.hostFiles;
  host.owners = engine.seams.hostOwners;
  host.buffers = &worker.hostBuffers;
  TableMode mode = engine.seams.mode == RunMode::Host
                       ? TableMode::Host
                       : CurrentTableMode(*engine.seams.tables, engine.store.OwnersAvailable());
  if (mode == TableMode::Host) engine.hostActions.CycleBegins(engine.seams.clock->Now());
  ReadCycleTables(mode, worker.showUnconnected, *engine.seams.tables, *engine.seams.tableCalls,
                  engine.seams.ownerLists, host, tables);
  if (mode == TableMode::Host) ReportHostActions(engine, tables.entries);
  engine.lastTableReadMs = tables.tableReadMs;
  engine.lastSkippedLines = tables.skippedLines;
  // Names are asked for only while shown, whoever changed the option.
  {
    RowStore::Locked locked(engine.store);
    SetNamesAsked(*engine.seams.names, locked.Options().resolveAddresses);
  }
  HeldLookups held(*engine.seams.names);
  auto merging = std::chrono::steady_clock::now();
  MergeEntries(engine, tables);
  engine.lastMergeMs = MsSince(merging);
}

}  // namespace

void InitRefreshEngine(RefreshEngine& engine, const ViewOptions& options, bool ownersAvailable,
                       const RefreshSeams& seams) {
  engine.store.Init(options, ownersAvailable);
  engine.seams = seams;
  engine.worker = CycleState();
  engine.worker.lastShowUnconnected = options.showUnconnected;
  if (seams.names) SetNamesAsked(*seams.names, options.resolveAddresses);
}

void RunRefreshCycle(RefreshEngine& engine) {
  auto began = std::chrono::steady_clock::now();
  CycleState& worker = engine.worker;
  // The option is the one the cycle begins with: a toggle during a long table read is the
  // next cycle's, which empties the list, so one cycle never lists under two rules.
  worker.showUnconnected = ShowUnconnectedNow(engine);
  if (worker.showUnconnected != worker.lastShowUnconnected) {
    // Every row goes with the list's items, and their counts with them, here on the worker:
    // a cycle still counting under the old option has ended by now.
    worker.plan.deleteAll = true;
    worker.rows.Clear();
    worker.timedRows.clear();
    {
      RowStore::Locked locked(engine.store);
      ZeroStateCounts(locked.States());
    }
    worker.firstPass = true;
    worker.lastShowUnconnected = worker.showUnconnected;
  } else {
    MarkPass(engine);
  }
  ForgetIdentityOrder(worker);
  worker.texts.Clear();
  ReadAndMerge(engine);
  ForgetCycleOwners(engine);
  SweepAndPublish(engine);
  auto listing = std::chrono::steady_clock::now();
  ApplyPlan(engine);
  engine.lastListMs = MsSince(listing);
  worker.firstPass = false;
  engine.lastCycleMs = MsSince(began);
}

bool StartRefreshWorker(RefreshEngine& engine) {
  engine.stopRequested = false;
  RefreshEngine* target = &engine;
  auto body = [target] {
    while (true) {
      target->refreshEvent.Wait();
      if (target->stopRequested) break;
      RunRefreshCycle(*target);
      target->cyclesDone.fetch_add(1);
    }
    std::lock_guard<std::mutex> hold(target->workerExitLock);
    target->workerRunning = false;
    target->workerExited.notify_all();
  };
  engine.worker.lastShowUnconnected = ShowUnconnectedNow(engine);
  {
    std::lock_guard<std::mutex> hold(engine.workerExitLock);
    engine.workerRunning = true;
  }
  try {
    // The worker runs for the life of the process; nothing joins it at exit.
    std::thread(body).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(engine.workerExitLock);
    engine.workerRunning = false;
    return false;
  }
  return true;
}

void StopRefreshWorker(RefreshEngine& engine) {
  engine.stopRequested = true;
  {
    // A worker waiting for the list to be let go stops waiting.
    std::lock_guard<std::mutex> hold(engine.listHoldLock);
    engine.listReleased.notify_all();
  }
  engine.refreshEvent.Set();
  std::unique_lock<std::mutex> hold(engine.workerExitLock);
  engine.workerExited.wait(hold, [&] { return !engine.workerRunning; });
}

void ToggleShowUnconnected(RefreshEngine& engine) {
  {
    RowStore::Locked locked(engine.store);
    locked.Options().showUnconnected = !locked.Options().showUnconnected;
  }
  SignalRefresh(engine);
}

void ToggleResolveAddresses(RefreshEngine& engine) {
  RowStore::Locked locked(engine.store);
  locked.Options().resolveAddresses = !locked.Options().resolveAddresses;
  locked.SortedPrefix() = 0;
  // Under the lock, so a cycle's own reading of the option never overtakes it.
  if (engine.seams.names) SetNamesAsked(*engine.seams.names, locked.Options().resolveAddresses);
}

ViewOptions ClickColumn(RefreshEngine& engine, int32_t displayPosition) {
  ViewOptions options;
  {
    RowStore::Locked locked(engine.store);
    ViewOptions& current = locked.Options();
    if (displayPosition == current.sortColumn) current.sortAscending = !current.sortAscending;
    current.sortColumn = displayPosition;
    locked.SortedPrefix() = 0;
    options = current;
  }
  SortRows(engine.store, *engine.seams.list);
  return options;
}

void HoldList(RefreshEngine& engine) {
  std::lock_guard<std::mutex> hold(engine.listHoldLock);
  ++engine.listHolds;
}

void ReleaseList(RefreshEngine& engine) {
  std::lock_guard<std::mutex> hold(engine.listHoldLock);
  if (engine.listHolds > 0 && --engine.listHolds == 0) engine.listReleased.notify_all();
}

bool ListHeld(RefreshEngine& engine) {
  std::lock_guard<std::mutex> hold(engine.listHoldLock);
  return engine.listHolds > 0;
}

void ReleaseRow(RefreshEngine& engine, EndpointRow* row) {
  if (!row) return;
  ReleaseIcon(engine, row->icon);
  FreeRow(row);
}

bool SetRowPhase(RefreshEngine& engine, EndpointRow* row, int32_t phase, uint32_t phaseTime) {
  CycleState& worker = engine.worker;
  uint32_t at = worker.rows.RecordOf(row);
  if (at == NoLiveRow) return false;
  LiveRow& live = worker.rows[at];
  // As the sweep leaves it: a Stable row marked already, any other noted for the mark.
  bool noted = live.cyclePhase != PhaseUnconfirmed;
  live.phase = uint8_t(phase);
  live.cyclePhase = uint8_t(phase == PhaseStable ? PhaseUnconfirmed : phase);
  live.phaseTime = phaseTime;
  if (!noted && phase != PhaseStable) worker.timedRows.push_back(at);
  RowStore::Locked locked(engine.store);
  row->phase = phase;
  row->phaseTime = phaseTime;
  return true;
}

}  // namespace porvane
