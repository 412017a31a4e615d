#include "engine/refresh_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "engine/table_source.h"
#include "listview/compare_rows.h"
#include "names/name_resolver.h"
#include "process/process_identity.h"
#include "process/process_services.h"

namespace porvane {

namespace {

// New rows are handed to the list in slices so its thread keeps answering messages.
constexpr size_t InsertSliceRows = 2000;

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

void RemoveFromIndex(RefreshWorkerState& worker, EndpointRow* row) {
  worker.index.Remove(KeyOfRow(*row), row);
}

// Several rows with one identity are rare; when they occur, put them in the order a walk of
// the list would meet them: listed rows by index, then this cycle's rows in creation order.
// The list does not move during the merges, so each identity is ordered once per cycle.
void OrderBucketAsList(RefreshEngine& engine, const RowKey& key, RowIndex::Bucket& bucket) {
  RefreshWorkerState& worker = engine.worker;
  if (!worker.orderedBuckets.insert(key).second) return;
  if (!worker.listPositionsTaken) {
    Hold hold(engine.store.lock);
    const auto& order = engine.store.order;
    worker.listPositions.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) worker.listPositions.emplace(order[i], i);
    worker.listPositionsTaken = true;
  }
  const size_t listed = worker.listPositions.size();
  std::vector<std::pair<size_t, EndpointRow*>> ranked;
  ranked.reserve(bucket.Size());
  for (size_t i = 0; i < bucket.Size(); ++i) {
    auto at = worker.listPositions.find(bucket.At(i));
    ranked.emplace_back(at == worker.listPositions.end() ? listed + i : at->second, bucket.At(i));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<EndpointRow*> rows;
  rows.reserve(ranked.size());
  for (const auto& entry : ranked) rows.push_back(entry.second);
  RowIndex::Reorder(bucket, rows);
}

void ForgetBucketOrder(RefreshWorkerState& worker) {
  worker.orderedBuckets.clear();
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
                      const TableEntry& entry, EndpointRow* row) {
  RefreshWorkerState& worker = engine.worker;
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
    row->cyclePhase = firstPass ? PhaseStable : PhaseChanged;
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
  row->phase = row->cyclePhase = firstPass ? PhaseStable : PhaseNew;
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
  worker.index.Add(KeyOfRow(*row), row);
  worker.live.push_back(row);
  worker.plan.inserts.push_back(row);
  worker.plan.resort = true;
  return row;
}

void MarkPass(RefreshEngine& engine) {
  RefreshWorkerState& worker = engine.worker;
  worker.cycleChanged = false;
  worker.unconfirmedCount = 0;
  std::vector<EndpointRow*> survivors;
  survivors.reserve(worker.live.size());
  Hold hold(engine.store.lock);
  for (EndpointRow* row : worker.live) {
    uint32_t now = engine.seams.clock->Now();
    bool expired = IsExpired(now, row->phaseTime);
    if (row->cyclePhase == PhaseClosing) {
      if (expired) {
        if (IsTcpKind(row->kind)) CountState(engine.store.states, row->state, -1);
        worker.plan.expired.push_back(row);
        worker.cycleChanged = true;
        continue;
      }
    } else {
      ++worker.unconfirmedCount;
      if (row->cyclePhase == PhaseNew && !expired) {
        row->cyclePhase = PhaseNewUnconfirmed;
      } else {
        if (row->cyclePhase == PhaseNew) worker.cycleChanged = true;
        if (row->cyclePhase == PhaseChanged) {
          worker.plan.redraw.push_back(row);
          worker.cycleChanged = true;
        }
        row->cyclePhase = PhaseUnconfirmed;
      }
    }
    survivors.push_back(row);
  }
  worker.live.swap(survivors);
  for (EndpointRow* row : worker.plan.expired) RemoveFromIndex(worker, row);
}

// Unreported rows start closing. The list's thread then sees the phases the cycle ends
// with, never those of a cycle in progress: a row repainted in the middle of a long table
// read keeps its colour.
void SweepAndPublish(RefreshEngine& engine) {
  RefreshWorkerState& worker = engine.worker;
  Hold hold(engine.store.lock);
  for (EndpointRow* row : worker.live) {
    if (row->cyclePhase == PhaseUnconfirmed || row->cyclePhase == PhaseNewUnconfirmed) {
      if (row->cyclePhase == PhaseNewUnconfirmed) worker.cycleChanged = true;
      row->cyclePhase = PhaseClosing;
      row->phaseTime = engine.seams.clock->Now();
    }
    row->phase = row->cyclePhase;
  }
}

bool IsExactMatch(const EndpointRow* row, const TableEntry& entry) {
  return !IsTcpKind(row->kind) ||
         (row->state == entry.state && row->remotePort == entry.remotePort &&
          row->pid == entry.pid);
}

// Rows that took an entry in this cycle are Stable, Changed or New, and are never changed
// by another one; a New row can still be confirmed by an identical entry (twin sockets).
bool TookAnEntryThisCycle(const EndpointRow* row) {
  return row->cyclePhase == PhaseStable || row->cyclePhase == PhaseChanged || row->cyclePhase == PhaseNew;
}

RowIndex::Bucket* OrderedBucket(RefreshEngine& engine, const RowKey& key) {
  RowIndex::Bucket* bucket = engine.worker.index.Find(key);
  if (bucket && bucket->Size() > 1) OrderBucketAsList(engine, key, *bucket);
  return bucket;
}

// Touches only the worker's own fields, so it needs no lock.
bool ConfirmExact(RowIndex::Bucket* bucket, const TableEntry& entry) {
  if (!bucket) return false;
  for (size_t i = 0; i < bucket->Size(); ++i) {
    EndpointRow* row = bucket->At(i);
    if (row->cyclePhase == PhaseStable || row->cyclePhase == PhaseChanged) continue;
    if (!IsExactMatch(row, entry)) continue;
    row->cyclePhase = row->cyclePhase == PhaseNewUnconfirmed ? PhaseNew : PhaseStable;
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
  std::vector<const TableEntry*> unmatched;
  for (const TableEntry& entry : entries) {
    if (ConfirmExact(OrderedBucket(engine, KeyOfEntry(entry)), entry))
      --worker.unconfirmedCount;
    else
      unmatched.push_back(&entry);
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

void KeepEstablishedUnlessShown(std::vector<TableEntry>& entries, bool showUnconnected) {
  if (showUnconnected) return;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const TableEntry& e) { return e.state != TcpStateEstablished; }),
                entries.end());
}

void ReadAndMerge(RefreshEngine& engine, bool firstPass) {
  ConnectionTableSource& source = *engine.seams.tables;
  TableCalls& calls = *engine.seams.tableCalls;
  ProcessServices& process = *engine.seams.process;
  auto showUnconnected = [&engine] { return ShowUnconnectedNow(engine); };
  uint32_t tableMs = 0;
  auto timeTables = [&](auto&& read) {
    auto begin = std::chrono::steady_clock::now();
    read();
    tableMs += uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count());
  };
  std::vector<TableEntry> tcp, tcp6, udp, udp6;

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
  std::unordered_set<const EndpointRow*> wanted(rows.begin(), rows.end());
  Hold hold(store.lock);
  for (size_t i = 0; i < store.order.size(); ++i)
    if (wanted.count(store.order[i])) indexes.push_back(int(i));
  return indexes;
}

void DeleteExpired(RowStore& store, ListControl& local, const std::vector<EndpointRow*>& expired) {
  std::vector<int> indexes = IndexesOf(store, expired);
  std::unordered_set<const EndpointRow*> gone(expired.begin(), expired.end());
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
                                   [&](const EndpointRow* r) { return gone.count(r) != 0; }),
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

