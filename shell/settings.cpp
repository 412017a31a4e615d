/*
 * Builds the default settings record and converts records to and from their 120-byte stored form.
 * Encoding and decoding share one pair of field-by-field routines, which have to visit the fields
 * in the same order, the order of the struct's offsets. Decoding starts from a record that is
 * already filled in, normally the defaults, because a short stored value replaces only its leading
 * bytes. Values are not range-checked here; callers have to do that after decoding.
 */
#include "shell/settings.h"

#include <cstring>

#include "base/little_endian.h"

namespace porvane {

// These asserts pin the struct to the stored offsets: 4 + 16 + 20 bytes put Maximized at 40, and
// 44 + 60 puts RefreshInterval at 104. They don't check the order of calls in WriteRecord and
// ReadRecord, so a changed field means changing both by hand.
static_assert(sizeof(ListFontRecord) == 60, "the font description is stored as 60 bytes");
static_assert(sizeof(Settings) == SettingsRecordSize, "the record is stored as 120 bytes");
static_assert(offsetof(Settings, Maximized) == 40, "record layout");
static_assert(offsetof(Settings, ListFont) == 44, "record layout");
static_assert(offsetof(Settings, RefreshInterval) == 104, "record layout");
static_assert(offsetof(Settings, ResolveAddresses) == 108, "record layout");
static_assert(offsetof(Settings, ShowUnconnected) == 109, "record layout");
static_assert(offsetof(Settings, SortColumn) == 112, "record layout");
static_assert(offsetof(Settings, SortAscending) == 116, "record layout");

namespace {

// The stored value is little-endian whatever the host, so every field goes through
// explicit byte order rather than the record's memory image.
class ByteWriter {
 public:
  // Does no bounds checking: the buffer has to hold everything written, 120 bytes for a whole
  // record.
  explicit ByteWriter(uint8_t* out) : out_(out) {}
  void U8(uint8_t v) { out_[pos_++] = v; }
  void U32(uint32_t v) {
    // Lowest byte first: 120 becomes 78 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) out_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const void* data, size_t size) {
    std::memcpy(out_ + pos_, data, size);
    pos_ += size;
  }

 private:
  uint8_t* out_;
  size_t pos_ = 0;
};

class ByteReader {
 public:
  explicit ByteReader(const uint8_t* in) : in_(in) {}
  uint8_t U8() { return in_[pos_++]; }
  uint32_t U32() {
    uint32_t v = LoadLe32(in_, pos_);
    pos_ += 4;
    return v;
  }
  int32_t I32() {
    uint32_t v = U32();
    int32_t s;
    // Copying the bits keeps negative values exact, so 0x80000000 comes back as
    // DefaultWindowPosition without an out-of-range conversion.
    std::memcpy(&s, &v, sizeof s);
    return s;
  }
  void Bytes(void* data, size_t size) {
    std::memcpy(data, in_ + pos_, size);
    pos_ += size;
  }

