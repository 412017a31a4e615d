// The life of a row as a chart: its phase, what happens to it in a cycle, the phase it
// moves to. The refresh cycle looks every step up here; nothing else decides a phase.
#pragma once
#include <cstdint>

#include "base/endpoint_row.h"

namespace porvane {

// What a cycle does to a row, in cycle order.
enum class PhaseEvent : uint8_t {
  Mark,         // the mark pass, the row younger than PhaseHoldMs
  MarkExpired,  // the mark pass, the row PhaseHoldMs old or older
  Confirm,      // a table entry that matches the row exactly
  Change,       // a table entry of its identity that differs in state, remote port or owner
  Sweep,        // the sweep, after every table entry is merged
};
constexpr int PhaseEventCount = 5;
constexpr int RowPhaseCount = 6;

// What else a step does, besides the new phase.
enum PhaseEffect : uint8_t {
  NoEffect = 0,
  Deletes = 1 << 0,         // the row leaves the list
  Redraws = 1 << 1,         // its highlight goes at once, not with the next repaint
  ChangesList = 1 << 2,     // the whole list is repainted at the cycle's end
  RestartsClock = 1 << 3,   // phaseTime becomes the cycle's time
  AwaitsEntry = 1 << 4,     // counted among the rows an entry of this cycle may confirm
};

struct PhaseStep {
  RowPhase from;
  PhaseEvent event;
  RowPhase to;
  uint8_t effects;
  bool allowed;  // false: the event never reaches a row in that phase
};

// Steps in the chart by the row's phase and the event; a pair the chart does not name is
// not allowed and leaves the row as it is.
const PhaseStep& StepOf(int32_t phase, PhaseEvent event);

// The chart itself, for readers and tests: every step a row can take.
extern const PhaseStep PhaseChart[];
extern const int PhaseChartSize;

}  // namespace porvane
