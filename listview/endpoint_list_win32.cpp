/*
 * Builds the endpoint list window and paints its rows and sort mark. Creation inserts the columns,
 * hooks in the hover tips, attaches the sort images and only then shows the list. Painting fetches
 * the row pointer and cell texts from the list, asks the paint source for the row's look, then
 * draws cell by cell from left to right. The text offsets and icon strip used here must agree with
 * the hover tips, which are laid over the painted text.
 */
#include "listview/endpoint_list_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "base/endpoint_row.h"
#include "listview/column_table.h"
#include "listview/hover_tip_win32.h"
#include "listview/row_colours.h"
#include "listview/text_fit_win32.h"

namespace porvane {
namespace {


// System colours are looked up on each call, so a changed colour scheme shows at the next paint.
COLORREF ColourValue(RowColour colour) {
  switch (colour) {
    case RowColour::WindowText: return GetSysColor(COLOR_WINDOWTEXT);
    case RowColour::Window: return GetSysColor(COLOR_WINDOW);
    case RowColour::HighlightText: return GetSysColor(COLOR_HIGHLIGHTTEXT);
    case RowColour::Highlight: return GetSysColor(COLOR_HIGHLIGHT);
    default: return FixedColourValue(colour);
  }
}

bool InsertColumns(HWND list, const int32_t* widths, int storedCount, bool ownersAvailable) {
  for (int position = 0; position < ShownColumnCount(ownersAvailable); ++position) {
    int logical = int(LogicalColumnOf(position, ownersAvailable));
    const int32_t defaultWidth = ColumnAt(logical).defaultWidth;
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    // Stored widths go by display position but defaults by logical column. The count check keeps
    // the read inside the stored array.
    column.cx = position < storedCount ? ColumnWidthFromSettings(widths[position], defaultWidth)
                                       : defaultWidth;
    column.pszText = const_cast<char*>(ColumnTitle(logical));
    column.iSubItem = logical;
    // A refused column ends the loop; the columns inserted before it stay in the list.
    if (SendMessageA(list, LVM_INSERTCOLUMNA, logical, reinterpret_cast<LPARAM>(&column)) == -1)
      return false;
  }
  return true;
}

void AddIcon(HIMAGELIST images, HINSTANCE instance, int resource) {
  HICON icon = static_cast<HICON>(
      LoadImageA(instance, MAKEINTRESOURCEA(resource), IMAGE_ICON, 16, 16, 0));
  if (!icon) return;
  ImageList_AddIcon(images, icon);
  // The image list keeps its own copy, and an icon loaded without LR_SHARED has to be destroyed by
  // its loader.
  DestroyIcon(icon);
}

HIMAGELIST CreateSortImages(HINSTANCE instance, const EndpointListResources& resources) {
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 256, 256);
  if (!images) return nullptr;
  AddIcon(images, instance, resources.sortDescendingIcon);  // index 0
  AddIcon(images, instance, resources.sortAscendingIcon);   // index 1
  return images;
}

void DrawOwnerIcon(RowPaintSource& rows, const EndpointRow* row, HDC dc, const RECT& iconRect,
                   int itemHeight) {
  // The icon is capped at the row's height: a 16 pixel icon in a 14 pixel row is drawn at 14.
  int cx = std::min(itemHeight, GetSystemMetrics(SM_CXSMICON));
  int cy = std::min(itemHeight, GetSystemMetrics(SM_CYSMICON));
  // The handle is used only inside the callback, which draws and sends the list no message. The
  // stock icon standing in for a missing one is shared and needs no destroying.
  rows.DrawWithIcon(row, [&](IconHandle owned) {
    HICON icon = owned ? static_cast<HICON>(owned) : LoadIconA(nullptr, IDI_APPLICATION);
    DrawIconEx(dc, iconRect.left, iconRect.top, icon, cx, cy, 0, nullptr, DI_NORMAL);
  });
}

// Some list views pass LVCFMT_IMAGE on to their header without HDF_IMAGE, which leaves the
// image unseen; the header item is then made to agree.
void MatchHeaderImage(HWND list, int32_t position, bool marked, int image) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  HDITEMA item = {};
  item.mask = HDI_FORMAT;
  if (!header || !SendMessageA(header, HDM_GETITEMA, position, reinterpret_cast<LPARAM>(&item)))
    return;
  const int imageBits = HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
  int format = marked ? (item.fmt | imageBits) : (item.fmt & ~imageBits);
  // A header that already agrees is left alone, which spares it a needless update.
  if (format == item.fmt) return;
  item.fmt = format;
  // Unmarking only clears the format bits, so the image index is sent only when marking.
  if (marked) {
    item.mask |= HDI_IMAGE;
    item.iImage = image;
  }
  SendMessageA(header, HDM_SETITEMA, position, reinterpret_cast<LPARAM>(&item));
}

}  // namespace

// An early return hands back what exists so far: no list at all, or a list with columnsMade false
// that was never shown. The caller has to check both.
EndpointListWindows CreateEndpointList(HWND mainWindow, HINSTANCE instance,
                                       const EndpointListResources& resources,
                                       const int32_t* storedWidths, int storedCount,
                                       bool ownersAvailable) {
  EndpointListWindows made;
  InitCommonControls();
  RECT client = {};
  GetClientRect(mainWindow, &client);
  HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_BORDER | LVS_REPORT | LVS_OWNERDRAWFIXED,
                              0, ListTop, client.right - client.left,
                              client.bottom - client.top - ListTop, mainWindow,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(resources.controlId)),
                              instance, nullptr);
  if (!list) return made;
  made.list = list;
  if (!InsertColumns(list, storedWidths, storedCount, ownersAvailable)) return made;
  made.columnsMade = true;
  // The first value is a mask, so the other extended styles keep their setting.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  InstallHoverTips(list, mainWindow, ownersAvailable);
  made.sortImages = CreateSortImages(instance, resources);
  // The list must not destroy the images: the header keeps showing them.
  SetWindowLongA(list, GWL_STYLE, GetWindowLongA(list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(made.sortImages));
  ShowWindow(list, SW_SHOW);
  return made;
}

