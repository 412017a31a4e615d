#include "engine/endpoint_actions.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "engine/table_platform.h"
#include "host/host_actions.h"
#include "process/opened_process.h"
#include "listview/list_control.h"
#include "process/process_services.h"

namespace porvane {
namespace {

// What the actions read of a row, copied while the lock is held: once a question is shown
// the worker may remove the row.
struct SelectedFields {
  int32_t kind = 0;
  int32_t state = 0;
  uint32_t pid = UnknownPid;
  bool ownerStarted = false;
  uint64_t ownerStartTime = 0;
  uint32_t localAddr = 0;
  uint8_t localAddr6[16] = {};
  uint32_t localPort = 0;
  uint32_t remoteAddr = 0;
  uint8_t remoteAddr6[16] = {};
  uint32_t remotePort = 0;
  char ownerText[OwnerTextSize] = {};
};

// The next selected item after start (-1: from the top) with its fields; -1 when none.
int NextSelectedRow(RefreshEngine& engine, int start, SelectedFields& out) {
  int index = -1;
  EndpointRow* row = SelectedRowAfter(*engine.seams.list, start, &index);
  if (!row) return -1;
  RowStore::Locked locked(engine.store);
  out.kind = row->kind;
  out.state = row->state;
  out.pid = row->pid;
  out.ownerStarted = row->ownerStarted != 0;
  out.ownerStartTime = row->ownerStartTime;
  out.localAddr = row->localAddr;
  std::memcpy(out.localAddr6, row->localAddr6, sizeof out.localAddr6);
  out.localPort = row->localPort;
  out.remoteAddr = row->remoteAddr;
  std::memcpy(out.remoteAddr6, row->remoteAddr6, sizeof out.remoteAddr6);
  out.remotePort = row->remotePort;
  CopyText(out.ownerText, sizeof out.ownerText, row->ownerText);
  return index;
}

TableEntry EntryOf(const SelectedFields& row) {
  TableEntry entry = {};
  entry.kind = row.kind;
  entry.state = row.state;
  entry.localAddr = row.localAddr;
  std::memcpy(entry.localAddr6, row.localAddr6, sizeof entry.localAddr6);
  entry.localPort = row.localPort;
  entry.remoteAddr = row.remoteAddr;
  std::memcpy(entry.remoteAddr6, row.remoteAddr6, sizeof entry.remoteAddr6);
  entry.remotePort = row.remotePort;
  return entry;
}

bool HostRows(const RefreshEngine& engine) { return engine.seams.mode == RunMode::Host; }

// Host mode acts only with its tools, their starter and someone to hear of a failure.
bool HostActionsWired(const RefreshEngine& engine) {
  const RefreshSeams& s = engine.seams;
  return s.hostFiles && s.hostPrograms && s.hostTools && s.hostActionNotice;
}

// Every selected connection of either family destroyed by its four numbers; listeners and
// UDP rows are left alone. The next cycles tell whether it took.
void CloseHostConnections(RefreshEngine& engine) {
  const RefreshSeams& s = engine.seams;
  std::vector<TableEntry> started;
  bool notStarted = false;
  SelectedFields row;
  for (int index = NextSelectedRow(engine, -1, row); index >= 0; index = NextSelectedRow(engine, index, row)) {
    const TableEntry entry = EntryOf(row);
    const std::vector<std::string> command = CloseSocketCommand(*s.hostTools, entry);
    if (command.empty()) continue;
    if (s.hostPrograms->StartHostProgram(command))
      started.push_back(entry);
    else
      notStarted = true;
  }
  if (!started.empty()) engine.hostActions.WatchSockets(started, s.clock->Now());
  if (notStarted) s.hostActionNotice->HostActionFailed(HostAction::CloseConnections, HostActionFailure::ToolNotStarted);
}

// SIGTERM to the first selected row's process, only while its pid still names the process
// the row was given: its identity is read before the question and compared right before
// the signal, as the Windows path opens its handle before asking.
void EndHostProcess(RefreshEngine& engine, EndProcessQuestion& question) {
  const RefreshSeams& s = engine.seams;
  SelectedFields row;
  if (NextSelectedRow(engine, -1, row) < 0 || row.pid == UnknownPid || !row.ownerStarted) return;
  HostProcessIdentity asked;
  const bool known = ReadHostProcessIdentity(*s.hostFiles, row.pid, asked) && asked.startTime == row.ownerStartTime;
  if (!question.AskToEnd(row.ownerText) || !known || !HostProcessIsStill(*s.hostFiles, row.pid, asked)) return;
  if (s.hostPrograms->StartHostProgram(SignalProcessCommand(*s.hostTools, row.pid)))
    engine.hostActions.WatchProcess(row.pid, asked, s.clock->Now());
  else
    s.hostActionNotice->HostActionFailed(HostAction::EndProcess, HostActionFailure::ToolNotStarted);
}

}  // namespace

void CloseSelectedConnections(RefreshEngine& engine) {
  if (HostRows(engine)) {
    if (HostActionsWired(engine)) CloseHostConnections(engine);
    SignalRefresh(engine);
    return;
  }
  SelectedFields row;
  for (int index = NextSelectedRow(engine, -1, row); index >= 0; index = NextSelectedRow(engine, index, row)) {
    if (row.kind != KindTcp) continue;
    const TcpRowRecord record = {TcpStateDeleteTcb, row.localAddr, row.localPort, row.remoteAddr, row.remotePort};
    engine.seams.tableCalls->SetTcpEntry(record);
  }
  SignalRefresh(engine);
}

void EndSelectedProcess(RefreshEngine& engine, EndProcessQuestion& question) {
  if (HostRows(engine)) {
    if (HostActionsWired(engine)) EndHostProcess(engine, question);
    SignalRefresh(engine);
    return;
  }
  SelectedFields row;
  if (NextSelectedRow(engine, -1, row) >= 0) {
    ProcessServices& services = *engine.seams.process;
    OpenedProcess process(services, row.pid == UnknownPid
                                        ? nullptr
                                        : services.OpenProcess(ProcessTerminateAccess, false, row.pid));
    if (question.AskToEnd(row.ownerText) && process.get()) services.TerminateProcess(process.get(), 0);
  }
  SignalRefresh(engine);
}

bool HostProcessCanBeEnded(const EndpointRow& row) { return row.pid != UnknownPid && row.ownerStarted != 0; }

}  // namespace porvane
