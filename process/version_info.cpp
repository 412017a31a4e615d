/*
 * Finds values in a version resource held as raw bytes. ReadEntry turns an offset into a
 * bounds-checked Entry, FindChild steps across siblings with it, and FindEntry goes down from the
 * root one path key at a time. The public functions take the fixed numbers from the root's value,
 * or build a path for each language and code page and copy the text it leads to. Nothing is kept
 * between calls, and an Entry has meaning only together with the block it was read from.
 */
#include "process/version_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/little_endian.h"

namespace porvane {
namespace {

constexpr size_t EntryHeadSize = 6;  // length, value length, type
constexpr uint16_t TextValue = 1;
constexpr uint32_t FixedInfoSignature = 0xFEEF04BDu;
constexpr size_t FixedInfoSize = 52;
constexpr size_t SubBlockPathSize = 256;

// No bounds check here or in Read32: the caller must already know that the bytes lie inside the
// block.
uint16_t Read16(const std::vector<uint8_t>& block, size_t at) { return LoadLe16(block.data(), at); }
uint32_t Read32(const std::vector<uint8_t>& block, size_t at) { return LoadLe32(block.data(), at); }

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
size_t Align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// Offsets count from the start of the block, not of the entry. After a successful read keyAt <=
// valueAt <= childrenAt <= end holds, and keyUnits leaves out the terminator.
struct Entry {
  size_t keyAt = 0;
  size_t keyUnits = 0;
  size_t valueAt = 0;
  size_t valueBytes = 0;
  size_t childrenAt = 0;
  size_t end = 0;
};

// The entry at `at`, which must lie wholly before `limit`; false when it does not, or when
// its key has no terminator inside it. A value said to run past the entry is cut at its end.
bool ReadEntry(const std::vector<uint8_t>& block, size_t limit, size_t at, Entry& out) {
  // The order matters: limit - at could wrap around if at were not known to be within limit.
  if (limit > block.size() || at > limit || limit - at < EntryHeadSize) return false;
  const size_t length = Read16(block, at);
  const size_t valueLength = Read16(block, at + 2);
  const uint16_t type = Read16(block, at + 4);
  // The lower bound also keeps FindChild moving, since an entry of length 0 would lead it back to
  // the same offset forever.
  if (length < EntryHeadSize || length > limit - at) return false;
  out.end = at + length;
  out.keyAt = at + EntryHeadSize;
  size_t unit = out.keyAt;
  while (unit + 2 <= out.end && Read16(block, unit) != 0) unit += 2;
  if (unit + 2 > out.end) return false;
  out.keyUnits = (unit - out.keyAt) / 2;
  // Example for a root at 0 with a 15-unit key: the key starts at 6, its terminator is at 36, and
  // 38 rounds up to 40. A 52-byte binary value then puts the children at 92.
  out.valueAt = std::min(Align4(unit + 2), out.end);
  // Text values give their length in UTF-16 units, others in bytes: a length of 5 means 10 bytes
  // of text.
  out.valueBytes = std::min(type == TextValue ? valueLength * 2 : valueLength, out.end - out.valueAt);
  out.childrenAt = std::min(Align4(out.valueAt + out.valueBytes), out.end);
  return true;
}

char AsciiLower(uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool KeyIs(const std::vector<uint8_t>& block, const Entry& entry, const char* name, size_t nameLength) {
  if (entry.keyUnits != nameLength) return false;
  for (size_t i = 0; i < nameLength; ++i) {
    uint16_t unit = Read16(block, entry.keyAt + 2 * i);
    // Units from 0x80 up never match, so only ASCII keys can be found.
    if (unit >= 0x80 || AsciiLower(unit) != AsciiLower(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// The child of parent whose key is name[0..nameLength); false when there is none or the
// children run into damage before it.
bool FindChild(const std::vector<uint8_t>& block, const Entry& parent, const char* name, size_t nameLength,
               Entry& out) {
  size_t at = parent.childrenAt;
  while (at < parent.end) {
    Entry child;
    // The limit is the parent's end, not the block's, so a child cannot reach into its parent's
    // siblings.
    if (!ReadEntry(block, parent.end, at, child)) return false;
    if (KeyIs(block, child, name, nameLength)) {
      out = child;
      return true;
    }
    at = Align4(child.end);
  }
  return false;
}

// The entry a path of keys separated by backslashes leads to from the root.
bool FindEntry(const std::vector<uint8_t>& block, const char* path, Entry& out) {
  Entry entry;
  if (!ReadEntry(block, block.size(), 0, entry)) return false;
  const char* part = path;
  while (*part) {
    // Leading and doubled backslashes are skipped, and an empty path yields the root itself.
    if (*part == '\\') {
      ++part;
      continue;
    }
    size_t length = std::strcspn(part, "\\");
    // Passing entry as both parent and result works because FindChild writes the result only on a
    // match, after its last use of the parent.
    if (!FindChild(block, entry, part, length, entry)) return false;
    part += length;
  }
  out = entry;
  return true;
}

}  // namespace

bool VersionFixedInfo(const std::vector<uint8_t>& block, FileVersion& out) {
  Entry root;
  if (!ReadEntry(block, block.size(), 0, root) || root.valueBytes < FixedInfoSize) return false;
  if (Read32(block, root.valueAt) != FixedInfoSignature) return false;
  out.fileVersionMS = Read32(block, root.valueAt + 8);
  out.fileVersionLS = Read32(block, root.valueAt + 12);
  return true;
}

void FileVersionText(const FileVersion& version, char* out, size_t outSize) {
  if (outSize == 0) return;
  // Example: 0x00040002 and 0x00030001 give "4.02.0003.0001". A short buffer gets a cut but
  // terminated text.
  std::snprintf(out, outSize, "%u.%02u.%04u.%04u", version.fileVersionMS >> 16, version.fileVersionMS & 0xFFFFu,
                version.fileVersionLS >> 16, version.fileVersionLS & 0xFFFFu);
}

bool VersionStringForLanguage(const std::vector<uint8_t>& block, uint16_t language, const char* name,
                              std::u16string& out) {
  for (unsigned codePage : {0x04B0u, 0x04E4u}) {
    char path[SubBlockPathSize];
    int length = std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\%s", language, codePage, name);
    // A path that was cut short could name a different value, so a name too long for the buffer
    // counts as not found.
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return false;
    Entry entry;
    if (!FindEntry(block, path, entry)) continue;
    out.clear();
    // Ends at the terminator or the value's end, whichever comes first. An empty value still
    // counts as found and keeps the next code page from being tried.
    for (size_t at = entry.valueAt; at + 2 <= entry.valueAt + entry.valueBytes; at += 2) {
      uint16_t unit = Read16(block, at);
      if (unit == 0) break;
      out.push_back(static_cast<char16_t>(unit));
    }
    return true;
  }
  return false;
}

bool VersionString(const std::vector<uint8_t>& block, uint16_t userLanguage, const char* name,
                   std::u16string& out) {
  // A user language equal to one of the fixed two is merely searched twice. When nothing is found
  // out is not touched.
  for (uint16_t language : {userLanguage, uint16_t(0x0409), uint16_t(0x0000)})
    if (VersionStringForLanguage(block, language, name, out)) return true;
  return false;
}

}  // namespace porvane
