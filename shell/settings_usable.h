// What a stored settings record may not do: leave the window where it cannot be seen or
// grabbed, too small to use, with a font no row can be read in, or refreshing at a rate the
// menu does not offer.
#pragma once
#include <cstdint>

#include "shell/settings.h"

namespace porvane {

// The screen in screen coordinates: the virtual screen, every monitor included.
struct ScreenArea {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

constexpr int32_t MinWindowWidth = 200;
constexpr int32_t MinWindowHeight = 150;
// How much of the title bar must lie on the screen for the window to be grabbed.
constexpr int32_t MinVisibleTitle = 64;
constexpr int32_t MaxListFontPixels = 128;

// Mends, in place, the fields a stored value set to something no window could use, from
// the defaults: a size below the minimum or beyond the screen; a placement whose title bar
// is off the screen (the system then places the window); a font height or width beyond
// any row, a turned font, a face without its terminator; a negative column width; a refresh
// period other than paused, 1, 2 or 5 seconds. Every other field, and every sound value, is
// left as stored.
void MakeSettingsUsable(Settings& settings, const Settings& defaults, const ScreenArea& screen);

}  // namespace porvane