// Draws nothing when the item cannot be fetched or holds no row.
void DrawEndpointRow(RowPaintSource& rows, const DRAWITEMSTRUCT& item) {
  HWND list = item.hwndItem;
  LVITEMA fetched = {};
  fetched.mask = LVIF_PARAM | LVIF_IMAGE | LVIF_STATE;
  fetched.iItem = static_cast<int>(item.itemID);
  fetched.stateMask = static_cast<UINT>(-1);
  if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&fetched))) return;
  const EndpointRow* row = reinterpret_cast<const EndpointRow*>(fetched.lParam);
  if (!row) return;

  RECT iconRect = {};
  // LVM_GETITEMRECT reads the wanted part from left before it overwrites the rectangle.
  iconRect.left = LVIR_ICON;
  SendMessageA(list, LVM_GETITEMRECT, item.itemID, reinterpret_cast<LPARAM>(&iconRect));
  RECT bounds = {};
  bounds.left = LVIR_BOUNDS;
  if (SendMessageA(list, LVM_GETITEMRECT, item.itemID, reinterpret_cast<LPARAM>(&bounds)))
    NoteRowPaintShift(item.rcItem.left - bounds.left);

  char texts[ColumnCount][CellTextCapacity];
  for (int sub = 0; sub < ColumnCount; ++sub) {
    // Terminated before the request, so a cell the list does not fill is drawn as empty text.
    texts[sub][0] = '\0';
    LVITEMA cell = {};
    cell.iSubItem = sub;
    cell.pszText = texts[sub];
    cell.cchTextMax = CellTextCapacity;
    SendMessageA(list, LVM_GETITEMTEXTA, item.itemID, reinterpret_cast<LPARAM>(&cell));
  }

  // The cell texts are already copied by now, so no text request to the list falls inside a call
  // on rows.
  RowLook look = rows.LookOf(row);
  HDC dc = item.hDC;
  bool selected = (item.itemState & ODS_SELECTED) != 0;
  RowColours colours = RowColoursFor(look.phase, selected);
  SetTextColor(dc, ColourValue(colours.text));
  SetBkColor(dc, ColourValue(colours.background));

  int itemHeight = item.rcItem.bottom - item.rcItem.top;
  int offset = 0;
  // Each cell starts where the previous one ended: with widths 100 and 80, the second spans 100 to
  // 180 from the row's left edge. A column the list lacks reports width 0 and takes no space.
  for (int position = 0; position < ColumnCount; ++position) {
    int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, position, 0));
    RECT cell = {item.rcItem.left + offset, item.rcItem.top, item.rcItem.left + offset + width,
                 item.rcItem.bottom};
    if (position == 0 && look.hasOwner) {
      DrawOwnerIcon(rows, row, dc, iconRect, itemHeight);
      // Text starts past the icon, 21 pixels in for a 16 pixel icon. The hover tips compute the
      // same strip, so change both together. The offset still advances by the full column width.
      cell.left += GetSystemMetrics(SM_CXSMICON) + 5;
    }
    DrawCellText(dc, texts[position], cell);
    offset += width;
  }

  // The device context belongs to the caller, so the highlight pair is replaced by the normal
  // window colours before returning.
  if (selected) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  }
}

void DrawCellText(HDC dc, const char* text, const RECT& cell) {
  char shown[CellTextCapacity];
  CopyText(shown, sizeof shown, text);
  // Fitting works on the local copy, so the caller's text stays whole.
  FitTextToWidth(dc, shown, sizeof shown, cell.right - cell.left);
  // ETO_OPAQUE fills the whole cell even behind short text, so no separate erase is needed. The
  // hover tips rely on the text being 2 pixels right and 1 below the cell's corner.
  ExtTextOutA(dc, cell.left + 2, cell.top + 1, ETO_OPAQUE | ETO_CLIPPED, &cell, shown,
              static_cast<UINT>(std::strlen(shown)), nullptr);
}

// The old mark is cleared before the new one is set, so the same position given twice, as when
// only the direction changes, still ends up marked.
void SetSortMark(HWND list, int32_t oldPosition, int32_t newPosition, uint8_t ascending) {
  LVCOLUMNA unmarked = {};
  unmarked.mask = LVCF_FMT;
  unmarked.fmt = LVCFMT_LEFT;
  SendMessageA(list, LVM_SETCOLUMNA, oldPosition, reinterpret_cast<LPARAM>(&unmarked));
  // When the position stays, the header item is set again below, and clearing it first would be
  // wasted.
  if (oldPosition != newPosition) MatchHeaderImage(list, oldPosition, false, 0);
  LVCOLUMNA marked = {};
  marked.mask = LVCF_FMT | LVCF_IMAGE;
  marked.fmt = LVCFMT_IMAGE | LVCFMT_BITMAP_ON_RIGHT;
  marked.iImage = ascending ? 1 : 0;  // 1 points up, 0 down
  SendMessageA(list, LVM_SETCOLUMNA, newPosition, reinterpret_cast<LPARAM>(&marked));
  MatchHeaderImage(list, newPosition, true, marked.iImage);
}

}  // namespace porvane
