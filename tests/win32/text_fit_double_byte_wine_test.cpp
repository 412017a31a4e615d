#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "listview/text_fit_win32.h"

namespace porvane {
namespace {

// Under code page 936 the device context's fitting cuts Chinese text between characters,
// whatever the width: a half character would draw as a wrong one.
TEST(DoubleByteFit, ChineseCellTextIsCutBetweenCharacters) {
  if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const std::string full = "a远程地址本地地址协议状态远程地址";
  SIZE whole = {0, 0};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, full.c_str(), static_cast<int>(full.size()), &whole));
  int cut = 0;
  for (int width = 4; width < whole.cx + 4; width += 3) {
    char text[64];
    std::memcpy(text, full.c_str(), full.size() + 1);
    ASSERT_TRUE(FitTextToWidth(dc, text, sizeof text, width));
    std::string shown(text);
    size_t kept = shown.size();
    while (kept > 0 && shown[kept - 1] == '.') --kept;
    ASSERT_EQ(full.compare(0, kept, shown, 0, kept), 0) << "width " << width;
    // "a" and then two bytes a character: an even number of bytes after the first.
    EXPECT_EQ((kept - 1) % 2, 0u) << "width " << width << " cut inside a character: " << shown;
    if (kept < full.size()) ++cut;
  }
  EXPECT_GT(cut, 5) << "the widths tried cut the text too seldom to tell";
  DeleteDC(dc);
}

}  // namespace
}  // namespace porvane
