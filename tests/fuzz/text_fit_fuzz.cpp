// FitTextToWidth on arbitrary texts, buffers and widths, measured as a code page 936 font
// would: the input gives the width, the buffer's capacity, the measurer's failures and the
// width of every byte, then the text, which may cut a double-byte character anywhere and
// need not be terminated within its buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "listview/text_fit.h"
#include "tests/fuzz/fuzz_input.h"

namespace porvane {
namespace {

bool IsLeadByte936(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// Widths by character: a double-byte character is measured whole; a lead byte that has
// nothing after it, or that is cut from its trail byte by the length asked, is measured
// alone. Every text asked must lie inside the buffer being fitted, or be one of the dots.
class FuzzMeasurer : public TextMeasurer {
 public:
  FuzzMeasurer(const uint8_t* widths, int failAfter) : widths_(widths), failAfter_(failAfter) {}

  bool IsLeadByte(unsigned char byte) override { return IsLeadByte936(byte); }

  bool Measure(const char* text, int length, int* width) override {
    FUZZ_CHECK(text != nullptr && width != nullptr && length >= 0);
    if (++calls == failAfter_) return false;
    int total = 0;
    for (int i = 0; i < length; ++i) {
      unsigned char byte = static_cast<unsigned char>(text[i]);
      total += widths_[byte];
      if (IsLeadByte936(byte) && i + 1 < length) ++i;
    }
    *width = total;
    return true;
  }

  int calls = 0;

 private:
  const uint8_t* widths_;
  int failAfter_;
};

// The byte lengths at which a text of code page 936 may be cut: after a whole character.
bool IsCharacterBoundary(const char* text, size_t length, size_t at) {
  size_t i = 0;
  while (i < at) {
    i += IsLeadByte936(static_cast<unsigned char>(text[i])) && i + 1 < length ? 2 : 1;
  }
  return i == at;
}

int WidthOf(const uint8_t* widths, const char* text, size_t length) {
  int total = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    total += widths[byte];
    if (IsLeadByte936(byte) && i + 1 < length) ++i;
  }
  return total;
}

}  // namespace
}  // namespace porvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  const int width = static_cast<int>(input.U32() % 4 == 0 ? input.U32() : input.U16() % 600);
  const size_t capacity = 1 + input.U16() % 4096;
  const uint8_t failChoice = input.Byte();
  const int failAfter = failChoice < 0xF0 ? 0 : 1 + failChoice % 16;
  // Widths 0 to 15 by byte, the dot's among them; the same for every text of this input.
  uint8_t widths[256];
  const std::string widthBytes = input.Bytes(128);
  for (int b = 0; b < 256; ++b) {
    uint8_t packed = b / 2 < static_cast<int>(widthBytes.size()) ? static_cast<uint8_t>(widthBytes[b / 2]) : 0x66;
    widths[b] = b % 2 == 0 ? packed & 0x0F : packed >> 4;
  }
  const std::string text = input.Rest();

  // The buffer is exactly `capacity` bytes, so that ASan sees any byte past it.
  std::unique_ptr<char[]> buffer(new char[capacity]);
  const size_t copied = std::min(text.size(), capacity);
  std::memcpy(buffer.get(), text.data(), copied);
  std::memset(buffer.get() + copied, 0, capacity - copied);
  const std::string original(buffer.get(), capacity);
  const size_t originalLength = strnlen(buffer.get(), capacity);

  FuzzMeasurer measurer(widths, failAfter);
  const bool measured = FitTextToWidth(measurer, buffer.get(), capacity, width);
  const std::string after(buffer.get(), capacity);
  if (!measured) {
    FUZZ_CHECK(after == original);
    return 0;
  }
  // The whole text is read as the buffer's first capacity - 1 bytes when it has no terminator.
  const size_t readLength = std::min(originalLength, capacity - 1);
  const std::string whole = original.substr(0, readLength);

  const unsigned available = static_cast<unsigned>(width) - 4u;
  if (static_cast<unsigned>(WidthOf(widths, whole.data(), whole.size())) <= available) {
    // A text that fits is left as it was (one without a terminator gets none: it is not cut).
    FUZZ_CHECK(after == original);
    return 0;
  }
  const size_t terminator = after.find('\0');
  FUZZ_CHECK(terminator != std::string::npos);
  const std::string result = after.substr(0, terminator);
  // A prefix of whole characters, the longest whose "..." fits, then the longest ending that
  // fits; or the first character alone, its ending chosen as if it had no width.
  const size_t first = IsLeadByte936(static_cast<unsigned char>(whole[0])) && whole.size() > 1 ? 2 : 1;
  auto fits = [&](size_t prefix, unsigned prefixWidth, size_t ending) {
    return prefixWidth + static_cast<unsigned>(WidthOf(widths, "...", ending)) <= available &&
           prefix + ending < capacity;
  };
  size_t dots = 0;
  while (dots < 3 && dots < result.size() && result[result.size() - 1 - dots] == '.') ++dots;
  bool found = false;
  for (size_t ending = 0; ending <= dots && !found; ++ending) {
    const size_t prefix = result.size() - ending;
    if (prefix == 0 || prefix > whole.size() || whole.compare(0, prefix, result, 0, prefix) != 0) continue;
    if (!IsCharacterBoundary(whole.data(), whole.size(), prefix)) continue;
    const unsigned prefixWidth = static_cast<unsigned>(WidthOf(widths, whole.data(), prefix));
    // No longer prefix short of the whole text would have done.
    size_t longer = prefix;
    do ++longer; while (longer < whole.size() && !IsCharacterBoundary(whole.data(), whole.size(), longer));
    if (longer < whole.size() &&
        fits(longer, static_cast<unsigned>(WidthOf(widths, whole.data(), longer)), 3))
      continue;
    // Either the removal stopped here, with "..." fitting, or it took everything and the
    // first character was put back with no width.
    for (bool putBack : {false, true}) {
      if (putBack && prefix != first) continue;
      const unsigned used = putBack ? 0u : prefixWidth;
      if (!putBack && !fits(prefix, used, 3)) continue;
      bool endingFits = ending == 0 || fits(prefix, used, ending);
      bool noLongerEnding = true;
      for (size_t more = ending + 1; more <= 3; ++more)
        if (fits(prefix, used, more)) noLongerEnding = false;
      if (endingFits && noLongerEnding) found = true;
    }
  }
  FUZZ_CHECK(found);
  FUZZ_CHECK(result.size() < capacity);
  return 0;
}
