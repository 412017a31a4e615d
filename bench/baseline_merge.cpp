/*
 * Merges one reading of the connection table into the rows of a list. A cycle first puts the
 * standing rows into an unconfirmed phase, then lets each table entry confirm, change or add a
 * row, and finally turns rows still unconfirmed into Closing ones, which a later mark pass deletes
 * once they expire. The row's phase carries the result of one step to the next, so the steps work
 * only in that order. They share the list, the services, the state counts and the repaint
 * bookkeeping through BaselineState, which InitBaseline has to fill first.
 */
#include "bench/baseline_merge.h"

#include <cstring>

#include "names/name_resolver.h"
#include "process/process_identity.h"
#include "engine/row_store.h"

namespace porvane {

namespace {

int CompareForList(const EndpointRow* a, const EndpointRow* b, void* context) {
  return CompareRows(a, b, *static_cast<const SortOptions*>(context));
}

void SortList(BaselineState& state) { state.list->SortItems(CompareForList, &state.sort); }

int32_t SortColumn(const BaselineState& state) {
  return LogicalColumnOf(state.sort.sortColumn, state.sort.ownersAvailable);
}

bool SameLocalAddress(const EndpointRow& row, const TableEntry& entry) {
  if (IsIpv6Kind(entry.kind)) return std::memcmp(row.localAddr6, entry.localAddr6, 16) == 0;
  return row.localAddr == entry.localAddr;
}

bool SameRemoteAddress(const EndpointRow& row, const TableEntry& entry) {
  if (entry.kind == KindTcp6) return std::memcmp(row.remoteAddr6, entry.remoteAddr6, 16) == 0;
  return row.remoteAddr == entry.remoteAddr;
}

// Brings a row up to date with an entry that has its kind, local endpoint and remote address but
// another state, remote port or pid.
void TakeChange(BaselineState& state, bool firstPass, OwnerSource& owners,
                const TableEntry& entry, EndpointRow* row, int index) {
  NameResolver& names = *state.names;
  row->remoteNameFinal = EndpointText(names, row->kind, TextForm::Resolved, EndpointSide::Remote, entry.remoteAddr,
                                      entry.remoteAddr6, entry.remotePort, row->remoteName,
                                      EndpointTextSize)
                             ? 1
                             : 0;
  EndpointText(names, row->kind, TextForm::Numeric, EndpointSide::Remote, entry.remoteAddr, entry.remoteAddr6,
               entry.remotePort, row->remoteNumeric, EndpointTextSize);
  int32_t column = SortColumn(state);
  bool resort = column == 3 || column == 4;
  row->phase = firstPass ? PhaseStable : PhaseChanged;
  row->phaseTime = state.clock->Now();
  if (IsTcpKind(row->kind)) {
    // The old state has to leave the counts before row->state is overwritten below, as nothing
    // else remembers it.
    CountState(state.states, row->state, -1);
    CountState(state.states, entry.state, +1);
  }
  row->state = entry.state;
  row->remotePort = entry.remotePort;
  row->remoteAddr = entry.remoteAddr;
  if (entry.pid != row->pid) {
    row->pid = entry.pid;
    IconHandle icon = IconForProcess(*state.process, entry.pid);
    if (row->icon) state.process->DestroyIcon(row->icon);
    row->icon = icon;
    if (owners.Available()) {
      if (column == 0) resort = true;
      owners.NameOwner(entry.pid, row->ownerText, OwnerTextSize, nullptr);
    }
  }
  // index is the row's place before sorting, so the redraw comes ahead of SortList, which may move
  // the row.
  state.list->RedrawItems(index, index);
  if (resort) SortList(state);
}

// nullptr means that no row was added, because none could be allocated or the list refused it; the
// icon and state count taken by then are given back first.
EndpointRow* NewRow(BaselineState& state, bool firstPass, OwnerSource& owners,
                    const TableEntry& entry) {
  IconHandle icon = entry.pid != UnknownPid ? IconForProcess(*state.process, entry.pid) : nullptr;
  EndpointRow* row = AllocateRow();
  if (!row) {
    if (icon) state.process->DestroyIcon(icon);
    return nullptr;
  }
  row->phase = firstPass ? PhaseStable : PhaseNew;
  row->phaseTime = state.clock->Now();
  row->kind = entry.kind;
  row->state = entry.state;
  bool tcp = IsTcpKind(entry.kind);
  if (tcp) CountState(state.states, entry.state, +1);
  row->icon = icon;
  row->pid = entry.pid;
  row->ownerText[0] = '\0';
  if (owners.Available())
    owners.NameOwner(entry.pid, row->ownerText, OwnerTextSize, nullptr);
  row->remoteNameFinal = tcp ? 0 : 1;
  row->localAddr = entry.localAddr;
  row->localPort = entry.localPort;
  row->remoteAddr = entry.remoteAddr;
  if (IsIpv6Kind(entry.kind)) std::memcpy(row->localAddr6, entry.localAddr6, 16);
  if (entry.kind == KindTcp6) std::memcpy(row->remoteAddr6, entry.remoteAddr6, 16);
  row->remotePort = row->remoteAddr != 0 ? entry.remotePort : 0;
  if (!BaselineInsertRow(state, row)) {
    if (tcp) CountState(state.states, row->state, -1);
    BaselineReleaseRow(state.process, row);
    return nullptr;
  }
  SortList(state);
  return row;
}

}  // namespace

void InitBaseline(BaselineState& state, ListControl& list, NameResolver& names,
                  ProcessServices& process, TickClock& clock, const SortOptions& sort) {
  state.list = &list;
  state.names = &names;
  state.process = &process;
  state.clock = &clock;
  state.sort = sort;
  InitStateTable(state.states);
  state.firstPass = true;
  state.unconfirmedCount = 0;
  state.cycleChanged = false;
}

void BaselineReleaseRow(ProcessServices* process, EndpointRow* row) {
  if (!row) return;
  if (row->icon && process) process->DestroyIcon(row->icon);
  FreeRow(row);
}

// Needs the row's kind, addresses and ports filled in, since the texts are made from them. On
// false the row still belongs to the caller, as NewRow shows by releasing it.
bool BaselineInsertRow(BaselineState& state, EndpointRow* row) {
  NameResolver& names = *state.names;
  bool tcp = IsTcpKind(row->kind);
  row->localNameFinal = EndpointText(names, row->kind, TextForm::Resolved, EndpointSide::Local, row->localAddr, row->localAddr6,
                                     row->localPort, row->localName, EndpointTextSize)
                            ? 1
                            : 0;
  if (tcp)
    row->remoteNameFinal = EndpointText(names, row->kind, TextForm::Resolved, EndpointSide::Remote, row->remoteAddr,
                                        row->remoteAddr6, row->remotePort, row->remoteName,
                                        EndpointTextSize)
                               ? 1
                               : 0;
  else
    CopyText(row->remoteName, EndpointTextSize, "*:*");
  EndpointText(names, row->kind, TextForm::Numeric, EndpointSide::Local, row->localAddr, row->localAddr6, row->localPort,
               row->localNumeric, EndpointTextSize);
  if (tcp)
    EndpointText(names, row->kind, TextForm::Numeric, EndpointSide::Remote, row->remoteAddr, row->remoteAddr6,
                 row->remotePort, row->remoteNumeric, EndpointTextSize);
  else
    CopyText(row->remoteNumeric, EndpointTextSize, "*:*");
  int index = state.list->InsertItem(row);
  if (index == -1) return false;
  for (int sub = 1; sub <= 4; ++sub) state.list->SetItemTextCallback(index, sub);
  return true;
}

// A full match anywhere in the list beats a mere change, so a TCP row that differs in state,
// remote port or pid is only remembered while the walk goes on. With rows for remote ports 5000
// and 5001 and an entry for 5001, the first row is held as a candidate, then the second matches
// and the first stays free for its own entry.
EndpointRow* BaselineMergeEndpoint(BaselineState& state, bool firstPass, OwnerSource& owners,
                                   const TableEntry& entry) {
  ListControl& list = *state.list;
  EndpointRow* changed = nullptr;
  int changedIndex = -1;
  EndpointRow* row = nullptr;
  for (int index = 0; list.GetItem(index, &row, nullptr); ++index) {
    if (!SameLocalAddress(*row, entry)) continue;
    // The mark pass left no row Stable or Changed, so one in either phase was already claimed by
    // an earlier entry of this cycle.
    if (row->phase == PhaseStable || row->phase == PhaseChanged) continue;
    if (row->kind != entry.kind) continue;
    if (row->localPort != entry.localPort) continue;
    bool tcp = IsTcpKind(entry.kind);
    if (tcp && !SameRemoteAddress(*row, entry)) continue;
    // A UDP endpoint is known by kind, local address and port alone, so another pid neither
    // prevents the match nor updates the row.
    if (!tcp || (row->state == entry.state && row->remotePort == entry.remotePort &&
                 row->pid == entry.pid)) {
      // Closing rows are not skipped above, so a connection that comes back before its row is
      // deleted makes that row Stable again.
      row->phase = row->phase == PhaseNewUnconfirmed ? PhaseNew : PhaseStable;
      return nullptr;
    }
    changed = row;
    changedIndex = index;
  }
  if (changed) {
    TakeChange(state, firstPass, owners, entry, changed, changedIndex);
    return nullptr;
  }
  return NewRow(state, firstPass, owners, entry);
}

void BaselineMarkPass(BaselineState& state) {
  ListControl& list = *state.list;
  state.cycleChanged = false;
  state.unconfirmedCount = 0;
  // Walking from the end keeps the indices still to come valid when DeleteItem moves up the rows
  // behind it.
  for (int index = list.ItemCount() - 1; index >= 0; --index) {
    EndpointRow* row = nullptr;
    uint32_t bits = 0;
    if (!list.GetItem(index, &row, &bits)) continue;
    bool expired = IsExpired(state.clock->Now(), row->phaseTime);
    if (row->phase == PhaseClosing) {
      if (!expired) continue;
      // The list's deletion notice may free the row inside DeleteItem, so its state is read before
      // that call.
      if (IsTcpKind(row->kind)) CountState(state.states, row->state, -1);
      list.DeleteItem(index);
      if (bits & ItemSelected) {
        // The selection goes to the row above, or to the one that moves up into index 0. If the
        // row above is deleted too, the next step finds the selected bit there and passes it on.
        int above = index > 0 ? index - 1 : 0;
        list.SetItemState(above, ItemSelected | ItemFocused, ItemSelected | ItemFocused);
      }
      state.cycleChanged = true;
      continue;
    }
    ++state.unconfirmedCount;
    if (row->phase == PhaseNew && !expired) {
      row->phase = PhaseNewUnconfirmed;
      continue;
    }
    if (row->phase == PhaseNew) state.cycleChanged = true;
    bool wasChanged = row->phase == PhaseChanged;
    row->phase = PhaseUnconfirmed;
    if (wasChanged) {
      list.RedrawItems(index, index);
      state.cycleChanged = true;
    }
  }
}

void BaselineSweep(BaselineState& state) {
  ListControl& list = *state.list;
  for (int index = list.ItemCount() - 1; index >= 0; --index) {
    EndpointRow* row = nullptr;
    if (!list.GetItem(index, &row, nullptr)) continue;
    if (row->phase != PhaseUnconfirmed && row->phase != PhaseNewUnconfirmed) continue;
    if (row->phase == PhaseNewUnconfirmed) state.cycleChanged = true;
    row->phase = PhaseClosing;
    // The time restarts here, so the row stays listed as Closing until it expires counted from
    // this moment.
    row->phaseTime = state.clock->Now();
  }
}

void BaselineCycle(BaselineState& state, OwnerSource& owners,
                   const std::vector<TableEntry>& entries) {
  BaselineMarkPass(state);
  for (const TableEntry& entry : entries) {
    if (BaselineMergeEndpoint(state, state.firstPass, owners, entry))
      state.cycleChanged = true;
    else
      --state.unconfirmedCount;
  }
  BaselineSweep(state);
  // The count is back at 0 when each row counted by the mark pass found its entry. A Closing row
  // that came back was not counted yet lowers it, so on its own it gives -1, and testing for
  // non-zero repaints then too.
  if (state.unconfirmedCount != 0 || state.cycleChanged)
    state.list->Invalidate(true);
  else
    state.list->Update();
  state.firstPass = false;
}

}  // namespace porvane
