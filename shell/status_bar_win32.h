// The status bar seam over the status bar window.
#pragma once
#include <windows.h>

#include "engine/status_bar.h"

namespace porvane {

// The five-part status bar below the list; none when it could not be made.
HWND CreateStatusBar(HWND mainWindow);

class Win32StatusBar : public StatusBar {
 public:
  void Attach(HWND bar) { bar_ = bar; }
  void ShowCounts(const StatusCounts& counts) override;

 private:
  HWND bar_ = nullptr;
};

}  // namespace porvane
