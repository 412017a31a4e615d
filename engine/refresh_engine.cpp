#include "engine/refresh_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/row_set.h"
#include "engine/table_source.h"
#include "listview/compare_rows.h"
#include "names/name_resolver.h"
#include "process/process_identity.h"
#include "process/process_services.h"

namespace porvane {

namespace {

// New rows are handed to the list in slices so its thread keeps answering messages.
constexpr size_t InsertSliceRows = 2000;
// New rows are put in their places one by one only while they are this few of the listed.
constexpr size_t PlaceAtMostOneIn = 8;

bool IsZero16(const uint8_t* bytes) {
  for (int i = 0; i < 16; ++i)
    if (bytes[i]) return false;
  return true;
}

bool RemoteAddressIsZero(int32_t kind, uint32_t remoteAddr, const uint8_t* remoteAddr6) {
  return kind == KindTcp6 ? IsZero16(remoteAddr6) : remoteAddr == 0;
}

using Hold = std::lock_guard<std::mutex>;

int32_t SortLogicalColumn(RefreshEngine& engine) {
  Hold hold(engine.store.lock);
  return LogicalColumnOf(engine.store.settings->SortColumn, engine.store.ownersAvailable);
}

bool ShowUnconnectedNow(RefreshEngine& engine) {
  Hold hold(engine.store.lock);
  return engine.store.settings->ShowUnconnected != 0;
}

void ZeroCounts(RefreshEngine& engine) {
  Hold hold(engine.store.lock);
  ZeroStateCounts(engine.store.states);
}

// Several rows with one identity are rare; when they occur, put them in the order a walk of
// the list would meet them: listed rows by index, then this cycle's rows in creation order.
// The list does not move during the merges, so each identity is ordered once per cycle.
void OrderIdentityAsList(RefreshEngine& engine, const RowKey& key, uint32_t first) {
  RefreshWorkerState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  if (!worker.orderedIdentities.insert(key).second) return;
  if (!worker.listPositionsTaken) {
    Hold hold(engine.store.lock);
    const auto& order = engine.store.order;
    worker.listPositions.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) worker.listPositions.emplace(order[i], i);
    worker.listPositionsTaken = true;
  }
  const size_t listed = worker.listPositions.size();
  std::vector<std::pair<size_t, uint32_t>> ranked;
  size_t created = 0;
  for (uint32_t at = first; at != NoLiveRow; at = rows[at].next) {
    auto found = worker.listPositions.find(rows.RowOf(at));
    ranked.emplace_back(found == worker.listPositions.end() ? listed + created++ : found->second,
                        at);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> records;
  records.reserve(ranked.size());
  for (const auto& entry : ranked) records.push_back(entry.second);
  rows.Reorder(records);
}

void ForgetIdentityOrder(RefreshWorkerState& worker) {
  worker.orderedIdentities.clear();
  worker.listPositions.clear();
  worker.listPositionsTaken = false;
}

void OwnerTextFor(RefreshEngine& engine, const OwnerSource& owners, uint32_t pid, char* out,
                  size_t outSize) {
  auto& texts = engine.worker.owners.texts;
  auto known = texts.find(pid);
  if (known == texts.end()) {
    char text[OwnerTextSize];
    OwnerNameText(*engine.seams.process, owners, pid, text, sizeof text);
    known = texts.emplace(pid, text).first;
  }
  CopyText(out, outSize, known->second.c_str());
}

IconHandle IconFor(RefreshEngine& engine, uint32_t pid) {
  if (pid == UnknownPid) return nullptr;
  auto& icons = engine.worker.owners.icons;
  auto known = icons.find(pid);
  if (known == icons.end())
    known = icons.emplace(pid, IconForProcess(*engine.seams.process, pid)).first;
  return known->second ? engine.seams.process->CopyIcon(known->second) : nullptr;
}

void ForgetCycleOwners(RefreshEngine& engine) {
  CycleOwners& owners = engine.worker.owners;
  for (auto& icon : owners.icons)
    if (icon.second) engine.seams.process->DestroyIcon(icon.second);
  owners = CycleOwners();
}

void RenderRemoteTexts(RefreshEngine& engine, int32_t kind, uint32_t remoteAddr,
                       const uint8_t* remoteAddr6, uint32_t remotePort, char* name,
                       uint8_t* nameFinal, char* numeric) {
  NameResolver& names = *engine.seams.names;
  *nameFinal = EndpointText(names, kind, true, false, remoteAddr, remoteAddr6, remotePort, name,
                            EndpointTextSize)
                   ? 1
                   : 0;
  EndpointText(names, kind, false, false, remoteAddr, remoteAddr6, remotePort, numeric,
               EndpointTextSize);
}

void TakeChangedEntry(RefreshEngine& engine, bool firstPass, const OwnerSource& owners,
                      const TableEntry& entry, uint32_t at) {
  RefreshWorkerState& worker = engine.worker;
  EndpointRow* row = worker.rows.RowOf(at);
  char remoteName[EndpointTextSize];
  char remoteNumeric[EndpointTextSize];
  uint8_t remoteFinal = 0;
  RenderRemoteTexts(engine, row->kind, entry.remoteAddr, entry.remoteAddr6, entry.remotePort,
                    remoteName, &remoteFinal, remoteNumeric);
  int32_t sortColumn = SortLogicalColumn(engine);
  if (sortColumn == ColumnRemoteAddress || sortColumn == ColumnState) worker.plan.resort = true;

  bool ownerChanged = entry.pid != row->pid;
  IconHandle newIcon = nullptr;
  char ownerText[OwnerTextSize];
  bool rebuildOwner = ownerChanged && OwnerSourceAvailable(owners);
  if (ownerChanged) newIcon = IconFor(engine, entry.pid);
  if (rebuildOwner) {
    OwnerTextFor(engine, owners, entry.pid, ownerText, sizeof ownerText);
    if (sortColumn == ColumnProcess) worker.plan.resort = true;
  }

  IconHandle oldIcon = nullptr;
  {
    Hold hold(engine.store.lock);
    CopyText(row->remoteName, EndpointTextSize, remoteName);
    row->remoteNameFinal = remoteFinal;
    CopyText(row->remoteNumeric, EndpointTextSize, remoteNumeric);
    engine.store.sortedPrefix = 0;  // its state, remote text or owner may move it
    row->phaseTime = engine.seams.clock->Now();
    if (IsTcpKind(row->kind)) {
      CountState(engine.store.states, row->state, -1);
      CountState(engine.store.states, entry.state, +1);
    }
    row->state = entry.state;
    row->remotePort = entry.remotePort;
    row->remoteAddr = entry.remoteAddr;
    if (ownerChanged) {
      row->pid = entry.pid;
      oldIcon = row->icon;
      row->icon = newIcon;
      if (rebuildOwner) CopyText(row->ownerText, OwnerTextSize, ownerText);
    }
  }
  LiveRow& live = worker.rows[at];
  live.cyclePhase = uint8_t(firstPass ? PhaseStable : PhaseChanged);
  live.phaseTime = row->phaseTime;
  live.state = entry.state;
  live.remotePort = entry.remotePort;
  live.pid = entry.pid;
  // The list's thread draws icons only under the lock, so the old one is free to go now.
  if (oldIcon) engine.seams.process->DestroyIcon(oldIcon);
  worker.plan.redraw.push_back(row);
}

EndpointRow* CreateRow(RefreshEngine& engine, bool firstPass, const OwnerSource& owners,
                       const TableEntry& entry) {
  EndpointRow* row = AllocateRow();
  if (!row) return nullptr;
  NameResolver& names = *engine.seams.names;
  row->icon = IconFor(engine, entry.pid);
  row->phase = firstPass ? PhaseStable : PhaseNew;
  row->phaseTime = engine.seams.clock->Now();
  row->kind = entry.kind;
  row->state = entry.state;
  row->pid = entry.pid;
  row->ownerText[0] = '\0';
  if (OwnerSourceAvailable(owners))
    OwnerTextFor(engine, owners, entry.pid, row->ownerText, OwnerTextSize);
  bool tcp = IsTcpKind(entry.kind);
  row->remoteNameFinal = tcp ? 0 : 1;
  row->localAddr = entry.localAddr;
  row->localPort = entry.localPort;
  row->remoteAddr = entry.remoteAddr;
  if (IsIpv6Kind(entry.kind)) std::memcpy(row->localAddr6, entry.localAddr6, 16);
  if (entry.kind == KindTcp6) std::memcpy(row->remoteAddr6, entry.remoteAddr6, 16);
  row->remotePort =
      tcp && !RemoteAddressIsZero(entry.kind, entry.remoteAddr, entry.remoteAddr6) ? entry.remotePort
                                                                                   : 0;

  // The texts, in the order the resolver expects them asked for.
  row->localNameFinal = EndpointText(names, row->kind, true, true, row->localAddr, row->localAddr6,
                                     row->localPort, row->localName, EndpointTextSize)
                            ? 1
                            : 0;
  if (tcp) {
    row->remoteNameFinal = EndpointText(names, row->kind, true, false, row->remoteAddr,
                                        row->remoteAddr6, row->remotePort, row->remoteName,
                                        EndpointTextSize)
                               ? 1
                               : 0;
  } else {
    CopyText(row->remoteName, EndpointTextSize, "*:*");
  }
  EndpointText(names, row->kind, false, true, row->localAddr, row->localAddr6, row->localPort,
               row->localNumeric, EndpointTextSize);
  if (tcp)
    EndpointText(names, row->kind, false, false, row->remoteAddr, row->remoteAddr6,
                 row->remotePort, row->remoteNumeric, EndpointTextSize);
  else
    CopyText(row->remoteNumeric, EndpointTextSize, "*:*");

  if (tcp) {
    Hold hold(engine.store.lock);
    CountState(engine.store.states, row->state, +1);
  }
  RefreshWorkerState& worker = engine.worker;
  worker.rows.Add(row);
  worker.plan.inserts.push_back(row);
  return row;
}

// A cycle starts with every row unconfirmed. The sweep of the cycle before already made
// its Stable rows so; only the rows it left New, Changed or Closing are looked at here.
void MarkPass(RefreshEngine& engine) {
  RefreshWorkerState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  worker.cycleChanged = false;
  uint32_t now = engine.seams.clock->Now();
  size_t closing = 0;
  std::vector<uint32_t> expired;
  for (uint32_t at : worker.timedRows) {
    LiveRow& live = rows[at];
    if (live.kind == FreeRecord) continue;
    switch (live.cyclePhase) {
      case PhaseClosing:
        ++closing;
        if (IsExpired(now, live.phaseTime)) expired.push_back(at);
        break;
      case PhaseNew:
        live.cyclePhase = IsExpired(now, live.phaseTime) ? PhaseUnconfirmed : PhaseNewUnconfirmed;
        if (live.cyclePhase == PhaseUnconfirmed) worker.cycleChanged = true;
        break;
      case PhaseChanged:
        worker.plan.redraw.push_back(rows.RowOf(at));
        worker.cycleChanged = true;
        live.cyclePhase = PhaseUnconfirmed;
        break;
      default:
        live.cyclePhase = PhaseUnconfirmed;
        break;
    }
  }
  worker.timedRows.clear();
  worker.unconfirmedCount = int32_t(rows.Count() - closing);
  if (expired.empty()) return;
  worker.cycleChanged = true;
  {
    Hold hold(engine.store.lock);
    for (uint32_t at : expired)
      if (IsTcpKind(rows[at].kind)) CountState(engine.store.states, rows[at].state, -1);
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
void SweepAndPublish(RefreshEngine& engine) {
  RefreshWorkerState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  uint32_t now = engine.seams.clock->Now();
  worker.timedRows.clear();
  Hold hold(engine.store.lock);
  for (uint32_t at = 0; at < rows.Size(); ++at) {
    LiveRow& live = rows[at];
    if (live.kind == FreeRecord) continue;
    bool closing = live.cyclePhase == PhaseUnconfirmed || live.cyclePhase == PhaseNewUnconfirmed;
    if (closing) {
      if (live.cyclePhase == PhaseNewUnconfirmed) worker.cycleChanged = true;
      live.cyclePhase = PhaseClosing;
      live.phaseTime = now;
    }
    if (closing || live.phase != live.cyclePhase) {
      EndpointRow* row = rows.RowOf(at);
      if (closing) row->phaseTime = now;
      live.phase = live.cyclePhase;
      row->phase = live.cyclePhase;
    }
    if (live.cyclePhase == PhaseStable)
      live.cyclePhase = PhaseUnconfirmed;
    else
      worker.timedRows.push_back(at);
  }
}

bool IsExactMatch(const LiveRow& live, const TableEntry& entry) {
  return !IsTcpKind(live.kind) ||
         (live.state == entry.state && live.remotePort == entry.remotePort &&
          live.pid == entry.pid);
}

// Rows that took an entry in this cycle are Stable, Changed or New, and are never changed
// by another one; a New row can still be confirmed by an identical entry (twin sockets).
bool TookAnEntryThisCycle(const LiveRow& live) {
  return live.cyclePhase == PhaseStable || live.cyclePhase == PhaseChanged ||
         live.cyclePhase == PhaseNew;
}

// The identity's first record, its records chained in list order.
uint32_t OrderedIdentity(RefreshEngine& engine, const RowKey& key) {
  LiveRows& rows = engine.worker.rows;
  uint32_t first = rows.Find(key);
  if (first == NoLiveRow || rows[first].next == NoLiveRow) return first;
  OrderIdentityAsList(engine, key, first);
  return rows.Find(key);
}

bool ConfirmExact(LiveRows& rows, uint32_t first, const TableEntry& entry) {
  for (uint32_t at = first; at != NoLiveRow; at = rows[at].next) {
    LiveRow& live = rows[at];
    if (live.cyclePhase == PhaseStable || live.cyclePhase == PhaseChanged) continue;
    if (!IsExactMatch(live, entry)) continue;
    live.cyclePhase = live.cyclePhase == PhaseNewUnconfirmed ? PhaseNew : PhaseStable;
    return true;
  }
  return false;
}

// Every entry that confirms a row exactly does so before any entry may change a row:
// otherwise a new connection from a host that already has others to the same port would
// take over one of their rows, and the one it displaced would move on to the next.
void MergeEntries(RefreshEngine& engine, bool firstPass, const OwnerSource& owners,
                  const std::vector<TableEntry>& entries, bool rebuildUdpOwner) {
  RefreshWorkerState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  std::vector<const TableEntry*> unmatched;
  RowKey keys[LiveRows::FindBlockSize];
  uint32_t firsts[LiveRows::FindBlockSize];
  for (size_t base = 0; base < entries.size(); base += LiveRows::FindBlockSize) {
    size_t count = std::min(LiveRows::FindBlockSize, entries.size() - base);
    for (size_t i = 0; i < count; ++i) keys[i] = KeyOfEntry(entries[base + i]);
    rows.FindBlock(keys, count, firsts);
    for (size_t i = 0; i < count; ++i) {
      const TableEntry& entry = entries[base + i];
      uint32_t first = firsts[i];
      // Ordering an identity's rows moves its first; it is found again.
      if (first != NoLiveRow && rows[first].next != NoLiveRow) first = OrderedIdentity(engine, keys[i]);
      if (ConfirmExact(rows, first, entry))
        --worker.unconfirmedCount;
      else
        unmatched.push_back(&entry);
    }
  }
  for (const TableEntry* entry : unmatched) {
    EndpointRow* created = MergeEndpoint(engine, firstPass, owners, *entry);
    if (created) {
      worker.cycleChanged = true;
      if (rebuildUdpOwner && !IsTcpKind(entry->kind))
        OwnerTextFor(engine, owners, entry->pid, created->ownerText, OwnerTextSize);
    } else {
      --worker.unconfirmedCount;
    }
  }
}

// The lookups a cycle's merges ask for go to the lookup thread together when they end.
class HeldLookups {
 public:
  explicit HeldLookups(NameResolver& names) : names_(names) { HoldLookups(names_); }
  ~HeldLookups() { ReleaseLookups(names_); }
  HeldLookups(const HeldLookups&) = delete;
  HeldLookups& operator=(const HeldLookups&) = delete;

 private:
  NameResolver& names_;
};

void KeepEstablishedUnlessShown(std::vector<TableEntry>& entries, bool showUnconnected) {
  if (showUnconnected) return;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const TableEntry& e) { return e.state != TcpStateEstablished; }),
                entries.end());
}

// The option is the one the cycle began with: a toggle during a long table read is the
// next cycle's, which empties the list, so one cycle never lists under two rules.
void ReadAndMerge(RefreshEngine& engine, bool firstPass, bool showUnconnectedAtStart) {
  ConnectionTableSource& source = *engine.seams.tables;
  TableCalls& calls = *engine.seams.tableCalls;
  ProcessServices& process = *engine.seams.process;
  auto showUnconnected = [showUnconnectedAtStart] { return showUnconnectedAtStart; };
  uint32_t tableMs = 0;
  auto timeTables = [&](auto&& read) {
    auto begin = std::chrono::steady_clock::now();
    read();
    tableMs += uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count());
  };
  RefreshWorkerState& worker = engine.worker;
  std::vector<TableEntry>& tcp = worker.tcpEntries;
  std::vector<TableEntry>& tcp6 = worker.tcp6Entries;
  std::vector<TableEntry>& udp = worker.udpEntries;
  std::vector<TableEntry>& udp6 = worker.udp6Entries;
  for (auto* entries : {&tcp, &tcp6, &udp, &udp6}) entries->clear();

