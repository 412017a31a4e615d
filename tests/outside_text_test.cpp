// What is left of a text from outside once its control bytes are masked.
#include <gtest/gtest.h>

#include <string>

#include "base/outside_text.h"

namespace porvane {
namespace {

TEST(MaskControlBytes, OnlyBytesBelowSpaceAndDelBecomeQuestionMarks) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
  std::string masked = every;
  MaskControlBytes(masked);
  ASSERT_EQ(masked.size(), every.size());
  for (int byte = 0; byte < 256; ++byte) {
    char expected = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    EXPECT_EQ(masked[static_cast<size_t>(byte)], expected) << "byte " << byte;
  }
}

TEST(MaskControlBytes, DoubleByteCharactersStayWholeAndNothingPastTheLengthIsTouched) {
  // Code page 936 pairs with the lowest and highest second bytes, around a TAB.
  std::string text = "\x81\x40\t\x81\x7E\xFE\xFE\xB9\xFA";
  MaskControlBytes(text);
  EXPECT_EQ(text, "\x81\x40?\x81\x7E\xFE\xFE\xB9\xFA");

  char buffer[] = "a\tb\tc";
  MaskControlBytes(buffer, 3);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("a?b\tc\0", 6));
  std::string empty;
  MaskControlBytes(empty);
  EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace porvane
