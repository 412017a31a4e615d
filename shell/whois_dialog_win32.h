// Whois: the lookup of the selected connection's remote host, run off the window's thread,
// and the dialog that shows its answer.
#pragma once
#include "shell/app_win32.h"

namespace porvane {

// Whether command 40022 is offered for row now: no lookup runs and CanWhois accepts the row
// (read under the store's lock). row may be null.
bool WhoisOffered(App& app, const EndpointRow* row);

// Command 40022: starts looking up the first selected row's remote host, unless a lookup
// runs already or the row is not offered. Nothing is shown until it ends.
void StartWhoisLookup(App& app);

// WhoisDoneMessage: the finished lookup, once; false for a notice with none behind it or
// when the window is going away.
bool TakeWhoisOutcome(App& app, WhoisFinished& finished);

// The error box, owned by the main window, or the modal dialog "Whois" with the answer.
// The dialog's result (1 for OK, Enter or Escape, 0 when closed otherwise), -1 for the box.
INT_PTR ShowWhoisOutcome(App& app, const WhoisFinished& finished);

}  // namespace porvane
