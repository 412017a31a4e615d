/*
 * Translates stored settings into engine options, refresh periods into menu commands and a window
 * rectangle into the stored placement.
 */
#include "shell/view_rules.h"

#include "shell/resource.h"

namespace porvane {

ViewOptions ViewOptionsOf(const Settings& settings) {
  ViewOptions options;
  options.resolveAddresses = settings.ResolveAddresses != 0;
  options.showUnconnected = settings.ShowUnconnected != 0;
  options.sortColumn = settings.SortColumn;
  options.sortAscending = settings.SortAscending != 0;
  return options;
}

uint32_t RefreshRateCommand(uint32_t intervalMs) {
  switch (intervalMs) {
    case 1000: return IDM_RATE_1S;
    case 2000: return IDM_RATE_2S;
    case 5000: return IDM_RATE_5S;
    case 0: return IDM_RATE_PAUSED;
    // MakeSettingsUsable relies on this 0 to replace a stored period, and SetRefreshInterval to
    // skip the check mark.
    default: return 0;
  }
}

void StoreWindowPlacement(Settings& settings, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, bool minimized, bool maximized) {
  if (!minimized && !maximized) {
    settings.WindowLeft = left;
    settings.WindowTop = top;
    // Edges become a size: left 100 and right 900 store a width of 800.
    settings.WindowWidth = right - left;
    settings.WindowHeight = bottom - top;
  }
  settings.Maximized = maximized ? 1 : 0;
}

}  // namespace porvane
