// The maker's web address, shown in the window title, linked from the About box and named in
// the version block. A macro, so that the resource script builds its texts from it too.
#pragma once

#define PORVANE_MAKER_WEB_ADDRESS "http://www.ondramis.example"

#ifndef RC_INVOKED
namespace porvane {

constexpr char MakerWebAddress[] = PORVANE_MAKER_WEB_ADDRESS;
constexpr char MainWindowTitle[] = "Porvane - Ondramis: " PORVANE_MAKER_WEB_ADDRESS;
constexpr char AboutLinkText[] = "Ondramis - " PORVANE_MAKER_WEB_ADDRESS;

}  // namespace porvane
#endif
