/*
 * Creates the status bar as a child of the main window and writes each count into its part as
 * formatted text.
 */
#include "shell/status_bar_win32.h"

#include <commctrl.h>

#include "shell/resource.h"
#include "shell/status_texts.h"

namespace porvane {

HWND CreateStatusBar(HWND mainWindow) {
  HWND bar = CreateStatusWindowA(WS_CHILD | WS_VISIBLE, "", mainWindow, IDC_STATUS_BAR);
  if (!bar) return nullptr;
  // The last edge is 500, not -1: the bar beyond it stays empty.
  int edges[StatusPartCount] = {100, 200, 300, 400, 500};
  // The numbers are right edges, not widths: the second part runs from 100 to 200.
  SendMessageA(bar, SB_SETPARTS, StatusPartCount, reinterpret_cast<LPARAM>(edges));
  return bar;
}

void Win32StatusBar::ShowCounts(const StatusCounts& counts) {
  for (int part = 0; part < StatusPartCount; ++part) {
    char text[StatusTextSize];
    StatusText(counts, part, text, sizeof text);
    SendMessageA(bar_, SB_SETTEXTA, part, reinterpret_cast<LPARAM>(text));
  }
}

}  // namespace porvane