 private:
  const uint8_t* in_;
  size_t pos_ = 0;
};

void WriteRecord(const Settings& s, uint8_t* out) {
  ByteWriter w(out);
  w.U32(s.RecordSize);
  w.I32(s.WindowLeft);
  w.I32(s.WindowTop);
  w.I32(s.WindowWidth);
  w.I32(s.WindowHeight);
  for (int32_t width : s.ColumnWidths) w.I32(width);
  w.U8(s.Maximized);
  w.U8(s.AlwaysOnTop);
  // Padding travels with the record, so bytes read from a stored value are written back unchanged.
  w.Bytes(s.padding42, sizeof s.padding42);
  const ListFontRecord& f = s.ListFont;
  w.I32(f.lfHeight);
  w.I32(f.lfWidth);
  w.I32(f.lfEscapement);
  w.I32(f.lfOrientation);
  w.I32(f.lfWeight);
  w.U8(f.lfItalic);
  w.U8(f.lfUnderline);
  w.U8(f.lfStrikeOut);
  w.U8(f.lfCharSet);
  w.U8(f.lfOutPrecision);
  w.U8(f.lfClipPrecision);
  w.U8(f.lfQuality);
  w.U8(f.lfPitchAndFamily);
  w.Bytes(f.lfFaceName, sizeof f.lfFaceName);
  w.U32(s.RefreshInterval);
  w.U8(s.ResolveAddresses);
  w.U8(s.ShowUnconnected);
  w.Bytes(s.padding110, sizeof s.padding110);
  w.I32(s.SortColumn);
  w.U8(s.SortAscending);
  w.Bytes(s.padding117, sizeof s.padding117);
}

void ReadRecord(const uint8_t* in, Settings& s) {
  ByteReader r(in);
  s.RecordSize = r.U32();
  s.WindowLeft = r.I32();
  s.WindowTop = r.I32();
  s.WindowWidth = r.I32();
  s.WindowHeight = r.I32();
  for (int32_t& width : s.ColumnWidths) width = r.I32();
  s.Maximized = r.U8();
  s.AlwaysOnTop = r.U8();
  r.Bytes(s.padding42, sizeof s.padding42);
  ListFontRecord& f = s.ListFont;
  f.lfHeight = r.I32();
  f.lfWidth = r.I32();
  f.lfEscapement = r.I32();
  f.lfOrientation = r.I32();
  f.lfWeight = r.I32();
  f.lfItalic = r.U8();
  f.lfUnderline = r.U8();
  f.lfStrikeOut = r.U8();
  f.lfCharSet = r.U8();
  f.lfOutPrecision = r.U8();
  f.lfClipPrecision = r.U8();
  f.lfQuality = r.U8();
  f.lfPitchAndFamily = r.U8();
  r.Bytes(f.lfFaceName, sizeof f.lfFaceName);
  s.RefreshInterval = r.U32();
  s.ResolveAddresses = r.U8();
  s.ShowUnconnected = r.U8();
  r.Bytes(s.padding110, sizeof s.padding110);
  s.SortColumn = r.I32();
  s.SortAscending = r.U8();
  r.Bytes(s.padding117, sizeof s.padding117);
}

}  // namespace

Settings DefaultSettings(bool ownersAvailable, const ListFontRecord& systemFont) {
  Settings s;
  // Zeroes the padding too, since those bytes are stored along with the fields.
  std::memset(&s, 0, sizeof s);
  s.RecordSize = 0;
  s.WindowLeft = DefaultWindowPosition;
  s.WindowTop = DefaultWindowPosition;
  s.WindowWidth = ownersAvailable ? 550 : 450;
  s.WindowHeight = 500;
  for (int position = 0; position < StoredColumnWidths; ++position)
    s.ColumnWidths[position] = DefaultWidthAt(position, ownersAvailable);
  s.Maximized = 0;
  s.AlwaysOnTop = 0;
  s.ListFont = systemFont;
  // A cell height of 8 reads only where a bitmap face rounds it up to its smallest size; a
  // scalable face, such as the Chinese one Wine picks, draws it 9 pixels high. The menus' 9
  // points read.
  s.ListFont.lfHeight = DefaultListFontHeight;
  s.ListFont.lfWidth = 0;
  s.ListFont.lfWeight = 400;
  // Clears the system font's name first, so that no tail of it remains after the shorter copy,
  // whose size includes the terminating zero.
  std::memset(s.ListFont.lfFaceName, 0, sizeof s.ListFont.lfFaceName);
  std::memcpy(s.ListFont.lfFaceName, "MS Sans Serif", sizeof "MS Sans Serif");
  s.RefreshInterval = 1000;
  s.ResolveAddresses = 1;
  s.ShowUnconnected = 1;
  s.SortColumn = 0;
  s.SortAscending = 1;
  return s;
}

// Encodes the current record, overwrites its first size bytes and reads the whole back. A 104-byte
// value thus replaces everything through the font and leaves RefreshInterval and later fields
// alone; a value that ends inside a field changes only that field's low bytes.
void DecodeSettings(const uint8_t* data, size_t size, Settings& settings) {
  if (size == 0 || size > SettingsRecordSize || data == nullptr) return;
  uint8_t bytes[SettingsRecordSize];
  WriteRecord(settings, bytes);
  std::memcpy(bytes, data, size);
  ReadRecord(bytes, settings);
}

std::vector<uint8_t> EncodeSettings(Settings& settings) {
  // Changes the caller's record as well as the returned bytes.
  settings.RecordSize = static_cast<uint32_t>(SettingsRecordSize);
  std::vector<uint8_t> bytes(SettingsRecordSize);
  WriteRecord(settings, bytes.data());
  return bytes;
}

}  // namespace porvane
