// What the user can do to the selected endpoints: close TCP connections and end the process
// that owns one. Both run on the list's thread and wake the refresh worker when done.
#pragma once
#include "engine/refresh_engine.h"

namespace porvane {

// The question asked before a process is ended, about the row's owner text; true when the
// user answered Yes. The shell words it.
class EndProcessQuestion {
 public:
  virtual ~EndProcessQuestion() = default;
  virtual bool AskToEnd(const char* ownerText) = 0;
};

// SetTcpEntry with state 12 for every selected IPv4 TCP row, in list order, each failure
// ignored. Other rows are left alone: their fields would name some other IPv4 TCP endpoint
// (a UDP row on port 53 would close a TCP listener on port 53). Then the refresh worker is
// woken, also when nothing was selected.
//
// In host mode (seams.mode Host) every selected TCP connection of either family, listeners
// and UDP rows left alone, is destroyed by its four numbers with the host's ss; the next
// cycles look for its going (HostActionWatch), and a tool that cannot be started or has no
// effect is told to seams.hostActionNotice. Without the host's tools it only refreshes.
void CloseSelectedConnections(RefreshEngine& engine);

// Asks whether to end the owner of the first selected row and, after Yes, ends it with exit
// code 0; failures are silent. The process is opened before the question is shown, so that
// a process that exits meanwhile and whose id goes to another one is the only one ended.
// The refresh worker is woken in every case.
//
// In host mode the row's Linux process gets SIGTERM through the host's kill, asked about
// only when the row has a known owner (HostProcessCanBeEnded); its start time and comm are
// read before the question and compared again right before the signal, and a process that
// is not the row's owner any more is sent nothing. Its going is watched as a close's is.
void EndSelectedProcess(RefreshEngine& engine, EndProcessQuestion& question);

// Host mode: whether the row's owner is known, so that ending it is offered; read under the
// store's lock.
bool HostProcessCanBeEnded(const EndpointRow& row);

}  // namespace porvane
