// Starting a Linux program from the Win32 tests, through the drive Wine maps to "/".
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace porvane {
namespace wintest {

// Starts it without waiting: under Wine it gets no standard handles and its process handle
// cannot be waited on, so only the start is known.
inline bool StartLinuxProgram(const std::string& commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

}  // namespace wintest
}  // namespace porvane
