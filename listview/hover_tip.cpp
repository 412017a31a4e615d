#include "listview/hover_tip.h"

namespace porvane {

TipCell TipCellOf(int32_t subItem, const TipBox& bounds, int32_t firstColumnWidth,
                  bool ownersAvailable, int32_t smallIconWidth) {
  TipCell cell;
  cell.top = bounds.top;
  cell.height = bounds.bottom - bounds.top;
  if (subItem != 0) {
    cell.left = bounds.left;
    cell.width = bounds.right - bounds.left;
    return cell;
  }
  cell.left = 0;
  cell.width = firstColumnWidth;
  if (ownersAvailable) {
    int32_t strip = smallIconWidth + 5;  // where the row paint starts the text
    cell.left += strip;
    cell.width -= strip;
  }
  return cell;
}

TipPlacement PlaceTip(bool textEmpty, const TipCell& cell, int32_t textWidth, int32_t textHeight,
                      int32_t virtualScreenWidth, int32_t screenWidth) {
  TipPlacement placed;
  if (textEmpty) return placed;
  if (cell.width > textWidth + 3) return placed;
  int32_t screen = virtualScreenWidth != 0 ? virtualScreenWidth : screenWidth;
  int32_t left = cell.left;
  if (left + textWidth + 5 > screen) left = screen - textWidth - 10;
  // One pixel of border each side: the text lands 2 right and 1 below the cell's corner,
  // where the row paint draws it.
  placed.shown = true;
  placed.x = left - 1;
  placed.y = cell.top;
  placed.width = textWidth + 6;
  placed.height = 1 + textHeight + 1;
  placed.drawing = TipBox{2, 0, textWidth + 2, 1 + textHeight};
  return placed;
}

}  // namespace porvane
