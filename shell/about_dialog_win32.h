// The About box (command 40004): the program's name and version and a link to the maker.
#pragma once
#include <windows.h>

#include "shell/web_opener.h"

namespace porvane {

struct App;

// Runs the modal box from the resource "AboutBox" of instance, owned by owner; a click on the
// link opens the maker's address through web. The box's result: 0, or -1 when it could not
// be shown.
INT_PTR RunAboutBox(HINSTANCE instance, HWND owner, WebOpener& web);

// Command 40004.
void ShowAboutBox(App& app);

}  // namespace porvane
