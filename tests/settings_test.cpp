/*
 * Pins down the default settings and the 120-byte form in which they are stored. DefaultSettings
 * builds a complete record, DecodeSettings lays stored bytes over it, and EncodeSettings turns it
 * back into bytes and sets RecordSize on the way. Decoding therefore needs a filled record to
 * start from, since a short value leaves the rest as it was. The tests compare raw bytes at fixed
 * offsets, so moving a field breaks them even if a round trip still works.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/little_endian.h"

namespace porvane {
namespace {

// Every field gets a nonzero value, so one that is dropped or cleared on the way shows up. The
// 28-letter face is longer than the default one, which the test of leftover bytes relies on.
ListFontRecord SystemFont() {
  ListFontRecord f;
  std::memset(&f, 0, sizeof f);
  f.lfHeight = 16;
  f.lfWidth = 7;
  f.lfEscapement = 11;
  f.lfOrientation = 12;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfUnderline = 2;
  f.lfStrikeOut = 3;
  f.lfCharSet = 134;
  f.lfOutPrecision = 5;
  f.lfClipPrecision = 6;
  f.lfQuality = 7;
  f.lfPitchAndFamily = 0x22;
  std::strcpy(f.lfFaceName, "System With A Long Face Name");
  return f;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) { return LoadLe32(b.data(), at); }

// A record in which every byte differs from the defaults, padding included.
std::vector<uint8_t> StoredValue(size_t size) {
  std::vector<uint8_t> v(size);
  // Neighbouring bytes differ by one, so a byte copied to the wrong offset is noticed. The values
  // wrap after 0xFF, which makes byte 96 zero.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(0xA0 + i);
  return v;
}

TEST(SettingsDefaults, FollowOwnerAvailabilityAndKeepTheSystemFontsOtherFields) {
  const ListFontRecord system = SystemFont();
  for (bool owners : {true, false}) {
    SCOPED_TRACE(owners);
    Settings s = DefaultSettings(owners, system);
    // The size stays 0 until the record is encoded.
    EXPECT_EQ(s.RecordSize, 0u);
    EXPECT_EQ(s.WindowLeft, static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(s.WindowTop, static_cast<int32_t>(0x80000000u));
    // The window is 100 pixels wider when owners are available; nothing else checked here depends
    // on it.
    EXPECT_EQ(s.WindowWidth, owners ? 550 : 450);
    EXPECT_EQ(s.WindowHeight, 500);
    for (int32_t w : s.ColumnWidths) EXPECT_EQ(w, 100);
    EXPECT_EQ(s.Maximized, 0);
    EXPECT_EQ(s.AlwaysOnTop, 0);
    EXPECT_EQ(s.RefreshInterval, 1000u);
    EXPECT_EQ(s.ResolveAddresses, 1);
    EXPECT_EQ(s.ShowUnconnected, 1);
    EXPECT_EQ(s.SortColumn, 0);
    EXPECT_EQ(s.SortAscending, 1);
    EXPECT_EQ(s.ListFont.lfHeight, -12);
    EXPECT_EQ(s.ListFont.lfWidth, 0);
    EXPECT_EQ(s.ListFont.lfWeight, 400);
    // From here on the values are those of the system font: the defaults replace its height,
    // width, weight and face name and keep the rest.
    EXPECT_EQ(s.ListFont.lfEscapement, 11);
    EXPECT_EQ(s.ListFont.lfOrientation, 12);
    EXPECT_EQ(s.ListFont.lfItalic, 1);
    EXPECT_EQ(s.ListFont.lfUnderline, 2);
    EXPECT_EQ(s.ListFont.lfStrikeOut, 3);
    EXPECT_EQ(s.ListFont.lfCharSet, 134);
    EXPECT_EQ(s.ListFont.lfOutPrecision, 5);
    EXPECT_EQ(s.ListFont.lfClipPrecision, 6);
    EXPECT_EQ(s.ListFont.lfQuality, 7);
    EXPECT_EQ(s.ListFont.lfPitchAndFamily, 0x22);
    // The longer system face must not leave a tail behind the new name.
    char face[32] = "MS Sans Serif";
    // The initializer fills the array with zeros after the name, so comparing all 32 bytes also
    // catches remains of the longer face.
    EXPECT_EQ(std::memcmp(s.ListFont.lfFaceName, face, sizeof face), 0);

    std::vector<uint8_t> bytes = EncodeSettings(s);
    // These are the padding bytes: two after the flags at 40 and 41, two before the sort column at
    // 112, and three after the last flag at 116. They are stored too, so they must be zero in a
    // fresh record.
    for (size_t at : {42u, 43u, 110u, 111u, 117u, 118u, 119u}) EXPECT_EQ(bytes[at], 0) << at;
  }
}

TEST(SettingsCodec, EncodesEveryFieldLittleEndianAtItsOffset) {
  Settings s = DefaultSettings(true, SystemFont());
  s.RecordSize = 7;  // overwritten by the encoder
  s.WindowLeft = -5;
  s.WindowTop = 0x01020304;
  s.WindowWidth = 640;
  s.WindowHeight = 480;
  for (int i = 0; i < StoredColumnWidths; ++i) s.ColumnWidths[i] = 10 + i;
  s.Maximized = 1;
  s.AlwaysOnTop = 1;
  s.ListFont.lfHeight = -13;
  s.ListFont.lfWidth = 0x0A0B0C0D;
  s.ListFont.lfWeight = 400;
  s.ListFont.lfPitchAndFamily = 0x31;
  std::strcpy(s.ListFont.lfFaceName, "Tahoma");
  s.RefreshInterval = 5000;
  s.ResolveAddresses = 0;
  s.ShowUnconnected = 1;
  s.SortColumn = -2;
  s.SortAscending = 0;

  std::vector<uint8_t> b = EncodeSettings(s);
  ASSERT_EQ(b.size(), 120u);
  EXPECT_EQ(s.RecordSize, 120u);
  EXPECT_EQ(U32At(b, 0), 120u);
  // -5 is stored in two's complement, as 0xFFFFFFFB.
  EXPECT_EQ(U32At(b, 4), 0xFFFFFFFBu);
  // 0x01020304 has four different bytes, so its first and last stored bytes, 04 and 01, settle the
  // byte order.
  EXPECT_EQ(b[8], 0x04);
  EXPECT_EQ(b[11], 0x01);
  EXPECT_EQ(U32At(b, 12), 640u);
  EXPECT_EQ(U32At(b, 16), 480u);
  for (int i = 0; i < StoredColumnWidths; ++i) EXPECT_EQ(U32At(b, 20 + 4 * i), 10u + i);
  EXPECT_EQ(b[40], 1);
  EXPECT_EQ(b[41], 1);
  EXPECT_EQ(U32At(b, 44), static_cast<uint32_t>(-13));
  EXPECT_EQ(b[48], 0x0D);
  EXPECT_EQ(b[51], 0x0A);
  EXPECT_EQ(U32At(b, 52), 11u);
  EXPECT_EQ(U32At(b, 56), 12u);
  EXPECT_EQ(U32At(b, 60), 400u);
  EXPECT_EQ(b[64], 1);
  EXPECT_EQ(b[67], 134);
  EXPECT_EQ(b[71], 0x31);
  // Seven bytes take in the terminator after the six letters.
  EXPECT_EQ(std::memcmp(&b[72], "Tahoma", 7), 0);
  EXPECT_EQ(U32At(b, 104), 5000u);
  EXPECT_EQ(b[108], 0);
  EXPECT_EQ(b[109], 1);
  EXPECT_EQ(U32At(b, 112), 0xFFFFFFFEu);
  EXPECT_EQ(b[116], 0);
}

TEST(SettingsCodec, StoredValueReplacesOnlyTheBytesItHas) {
  const Settings defaults = DefaultSettings(true, SystemFont());
  Settings copy = defaults;
  // The encoded defaults are the reference for every byte that a short value does not reach.
  const std::vector<uint8_t> before = EncodeSettings(copy);

  struct Case {
    size_t size;
    size_t replaced;  // bytes taken from the stored value, from offset 0
  };
  // Lengths 40 and 41 lie on either side of the Maximized byte, and 119 stops inside the final
  // padding. One byte more than the record, 121, must replace nothing at all.
  const Case cases[] = {{0, 0}, {1, 1}, {40, 40}, {41, 41}, {119, 119}, {120, 120}, {121, 0}, {500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> stored = StoredValue(c.size);
    Settings s = defaults;
    DecodeSettings(stored.data(), stored.size(), s);
    // RecordSize is forced by the encoder, so compare its bytes straight from the record.
    const uint32_t expectedSize = c.replaced >= 4 ? U32At(stored, 0) : 0u;
    if (c.replaced >= 4) EXPECT_EQ(s.RecordSize, expectedSize);
    if (c.replaced == 0) EXPECT_EQ(s.RecordSize, 0u);
    std::vector<uint8_t> after = EncodeSettings(s);
    // The comparison starts behind the size field, because the encoder overwrites it whatever was
    // decoded.
    for (size_t i = 4; i < SettingsRecordSize; ++i) {
      const uint8_t expected = i < c.replaced ? stored[i] : before[i];
      ASSERT_EQ(after[i], expected) << "byte " << i;
    }
  }
}

TEST(SettingsCodec, WholeRecordRoundTripsPaddingIncluded) {
  std::vector<uint8_t> stored = StoredValue(120);
  Settings s = DefaultSettings(true, SystemFont());
  DecodeSettings(stored.data(), stored.size(), s);
  // Padding is carried through as stored, so reading and writing a record does not alter bytes
  // that have no field.
  EXPECT_EQ(s.padding42[0], stored[42]);
  EXPECT_EQ(s.padding117[2], stored[119]);
  std::vector<uint8_t> written = EncodeSettings(s);
  // The size is the one field that may differ: the rubbish in it becomes 120.
  stored[0] = 120;
  stored[1] = stored[2] = stored[3] = 0;
  EXPECT_EQ(written, stored);

  // Decoding what was written gives the same record again.
  Settings again = DefaultSettings(false, SystemFont());
  // The other set of defaults has a different window width, so a byte that decoding skipped could
  // not match by luck.
  DecodeSettings(written.data(), written.size(), again);
  EXPECT_EQ(EncodeSettings(again), written);
}

TEST(SettingsCodec, SignedFieldsSurviveTheRoundTrip) {
  Settings s = DefaultSettings(true, SystemFont());
  s.WindowLeft = -32000;
  s.WindowTop = DefaultWindowPosition;
  // Decoding does no mending: even a negative width comes back as it was written.
  s.ColumnWidths[2] = -1;
  s.SortColumn = 0x7FFFFFFF;
  s.RefreshInterval = 0xFFFFFFFFu;
  std::vector<uint8_t> b = EncodeSettings(s);
  Settings back = DefaultSettings(false, SystemFont());
  DecodeSettings(b.data(), b.size(), back);
  EXPECT_EQ(back.WindowLeft, -32000);
  EXPECT_EQ(back.WindowTop, DefaultWindowPosition);
  EXPECT_EQ(back.ColumnWidths[2], -1);
  EXPECT_EQ(back.SortColumn, 0x7FFFFFFF);
  EXPECT_EQ(back.RefreshInterval, 0xFFFFFFFFu);
  // The receiving record started at 450, so 550 must have come from the stored bytes.
  EXPECT_EQ(back.WindowWidth, 550);
}

}  // namespace
}  // namespace porvane