  switch (CurrentTableMode(source, engine.store.ownersAvailable)) {
    case TableMode::Extended: {
      OwnerSource owners;
      owners.snapshot = process.TakeSnapshot();
      timeTables([&] {
        ReadExtendedTcpTable(source, calls, 2, showUnconnected, tcp);
        ReadExtendedTcpTable(source, calls, 23, showUnconnected, tcp6);
        if (showUnconnected()) {
          ReadExtendedUdpTable(source, calls, 2, udp);
          ReadExtendedUdpTable(source, calls, 23, udp6);
        }
      });
      HeldLookups held(*engine.seams.names);
      MergeEntries(engine, firstPass, owners, tcp, true);
      MergeEntries(engine, firstPass, owners, tcp6, true);
      MergeEntries(engine, firstPass, owners, udp, true);
      MergeEntries(engine, firstPass, owners, udp6, true);
      if (owners.snapshot != NoSnapshot) process.CloseSnapshot(owners.snapshot);
      break;
    }
    case TableMode::Stack: {
      timeTables([&] {
        ReadStackTcpTable(source, calls, tcp);
        ReadStackUdpTable(source, calls, udp);
      });
      OwnerSource owners;
      owners.snapshot = process.TakeSnapshot();
      KeepEstablishedUnlessShown(tcp, showUnconnected());
      HeldLookups held(*engine.seams.names);
      MergeEntries(engine, firstPass, owners, tcp, true);
      if (showUnconnected()) MergeEntries(engine, firstPass, owners, udp, true);
      if (owners.snapshot != NoSnapshot) process.CloseSnapshot(owners.snapshot);
      break;
    }
    case TableMode::Legacy: {
      timeTables([&] {
        ReadLegacyTcpTable(calls, tcp);
        ReadLegacyUdpTable(calls, udp);
      });
      OwnerSource owners;
      owners.legacy = true;
      OwnerEntry* list = engine.seams.ownerLists ? engine.seams.ownerLists->BuildOwnerList()
                                                 : NoOwnerList;
      owners.owners = list;
      KeepEstablishedUnlessShown(tcp, showUnconnected());
      for (TableEntry& e : tcp) e.pid = FindOwnerByEndpoint(list, KindTcp, e.localAddr, e.localPort);
      HeldLookups held(*engine.seams.names);
      MergeEntries(engine, firstPass, owners, tcp, false);
      if (showUnconnected()) {
        for (TableEntry& e : udp)
          e.pid = FindOwnerByEndpoint(list, KindUdp, e.localAddr, e.localPort);
        MergeEntries(engine, firstPass, owners, udp, false);
      }
      FreeOwnerList(list);
      break;
    }
  }
  engine.lastTableReadMs = tableMs;
}

