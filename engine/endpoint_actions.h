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
void CloseSelectedConnections(RefreshEngine& engine);

// Asks whether to end the owner of the first selected row and, after Yes, ends it with exit
// code 0; failures are silent. The process is opened before the question is shown, so that
// a process that exits meanwhile and whose id goes to another one is the only one ended.
// The refresh worker is woken in every case.
//
// In host mode (seams.mode Host) both actions only wake the worker: nothing under Wine
// closes a host socket, and a host pid may be the number of an unrelated Windows process.
void EndSelectedProcess(RefreshEngine& engine, EndProcessQuestion& question);

}  // namespace porvane
