// Stored settings values of any length and with nonsense in their fields: the record that
// comes out is one a window can be made from and one that is stored back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "shell/settings_usable.h"
#include "shell/view_rules.h"

namespace porvane {
namespace {

const ScreenArea Screen = {0, 0, 1024, 768};

// The record is zeroed first, so that the fields not set here and the bytes after the face name
// are known when whole records are compared.
ListFontRecord SystemFont() {
  ListFontRecord f;
  std::memset(&f, 0, sizeof f);
  f.lfHeight = 16;
  f.lfWeight = 700;
  f.lfCharSet = 134;
  std::strcpy(f.lfFaceName, "System");
  return f;
}

// Holds the rules every mended record must meet, whatever was stored. The label names the case,
// since many records pass through these same lines.
void ExpectUsable(const Settings& s, const std::string& label) {
  EXPECT_GE(s.WindowWidth, MinWindowWidth) << label;
  EXPECT_LE(s.WindowWidth, Screen.right - Screen.left) << label;
  EXPECT_GE(s.WindowHeight, MinWindowHeight) << label;
  EXPECT_LE(s.WindowHeight, Screen.bottom - Screen.top) << label;
  // A window is placed by the system when both coordinates are DefaultWindowPosition. If just one
  // of them were, the other would be a real coordinate paired with a marker, so a mixed pair fails
  // here.
  if (s.WindowLeft != DefaultWindowPosition || s.WindowTop != DefaultWindowPosition) {
    EXPECT_NE(s.WindowLeft, DefaultWindowPosition) << label << ": half a system placement";
    EXPECT_NE(s.WindowTop, DefaultWindowPosition) << label << ": half a system placement";
    // The part of the window's width that lies on the screen is the overlap of two spans. With
    // left -400 and width 550 it runs from 0 to 150, so 150 pixels show. The sum is made in 64
    // bits because a left edge near INT32_MAX plus a width would overflow 32.
    int64_t shownLeft = std::max<int64_t>(s.WindowLeft, Screen.left);
    int64_t shownRight = std::min<int64_t>(int64_t(s.WindowLeft) + s.WindowWidth, Screen.right);
    EXPECT_GE(shownRight - shownLeft, MinVisibleTitle) << label << ": title bar off the screen";
    EXPECT_GE(s.WindowTop, Screen.top) << label;
    // The top edge may hang low, but MinVisibleTitle pixels must remain between it and the bottom
    // of the screen.
    EXPECT_LE(s.WindowTop, Screen.bottom - MinVisibleTitle) << label;
  }
  // Heights of either sign are allowed, so the limit is on the magnitude. Widening comes before
  // abs because INT32_MIN has no positive counterpart in 32 bits.
  EXPECT_LE(std::abs(int64_t(s.ListFont.lfHeight)), MaxListFontPixels) << label;
  EXPECT_GE(s.ListFont.lfWidth, 0) << label;
  EXPECT_LE(s.ListFont.lfWidth, MaxListFontPixels) << label;
  EXPECT_EQ(s.ListFont.lfEscapement, 0) << label;
  // strnlen gives the full field size when it meets no NUL, so a smaller result proves that the
  // terminator is inside the field.
  EXPECT_LT(strnlen(s.ListFont.lfFaceName, sizeof s.ListFont.lfFaceName), sizeof s.ListFont.lfFaceName)
      << label << ": face without its terminator";
  for (int32_t width : s.ColumnWidths) EXPECT_GE(width, 0) << label;
}

// Every length from nothing to well past the record, filled with two kinds of rubbish:
// what is read is a prefix or nothing, what comes out is usable, what is stored is whole.
TEST(SettingsRobustness, ValuesOfEveryLengthGiveAUsableRecordStoredWhole) {
  const Settings defaults = DefaultSettings(true, SystemFont());
  // The first filling counts up from 0xA0 and wraps to 0 at byte 96, which gives neighbouring
  // bytes different values. The second sets the top bit of every byte, so each signed 32-bit field
  // it fills completely is negative.
  const std::vector<std::function<uint8_t(size_t)>> fillings = {
      [](size_t i) { return uint8_t(0xA0 + i); },
      [](size_t i) { return uint8_t(i % 3 == 0 ? 0xFF : 0x80); },
  };
  for (size_t filling = 0; filling < fillings.size(); ++filling) {
    for (size_t size = 0; size <= 200; ++size) {
      std::string label = "filling " + std::to_string(filling) + ", " + std::to_string(size) + " bytes";
      // Exactly the value's bytes, so that a read past its end is seen.
      std::vector<uint8_t> stored(size);
      for (size_t i = 0; i < size; ++i) stored[i] = fillings[filling](i);
      Settings s = defaults;
      // An empty value is passed as a null pointer with length 0, so decoding must cope with that
      // pair.
      DecodeSettings(stored.empty() ? nullptr : stored.data(), stored.size(), s);
      // A value longer than the record is ignored as a whole, not cut to size. This is checked
      // before mending, which could hide bytes that had been taken over.
      if (size > SettingsRecordSize) {
        Settings copy = defaults;
        EXPECT_EQ(EncodeSettings(s), EncodeSettings(copy)) << label << ": a longer value changed the record";
      }
      MakeSettingsUsable(s, defaults, Screen);
      ExpectUsable(s, label);
      std::vector<uint8_t> written = EncodeSettings(s);
      ASSERT_EQ(written.size(), SettingsRecordSize) << label;
      // The size field must read 120 in little-endian order even when the stored bytes put rubbish
      // into it: 120 in the first byte, zeros in the next three.
      EXPECT_EQ(written[0], 120) << label;
      EXPECT_EQ(written[1] | written[2] | written[3], 0) << label;
      Settings back = defaults;
      DecodeSettings(written.data(), written.size(), back);
      // Mending must settle in one pass: a record that was mended, stored and read again has to go
      // through MakeSettingsUsable unchanged. Otherwise the settings could shift from one start to
      // the next.
      Settings again = back;
      MakeSettingsUsable(again, defaults, Screen);
      EXPECT_EQ(EncodeSettings(again), EncodeSettings(back)) << label << ": what was stored needed mending";
    }
  }
}

// One way to spoil a sound record and the check of what mending makes of it. The check also gets
// the defaults, to compare fields that fall back to them.
struct NonsenseCase {
  const char* name;
  std::function<void(Settings&)> spoil;
  std::function<void(const Settings&, const Settings& defaults)> check;
};

TEST(SettingsRobustness, NonsenseInEachFieldIsMendedFromTheDefaults) {
  const Settings defaults = DefaultSettings(true, SystemFont());
  const NonsenseCase cases[] = {
      {"zero size", [](Settings& s) { s.WindowWidth = 0; s.WindowHeight = 0; },
       [](const Settings& s, const Settings& d) {
         EXPECT_EQ(s.WindowWidth, d.WindowWidth);
         EXPECT_EQ(s.WindowHeight, d.WindowHeight);
       }},
      {"negative size", [](Settings& s) { s.WindowWidth = -600; s.WindowHeight = INT32_MIN; },
       [](const Settings& s, const Settings& d) {
         EXPECT_EQ(s.WindowWidth, d.WindowWidth);
         EXPECT_EQ(s.WindowHeight, d.WindowHeight);
       }},
      {"larger than the screen", [](Settings& s) { s.WindowWidth = INT32_MAX; s.WindowHeight = 5000; },
       [](const Settings& s, const Settings& d) {
         // Too large a size falls back to the default and is not clamped to the screen: a height
         // of 5000 becomes the default height, not 768.
         EXPECT_EQ(s.WindowWidth, d.WindowWidth);
         EXPECT_EQ(s.WindowHeight, d.WindowHeight);
       }},
      {"far left", [](Settings& s) { s.WindowLeft = -32000; s.WindowTop = 100; },
       [](const Settings& s, const Settings&) { EXPECT_EQ(s.WindowLeft, DefaultWindowPosition); }},
      {"far right and below", [](Settings& s) { s.WindowLeft = 3000; s.WindowTop = 3000; },
       [](const Settings& s, const Settings&) { EXPECT_EQ(s.WindowTop, DefaultWindowPosition); }},
      {"title bar above the screen", [](Settings& s) { s.WindowLeft = 10; s.WindowTop = -40; },
       [](const Settings& s, const Settings&) { EXPECT_EQ(s.WindowLeft, DefaultWindowPosition); }},
      {"overflowing right edge", [](Settings& s) { s.WindowLeft = INT32_MAX - 10; s.WindowTop = 10; },
       [](const Settings& s, const Settings&) { EXPECT_EQ(s.WindowLeft, DefaultWindowPosition); }},
      {"one coordinate left to the system", [](Settings& s) { s.WindowLeft = 100; s.WindowTop = DefaultWindowPosition; },
       [](const Settings& s, const Settings&) {
         // The sound left edge of 100 is given up too, because a position counts only as a pair.
         EXPECT_EQ(s.WindowLeft, DefaultWindowPosition);
         EXPECT_EQ(s.WindowTop, DefaultWindowPosition);
       }},
      {"partly off the screen but grabbable", [](Settings& s) { s.WindowLeft = -400; s.WindowTop = 600; },
       [](const Settings& s, const Settings&) {
         // With the default width of 550 the right edge is at 150, so enough of the title bar
         // shows, and a top of 600 is still above the bottom at 768.
         EXPECT_EQ(s.WindowLeft, -400) << "a window the user can pull back stays where it was left";
         EXPECT_EQ(s.WindowTop, 600);
       }},
      {"negative widths", [](Settings& s) { s.ColumnWidths[0] = -1; s.ColumnWidths[3] = INT32_MIN; },
       [](const Settings& s, const Settings&) {
         // Negative widths become the default column width of 100.
         EXPECT_EQ(s.ColumnWidths[0], 100);
         EXPECT_EQ(s.ColumnWidths[3], 100);
       }},
      {"widths the list replaces itself", [](Settings& s) { s.ColumnWidths[1] = 0; s.ColumnWidths[2] = 9999; },
       [](const Settings& s, const Settings&) {
         // Zero and very large widths pass through, so mending must not grow an upper limit here
         // or treat 0 as missing.
         EXPECT_EQ(s.ColumnWidths[1], 0);
         EXPECT_EQ(s.ColumnWidths[2], 9999);
       }},
      {"font face without a terminator", [](Settings& s) { std::memset(s.ListFont.lfFaceName, 'W', 32); },
       [](const Settings& s, const Settings&) {
         // The 32 letters fill the field, so the last one gives way to the terminator and 31
         // remain.
         EXPECT_EQ(std::string(s.ListFont.lfFaceName), std::string(31, 'W'));
       }},
      {"giant font", [](Settings& s) { s.ListFont.lfHeight = -100000; s.ListFont.lfWidth = 5000; },
       [](const Settings& s, const Settings& d) {
         // The height returns to the default while the width becomes 0; a width kept from the
         // spoiled font would not belong to the new height.
         EXPECT_EQ(s.ListFont.lfHeight, d.ListFont.lfHeight);
         EXPECT_EQ(s.ListFont.lfWidth, 0);
       }},
      {"font height of INT32_MIN", [](Settings& s) { s.ListFont.lfHeight = INT32_MIN; s.ListFont.lfWidth = -3; },
       [](const Settings& s, const Settings& d) {
         // This value stays negative if negated in 32 bits, so a careless magnitude test would let
         // it pass as small.
         EXPECT_EQ(s.ListFont.lfHeight, d.ListFont.lfHeight);
         EXPECT_EQ(s.ListFont.lfWidth, 0);
       }},
      {"turned font", [](Settings& s) { s.ListFont.lfEscapement = 900; s.ListFont.lfOrientation = -2700; },
       [](const Settings& s, const Settings&) {
         EXPECT_EQ(s.ListFont.lfEscapement, 0);
         EXPECT_EQ(s.ListFont.lfOrientation, 0);
       }},
      // The view options are the list's to cope with, as stored.
      {"options as stored", [](Settings& s) {
         s.SortColumn = 99;
         s.SortAscending = 7;
         s.Maximized = 0xFF;
       },
       [](const Settings& s, const Settings&) {
         // These odd values must survive, so code that uses them has to accept any stored value.
         EXPECT_EQ(s.SortColumn, 99);
         EXPECT_EQ(s.SortAscending, 7);
         EXPECT_EQ(s.Maximized, 0xFF);
       }},
  };
  for (const NonsenseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = defaults;
    // The defaults leave the placement to the system, which would skip the on-screen checks. A
    // real position puts every case through them unless its spoil function replaces it.
    s.WindowLeft = 40;
    s.WindowTop = 30;
    c.spoil(s);
    MakeSettingsUsable(s, defaults, Screen);
    c.check(s, defaults);
    // Run after the case's own check, this shows that mending one field did not leave another
    // unusable.
    ExpectUsable(s, c.name);
  }
}

// The program stores only the rates its menu offers; any other period, from a 1 ms timer
// that never rests to one that never fires, runs at the default rate, which the menu ticks.
// Nothing else of the record changes.
TEST(SettingsRobustness, OnlyTheMenusRefreshRatesAreKept) {
  const Settings defaults = DefaultSettings(true, SystemFont());
  // A stored period in milliseconds and whether it must come through unchanged.
  struct RateCase {
    uint32_t stored;
    bool kept;
  };
  const RateCase cases[] = {
      {0, true},  {1000, true}, {2000, true},  {5000, true},
      {1, false}, {999, false}, {1001, false}, {3000, false}, {0x7FFFFFFFu, false}, {0xFFFFFFFFu, false},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.stored);
    // Position and sort column differ from the defaults, so a mend that reset the whole record
    // because of a bad rate would be noticed.
    Settings written = defaults;
    written.WindowLeft = 40;
    written.WindowTop = 30;
    written.SortColumn = 3;
    written.RefreshInterval = c.stored;
    // The period travels through the encoded bytes, as a stored setting would, before it is
    // mended.
    const std::vector<uint8_t> stored = EncodeSettings(written);
    Settings s = defaults;
    DecodeSettings(stored.data(), stored.size(), s);
    MakeSettingsUsable(s, defaults, Screen);
    const uint32_t used = c.kept ? c.stored : defaults.RefreshInterval;
    EXPECT_EQ(s.RefreshInterval, used);
    EXPECT_NE(RefreshRateCommand(s.RefreshInterval), 0u) << "no menu item for the rate in force";
    std::vector<uint8_t> expected = stored;
    // The expected record is the stored one with just the four bytes of the interval rewritten,
    // lowest byte first: 1000, or 0x3E8, becomes E8 03 00 00. Comparing whole records then shows
    // that the other bytes are untouched.
    for (size_t i = 0; i < 4; ++i)
      expected[offsetof(Settings, RefreshInterval) + i] = static_cast<uint8_t>(used >> (8 * i));
    EXPECT_EQ(EncodeSettings(s), expected);
  }
}

// Sound values pass untouched, on a screen that does not start at 0 too.
TEST(SettingsRobustness, SoundValuesAreLeftAsStored) {
  const Settings defaults = DefaultSettings(false, SystemFont());
  Settings typical = defaults;
  typical.WindowLeft = -1200;  // a second monitor left of the first
  typical.WindowTop = -100;
  typical.WindowWidth = 700;
  typical.WindowHeight = 640;
  typical.ColumnWidths[4] = 0;
  typical.ListFont.lfHeight = -15;
  std::strcpy(typical.ListFont.lfFaceName, "Tahoma");
  // The area spans 2304 by 968 pixels with negative origins. The window runs from -1200 to -500,
  // fully inside, though a check that assumed an origin of 0 would reject it.
  const ScreenArea twoMonitors = {-1280, -200, 1024, 768};
  // The two records cover both placements: the defaults leave it to the system, the other has
  // coordinates of its own.
  for (const Settings& sound : {defaults, typical}) {
    Settings mended = sound;
    MakeSettingsUsable(mended, defaults, twoMonitors);
    // EncodeSettings writes RecordSize into its argument, so the constant record is copied first.
    Settings copy = sound;
    EXPECT_EQ(EncodeSettings(mended), EncodeSettings(copy));
  }
}

}  // namespace
}  // namespace porvane
