// How the main window says that it shows the host's own sockets (host mode under Wine).
#pragma once
#include <string>

#include "shell/maker.h"
#include "shell/ui_texts.h"

namespace porvane {

inline std::string MainWindowTitleFor(bool hostMode) {
  return hostMode ? std::string(MainWindowTitle) + HostModeTitleSuffix : std::string(MainWindowTitle);
}

}  // namespace porvane
