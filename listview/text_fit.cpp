#include "listview/text_fit.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace porvane {

namespace {

struct Ending {
  const char* text;
  size_t length;
};
const Ending kEndings[] = {{"...", 3}, {"..", 2}, {".", 1}};

bool Fits(int prefixWidth, int endingWidth, unsigned available) {
  return static_cast<unsigned>(prefixWidth) + static_cast<unsigned>(endingWidth) <= available;
}

}  // namespace

bool FitTextToWidth(TextMeasurer& measurer, char* text, size_t capacity, int width) {
  if (text == nullptr || capacity == 0) return false;
  // Unsigned on purpose: a cell narrower than the margin leaves everything fitting.
  const unsigned available = static_cast<unsigned>(width) - 4u;

  // The scratch copy, then a mark for every byte that starts a character.
  if (capacity > SIZE_MAX / 2) return false;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[2 * capacity]);
  if (!scratch) return false;
  char* const starts = scratch.get() + capacity;
  const void* terminator = std::memchr(text, '\0', capacity);
  // An unterminated buffer is read as its first capacity - 1 bytes.
  size_t length = terminator ? static_cast<size_t>(static_cast<const char*>(terminator) - text) : capacity - 1;
  std::memcpy(scratch.get(), text, length);
  scratch[length] = '\0';

  int measured = 0;
  if (!measurer.Measure(scratch.get(), static_cast<int>(length), &measured)) return false;
  if (static_cast<unsigned>(measured) <= available) return true;

  int endingWidth[3];
  for (int i = 0; i < 3; ++i) {
    if (!measurer.Measure(kEndings[i].text, static_cast<int>(kEndings[i].length), &endingWidth[i])) return false;
  }

  // Characters are found from the front: a trail byte can look like a lead byte. A lead
  // byte with nothing after it stands alone.
  for (size_t at = 0; at < length;) {
    const bool pair = at + 1 < length && measurer.IsLeadByte(static_cast<unsigned char>(scratch[at]));
    starts[at] = 1;
    if (pair) starts[at + 1] = 0;
    at += pair ? 2 : 1;
  }
  const size_t firstLength = length > 1 && starts[1] == 0 ? 2 : 1;

  // The dots must fit the buffer as well as the cell.
  int prefixWidth = measured;
  while (length > 0) {
    do --length; while (length > 0 && starts[length] == 0);
    if (!measurer.Measure(scratch.get(), static_cast<int>(length), &prefixWidth)) return false;
    if (Fits(prefixWidth, endingWidth[0], available) && length + kEndings[0].length < capacity) break;
  }
  if (length == 0) length = firstLength;  // the first character stays, counted as if it had no width

  scratch[length] = '\0';
  for (int i = 0; i < 3; ++i) {
    if (Fits(prefixWidth, endingWidth[i], available) && length + kEndings[i].length < capacity) {
      std::memcpy(scratch.get() + length, kEndings[i].text, kEndings[i].length + 1);
      break;
    }
  }
  std::memcpy(text, scratch.get(), std::strlen(scratch.get()) + 1);
  return true;
}

}  // namespace porvane
