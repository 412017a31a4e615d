#include "host/host_actions.h"

#include <windows.h>

#include "host/host_files.h"

namespace porvane {
namespace {

class Win32HostPrograms : public HostPrograms {
 public:
  bool StartHostProgram(const std::vector<std::string>& argv) override {
    std::string line = HostProgramCommandLine(HostRootDrive(), argv);
    if (line.empty()) return false;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
      return false;
    // Wine's handle of a Linux program cannot be waited on: its effect is read from /proc.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
  }
};

}  // namespace

HostPrograms& SystemHostPrograms() {
  static Win32HostPrograms programs;
  return programs;
}

}  // namespace porvane
