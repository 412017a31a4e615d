// The main window: its class name and procedure.
#pragma once
#include <windows.h>

namespace porvane {

extern const char MainWindowClass[];
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace porvane
