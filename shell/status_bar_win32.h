// The status bar seam over the status bar window.
#pragma once
#include <windows.h>

#include "engine/status_bar.h"

namespace porvane {

class Win32StatusBar : public StatusBar {
 public:
  void Attach(HWND bar) { bar_ = bar; }
  void SetText(int part, const char* text) override;

 private:
  HWND bar_ = nullptr;
};

}  // namespace porvane
