// The status bar's five text parts.
#pragma once

namespace porvane {

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual void SetText(int part, const char* text) = 0;
};

}  // namespace porvane
