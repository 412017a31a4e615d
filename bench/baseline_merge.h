// The merge as first drawn up, kept to measure the engine against: every search walks the
// list from index 0 with one item read per visited row, every new row re-sorts the whole
// list, and the mark pass and the sweep walk the list item by item.
#pragma once
#include <cstdint>
#include <vector>

#include "base/endpoint_row.h"
#include "base/table_entry.h"
#include "base/tick_clock.h"
#include "listview/compare_rows.h"
#include "listview/list_control.h"
#include "process/owner_source.h"
#include "process/process_services.h"

namespace porvane {

struct NameResolver;

struct BaselineState {
  ListControl* list = nullptr;
  NameResolver* names = nullptr;
  ProcessServices* process = nullptr;
  TickClock* clock = nullptr;
  SortOptions sort;
  StateTable states;
  bool firstPass = true;
  int32_t unconfirmedCount = 0;
  bool cycleChanged = false;
};

void InitBaseline(BaselineState& state, ListControl& list, NameResolver& names,
                  ProcessServices& process, TickClock& clock, const SortOptions& sort);

// The new row, or nullptr when an existing row took the entry.
EndpointRow* BaselineMergeEndpoint(BaselineState& state, bool firstPass, OwnerSource& owners,
                                   const TableEntry& entry);
// Renders the texts of a filled row and appends it; false when the list refused it.
bool BaselineInsertRow(BaselineState& state, EndpointRow* row);
void BaselineMarkPass(BaselineState& state);
void BaselineSweep(BaselineState& state);
// Mark pass, one merge per entry in table order, sweep, repaint.
void BaselineCycle(BaselineState& state, OwnerSource& owners,
                   const std::vector<TableEntry>& entries);

// What the list's deletion notice does with a row the baseline made.
void BaselineReleaseRow(ProcessServices* process, EndpointRow* row);

}  // namespace porvane
