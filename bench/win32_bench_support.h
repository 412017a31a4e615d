// What the Wine benchmarks share: the performance counter, the FIGURE lines they print, and
// settings stored for the run with whatever was stored put back at the end.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "shell/settings.h"
#include "shell/settings_registry_win32.h"
#include "tests/win32/figure_line.h"

namespace porvane {
namespace bench {

inline LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now;
}

inline double MsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(to.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

inline double MsSince(const LARGE_INTEGER& from) { return MsBetween(from, Now()); }

inline void Figure(const char* name, double value, const char* unit) { PrintFigure(name, value, unit); }

// The defaults a first start would store, with the system font as the list font.
inline Settings FirstStartSettings() {
  LOGFONTA systemFont = {};
  GetObjectA(GetStockObject(SYSTEM_FONT), sizeof systemFont, &systemFont);
  return DefaultSettings(true, ListFontFromLogFont(systemFont));
}

// Stores `settings` for the run; the value stored before (or none) comes back when it goes.
class StoredSettingsSwap {
 public:
  explicit StoredSettingsSwap(Settings settings) {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) == ERROR_SUCCESS) {
      BYTE data[1024];
      DWORD size = sizeof data;
      if (RegQueryValueExA(key, SettingsValueName, nullptr, nullptr, data, &size) == ERROR_SUCCESS) {
        saved_.assign(data, data + size);
        had_ = true;
      }
      RegCloseKey(key);
    }
    Store(EncodeSettings(settings));
  }
  ~StoredSettingsSwap() {
    if (had_) {
      Store(saved_);
      return;
    }
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, SettingsValueName);
    RegCloseKey(key);
  }
  StoredSettingsSwap(const StoredSettingsSwap&) = delete;
  StoredSettingsSwap& operator=(const StoredSettingsSwap&) = delete;

 private:
  static void Store(const std::vector<uint8_t>& bytes) {
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, SettingsValueName, 0, REG_BINARY, bytes.data(), DWORD(bytes.size()));
    RegCloseKey(key);
  }
  bool had_ = false;
  std::vector<uint8_t> saved_;
};

}  // namespace bench
}  // namespace porvane
