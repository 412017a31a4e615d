// Which colours paint a row: chosen by its phase and whether it is selected.
#pragma once
#include <cstdint>

namespace porvane {

enum class RowColour {
  WindowText,     // system colours
  Window,
  HighlightText,
  Highlight,
  Red,            // fixed colours
  Green,
  Yellow,
};

struct RowColours {
  RowColour text;
  RowColour background;
};

// Closing rows red, New green, Changed yellow: as the background when not selected, as the
// text on the selection background when selected; every other phase uses the system colours.
RowColours RowColoursFor(int32_t phase, bool selected);

// The fixed colours as 0x00BBGGRR; 0 for the system colours, which the platform supplies.
uint32_t FixedColourValue(RowColour colour);

}  // namespace porvane
