// A program that only waits. The process properties tests run it to have a process whose
// image carries a version block of their choosing; it ends when the test that started it
// (named by --parent=<pid>) ends, and after ten minutes whatever happens.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  const char flag[] = "--parent=";
  const char* at = std::strstr(commandLine, flag);
  DWORD parent = at ? std::strtoul(at + sizeof flag - 1, nullptr, 10) : 0;
  HANDLE process = parent ? OpenProcess(SYNCHRONIZE, FALSE, parent) : nullptr;
  WaitForSingleObject(process ? process : GetCurrentProcess(), 10 * 60 * 1000);
  return 0;
}
