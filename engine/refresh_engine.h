// The refresh worker and its cycle: table entries in, list changes out. The cycle's parts
// live in rooms of their own: cycle_tables (reading), merge (one entry into the rows),
// phase_chart (every phase step), list_plan (the list's changes, on the list's thread).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/auto_reset_event.h"
#include "base/endpoint_row.h"
#include "base/tick_clock.h"
#include "engine/cycle_state.h"
#include "engine/host_action_watch.h"
#include "engine/row_store.h"
#include "engine/status_bar.h"
#include "engine/view_options.h"
#include "legacy/owner_list.h"
#include "listview/list_control.h"

namespace porvane {

struct ConnectionTableSource;
class TableCalls;
class HostFiles;
class HostOwners;
class HostPrograms;
struct HostTools;
class ProcessServices;
struct NameResolver;

// Whose sockets the list shows: the system's through the IP Helper tables, or under Wine the
// Linux host's own.
enum class RunMode { IpHelper, Host };

struct RefreshSeams {
  ListControl* list = nullptr;
  StatusBar* status = nullptr;
  TickClock* clock = nullptr;
  ConnectionTableSource* tables = nullptr;
  TableCalls* tableCalls = nullptr;
  ProcessServices* process = nullptr;
  NameResolver* names = nullptr;
  OwnerListBuilder* ownerLists = nullptr;
  // Decided once, at start-up. Host: the host's /proc tables through hostFiles instead of the
  // IP Helper ones, owners from the host's scan (nullptr: unknown), and no Windows process
  // is ever asked about a pid.
  RunMode mode = RunMode::IpHelper;
  HostFiles* hostFiles = nullptr;
  HostOwners* hostOwners = nullptr;
  // Host mode's actions: the host's tools, what starts them, and who hears of a failure;
  // without all three the actions only refresh.
  HostPrograms* hostPrograms = nullptr;
  const HostTools* hostTools = nullptr;
  HostActionNotice* hostActionNotice = nullptr;
};

struct RefreshEngine {
  RowStore store;
  RefreshSeams seams;
  CycleState worker;
  HostActionWatch hostActions;  // host mode: the actions whose effect the next cycles look for
  AutoResetEvent refreshEvent;
  std::atomic<bool> stopRequested{false};
  std::mutex workerExitLock;
  std::condition_variable workerExited;
  bool workerRunning = false;  // under workerExitLock
  // The user's hands on the list (HoldList): while any is on, the cycle's list changes wait.
  std::mutex listHoldLock;
  std::condition_variable listReleased;
  int listHolds = 0;  // under listHoldLock
  // Cycles finished so far, and what the last one spent reading tables and in all.
  std::atomic<uint32_t> cyclesDone{0};
  std::atomic<uint32_t> lastTableReadMs{0};
  std::atomic<uint32_t> lastCycleMs{0};
  std::atomic<uint32_t> lastMergeMs{0};  // the merge, after the tables were read
  std::atomic<uint32_t> lastListMs{0};   // the list's changes, on the list's thread and waiting for it
  std::atomic<uint32_t> lastSkippedLines{0};  // host mode: lines of the last cycle's tables that did not parse
};

// Before any second thread exists.
void InitRefreshEngine(RefreshEngine& engine, const ViewOptions& options, bool ownersAvailable,
                       const RefreshSeams& seams);
// One cycle after the wait: option check, mark pass, tables and merges, sweep, status, repaint.
void RunRefreshCycle(RefreshEngine& engine);
// Starts the worker thread (waits on refreshEvent, runs a cycle per wake-up); false if it
// could not be started.
bool StartRefreshWorker(RefreshEngine& engine);
// Asks the worker to end after its current cycle and waits for it.
void StopRefreshWorker(RefreshEngine& engine);
inline void SignalRefresh(RefreshEngine& engine) { engine.refreshEvent.Set(); }

// On the list's thread: the option changes the worker must see.
void ToggleShowUnconnected(RefreshEngine& engine);  // flip, signal; the next cycle empties
// Flip only, names asked for only while shown; the caller repaints and, when names are
// shown again, calls RefreshNames so the rows made meanwhile ask for theirs.
void ToggleResolveAddresses(RefreshEngine& engine);
// On the list's thread: a header click on a display position; the options it leaves.
ViewOptions ClickColumn(RefreshEngine& engine, int32_t displayPosition);
// On the list's thread: from a mouse button going down in the list until it is released,
// and while a menu or dialog of a row is up, nothing the cycle does moves the list's rows;
// the worker waits with its changes and applies them when the last hold ends. Holds nest.
void HoldList(RefreshEngine& engine);
void ReleaseList(RefreshEngine& engine);
bool ListHeld(RefreshEngine& engine);

// The main window's release of a deleted item's row (its hold on the owner's icon dropped,
// record freed).
void ReleaseRow(RefreshEngine& engine, EndpointRow* row);

}  // namespace porvane
