// The endpoint list window: creation with its columns and status bar, and the painting of rows.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "base/columns.h"

#include "listview/row_paint.h"

namespace porvane {

constexpr int ListTop = 28;  // the toolbar's strip above the list
constexpr int CellTextCapacity = 4096;

// The numbers the program's resources give the list and its two sort images.
struct EndpointListResources {
  int controlId = 0;
  int sortAscendingIcon = 0;
  int sortDescendingIcon = 0;
};

struct EndpointListWindows {
  HWND list = nullptr;       // none when the list could not be made
  bool columnsMade = false;  // every column is in
  HIMAGELIST sortImages = nullptr;
};

// Builds the list (hidden until its columns are in) and the sort images. The widths are the
// stored ones by display position; a position beyond storedCount starts at its column's
// default width.
EndpointListWindows CreateEndpointList(HWND mainWindow, HINSTANCE instance,
                                       const EndpointListResources& resources,
                                       const int32_t* storedWidths, int storedCount,
                                       bool ownersAvailable);

// Paints one row of the list as WM_DRAWITEM describes it; what the row looks like comes from
// rows, the list itself is asked only outside it.
void DrawEndpointRow(RowPaintSource& rows, const DRAWITEMSTRUCT& item);
// Fills the cell with the current background and draws the text, shortened to fit.
void DrawCellText(HDC dc, const char* text, const RECT& cell);

// Moves the header's sort image from one display position to another; a position the list
// does not have is left alone by the list.
void SetSortMark(HWND list, int32_t oldPosition, int32_t newPosition, uint8_t ascending);

}  // namespace porvane
