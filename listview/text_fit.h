// Shortening a cell text with trailing dots so that it fits its cell.
#pragma once
#include <cstddef>

namespace porvane {

// Measures the drawn width of text in the font the cell is drawn with.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // False when the width cannot be had.
  virtual bool Measure(const char* text, int length, int* width) = 0;
  // Whether byte starts a double-byte character of the font's code page (IsDBCSLeadByte).
  virtual bool IsLeadByte(unsigned char /*byte*/) { return false; }
};

// Cuts text (in place, NUL-terminated within capacity) so that, with the longest of
// "...", ".." and "." that fits, it is at most width - 4 pixels wide; the first character
// always stays. Cuts fall between characters, never inside a double-byte one. False when a
// measurement failed, the text then being left as it was.
bool FitTextToWidth(TextMeasurer& measurer, char* text, size_t capacity, int width);

}  // namespace porvane
