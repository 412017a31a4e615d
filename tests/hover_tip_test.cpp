/*
 * Runs a table of numeric cases through two steps that need no window: TipCellOf turns a
 * sub-item's bounds into the cell its text has, in list coordinates, and PlaceTip takes that cell
 * on the screen and either refuses a tip or gives its box and drawing rectangle. Between the two
 * the test itself adds the list's screen origin, so the order of the steps matters. Expected
 * positions are therefore screen coordinates.
 */
#include "listview/hover_tip.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace porvane {
namespace {

// Icon width given to TipCellOf. With the strip present the column 0 cases expect the cell to
// start at 21, not 0.
constexpr int32_t SmallIcon = 16;

struct TipCase {
  const char* name;
  bool textEmpty;
  int32_t subItem;
  TipBox bounds;         // the sub-item's box in list client coordinates
  int32_t firstColumn;   // width of column 0
  bool ownersAvailable;
  TipCell listOrigin;    // where the list's client origin lies on the screen (left, top)
  int32_t textWidth;
  int32_t textHeight;
  // Right limit for the tip; when it is 0, screen is the limit instead.
  int32_t virtualScreen;
  int32_t screen;
  bool shown;
  int32_t x, y, width, height;
};

// Sub-item 0 reports the whole row as its bounds; the tip must still cover only column 0.
const TipBox Row = {0, 40, 500, 56};
const TipBox SecondCell = {120, 40, 220, 56};  // 100 wide
const TipCell AtOrigin = {0, 0, 0, 0};
const TipCell Offset = {300, 200, 0, 0};

// Tips appear once text width plus 4 exceeds the cell: 96 + 4 fits in 100, 97 + 4 does not. A tip
// is text width plus 6 by text height plus 2, one pixel left of the cell. Past the limit it moves
// left to end 5 short of it: 1019 + 156 passes 1100, so x is 1100 - 156 - 5 = 939. Ending exactly
// on the limit, 919 + 156 = 1075, moves nothing.
const TipCase Cases[] = {
    {"text fits, 4 pixels to spare", false, 1, SecondCell, 120, true, AtOrigin, 96, 13, 1024, 1024,
     false, 0, 0, 0, 0},
    {"text 3 pixels narrower than the cell", false, 1, SecondCell, 120, true, AtOrigin, 97, 13, 1024, 1024,
     true, 119, 40, 103, 15},
    {"text exactly the cell width", false, 1, SecondCell, 120, true, Offset, 100, 13, 1024, 1024,
     true, 419, 240, 106, 15},
    {"text wider by one pixel", false, 1, SecondCell, 120, true, AtOrigin, 101, 13, 1024, 1024,
     true, 119, 40, 107, 15},
    {"tip past the screen's right edge", false, 1, SecondCell, 120, true, {900, 0, 0, 0}, 150, 13, 1100,
     1024, true, 939, 40, 156, 15},
    {"just inside the right edge", false, 1, SecondCell, 120, true, {800, 0, 0, 0}, 150, 13, 1075, 1024,
     true, 919, 40, 156, 15},
    {"sub-item 0 with the icon strip", false, 0, Row, 120, true, AtOrigin, 150, 13, 1024, 1024,
     true, 20, 40, 156, 15},
    {"sub-item 0 fitting beside the icon strip", false, 0, Row, 120, true, AtOrigin, 95, 13, 1024, 1024,
     false, 0, 0, 0, 0},
    {"sub-item 0 without the icon strip", false, 0, Row, 120, false, Offset, 150, 13, 1024, 1024,
     true, 299, 240, 156, 15},
    {"sub-item 0 without the strip: full column width counts", false, 0, Row, 120, false, AtOrigin, 116,
     13, 1024, 1024, false, 0, 0, 0, 0},
    {"empty text", true, 1, SecondCell, 120, true, AtOrigin, 0, 13, 1024, 1024, false, 0, 0, 0, 0},
    {"zero virtual-screen width uses the screen", false, 1, SecondCell, 120, true, {800, 0, 0, 0}, 150,
     13, 0, 1024, true, 863, 40, 156, 15},
};

class TipPlacementTable : public ::testing::TestWithParam<TipCase> {};

TEST_P(TipPlacementTable, PlacesOrRefuses) {
  const TipCase& c = GetParam();
  TipCell cell = TipCellOf(c.subItem, c.bounds, c.firstColumn, c.ownersAvailable, SmallIcon);
  cell.left += c.listOrigin.left;
  cell.top += c.listOrigin.top;
  TipPlacement placed = PlaceTip(c.textEmpty, cell, c.textWidth, c.textHeight, c.virtualScreen, c.screen);
  ASSERT_EQ(placed.shown, c.shown);
  // Refused cases stop here, so their zero coordinates are fillers that nothing compares.
  if (!c.shown) return;
  EXPECT_EQ(placed.x, c.x);
  EXPECT_EQ(placed.y, c.y);
  EXPECT_EQ(placed.width, c.width);
  EXPECT_EQ(placed.height, c.height);
  // Border plus drawing offset put the text 2 right and 1 below the (shifted) cell's corner,
  // where the row paint draws it.
  EXPECT_EQ(placed.x + 1 + placed.drawing.left, c.x + 3);
  EXPECT_EQ(placed.y + 1 + placed.drawing.top, c.y + 1);
  EXPECT_EQ(placed.drawing.right - placed.drawing.left, c.textWidth);
  // The drawing rectangle is one pixel taller than the text, 14 for a height of 13.
  EXPECT_EQ(placed.drawing.bottom - placed.drawing.top, c.textHeight + 1);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// two cases must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TipPlacementTable, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TipCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace porvane
