/*
 * Wakes the window's thread through its message queue, without waiting.
 */
#include "names/post_notifier_win32.h"

#include <windows.h>

namespace porvane {

void PostMessageNotifier::LookupFinished() {
  PostMessageA(static_cast<HWND>(window_), message_, 0, 0);
}

}  // namespace porvane
