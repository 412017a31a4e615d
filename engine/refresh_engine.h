// The refresh worker and one refresh cycle: table entries in, list changes out.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/auto_reset_event.h"
#include "engine/endpoint_row.h"
#include "engine/live_rows.h"
#include "engine/row_store.h"
#include "engine/status_bar.h"
#include "engine/table_entry.h"
#include "engine/tick_clock.h"
#include "legacy/owner_list.h"
#include "listview/list_control.h"
#include "process/owner_source.h"

namespace porvane {

struct ConnectionTableSource;
class TableCalls;
class ProcessServices;
struct NameResolver;

// Builds the cycle's legacy owner list (NoOwnerList when it cannot be built).
class OwnerListBuilder {
 public:
  virtual ~OwnerListBuilder() = default;
  virtual OwnerEntry* BuildOwnerList() = 0;
};

struct RefreshSeams {
  ListControl* list = nullptr;
  StatusBar* status = nullptr;
  TickClock* clock = nullptr;
  ConnectionTableSource* tables = nullptr;
  TableCalls* tableCalls = nullptr;
  ProcessServices* process = nullptr;
  NameResolver* names = nullptr;
  OwnerListBuilder* ownerLists = nullptr;
};

// What one cycle asks of the list, applied on the list's thread after the merges.
struct ListPlan {
  bool deleteAll = false;
  std::vector<EndpointRow*> expired;   // Closing rows to delete (mark pass)
  std::vector<EndpointRow*> redraw;    // rows whose highlight changed
  std::vector<EndpointRow*> inserts;   // new rows, in merge order
  bool resort = false;                 // a changed row may have moved
};

// Owner texts and icons asked for during one cycle. One snapshot answers every row of a
// cycle alike, and asking the platform costs milliseconds a row, so each pid is asked once:
// its icon is kept here and every row gets a copy of its own.
struct CycleOwners {
  std::unordered_map<uint32_t, std::string> texts;
  std::unordered_map<uint32_t, IconHandle> icons;
};

// State the worker keeps for the life of the thread; touched by the worker only.
struct RefreshWorkerState {
  bool firstPass = true;
  bool lastShowUnconnected = true;
  int32_t unconfirmedCount = 0;
  bool cycleChanged = false;
  // Rows the worker knows are alive, found by identity (an identity's rows in list order, so
  // the first exact and the last changed candidate are found as a walk of the list would).
  LiveRows rows;
  // The records the last sweep left New, Changed or Closing: all the next mark looks at.
  std::vector<uint32_t> timedRows;
  // Identities whose rows were put in list order this cycle, and the list positions that
  // ordering used, taken once per cycle: many rows of one identity (a server's connections
  // from one host) must not cost a walk of the list per merge.
  std::unordered_set<RowKey, RowKeyHash> orderedIdentities;
  std::unordered_map<const EndpointRow*, size_t> listPositions;
  bool listPositionsTaken = false;
  ListPlan plan;
  CycleOwners owners;
  // The cycle's table entries; kept, emptied, from cycle to cycle, so that tens of
  // thousands of them do not cost fresh memory every second.
  std::vector<TableEntry> tcpEntries, tcp6Entries, udpEntries, udp6Entries;
};

struct RefreshEngine {
  RowStore store;
  RefreshSeams seams;
  RefreshWorkerState worker;
  AutoResetEvent refreshEvent;
  std::atomic<bool> stopRequested{false};
  std::mutex workerExitLock;
  std::condition_variable workerExited;
  bool workerRunning = false;  // under workerExitLock
  // Cycles finished so far; lets tests and benchmarks wait for a cycle.
  std::atomic<uint32_t> cyclesDone{0};
  // Milliseconds the last cycle spent reading tables and in all, for measurements.
  std::atomic<uint32_t> lastTableReadMs{0};
  std::atomic<uint32_t> lastCycleMs{0};
};

// Before any second thread exists: settings read, ownersAvailable decided.
void InitRefreshEngine(RefreshEngine& engine, Settings* settings, bool ownersAvailable,
                       const RefreshSeams& seams);
// One cycle after the wait: option check, mark pass, tables and merges, sweep, status, repaint.
void RunRefreshCycle(RefreshEngine& engine);
// Starts the worker thread (waits on refreshEvent, runs a cycle per wake-up); false if it
// could not be started.
bool StartRefreshWorker(RefreshEngine& engine);
// For tests: asks the worker to end after its current cycle and waits for it.
void StopRefreshWorker(RefreshEngine& engine);
inline void SignalRefresh(RefreshEngine& engine) { engine.refreshEvent.Set(); }

// One table entry into the rows; the new row, or nullptr when an existing row took it.
EndpointRow* MergeEndpoint(RefreshEngine& engine, bool firstPass, const OwnerSource& owners,
                           const TableEntry& entry);

// On the list's thread: the option toggles of the view that the worker must see.
void ToggleShowUnconnected(RefreshEngine& engine);  // flip, signal; the next cycle empties
void ToggleResolveAddresses(RefreshEngine& engine); // flip only; the caller repaints
// On the list's thread: a header click on display position.
void ClickColumn(RefreshEngine& engine, int32_t displayPosition);
// The main window's release of a deleted item's row (icon destroyed, record freed).
void ReleaseRow(RefreshEngine& engine, EndpointRow* row);
// Puts a listed row in a phase since a time, as if the last cycle had left it there, so a
// test can start from any phase; false when the worker does not know the row.
bool SetRowPhase(RefreshEngine& engine, EndpointRow* row, int32_t phase, uint32_t phaseTime);

}  // namespace porvane
