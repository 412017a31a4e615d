/*
 * Lets text be cut to a cell by a caller that has only a device context, with GDI supplying the
 * widths.
 */
#include "listview/text_fit_win32.h"

#include <windows.h>

namespace porvane {

bool DcTextMeasurer::Measure(const char* text, int length, int* width) {
  SIZE size = {0, 0};
  if (!GetTextExtentPoint32A(static_cast<HDC>(dc_), text, length, &size)) return false;
  *width = size.cx;
  return true;
}

bool DcTextMeasurer::IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

bool FitTextToWidth(void* dc, char* text, size_t capacity, int width) {
  DcTextMeasurer measurer(dc);
  // The measurer argument picks the overload in text_fit, so this does not call itself.
  return FitTextToWidth(measurer, text, capacity, width);
}

}  // namespace porvane
