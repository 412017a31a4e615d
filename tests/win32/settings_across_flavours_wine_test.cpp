// The settings record is stored as the same 120 bytes whichever flavour writes it: the bytes
// below are what the 32-bit flavour stores for the record of SharedRecord(), and the 64-bit
// flavour reads them to the same record and stores them back unchanged, through the real
// registry (each flavour's test program runs this file).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shell/settings.h"
#include "shell/settings_registry_win32.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

const std::vector<uint8_t> StoredBy32BitFlavour = {
    0x78, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00,
    0xBC, 0x02, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x5A, 0x00, 0x00, 0x00,
    0x78, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x8C, 0x00, 0x00, 0x00,
    0x50, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF4, 0xFF, 0xFF, 0xFF,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0x00, 0x00, 0x00, 0x00,
    0x4D, 0x53, 0x20, 0x53, 0x61, 0x6E, 0x73, 0x20, 0x53, 0x65, 0x72, 0x69,
    0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
};

Settings SharedRecord() {
  Settings s = {};
  s.RecordSize = SettingsRecordSize;
  s.WindowLeft = 40;
  s.WindowTop = 30;
  s.WindowWidth = 700;
  s.WindowHeight = 500;
  const int32_t widths[StoredColumnWidths] = {90, 120, 160, 140, 80};
  std::memcpy(s.ColumnWidths, widths, sizeof widths);
  s.AlwaysOnTop = 1;
  s.ListFont.lfHeight = -12;
  s.ListFont.lfWeight = 400;
  s.ListFont.lfCharSet = 134;  // GB2312_CHARSET
  std::memcpy(s.ListFont.lfFaceName, "MS Sans Serif", sizeof "MS Sans Serif");
  s.RefreshInterval = 2000;
  s.ResolveAddresses = 1;
  s.SortColumn = 2;
  s.SortAscending = 1;
  return s;
}

TEST(SettingsAcrossFlavours, EachFlavourStoresTheSameBytes) {
  Settings s = SharedRecord();
  EXPECT_EQ(EncodeSettings(s), StoredBy32BitFlavour);
}

TEST(SettingsAcrossFlavours, TheOtherFlavoursBytesReadAsTheSameRecord) {
  StoredSettingsGuard guard;
  StoreSettingsValue(StoredBy32BitFlavour);
  Settings read = {};
  HFONT font = nullptr;
  ReadSettings(true, read, font);
  EXPECT_NE(font, nullptr);
  if (font) DeleteObject(font);
  Settings expected = SharedRecord();
  EXPECT_EQ(EncodeSettings(read), EncodeSettings(expected));
  EXPECT_EQ(read.WindowWidth, 700);
  EXPECT_EQ(read.ColumnWidths[4], 80);
  EXPECT_STREQ(read.ListFont.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(read.RefreshInterval, 2000u);
  EXPECT_EQ(read.SortColumn, 2);
  // Stored back as read, byte for byte.
  StoreSettingsValue(EncodeSettings(read));
  EXPECT_EQ(StoredSettingsGuard::Current(), StoredBy32BitFlavour);
}

}  // namespace
}  // namespace porvane
