/*
 * Loads the settings record from the registry at HKEY_CURRENT_USER and stores it back. Reading
 * runs in a fixed order: defaults, stored bytes over them, correction against the screen, then the
 * list font, so the font is made from corrected values. Writing first gathers the window placement
 * and column widths from the live windows, which therefore must still exist.
 */
#include "shell/settings_registry_win32.h"

#include <commctrl.h>

#include <cstring>
#include <vector>

#include "shell/settings_usable.h"
#include "shell/view_rules.h"

namespace porvane {

static_assert(sizeof(LOGFONTA) == sizeof(ListFontRecord), "the record keeps LOGFONTA's layout");

const char SettingsKeyPath[] = "Software\\Ondramis\\Porvane";
const char SettingsValueName[] = "Settings";

ListFontRecord ListFontFromLogFont(const LOGFONTA& font) {
  ListFontRecord record;
  // A plain byte copy, valid because both structs have the same size and field layout.
  std::memcpy(&record, &font, sizeof record);
  return record;
}

LOGFONTA LogFontFromListFont(const ListFontRecord& font) {
  LOGFONTA logFont;
  std::memcpy(&logFont, &font, sizeof logFont);
  return logFont;
}

void ReadSettings(bool ownersAvailable, Settings& settings, HFONT& listFont) {
  LOGFONTA systemFont = {};
  GetObjectA(GetStockObject(SYSTEM_FONT), sizeof systemFont, &systemFont);
  const Settings defaults = DefaultSettings(ownersAvailable, ListFontFromLogFont(systemFont));
  settings = defaults;
  HKEY key = nullptr;
  // Creates the key if it is missing, which lets WriteSettings merely open it later.
  if (RegCreateKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) == ERROR_SUCCESS) {
    settings.RecordSize = 0;
    BYTE stored[SettingsRecordSize];
    DWORD size = sizeof stored;
    // A longer value fails with ERROR_MORE_DATA and leaves the defaults.
    if (RegQueryValueExA(key, SettingsValueName, nullptr, nullptr, stored, &size) == ERROR_SUCCESS)
      DecodeSettings(stored, size, settings);
    RegCloseKey(key);
  }
  // The virtual screen spans all monitors and may start below zero: left -1920 with width 3840
  // gives right 1920.
  ScreenArea screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  MakeSettingsUsable(settings, defaults, screen);
  LOGFONTA font = LogFontFromListFont(settings.ListFont);
  // The caller owns the new font.
  listFont = CreateFontIndirectA(&font);
}

void WriteSettings(Settings& settings, HWND mainWindow, HWND list) {
  settings.RecordSize = SettingsRecordSize;
  RECT outer = {};
  GetWindowRect(mainWindow, &outer);
  StoreWindowPlacement(settings, outer.left, outer.top, outer.right, outer.bottom,
                       IsIconic(mainWindow) != FALSE, IsZoomed(mainWindow) != FALSE);
  for (int position = 0; position < StoredColumnWidths; ++position)
    settings.ColumnWidths[position] =
        static_cast<int32_t>(SendMessageA(list, LVM_GETCOLUMNWIDTH, position, 0));
  HKEY key = nullptr;
  // Without the key nothing is stored, though the caller's record is already updated.
  if (RegOpenKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) != ERROR_SUCCESS) return;
  std::vector<uint8_t> bytes = EncodeSettings(settings);
  RegSetValueExA(key, SettingsValueName, 0, REG_BINARY, bytes.data(),
                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
}

}  // namespace porvane
