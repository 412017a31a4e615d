// The rules of the view options and of saving the window that need no window system.
#pragma once
#include <cstdint>

#include "engine/view_options.h"
#include "shell/settings.h"

namespace porvane {

// The options the engine works by, as the stored record gives them.
ViewOptions ViewOptionsOf(const Settings& settings);

// The update-speed menu item of a refresh period: 1000, 2000, 5000 and 0 (paused) have one,
// any other period none (0).
uint32_t RefreshRateCommand(uint32_t intervalMs);

// Toolbar images of the two option buttons; a stored byte other than 0 counts as on.
inline int ResolveButtonImage(uint8_t resolveAddresses) { return resolveAddresses ? 2 : 3; }
inline int UnconnectedButtonImage(uint8_t showUnconnected) { return showUnconnected ? 4 : 5; }
constexpr int RefreshButtonImage = 6;
constexpr int SaveButtonImage = 0;

// The outer rectangle is taken only from a normal window; a minimized or maximized one keeps
// the last normal placement. Maximized follows the window as it is now.
void StoreWindowPlacement(Settings& settings, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, bool minimized, bool maximized);

}  // namespace porvane
