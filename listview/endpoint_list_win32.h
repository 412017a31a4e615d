// The endpoint list window: creation with its columns and status bar, and the painting of rows.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "engine/row_store.h"

namespace porvane {

constexpr int ListTop = 28;  // the toolbar's strip above the list
constexpr int CellTextCapacity = 4096;

struct EndpointListWindows {
  HWND list = nullptr;       // none when the list or one of its columns could not be made
  HWND statusBar = nullptr;
  HIMAGELIST sortImages = nullptr;
};

// Builds the list (hidden until its columns are in), the five-part status bar, the sort images.
EndpointListWindows CreateEndpointList(HWND mainWindow, HINSTANCE instance,
                                       const int32_t columnWidths[5], bool ownersAvailable);

// Paints one row of the list as WM_DRAWITEM describes it; the row fields are read under the
// store's lock, the list itself is asked only while the lock is free.
void DrawEndpointRow(RowStore& store, const DRAWITEMSTRUCT& item);
// Fills the cell with the current background and draws the text, shortened to fit.
void DrawCellText(HDC dc, const char* text, const RECT& cell);

// Moves the header's sort image from one display position to another; a position the list
// does not have is left alone by the list.
void SetSortMark(HWND list, int32_t oldPosition, int32_t newPosition, uint8_t ascending);

}  // namespace porvane
