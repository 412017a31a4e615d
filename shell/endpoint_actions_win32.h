// The endpoint actions as the menus and the properties dialog start them.
#pragma once
#include <windows.h>

#include "shell/app_win32.h"

namespace porvane {

// Command 40014: closes the selected IPv4 TCP connections (in host mode the host's TCP
// connections of both families).
void CloseSelectedConnections(App& app);
// Command 40016 and the properties dialog's button: the question is owned by `owner`.
void EndSelectedProcess(App& app, HWND owner);

// Host mode: while an action is watched, a cycle every HostActionSettleMs and a bit, so that
// a paused list still learns whether it took effect.
void OnHostActionTimer(App& app);
// HostActionFailedMessage: the error box that says what did not take effect.
LRESULT ShowHostActionFailure(App& app, WPARAM action, LPARAM failure);

}  // namespace porvane