// Positions in the list's order of the given rows (those still listed), by one walk.
std::vector<int> IndexesOf(RowStore& store, const std::vector<EndpointRow*>& rows) {
  std::vector<int> indexes;
  if (rows.empty()) return indexes;
  RowSet wanted(rows);
  Hold hold(store.lock);
  for (size_t i = 0; i < store.order.size(); ++i)
    if (wanted.Contains(store.order[i])) indexes.push_back(int(i));
  return indexes;
}

void DeleteExpired(RowStore& store, ListControl& local, const std::vector<EndpointRow*>& expired) {
  std::vector<int> indexes = IndexesOf(store, expired);
  RowSet gone(expired);
  // From the last index down, so the indexes still to visit stay valid.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    int index = *it;
    uint32_t state = 0;
    EndpointRow* row = nullptr;
    if (!local.GetItem(index, &row, &state)) continue;
    bool selected = (state & ItemSelected) != 0;
    local.DeleteItem(index);
    if (selected) {
      int above = index > 0 ? index - 1 : 0;
      local.SetItemState(above, ItemSelected | ItemFocused, ItemSelected | ItemFocused);
    }
  }
  // Only pointer values are compared: the rows themselves are already released.
  Hold hold(store.lock);
  // Taking rows out of an ordered front leaves it ordered, only shorter.
  size_t removedFromFront = size_t(
      std::lower_bound(indexes.begin(), indexes.end(), int(store.sortedPrefix)) - indexes.begin());
  store.sortedPrefix -= std::min(store.sortedPrefix, removedFromFront);
  store.order.erase(std::remove_if(store.order.begin(), store.order.end(),
                                   [&](const EndpointRow* r) { return gone.Contains(r); }),
                    store.order.end());
}

