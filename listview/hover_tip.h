// Where a hover tip goes over a cut cell, and when none is wanted.
#pragma once
#include <cstdint>

namespace porvane {

// A cell as the tip sees it: origin, width and height.
struct TipCell {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

inline bool operator==(const TipCell& a, const TipCell& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

struct TipBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The cell of a hit in list client coordinates. bounds is the sub-item's LVIR_BOUNDS box;
// sub-item 0 reports the whole row there, so its width is the first column's, less the
// icon strip when the first column holds the owner's icon.
TipCell TipCellOf(int32_t subItem, const TipBox& bounds, int32_t firstColumnWidth,
                  bool ownersAvailable, int32_t smallIconWidth);

struct TipPlacement {
  bool shown = false;  // false: the text fits its cell (or there is none) and needs no tip
  int32_t x = 0;       // the tip window, border included, in screen coordinates
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  TipBox drawing;      // the text's rectangle in the tip's client coordinates
};

// cell is in screen coordinates; textWidth and textHeight are the measured single-line text.
// A virtual screen width of 0 (no multi-monitor metrics) falls back to the primary screen's.
TipPlacement PlaceTip(bool textEmpty, const TipCell& cell, int32_t textWidth, int32_t textHeight,
                      int32_t virtualScreenWidth, int32_t screenWidth);

}  // namespace porvane
