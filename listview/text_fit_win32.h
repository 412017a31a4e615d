// Text fitting over a device context's selected font.
#pragma once
#include <cstddef>

#include "listview/text_fit.h"

namespace porvane {

class DcTextMeasurer : public TextMeasurer {
 public:
  explicit DcTextMeasurer(void* dc) : dc_(dc) {}
  bool Measure(const char* text, int length, int* width) override;
  bool IsLeadByte(unsigned char byte) override;

 private:
  void* dc_;
};

// FitTextToWidth measured with GetTextExtentPoint32A in dc.
bool FitTextToWidth(void* dc, char* text, size_t capacity, int width);

}  // namespace porvane
