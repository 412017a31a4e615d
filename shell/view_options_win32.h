// The commands that change how the list is shown and how often it is refreshed.
#pragma once
#include <cstdint>

#include "shell/app_win32.h"

namespace porvane {

// Checks the matching update-speed item and runs the refresh timer at that period (0 stops it).
void SetRefreshInterval(App& app, uint32_t intervalMs);
void SwitchResolveAddresses(App& app);
void SwitchShowUnconnected(App& app);
void SwitchAlwaysOnTop(App& app);
// The font dialog; a confirmed choice becomes the list font at once.
void ChooseListFont(App& app);
// What a confirmed choice does: the font becomes ListFont, its handle and the list's font.
void UseChosenListFont(App& app, const LOGFONTA& chosen);
// Gives the list the current font and makes it measure its rows again.
void ApplyListFont(App& app);
// A click on the header of display position `position`.
void SortByColumn(App& app, int32_t position);

}  // namespace porvane
