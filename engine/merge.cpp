#include "engine/merge.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/columns.h"
#include "base/net_order.h"
#include "engine/phase_chart.h"
#include "names/name_resolver.h"
#include "process/process_identity.h"
#include "process/process_services.h"

namespace porvane {
namespace {

bool RemoteAddressIsZero(int32_t kind, uint32_t remoteAddr, const uint8_t* remoteAddr6) {
  return kind == KindTcp6 ? IsZeroAddress6(remoteAddr6) : remoteAddr == 0;
}

int64_t SortLogicalColumn(RefreshEngine& engine) {
  RowStore::Locked locked(engine.store);
  return LogicalColumnOf(locked.Options().sortColumn, engine.store.OwnersAvailable());
}

// A first pass lists what is there without highlighting anything.
RowPhase AfterFirstPass(bool firstPass, RowPhase phase) { return firstPass ? PhaseStable : phase; }

// Several rows with one identity are rare; when they occur, put them in the order a walk of
// the list would meet them: listed rows by index, then this cycle's rows in creation order.
// The list does not move during the merges, so each identity is ordered once per cycle.
void OrderIdentityAsList(RefreshEngine& engine, const RowKey& key, uint32_t first) {
  CycleState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  if (worker.exact.Indexed(key)) return;
  if (!worker.listPositionsTaken) {
    RowStore::Locked locked(engine.store);
    const auto& order = locked.Order();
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
  worker.exact.IndexIdentity(rows, key);
}

// The identity's first record, its records chained in list order.
uint32_t OrderedIdentity(RefreshEngine& engine, const RowKey& key) {
  LiveRows& rows = engine.worker.rows;
  uint32_t first = rows.Find(key);
  if (first == NoLiveRow || rows[first].next == NoLiveRow) return first;
  OrderIdentityAsList(engine, key, first);
  return rows.Find(key);
}

// The owner's text, asked once a cycle; in host mode with its process's start time.
const CycleOwnerText& OwnerOf(RefreshEngine& engine, OwnerSource& owners, uint32_t pid) {
  auto& texts = engine.worker.owners.texts;
  auto known = texts.find(pid);
  if (known == texts.end()) {
    CycleOwnerText made;
    char text[OwnerTextSize];
    made.started = owners.NameOwner(pid, text, sizeof text, &made.startTime);
    made.text = text;
    known = texts.emplace(pid, std::move(made)).first;
  }
  return known->second;
}

void OwnerTextFor(RefreshEngine& engine, OwnerSource& owners, uint32_t pid, char* out,
                  size_t outSize) {
  CopyText(out, outSize, OwnerOf(engine, owners, pid).text.c_str());
}

// Under the lock once the row is listed.
void ShowOwner(EndpointRow* row, const CycleOwnerText& owner) {
  CopyText(row->ownerText, OwnerTextSize, owner.text.c_str());
  row->ownerStarted = owner.started ? 1 : 0;
  row->ownerStartTime = owner.startTime;
}

// Host mode: a pid is a host process's; the Windows process of that number is not asked.
bool HostMode(const RefreshEngine& engine) { return engine.seams.mode == RunMode::Host; }

// The owner's shared icon, asked of the platform once a cycle at most, and made only when
// no row holds one for the same pid and image already. The cycle keeps a reference to each
// it asked for until it ends, so that the list's thread cannot destroy one in between.
IconHandle CycleOwnerIcon(RefreshEngine& engine, uint32_t pid) {
  auto& icons = engine.worker.owners.icons;
  auto known = icons.find(pid);
  if (known != icons.end()) return known->second;
  ProcessServices& process = *engine.seams.process;
  IconHandle icon = nullptr;
  char path[ProcessPathSize];
  if (ProcessImagePath(process, pid, path) && path[0]) {
    {
      RowStore::Locked locked(engine.store);
      icon = locked.Icons().Take(pid, path);
    }
    if (!icon) {
      IconHandle made = IconForPath(process, path, true);
      if (!made) made = IconForPath(process, path, false);
      if (made) {
        bool unkept;
        {
          RowStore::Locked locked(engine.store);
          bool added = locked.Icons().Add(pid, path, made);
          icon = added ? made : locked.Icons().Take(pid, path);
          unkept = !added && locked.Icons().References(made) == 0;
        }
        if (unkept) process.DestroyIcon(made);
      }
    }
  }
  icons.emplace(pid, icon);
  return icon;
}

// The icon a row of the owner shows, with the row's own reference.
IconHandle IconFor(RefreshEngine& engine, uint32_t pid) {
  if (pid == UnknownPid || HostMode(engine)) return nullptr;
  IconHandle icon = CycleOwnerIcon(engine, pid);
  if (!icon) return nullptr;
  RowStore::Locked locked(engine.store);
  return locked.Icons().AddReference(icon) ? icon : nullptr;
}

// An owner the host scan has not found yet is no owner: it differs from none.
bool SameOwner(bool unknownMatches, uint32_t rowPid, uint32_t entryPid) {
  return rowPid == entryPid || (unknownMatches && (rowPid == UnknownPid || entryPid == UnknownPid));
}

// How an entry's owner must agree with a row's for an exact match. Host mode looks for a
// row with the entry's very owner first, then takes one whose owner is not known (or whose
// entry's is not) as well.
enum class OwnerRule { AsTheTablesSay, SameOwnerFirst, UnknownOwnersToo };

bool IsExactMatch(const LiveRow& live, const TableEntry& entry, OwnerRule rule) {
  bool tcp = IsTcpKind(live.kind);
  bool sameEndpoint = !tcp || (live.state == entry.state && live.remotePort == entry.remotePort);
  if (rule == OwnerRule::SameOwnerFirst) return sameEndpoint && live.pid == entry.pid;
  return sameEndpoint && (!tcp || SameOwner(rule == OwnerRule::UnknownOwnersToo, live.pid, entry.pid));
}

// Host mode: an owner found for the first time fills in the row's pid and text, and one the
// scan no longer gives (another socket, or its process gone or changed) leaves the row. The
// row is not changed by either, but a list sorted by Process puts it in its new place.
void TakeOwnerQuietly(RefreshEngine& engine, OwnerSource& owners, uint32_t at, uint32_t pid) {
  CycleState& worker = engine.worker;
  EndpointRow* row = worker.rows.RowOf(at);
  const CycleOwnerText* owner = owners.Available() ? &OwnerOf(engine, owners, pid) : nullptr;
  if (ResortsOn(SortLogicalColumn(engine), ResortOnOwner)) worker.plan.resort = true;
  {
    RowStore::Locked locked(engine.store);
    row->pid = pid;
    if (owner) ShowOwner(row, *owner);
    if (worker.plan.resort) locked.SortedPrefix() = 0;
  }
  worker.rows[at].pid = pid;
  worker.plan.redraw.push_back(row);
}

// The identity's first row that may take the entry exactly, confirmed. In host mode a row
// with the entry's very owner goes before one whose owner, or the entry's, is not known yet
// (with ownOwnerOnly, only such a row). An identity of several rows is ordered and grouped
// already: only the records of the entry's state and remote port are walked, in the
// identity's order.
bool ConfirmExact(RefreshEngine& engine, OwnerSource& owners, const RowKey& key,
                  uint32_t first, const TableEntry& entry, bool ownOwnerOnly = false) {
  CycleState& worker = engine.worker;
  LiveRows& rows = worker.rows;
  const bool grouped = first != NoLiveRow && rows[first].next != NoLiveRow &&
                       worker.exact.FirstOf(key, entry, &first);
  const bool hostMode = HostMode(engine);
  static const OwnerRule AsTables[] = {OwnerRule::AsTheTablesSay};
  static const OwnerRule AsHost[] = {OwnerRule::SameOwnerFirst, OwnerRule::UnknownOwnersToo};
  const OwnerRule* rules = hostMode ? AsHost : AsTables;
  for (int pass = 0; pass < (hostMode && !ownOwnerOnly ? 2 : 1); ++pass) {
    for (uint32_t at = first; at != NoLiveRow;
         at = grouped ? worker.exact.Next(at) : rows[at].next) {
      LiveRow& live = rows[at];
      const PhaseStep& step = StepOf(live.cyclePhase, PhaseEvent::Confirm);
      if (!step.allowed || !IsExactMatch(live, entry, rules[pass])) continue;
      live.cyclePhase = uint8_t(step.to);
      if (hostMode && live.pid != entry.pid && (live.pid == UnknownPid || entry.pid == UnknownPid))
        TakeOwnerQuietly(engine, owners, at, entry.pid);
      return true;
    }
  }
  return false;
}

void TakeChangedEntry(RefreshEngine& engine, OwnerSource& owners, const TableEntry& entry,
                      uint32_t at) {
  CycleState& worker = engine.worker;
  EndpointRow* row = worker.rows.RowOf(at);
  char remoteName[EndpointTextSize];
  char remoteNumeric[EndpointTextSize];
  uint8_t remoteFinal = worker.texts.Texts(*engine.seams.names, row->kind, EndpointSide::Remote,
                                           entry.remoteAddr, entry.remoteAddr6, entry.remotePort,
                                           remoteName, remoteNumeric)
                            ? 1
                            : 0;
  int64_t sortColumn = SortLogicalColumn(engine);
  if (ResortsOn(sortColumn, ResortOnChange)) worker.plan.resort = true;

  // In host mode too: the scan's answer for this entry's socket is the whole truth.
  const uint32_t pid = entry.pid;
  bool ownerChanged = pid != row->pid;
  IconHandle newIcon = nullptr;
  const CycleOwnerText* owner = nullptr;
  if (ownerChanged) newIcon = IconFor(engine, pid);
  if (ownerChanged && owners.Available()) {
    owner = &OwnerOf(engine, owners, pid);
    if (ResortsOn(sortColumn, ResortOnOwner)) worker.plan.resort = true;
  }

  const PhaseStep& step = StepOf(worker.rows[at].cyclePhase, PhaseEvent::Change);
  IconHandle oldIcon = nullptr;
  {
    RowStore::Locked locked(engine.store);
    CopyText(row->remoteName, EndpointTextSize, remoteName);
    row->remoteNameFinal = remoteFinal;
    CopyText(row->remoteNumeric, EndpointTextSize, remoteNumeric);
    locked.SortedPrefix() = 0;  // its state, remote text or owner may move it
    if (step.effects & RestartsClock) row->phaseTime = engine.seams.clock->Now();
    if (IsTcpKind(row->kind)) {
      CountState(locked.States(), row->state, -1);
      CountState(locked.States(), entry.state, +1);
    }
    row->state = entry.state;
    row->remotePort = entry.remotePort;
    row->remoteAddr = entry.remoteAddr;
    if (ownerChanged) {
      row->pid = pid;
      oldIcon = row->icon;
      row->icon = newIcon;
      if (owner) ShowOwner(row, *owner);
    }
  }
  LiveRow& live = worker.rows[at];
  live.cyclePhase = uint8_t(AfterFirstPass(worker.firstPass, step.to));
  live.phaseTime = row->phaseTime;
  live.state = entry.state;
  live.remotePort = entry.remotePort;
  live.pid = pid;
  // The list's thread draws icons only under the lock, so the row lets go of the old one now.
  ReleaseIcon(engine, oldIcon);
  worker.plan.redraw.push_back(row);
}

EndpointRow* CreateRow(RefreshEngine& engine, OwnerSource& owners, const TableEntry& entry) {
  EndpointRow* row = AllocateRow();
  if (!row) return nullptr;
  CycleState& worker = engine.worker;
  NameResolver& names = *engine.seams.names;
  row->icon = IconFor(engine, entry.pid);
  row->phase = AfterFirstPass(worker.firstPass, PhaseNew);
  row->phaseTime = engine.seams.clock->Now();
  row->kind = entry.kind;
  row->state = entry.state;
  row->pid = entry.pid;
  row->ownerText[0] = '\0';
  if (owners.Available()) ShowOwner(row, OwnerOf(engine, owners, entry.pid));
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
  row->localNameFinal = worker.texts.Texts(names, row->kind, EndpointSide::Local, row->localAddr,
                                           row->localAddr6, row->localPort, row->localName,
                                           row->localNumeric)
                            ? 1
                            : 0;
  if (tcp) {
    row->remoteNameFinal = worker.texts.Texts(names, row->kind, EndpointSide::Remote,
                                              row->remoteAddr, row->remoteAddr6, row->remotePort,
                                              row->remoteName, row->remoteNumeric)
                               ? 1
                               : 0;
  } else {
    CopyText(row->remoteName, EndpointTextSize, "*:*");
    CopyText(row->remoteNumeric, EndpointTextSize, "*:*");
  }

  if (tcp) {
    RowStore::Locked locked(engine.store);
    CountState(locked.States(), row->state, +1);
  }
  uint32_t at = worker.rows.Add(row);
  worker.exact.Append(worker.rows, KeyOfEntry(entry), at);
  worker.plan.inserts.push_back(row);
  return row;
}

}  // namespace

EndpointRow* MergeEndpoint(RefreshEngine& engine, OwnerSource& owners, const TableEntry& entry) {
  LiveRows& rows = engine.worker.rows;
  const RowKey key = KeyOfEntry(entry);
  uint32_t first = OrderedIdentity(engine, key);
  if (ConfirmExact(engine, owners, key, first, entry)) return nullptr;
  // The last row of the identity still waiting for an entry takes the changed one.
  auto waits = [&rows](uint32_t at) {
    return StepOf(rows[at].cyclePhase, PhaseEvent::Change).allowed;
  };
  uint32_t changed = NoLiveRow;
  if (!engine.worker.exact.LastWaiting(key, waits, &changed))
    for (uint32_t at = first; at != NoLiveRow; at = rows[at].next)
      if (waits(at)) changed = at;
  if (changed != NoLiveRow) {
    TakeChangedEntry(engine, owners, entry, changed);
    return nullptr;
  }
  return CreateRow(engine, owners, entry);
}

// Every entry that confirms a row exactly does so before any entry may change a row:
// otherwise a new connection from a host that already has others to the same port would
// take over one of their rows, and the one it displaced would move on to the next. In host
// mode, likewise, every entry takes a row of its very owner before any takes one whose owner
// is not known, or leaves its row none: a socket of several on one endpoint (listeners
// sharing a port) that lost its owner must not take a row the owner of another still shows.
void MergeEntries(RefreshEngine& engine, const CycleTables& tables) {
  CycleState& worker = engine.worker;
  const bool hostMode = HostMode(engine);
  LiveRows& rows = worker.rows;
  const std::vector<TableEntry>& entries = tables.entries;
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
      if (ConfirmExact(engine, tables.Owners(), keys[i], first, entry, hostMode))
        --worker.unconfirmedCount;
      else
        unmatched.push_back(&entry);
    }
  }
  for (const TableEntry* entry : unmatched) {
    EndpointRow* created = MergeEndpoint(engine, tables.Owners(), *entry);
    if (created) {
      worker.cycleChanged = true;
      if (tables.rebuildUdpOwners && !IsTcpKind(entry->kind))
        OwnerTextFor(engine, tables.Owners(), entry->pid, created->ownerText, OwnerTextSize);
    } else {
      --worker.unconfirmedCount;
    }
  }
}

void ForgetCycleOwners(RefreshEngine& engine) {
  CycleOwners& owners = engine.worker.owners;
  for (auto& icon : owners.icons) ReleaseIcon(engine, icon.second);
  owners = CycleOwners();
}

void ReleaseIcon(RefreshEngine& engine, IconHandle icon) {
  if (!icon || !engine.seams.process) return;
  bool last;
  {
    RowStore::Locked locked(engine.store);
    last = locked.Icons().Release(icon);
  }
  if (last) engine.seams.process->DestroyIcon(icon);
}

void ForgetIdentityOrder(CycleState& worker) {
  worker.exact.Clear();
  worker.listPositions.clear();
  worker.listPositionsTaken = false;
}

}  // namespace porvane