  list.RunOnListThread([&](ListControl& local) {
    if (plan.deleteAll) {
      local.DeleteAllItems();
      Hold hold(store.lock);
      store.order.clear();
      store.sortedPrefix = 0;
    }
    DeleteExpired(store, local, plan.expired);
    for (int index : IndexesOf(store, plan.redraw)) local.RedrawItems(index, index);
    size_t count = std::min(InsertSliceRows, plan.inserts.size());
    InsertSlice(store, local, plan.inserts.data(), count, refused);
    inserted = count;
  });
  while (inserted < plan.inserts.size()) {
    size_t count = std::min(InsertSliceRows, plan.inserts.size() - inserted);
    list.RunOnListThread([&](ListControl& local) {
      InsertSlice(store, local, plan.inserts.data() + inserted, count, refused);
    });
    inserted += count;
  }

  // A row the list refused never became an item: the worker forgets and frees it.
  for (EndpointRow* row : refused) {
    RemoveFromIndex(worker, row);
    worker.live.erase(std::remove(worker.live.begin(), worker.live.end(), row), worker.live.end());
    {
      Hold hold(store.lock);
      if (IsTcpKind(row->kind)) CountState(store.states, row->state, -1);
    }
    ReleaseRow(engine, row);
  }

  bool repaintAll = worker.unconfirmedCount != 0 || worker.cycleChanged;
  list.RunOnListThread([&](ListControl& local) {
    if (plan.resort) SortRows(store, local);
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

bool RowKey::operator==(const RowKey& other) const {
  return kind == other.kind && localPort == other.localPort &&
         std::memcmp(local, other.local, 16) == 0 && std::memcmp(remote, other.remote, 16) == 0;
}

size_t RowKeyHash::operator()(const RowKey& key) const {
  // Word by word: every table entry is hashed once a cycle.
  uint32_t words[sizeof(RowKey) / 4];
  std::memcpy(words, &key, sizeof words);
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint32_t word : words) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return size_t(h ^ (h >> 32));
}

RowIndex::Bucket* RowIndex::Find(const RowKey& key) {
  if (used_ == 0) return nullptr;
  Bucket& slot = slots_[SlotOf(key, uint32_t(RowKeyHash()(key)))];
  return slot.first ? &slot : nullptr;
}

size_t RowIndex::SlotOf(const RowKey& key, uint32_t hash) const {
  size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  // Linear probing; the table is never more than half full, so a free slot ends the probe.
  while (slots_[at].first && !(slots_[at].hash == hash && slots_[at].key == key))
    at = (at + 1) & mask;
  return at;
}

void RowIndex::Grow() {
  std::vector<Bucket> old;
  old.swap(slots_);
  slots_.resize(old.empty() ? 64 : old.size() * 2);
  for (Bucket& bucket : old) {
    if (!bucket.first) continue;
    slots_[SlotOf(bucket.key, bucket.hash)] = std::move(bucket);
  }
}

void RowIndex::Add(const RowKey& key, EndpointRow* row) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  uint32_t hash = uint32_t(RowKeyHash()(key));
  Bucket& slot = slots_[SlotOf(key, hash)];
  if (slot.first) {
    if (!slot.more) slot.more = std::make_unique<std::vector<EndpointRow*>>();
    slot.more->push_back(row);
    return;
  }
  slot.key = key;
  slot.hash = hash;
  slot.first = row;
  ++used_;
}

void RowIndex::Remove(const RowKey& key, EndpointRow* row) {
  if (used_ == 0) return;
  size_t at = SlotOf(key, uint32_t(RowKeyHash()(key)));
  Bucket& slot = slots_[at];
  if (!slot.first) return;
  std::vector<EndpointRow*> rows;
  for (size_t i = 0; i < slot.Size(); ++i)
    if (slot.At(i) != row) rows.push_back(slot.At(i));
  if (!rows.empty()) {
    Reorder(slot, rows);
    return;
  }
  // The last row of the identity went: close the gap, so that no probe stops short.
  slot = Bucket();
  --used_;
  size_t mask = slots_.size() - 1;
  for (size_t gap = at, next = (at + 1) & mask; slots_[next].first; next = (next + 1) & mask) {
    size_t home = slots_[next].hash & mask;
    // The entry may fill the gap unless its home lies cyclically within (gap, next].
    bool stays = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (stays) continue;
    slots_[gap] = std::move(slots_[next]);
    slots_[next] = Bucket();
    gap = next;
  }
}

void RowIndex::Reorder(Bucket& bucket, const std::vector<EndpointRow*>& rows) {
  bucket.first = rows.empty() ? nullptr : rows.front();
  if (rows.size() <= 1) {
    bucket.more.reset();
    return;
  }
  bucket.more = std::make_unique<std::vector<EndpointRow*>>(rows.begin() + 1, rows.end());
}

void RowIndex::Clear() {
  slots_.clear();
  used_ = 0;
}

namespace {
RowKey MakeKey(int32_t kind, uint32_t localPort, uint32_t localAddr, const uint8_t* localAddr6,
               uint32_t remoteAddr, const uint8_t* remoteAddr6) {
  RowKey key{};
  key.kind = kind;
  key.localPort = localPort;
  if (IsIpv6Kind(kind))
    std::memcpy(key.local, localAddr6, 16);
  else
    std::memcpy(key.local, &localAddr, 4);
  if (kind == KindTcp) std::memcpy(key.remote, &remoteAddr, 4);
  if (kind == KindTcp6) std::memcpy(key.remote, remoteAddr6, 16);
  return key;
}
}  // namespace

RowKey KeyOfRow(const EndpointRow& row) {
  return MakeKey(row.kind, row.localPort, row.localAddr, row.localAddr6, row.remoteAddr,
                 row.remoteAddr6);
}

RowKey KeyOfEntry(const TableEntry& entry) {
  return MakeKey(entry.kind, entry.localPort, entry.localAddr, entry.localAddr6,
                 entry.remoteAddr, entry.remoteAddr6);
}

void InitRefreshEngine(RefreshEngine& engine, Settings* settings, bool ownersAvailable,
                       const RefreshSeams& seams) {
  InitRowStore(engine.store, settings, ownersAvailable);
  engine.seams = seams;
  engine.worker = RefreshWorkerState();
  engine.worker.lastShowUnconnected = settings->ShowUnconnected != 0;
}


EndpointRow* MergeEndpoint(RefreshEngine& engine, bool firstPass, const OwnerSource& owners,
                           const TableEntry& entry) {
  RowIndex::Bucket* bucket = OrderedBucket(engine, KeyOfEntry(entry));
  if (ConfirmExact(bucket, entry)) return nullptr;
  EndpointRow* changed = nullptr;
  if (bucket) {
    for (size_t i = 0; i < bucket->Size(); ++i)
      if (!TookAnEntryThisCycle(bucket->At(i))) changed = bucket->At(i);
  }
  if (changed) {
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
    // The toggle already zeroed the counts; every row goes with the list's items.
    worker.plan.deleteAll = true;
    worker.live.clear();
    worker.index.Clear();
    worker.firstPass = true;
    worker.lastShowUnconnected = showUnconnected;
  } else {
    MarkPass(engine);
  }
  ForgetBucketOrder(worker);
  ReadAndMerge(engine, worker.firstPass);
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
    ZeroStateCounts(engine.store.states);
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

}  // namespace porvane
