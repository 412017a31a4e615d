// The settings record: every user setting, stored whole as one 120-byte binary value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/columns.h"

namespace porvane {

// The platform's LOGFONTA layout (60 bytes), field for field.
struct ListFontRecord {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[32];
};

constexpr size_t SettingsRecordSize = 120;
// The record keeps the widths of the first five display positions, the columns it was made
// for: a column added to the table after them starts at its default width every time.
constexpr int StoredColumnWidths = 5;
constexpr int32_t DefaultWindowPosition = static_cast<int32_t>(0x80000000u);
constexpr int32_t DefaultListFontHeight = -12;  // an em of 12 pixels: 9 points at 96 dpi

struct Settings {
  uint32_t RecordSize;
  int32_t WindowLeft;
  int32_t WindowTop;
  int32_t WindowWidth;
  int32_t WindowHeight;
  int32_t ColumnWidths[StoredColumnWidths];
  uint8_t Maximized;
  uint8_t AlwaysOnTop;
  uint8_t padding42[2];
  ListFontRecord ListFont;
  uint32_t RefreshInterval;
  uint8_t ResolveAddresses;
  uint8_t ShowUnconnected;
  uint8_t padding110[2];
  int32_t SortColumn;
  uint8_t SortAscending;
  uint8_t padding117[3];
};

// Defaults before anything is read; systemFont is the stock system font's description,
// of which all but height, width, weight and face are kept.
Settings DefaultSettings(bool ownersAvailable, const ListFontRecord& systemFont);
// Lays a stored value over the record: a shorter value replaces only the bytes it has,
// a value longer than the record cannot be read and leaves the record as it was.
void DecodeSettings(const uint8_t* data, size_t size, Settings& settings);
// The 120 bytes to store, RecordSize set to 120, padding as it was read.
std::vector<uint8_t> EncodeSettings(Settings& settings);

}  // namespace porvane