void InsertSlice(RowStore& store, ListControl& local, EndpointRow* const* rows, size_t count,
                 std::vector<EndpointRow*>& refused) {
  std::vector<EndpointRow*> listed;
  listed.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    EndpointRow* row = rows[i];
    int index = local.InsertItem(row);
    if (index == -1) {
      refused.push_back(row);
      continue;
    }
    for (int sub = 1; sub <= 4; ++sub) local.SetItemTextCallback(index, sub);
    listed.push_back(row);
  }
  Hold hold(store.lock);
  store.order.insert(store.order.end(), listed.begin(), listed.end());
}

void WriteStatus(RefreshEngine& engine, int itemCount) {
  if (!engine.seams.status) return;
  int32_t established, listening, timeWait, closeWait;
  {
    Hold hold(engine.store.lock);
    const StateTable& states = engine.store.states;
    established = states.entries[TcpStateEstablished].count;
    listening = states.entries[TcpStateListening].count;
    timeWait = states.entries[TcpStateTimeWait].count;
    closeWait = states.entries[TcpStateCloseWait].count;
  }
  const char* formats[5] = {"端口: %d", "已经连接: %d", "监听: %d", "等待: %d", "结束等待: %d"};
  int values[5] = {itemCount, established, listening, timeWait, closeWait};
  for (int part = 0; part < 5; ++part) {
    char text[64];
    std::snprintf(text, sizeof text, formats[part], values[part]);
    engine.seams.status->SetText(part, text);
  }
}

