// A cycle's list changes, applied on the list's thread in a few batches.
#pragma once

#include "engine/refresh_engine.h"

namespace porvane {

// Deletes the expired rows (the selection handed up the list), redraws, inserts, sorts at
// most once, shows the counts and repaints; the plan is empty afterwards. Rows the list
// refuses are forgotten and freed. Rows go out and come in slices, each batch one slice;
// while rows go, the focus is kept off the list and given back on its row.
void ApplyPlan(RefreshEngine& engine);

}  // namespace porvane
