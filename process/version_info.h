// The version resource of an image file as GetFileVersionInfoA hands it over for a 32-bit
// image: a tree of entries (length, value length, type, UTF-16 key, value, children), each
// starting on a 4-byte boundary. Every length is checked against the block, so a damaged
// block gives no value instead of a read past its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace porvane {

// The file version of the block's fixed file information (VS_FIXEDFILEINFO).
struct FileVersion {
  uint32_t fileVersionMS;
  uint32_t fileVersionLS;
};

// The fixed file information that is the root entry's value; false when the root has none
// (too short, no signature, damaged).
bool VersionFixedInfo(const std::vector<uint8_t>& block, FileVersion& out);

// "%d.%02d.%04d.%04d" of the four 16-bit parts, most significant first.
void FileVersionText(const FileVersion& version, char* out, size_t outSize);

// The string value named `name` under "\StringFileInfo\<language><code page>\" with code
// page 04B0 (Unicode), then 04E4 (Western European); keys are matched without regard to
// case, as the platform's query does. The value's UTF-16 units up to its terminator.
bool VersionStringForLanguage(const std::vector<uint8_t>& block, uint16_t language, const char* name,
                              std::u16string& out);

// The same for the user's language, then 0x0409 (English, United States), then 0x0000
// (neutral); the first value found.
bool VersionString(const std::vector<uint8_t>& block, uint16_t userLanguage, const char* name,
                   std::u16string& out);

}  // namespace porvane
