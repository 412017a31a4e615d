// Completing the rows' resolved texts as lookups finish.
#pragma once

#include "engine/row_store.h"
#include "listview/list_control.h"
#include "names/name_resolver.h"

namespace porvane {

// On the list's thread, no Locked held: brings the rows whose names or services have
// arrived up to date, redraws them while names are shown and re-sorts when an address
// column sorts. While names are shown, asks again for the addresses of rows still waiting
// whose requests newer ones pushed out, as far as there is room, and for the services not
// known yet (rows made while the view was numeric asked for none).
void RefreshNames(NameResolver& resolver, RowStore& store, ListControl& local);

}  // namespace porvane
