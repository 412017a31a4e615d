/*
 * Enables a named privilege in the process's own token, closing the token whether or not that
 * works.
 */
#include "process/privilege.h"

#include <windows.h>

namespace porvane {

bool EnablePrivilege(const char* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES privileges = {};
  bool enabled = false;
  // The null system name looks the privilege up locally; an unknown name leaves enabled false.
  if (LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // A partial success (ERROR_NOT_ALL_ASSIGNED) leaves the privilege off: a failure here.
    SetLastError(0);
    // Only a privilege the token already holds can be enabled; none is added.
    enabled = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr,
                                    nullptr) &&
              GetLastError() == 0;
  }
  CloseHandle(token);
  return enabled;
}

}  // namespace porvane
