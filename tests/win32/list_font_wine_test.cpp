// The list as a first start shows it: rows and column titles in a font large enough to read,
// able to show the Chinese titles.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_win32.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

constexpr int LegibleHeight = 11;

struct ShownFont {
  TEXTMETRICA metrics = {};
  int charset = -1;
  std::vector<WORD> glyphs;  // of the probe text, 0xFFFF where the font has none
};

// The font a window draws with, as it comes out on the window's own device context.
ShownFont FontOf(HWND window, const std::string& probe) {
  ShownFont shown;
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  GetTextMetricsA(dc, &shown.metrics);
  shown.charset = GetTextCharset(dc);
  WCHAR wide[64] = {};
  int length = MultiByteToWideChar(CP_ACP, 0, probe.c_str(), -1, wide, 64) - 1;
  if (length > 0) {
    shown.glyphs.resize(static_cast<size_t>(length));
    GetGlyphIndicesW(dc, wide, length, shown.glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return shown;
}

int AnsiCodePageCharset() {
  CHARSETINFO info = {};
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<UINT_PTR>(GetACP())), &info, TCI_SRCCODEPAGE))
    return -1;
  return static_cast<int>(info.ciCharset);
}

class ListFont : public AppTest {};

TEST_F(ListFont, FirstStartShowsRowsAndTitlesLegibly) {
  LoopbackListener listener;
  Start(AppStartOptions());  // nothing stored: the default font
  HWND list = app_->endpointList;
  HWND header = HeaderOf(list);
  ASSERT_NE(header, nullptr);
  std::string titles;
  for (int p = 0; p < ColumnCountOf(list); ++p) titles += ColumnTitle(list, p);
  ASSERT_FALSE(titles.empty());

  struct Seen {
    const char* what;
    HWND window;
  };
  for (const Seen& seen : {Seen{"list", list}, Seen{"header", header}}) {
    SCOPED_TRACE(seen.what);
    ShownFont shown = FontOf(seen.window, titles);
    EXPECT_GE(shown.metrics.tmHeight, LegibleHeight);
    EXPECT_EQ(shown.charset, AnsiCodePageCharset()) << "the texts are in the ANSI code page";
    for (size_t i = 0; i < shown.glyphs.size(); ++i)
      EXPECT_NE(shown.glyphs[i], 0xFFFF) << "no glyph for character " << i << " of the titles";
  }

  ASSERT_GT(ItemCount(list), 0);
  RECT row = {};
  row.left = LVIR_BOUNDS;
  SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  EXPECT_GE(row.bottom - row.top, LegibleHeight + 1) << "a row is as high as its font asks";
}

}  // namespace
}  // namespace porvane
