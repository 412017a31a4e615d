// The version queries of version.dll, bound at run time from the system directory.
#pragma once
#include <windows.h>

namespace porvane {

struct VersionQueries {
  using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using BlockFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  SizeFn size = nullptr;   // GetFileVersionInfoSizeA
  BlockFn block = nullptr; // GetFileVersionInfoA
};

// Bound on the first call and kept; both empty when the library or either entry is missing.
// Never imported: an imported version.dll would be looked for beside the program first.
const VersionQueries& BoundVersionQueries();

}  // namespace porvane