void ApplyPlan(RefreshEngine& engine) {
  RefreshWorkerState& worker = engine.worker;
  ListPlan& plan = worker.plan;
  RowStore& store = engine.store;
  ListControl& list = *engine.seams.list;
  std::vector<EndpointRow*> refused;
  size_t inserted = 0;
  bool place = false;
  bool sortAfter = plan.resort;
  auto insertSlice = [&](ListControl& local) {
    size_t count = std::min(InsertSliceRows, plan.inserts.size() - inserted);
    EndpointRow* const* rows = plan.inserts.data() + inserted;
    if (!place || !PlaceNewRows(store, local, rows, count, refused)) {
      InsertSlice(store, local, rows, count, refused);
      sortAfter = true;
    }
    inserted += count;
  };

  list.RunOnListThread([&](ListControl& local) {
    if (plan.deleteAll) {
      local.DeleteAllItems();
      Hold hold(store.lock);
      store.order.clear();
      store.sortedPrefix = 0;
    }
    DeleteExpired(store, local, plan.expired);
    for (int index : IndexesOf(store, plan.redraw)) local.RedrawItems(index, index);
    {
      // A few new rows go straight to their places and spare the list a sort; many are
      // appended and sorted once, which moves the list's items less.
      Hold hold(store.lock);
      place = !plan.resort && plan.inserts.size() * PlaceAtMostOneIn <= store.order.size();
    }
    if (!plan.inserts.empty()) insertSlice(local);
  });
  while (inserted < plan.inserts.size()) list.RunOnListThread(insertSlice);

  // A row the list refused never became an item: the worker forgets and frees it.
  for (EndpointRow* row : refused) {
    worker.rows.Remove(worker.rows.RecordOf(row));
    {
      Hold hold(store.lock);
      if (IsTcpKind(row->kind)) CountState(store.states, row->state, -1);
    }
    ReleaseRow(engine, row);
  }

  bool repaintAll = worker.unconfirmedCount != 0 || worker.cycleChanged;
  list.RunOnListThread([&](ListControl& local) {
    if (sortAfter) SortRows(store, local);
    int itemCount = local.ItemCount();
    WriteStatus(engine, itemCount);
    if (repaintAll)
      local.Invalidate(true);
    else
      local.Update();
  });
  plan = ListPlan();
}

}  // namespace

