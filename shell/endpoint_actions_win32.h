// The endpoint actions as the menus and the properties dialog start them.
#pragma once
#include <windows.h>

#include "shell/app_win32.h"

namespace porvane {

// Command 40014: closes the selected IPv4 TCP connections.
void CloseSelectedConnections(App& app);
// Command 40016 and the properties dialog's button: the question is owned by `owner`.
void EndSelectedProcess(App& app, HWND owner);

}  // namespace porvane
