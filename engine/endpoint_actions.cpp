#include "engine/endpoint_actions.h"

#include "base/endpoint_row.h"
#include "engine/table_platform.h"
#include "process/opened_process.h"
#include "listview/list_control.h"
#include "process/process_services.h"

namespace porvane {
namespace {

// What the actions read of a row, copied while the lock is held: once a question is shown
// the worker may remove the row.
struct SelectedFields {
  int32_t kind = 0;
  uint32_t pid = UnknownPid;
  uint32_t localAddr = 0;
  uint32_t localPort = 0;
  uint32_t remoteAddr = 0;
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
  out.pid = row->pid;
  out.localAddr = row->localAddr;
  out.localPort = row->localPort;
  out.remoteAddr = row->remoteAddr;
  out.remotePort = row->remotePort;
  CopyText(out.ownerText, sizeof out.ownerText, row->ownerText);
  return index;
}

}  // namespace

// Host mode's rows are the host's sockets and host pids: SetTcpEntry does not reach them and
// a pid there may name some unrelated Windows process.
static bool HostRows(const RefreshEngine& engine) { return engine.seams.mode == RunMode::Host; }

void CloseSelectedConnections(RefreshEngine& engine) {
  if (HostRows(engine)) {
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
  SelectedFields row;
  if (!HostRows(engine) && NextSelectedRow(engine, -1, row) >= 0) {
    ProcessServices& services = *engine.seams.process;
    OpenedProcess process(services, row.pid == UnknownPid
                                        ? nullptr
                                        : services.OpenProcess(ProcessTerminateAccess, false, row.pid));
    if (question.AskToEnd(row.ownerText) && process.get()) services.TerminateProcess(process.get(), 0);
  }
  SignalRefresh(engine);
}

}  // namespace porvane
