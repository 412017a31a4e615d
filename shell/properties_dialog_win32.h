// The process properties dialog: icon, description, company, version, image path and
// command line of the first selected row's process, with a button that ends it.
#pragma once
#include "shell/app_win32.h"

namespace porvane {

// Command 1034 and a double click on the list: the modal dialog, owned by the main window.
void ShowPropertiesDialog(App& app);

}  // namespace porvane
