/*
 * Pins down the list's fixed lookup rules: the width used for a stored column setting, the title
 * and number of columns, and the colours of a row. Each test calls plain functions with literal
 * values and shares no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "base/endpoint_row.h"
#include "listview/column_table.h"
#include "listview/row_colours.h"

namespace porvane {
namespace {

TEST(ListColumns, StoredWidthsOfZeroOrAbove500BecomeDefault) {
  // Both edges are covered: 500 is kept and 501 becomes 100. Of the values below 1 only zero is
  // replaced; -5 comes back unchanged.
  struct Case {
    int32_t stored;
    int32_t shown;
  } cases[] = {{0, 100}, {501, 100}, {0x7FFFFFFF, 100}, {500, 500}, {1, 1}, {-5, -5}, {100, 100}};
  for (const Case& c : cases) EXPECT_EQ(ColumnWidthFromSettings(c.stored), c.shown) << c.stored;
}

TEST(ListColumns, TitlesByLogicalColumn) {
  EXPECT_STREQ(ColumnTitle(0), "进程");
  EXPECT_STREQ(ColumnTitle(1), "协议");
  EXPECT_STREQ(ColumnTitle(2), "本地地址");
  EXPECT_STREQ(ColumnTitle(3), "远程地址");
  EXPECT_STREQ(ColumnTitle(4), "状态");
  // Columns outside 0 to 4 must give an empty string, not null, which EXPECT_STREQ tells apart.
  EXPECT_STREQ(ColumnTitle(5), "");
  EXPECT_STREQ(ColumnTitle(-1), "");
  EXPECT_EQ(ShownColumnCount(true), 5);
  EXPECT_EQ(ShownColumnCount(false), 4);
}

TEST(RowColours, PhaseAndSelectionChooseTextAndBackground) {
  using C = RowColour;
  // Selection takes the background, so a coloured phase moves its colour to the text: PhaseClosing
  // is red behind the text, then red text on Highlight. An unknown phase such as 99 looks like
  // PhaseStable.
  struct Case {
    int32_t phase;
    bool selected;
    C text;
    C background;
  } cases[] = {
      {PhaseStable, false, C::WindowText, C::Window},
      {PhaseStable, true, C::HighlightText, C::Highlight},
      {PhaseNewUnconfirmed, false, C::WindowText, C::Window},
      {PhaseUnconfirmed, true, C::HighlightText, C::Highlight},
      {PhaseClosing, false, C::WindowText, C::Red},
      {PhaseClosing, true, C::Red, C::Highlight},
      {PhaseNew, false, C::WindowText, C::Green},
      {PhaseNew, true, C::Green, C::Highlight},
      {PhaseChanged, false, C::WindowText, C::Yellow},
      {PhaseChanged, true, C::Yellow, C::Highlight},
      {99, false, C::WindowText, C::Window},
  };
  for (const Case& c : cases) {
    RowColours colours = RowColoursFor(c.phase, c.selected);
    EXPECT_EQ(colours.text, c.text) << "phase " << c.phase << " selected " << c.selected;
    EXPECT_EQ(colours.background, c.background) << "phase " << c.phase << " selected " << c.selected;
  }
}

// Red sits in the lowest byte, so yellow is 0x0000FF | 0x00FF00 = 0x00FFFF.
TEST(RowColours, FixedColoursAsRedGreenBlue) {
  EXPECT_EQ(FixedColourValue(RowColour::Red), 0x0000FFu);    // R 255
  EXPECT_EQ(FixedColourValue(RowColour::Green), 0x00FF00u);  // G 255
  EXPECT_EQ(FixedColourValue(RowColour::Yellow), 0x00FFFFu); // R 255, G 255
}

}  // namespace
}  // namespace porvane
