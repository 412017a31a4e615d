// Privileges of the process's own access token.
#pragma once

namespace porvane {

// Enables one privilege by name; false when it could not be enabled in full.
bool EnablePrivilege(const char* name);

}  // namespace porvane
