#include "names/post_notifier_win32.h"

#include <windows.h>

namespace porvane {

void PostAppMessageNotifier::LookupFinished() {
  PostMessageA(static_cast<HWND>(window_), WM_APP, 0, 0);
}

}  // namespace porvane
