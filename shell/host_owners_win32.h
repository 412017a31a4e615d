// Host mode's owners as start-up makes them: the background scan of the host's /proc.
#pragma once
#include "shell/app_win32.h"

namespace porvane {

// Unless the start options bring owners of their own: a scan over app.seams.hostFiles with
// its thread started, kept in app.hostScan and handed to the cycle as seams.hostOwners.
void StartHostOwners(App& app);

}  // namespace porvane
