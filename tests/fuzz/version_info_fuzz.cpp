// The version-block queries of the properties dialog on arbitrary version resources. The
// input's first bytes pick the user's language; the rest is the block as the platform's
// GetFileVersionInfoA would hand it over.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "process/version_info.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  const uint16_t language = input.U16();
  const std::string rest = input.Rest();
  // Exactly the block's bytes, so that a read past the end is one past the allocation.
  const std::vector<uint8_t> block(rest.begin(), rest.end());

  FileVersion version{0x11111111u, 0x22222222u};
  const bool fixed = VersionFixedInfo(block, version);
  if (!fixed) FUZZ_CHECK(version.fileVersionMS == 0x11111111u && version.fileVersionLS == 0x22222222u);
  char text[32];
  std::memset(text, 'x', sizeof text);
  FileVersionText(version, text, sizeof text);
  FUZZ_CHECK(std::memchr(text, '\0', sizeof text) != nullptr);
  // The dialog's field: whatever the parts, the text is cut, never overrun.
  char small[8];
  FileVersionText(version, small, sizeof small);
  FUZZ_CHECK(std::memchr(small, '\0', sizeof small) != nullptr);

  for (const char* name : {"FileDescription", "CompanyName", "ProductVersion"}) {
    std::u16string value = u"left as it was";
    const bool found = VersionString(block, language, name, value);
    if (!found) {
      FUZZ_CHECK(value == u"left as it was");
      continue;
    }
    // A value is the entry's units up to a terminator: never longer than the block, never with a NUL.
    FUZZ_CHECK(value.size() * 2 <= block.size());
    FUZZ_CHECK(value.find(u'\0') == std::u16string::npos);
    std::u16string direct;
    FUZZ_CHECK(VersionStringForLanguage(block, language, name, direct) ||
               VersionStringForLanguage(block, 0x0409, name, direct) ||
               VersionStringForLanguage(block, 0x0000, name, direct));
  }
  return 0;
}
