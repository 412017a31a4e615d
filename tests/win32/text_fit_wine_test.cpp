/*
 * Checks against a real GDI font that text is measured in pixels and that an overlong cell text is
 * shortened to the longest beginning that fits with three dots after it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "listview/text_fit_win32.h"

namespace porvane {
namespace {

// A memory device context with the stock GUI font, released with the test.
class FontDc : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_ = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc_, nullptr);
    SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
  }
  void TearDown() override {
    // TearDown runs even when SetUp's assertion failed, so the handle may still be null.
    if (dc_) DeleteDC(dc_);
  }
  int Width(const char* text) {
    SIZE size = {0, 0};
    // EXPECT, since ASSERT returns without a value and needs a void function.
    EXPECT_TRUE(GetTextExtentPoint32A(dc_, text, static_cast<int>(std::strlen(text)), &size));
    return size.cx;
  }
  HDC dc_ = nullptr;
};

TEST_F(FontDc, MeasuresWithTheSelectedFont) {
  DcTextMeasurer measurer(dc_);
  // Starts at -1 so that the 0 expected below must come from Measure.
  int wide = 0, narrow = 0, empty = -1;
  ASSERT_TRUE(measurer.Measure("WWWW", 4, &wide));
  ASSERT_TRUE(measurer.Measure("iiii", 4, &narrow));
  ASSERT_TRUE(measurer.Measure("", 0, &empty));
  EXPECT_GT(wide, narrow);
  EXPECT_GT(narrow, 0);
  EXPECT_EQ(empty, 0);
}

TEST_F(FontDc, LongTextIsCutToTheCellWithDots) {
  const char full[] = "a rather long cell text that does not fit a narrow column";
  const int cell = Width(full) / 2;
  char text[4096];
  std::strcpy(text, full);
  ASSERT_TRUE(FitTextToWidth(dc_, text, sizeof text, cell));
  const std::string fitted = text;
  // Also keeps size() - 3 below from wrapping around.
  ASSERT_GT(fitted.size(), 4u);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
  EXPECT_EQ(std::string(full).compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
  // Four pixels of the cell's width are not available to the text.
  EXPECT_LE(Width(text), cell - 4);
  // One more character would not have fitted.
  std::string longer = std::string(full, fitted.size() - 2) + "...";
  EXPECT_GT(Width(longer.c_str()), cell - 4);

  std::strcpy(text, "fits");
  // The narrowest cell that leaves the text whole.
  ASSERT_TRUE(FitTextToWidth(dc_, text, sizeof text, Width("fits") + 4));
  EXPECT_STREQ(text, "fits");
}

}  // namespace
}  // namespace porvane
