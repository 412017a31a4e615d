// One cycle's table entries into the rows: confirm, change or create.
#pragma once

#include "base/table_entry.h"
#include "engine/cycle_tables.h"
#include "engine/refresh_engine.h"
#include "process/owner_source.h"

namespace porvane {

// Every entry of the cycle in table order, those that confirm a row exactly first.
void MergeEntries(RefreshEngine& engine, const CycleTables& tables);

// One table entry into the rows; the new row, or nullptr when an existing row took it.
EndpointRow* MergeEndpoint(RefreshEngine& engine, OwnerSource& owners, const TableEntry& entry);

// The cycle's owner texts and icons are asked afresh in the next one (the icons rows still
// hold are kept).
void ForgetCycleOwners(RefreshEngine& engine);

// One holder of a shared owner icon lets go of it; the last one's going destroys it. On
// either thread; no RowStore::Locked may be held.
void ReleaseIcon(RefreshEngine& engine, IconHandle icon);

// Before a cycle's merges: identities are put in list order at most once a cycle.
void ForgetIdentityOrder(CycleState& worker);

}  // namespace porvane
