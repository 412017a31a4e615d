// What the status bar shows after each cycle: the number of rows and four state counts.
#pragma once

namespace porvane {

struct StatusCounts {
  int items = 0;  // rows in the list, Closing rows included
  int established = 0;
  int listening = 0;
  int timeWait = 0;
  int closeWait = 0;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual void ShowCounts(const StatusCounts& counts) = 0;
};

}  // namespace porvane