void InitRefreshEngine(RefreshEngine& engine, Settings* settings, bool ownersAvailable,
                       const RefreshSeams& seams) {
  InitRowStore(engine.store, settings, ownersAvailable);
  engine.seams = seams;
  engine.worker = RefreshWorkerState();
  engine.worker.lastShowUnconnected = settings->ShowUnconnected != 0;
}


EndpointRow* MergeEndpoint(RefreshEngine& engine, bool firstPass, const OwnerSource& owners,
                           const TableEntry& entry) {
  LiveRows& rows = engine.worker.rows;
  uint32_t first = OrderedIdentity(engine, KeyOfEntry(entry));
  if (ConfirmExact(rows, first, entry)) return nullptr;
  uint32_t changed = NoLiveRow;
  for (uint32_t at = first; at != NoLiveRow; at = rows[at].next)
    if (!TookAnEntryThisCycle(rows[at])) changed = at;
  if (changed != NoLiveRow) {
    TakeChangedEntry(engine, firstPass, owners, entry, changed);
    return nullptr;
  }
  return CreateRow(engine, firstPass, owners, entry);
}

void RunRefreshCycle(RefreshEngine& engine) {
  auto began = std::chrono::steady_clock::now();
  RefreshWorkerState& worker = engine.worker;
  bool showUnconnected = ShowUnconnectedNow(engine);
  if (showUnconnected != worker.lastShowUnconnected) {
    // Every row goes with the list's items, and their counts with them, here on the worker:
    // a cycle still counting under the old option has ended by now.
    worker.plan.deleteAll = true;
    worker.rows.Clear();
    worker.timedRows.clear();
    ZeroCounts(engine);
    worker.firstPass = true;
    worker.lastShowUnconnected = showUnconnected;
  } else {
    MarkPass(engine);
  }
  ForgetIdentityOrder(worker);
  ReadAndMerge(engine, worker.firstPass, showUnconnected);
  ForgetCycleOwners(engine);
  SweepAndPublish(engine);
  ApplyPlan(engine);
  worker.firstPass = false;
  engine.lastCycleMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count());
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
  engine.refreshEvent.Set();
  std::unique_lock<std::mutex> hold(engine.workerExitLock);
  engine.workerExited.wait(hold, [&] { return !engine.workerRunning; });
}

