#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "listview/text_fit.h"

namespace porvane {
namespace {

// Code page 936 as the font sees it: a lead byte and its trail are one character 12 pixels
// wide, a lone lead byte or a single-byte character 6, a dot 2.
class DoubleByteMeasurer : public TextMeasurer {
 public:
  bool IsLeadByte(unsigned char byte) override { return byte >= 0x81 && byte <= 0xFE; }
  bool Measure(const char* text, int length, int* width) override {
    int w = 0;
    for (int i = 0; i < length; ++i) {
      unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte == '.') {
        w += 2;
      } else if (IsLeadByte(byte) && i + 1 < length) {
        w += 12;
        ++i;
      } else {
        w += 6;
      }
    }
    *width = w;
    return true;
  }
};

// "中" is D6 D0 and "文" CE C4: every trail byte here is also in the lead byte range, so
// only a walk from the front tells the characters apart.
const std::string Zhong = "\xD6\xD0";
const std::string Wen = "\xCE\xC4";

TEST(FitTextToWidth, CutsBetweenDoubleByteCharactersNeverInside) {
  struct Case {
    const char* what;
    std::string text;
    size_t capacity;
    bool terminated;
    int width;
    std::string expected;
  };
  const Case cases[] = {
      {"a cut that would split the second character", Zhong + Wen + Zhong, 64, true, 30, Zhong + "..."},
      {"after single-byte characters", "ab" + Zhong + Wen + Zhong, 64, true, 44, "ab" + Zhong + "..."},
      {"a double-byte first character stays whole", Zhong + Wen, 64, true, 5, Zhong},
      {"its ending chosen as if it had no width", Zhong + Wen, 64, true, 7, Zhong + "."},
      {"a lead byte at the end stands alone", "ab\xD6", 64, true, 20, "a..."},
      {"the buffer's end cuts a pair: the lead byte left alone goes first", Zhong + Wen, 4, false, 10,
       Zhong + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(c.capacity, '\0');
    std::memcpy(&buffer[0], c.text.data(), std::min(c.text.size(), c.capacity));
    if (!c.terminated) ASSERT_EQ(c.text.size(), c.capacity);
    DoubleByteMeasurer measurer;
    ASSERT_TRUE(FitTextToWidth(measurer, &buffer[0], c.capacity, c.width));
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
  }
}

}  // namespace
}  // namespace porvane
