// The settings record in the current user's registry, and the list font it describes.
#pragma once
#include <windows.h>

#include "shell/settings.h"

namespace porvane {

extern const char SettingsKeyPath[];    // under HKEY_CURRENT_USER
extern const char SettingsValueName[];

ListFontRecord ListFontFromLogFont(const LOGFONTA& font);
LOGFONTA LogFontFromListFont(const ListFontRecord& font);

// Defaults (the width from ownersAvailable), the stored value laid over them, and the font
// made from the record's description. Reading failures leave the defaults.
void ReadSettings(bool ownersAvailable, Settings& settings, HFONT& listFont);
// Completes the record with the window's placement and the list's column widths and stores it.
void WriteSettings(Settings& settings, HWND mainWindow, HWND list);

}  // namespace porvane
