// The export commands: Save and Save As write every row to a text file, Copy puts the
// selected rows on the clipboard.
#pragma once
#include "shell/app_win32.h"

namespace porvane {

// Save (alwaysAsk false: the remembered file when there is one) and Save As (true).
void SaveRows(App& app, bool alwaysAsk);
// The selected rows as CF_TEXT, with the list's own columns; nothing selected, nothing done.
void CopySelectedRows(App& app);

}  // namespace porvane
