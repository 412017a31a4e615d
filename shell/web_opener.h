// Opening a web address in the user's browser (ShellExecuteA "open").
#pragma once

namespace porvane {

class WebOpener {
 public:
  virtual ~WebOpener() = default;
  // owner: the window asking (an HWND); the outcome is not looked at.
  virtual void OpenWebAddress(void* owner, const char* address) = 0;
};

// The running system's shell (Windows only).
WebOpener& SystemWebOpener();

}  // namespace porvane
