#include "engine/phase_chart.h"

#include <array>

namespace porvane {

// A first pass makes every row Stable instead of New or Changed; the cycle applies that
// rule itself, since the chart is the same for every pass.
const PhaseStep PhaseChart[] = {
    // The mark pass: every row starts a cycle waiting for its entry.
    {PhaseStable, PhaseEvent::Mark, PhaseUnconfirmed, AwaitsEntry, true},
    {PhaseStable, PhaseEvent::MarkExpired, PhaseUnconfirmed, AwaitsEntry, true},
    {PhaseNew, PhaseEvent::Mark, PhaseNewUnconfirmed, AwaitsEntry, true},
    {PhaseNew, PhaseEvent::MarkExpired, PhaseUnconfirmed, AwaitsEntry | ChangesList, true},
    {PhaseChanged, PhaseEvent::Mark, PhaseUnconfirmed, AwaitsEntry | Redraws | ChangesList, true},
    {PhaseChanged, PhaseEvent::MarkExpired, PhaseUnconfirmed, AwaitsEntry | Redraws | ChangesList, true},
    // A row the sweep already marked (a Stable one) waits as it is.
    {PhaseUnconfirmed, PhaseEvent::Mark, PhaseUnconfirmed, AwaitsEntry, true},
    {PhaseUnconfirmed, PhaseEvent::MarkExpired, PhaseUnconfirmed, AwaitsEntry, true},
    {PhaseNewUnconfirmed, PhaseEvent::Mark, PhaseUnconfirmed, AwaitsEntry, true},
    {PhaseNewUnconfirmed, PhaseEvent::MarkExpired, PhaseUnconfirmed, AwaitsEntry, true},
    {PhaseClosing, PhaseEvent::Mark, PhaseClosing, NoEffect, true},
    {PhaseClosing, PhaseEvent::MarkExpired, PhaseClosing, Deletes | ChangesList, true},
    // An entry that matches exactly. A row that took an entry already (Stable, Changed) is
    // never a candidate; a New one is, for a twin socket's entry.
    {PhaseUnconfirmed, PhaseEvent::Confirm, PhaseStable, NoEffect, true},
    {PhaseNewUnconfirmed, PhaseEvent::Confirm, PhaseNew, NoEffect, true},
    {PhaseClosing, PhaseEvent::Confirm, PhaseStable, NoEffect, true},
    {PhaseNew, PhaseEvent::Confirm, PhaseStable, NoEffect, true},
    // An entry of the row's identity that differs: the last row still waiting takes it.
    {PhaseUnconfirmed, PhaseEvent::Change, PhaseChanged, RestartsClock, true},
    {PhaseNewUnconfirmed, PhaseEvent::Change, PhaseChanged, RestartsClock, true},
    {PhaseClosing, PhaseEvent::Change, PhaseChanged, RestartsClock, true},
    // The sweep: a row no entry claimed starts closing.
    {PhaseUnconfirmed, PhaseEvent::Sweep, PhaseClosing, RestartsClock, true},
    {PhaseNewUnconfirmed, PhaseEvent::Sweep, PhaseClosing, RestartsClock | ChangesList, true},
    {PhaseStable, PhaseEvent::Sweep, PhaseStable, NoEffect, true},
    {PhaseNew, PhaseEvent::Sweep, PhaseNew, NoEffect, true},
    {PhaseChanged, PhaseEvent::Sweep, PhaseChanged, NoEffect, true},
    {PhaseClosing, PhaseEvent::Sweep, PhaseClosing, NoEffect, true},
};
const int PhaseChartSize = int(sizeof PhaseChart / sizeof PhaseChart[0]);

namespace {

using StepTable = std::array<std::array<PhaseStep, PhaseEventCount>, RowPhaseCount>;

// Every cycle looks a step up for each row and entry, so the chart is laid out once as a
// table indexed by phase and event.
StepTable BuildSteps() {
  StepTable steps{};
  for (int phase = 0; phase < RowPhaseCount; ++phase)
    for (int event = 0; event < PhaseEventCount; ++event)
      steps[phase][event] = {RowPhase(phase), PhaseEvent(event), RowPhase(phase), NoEffect, false};
  for (const PhaseStep& step : PhaseChart) steps[step.from][int(step.event)] = step;
  return steps;
}

const StepTable Steps = BuildSteps();
const PhaseStep NoStep = {PhaseStable, PhaseEvent::Mark, PhaseStable, NoEffect, false};

}  // namespace

const PhaseStep& StepOf(int32_t phase, PhaseEvent event) {
  if (phase < 0 || phase >= RowPhaseCount) return NoStep;
  return Steps[phase][int(event)];
}

}  // namespace porvane
