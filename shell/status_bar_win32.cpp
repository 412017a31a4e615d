#include "shell/status_bar_win32.h"

#include <commctrl.h>

namespace porvane {

void Win32StatusBar::SetText(int part, const char* text) {
  SendMessageA(bar_, SB_SETTEXTA, part, reinterpret_cast<LPARAM>(text));
}

}  // namespace porvane
