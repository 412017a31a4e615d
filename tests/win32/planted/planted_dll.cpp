// A library planted under a system library's name. Loaded into a process, it announces
// itself by creating "<its own path>.loaded", then does nothing: every export fails.
#include <windows.h>

namespace {

void Announce(HMODULE self) {
  char path[MAX_PATH + 8] = {};
  DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcatA(path, ".loaded");
  HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Announce(self);
  return TRUE;
}

// The entries a program takes from the libraries this one stands in for, so that a loader
// that picks it resolves every import and runs DllMain.
extern "C" {
DWORD WINAPI PlantedFailure0() { return ERROR_NOT_SUPPORTED; }
DWORD WINAPI PlantedFailure4(void*) { return ERROR_NOT_SUPPORTED; }
DWORD WINAPI PlantedFailure8(void*, void*) { return ERROR_NOT_SUPPORTED; }
DWORD WINAPI PlantedFailure12(void*, void*, void*) { return ERROR_NOT_SUPPORTED; }
DWORD WINAPI PlantedFailure16(void*, void*, void*, void*) { return ERROR_NOT_SUPPORTED; }
DWORD WINAPI PlantedFailure24(void*, void*, void*, void*, void*, void*) { return ERROR_NOT_SUPPORTED; }
DWORD WINAPI PlantedFailure28(void*, void*, void*, void*, void*, void*, void*) { return ERROR_NOT_SUPPORTED; }
}