void ToggleShowUnconnected(RefreshEngine& engine) {
  {
    Hold hold(engine.store.lock);
    engine.store.settings->ShowUnconnected = engine.store.settings->ShowUnconnected ? 0 : 1;
  }
  SignalRefresh(engine);
}

void ToggleResolveAddresses(RefreshEngine& engine) {
  Hold hold(engine.store.lock);
  engine.store.settings->ResolveAddresses = engine.store.settings->ResolveAddresses ? 0 : 1;
  engine.store.sortedPrefix = 0;
}

void ClickColumn(RefreshEngine& engine, int32_t displayPosition) {
  {
    Hold hold(engine.store.lock);
    Settings& settings = *engine.store.settings;
    if (displayPosition == settings.SortColumn)
      settings.SortAscending = settings.SortAscending ? 0 : 1;
    settings.SortColumn = displayPosition;
    engine.store.sortedPrefix = 0;
  }
  SortRows(engine.store, *engine.seams.list);
}

void ReleaseRow(RefreshEngine& engine, EndpointRow* row) {
  if (!row) return;
  if (row->icon && engine.seams.process) engine.seams.process->DestroyIcon(row->icon);
  FreeRow(row);
}

bool SetRowPhase(RefreshEngine& engine, EndpointRow* row, int32_t phase, uint32_t phaseTime) {
  RefreshWorkerState& worker = engine.worker;
  uint32_t at = worker.rows.RecordOf(row);
  if (at == NoLiveRow) return false;
  LiveRow& live = worker.rows[at];
  // As the sweep leaves it: a Stable row marked already, any other noted for the mark.
  bool noted = live.cyclePhase != PhaseUnconfirmed;
  live.phase = uint8_t(phase);
  live.cyclePhase = uint8_t(phase == PhaseStable ? PhaseUnconfirmed : phase);
  live.phaseTime = phaseTime;
  if (!noted && phase != PhaseStable) worker.timedRows.push_back(at);
  Hold hold(engine.store.lock);
  row->phase = phase;
  row->phaseTime = phaseTime;
  return true;
}

}  // namespace porvane
