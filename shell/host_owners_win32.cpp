#include "shell/host_owners_win32.h"

namespace porvane {

void StartHostOwners(App& app) {
  if (app.seams.hostOwners || !app.seams.hostFiles) return;
  app.hostScan = std::make_unique<HostOwnerScan>(*app.seams.hostFiles, SystemHostTextEncoder(), *app.seams.clock);
  // Without its thread the owners stay unknown; the rows are shown all the same.
  if (app.hostScan->StartThread()) app.seams.hostOwners = app.hostScan.get();
}

}  // namespace porvane
