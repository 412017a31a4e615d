#include "shell/settings_usable.h"

#include "shell/view_rules.h"

namespace porvane {
namespace {

bool Within(int64_t value, int64_t least, int64_t most) { return value >= least && value <= most; }

void MendSize(int32_t& size, int32_t fallback, int32_t least, int64_t screenSize) {
  if (!Within(size, least, screenSize)) size = fallback;
}

// The title bar runs along the top edge: enough of it must be on the screen, below its top.
bool TitleOnScreen(const Settings& s, const ScreenArea& screen) {
  if (s.WindowLeft == DefaultWindowPosition || s.WindowTop == DefaultWindowPosition) return false;
  int64_t left = s.WindowLeft, right = left + s.WindowWidth;
  int64_t shownLeft = left > screen.left ? left : screen.left;
  int64_t shownRight = right < screen.right ? right : screen.right;
  return shownRight - shownLeft >= MinVisibleTitle &&
         Within(s.WindowTop, screen.top, int64_t(screen.bottom) - MinVisibleTitle);
}

}  // namespace

void MakeSettingsUsable(Settings& s, const Settings& defaults, const ScreenArea& screen) {
  int64_t screenWidth = int64_t(screen.right) - screen.left;
  int64_t screenHeight = int64_t(screen.bottom) - screen.top;
  MendSize(s.WindowWidth, defaults.WindowWidth, MinWindowWidth, screenWidth);
  MendSize(s.WindowHeight, defaults.WindowHeight, MinWindowHeight, screenHeight);
  bool systemPlaced = s.WindowLeft == DefaultWindowPosition && s.WindowTop == DefaultWindowPosition;
  if (!systemPlaced && !TitleOnScreen(s, screen)) {
    s.WindowLeft = DefaultWindowPosition;
    s.WindowTop = DefaultWindowPosition;
  }

  ListFontRecord& font = s.ListFont;
  if (!Within(font.lfHeight, -MaxListFontPixels, MaxListFontPixels)) font.lfHeight = defaults.ListFont.lfHeight;
  if (!Within(font.lfWidth, 0, MaxListFontPixels)) font.lfWidth = 0;
  font.lfEscapement = 0;
  font.lfOrientation = 0;
  font.lfFaceName[sizeof font.lfFaceName - 1] = '\0';

  // Zero and widths above 500 are the list's to replace; a negative one would hide its column.
  for (int position = 0; position < StoredColumnWidths; ++position)
    if (s.ColumnWidths[position] < 0) s.ColumnWidths[position] = defaults.ColumnWidths[position];

  // Only the menu's rates are ever stored; 1 ms would keep a core busy, 0xFFFFFFFF never
  // refresh, and neither could be ticked in the menu.
  if (RefreshRateCommand(s.RefreshInterval) == 0) s.RefreshInterval = defaults.RefreshInterval;
}

}  // namespace porvane
