/*
 * Chooses a row's text and background as symbolic colours and separately gives the fixed ones
 * their numbers, so the choice needs no call to the platform.
 */
#include "listview/row_colours.h"

#include "base/endpoint_row.h"

namespace porvane {

RowColours RowColoursFor(int32_t phase, bool selected) {
  RowColour mark;
  switch (phase) {
    case PhaseClosing: mark = RowColour::Red; break;
    case PhaseNew: mark = RowColour::Green; break;
    case PhaseChanged: mark = RowColour::Yellow; break;
    default:
      return selected ? RowColours{RowColour::HighlightText, RowColour::Highlight}
                      : RowColours{RowColour::WindowText, RowColour::Window};
  }
  // Only a case that set mark gets here, so a phase added to the switch must set it or return.
  return selected ? RowColours{mark, RowColour::Highlight} : RowColours{RowColour::WindowText, mark};
}

uint32_t FixedColourValue(RowColour colour) {
  switch (colour) {
    case RowColour::Red: return 0x000000FFu;
    case RowColour::Green: return 0x0000FF00u;
    case RowColour::Yellow: return 0x0000FFFFu;
    default: return 0;
  }
}

}  // namespace porvane
