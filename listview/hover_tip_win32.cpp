#include "listview/hover_tip_win32.h"

#include <commctrl.h>

#include <cstring>

#include "listview/hover_tip.h"

namespace porvane {

const char HoverTipClass[] = "BALLOON";

namespace {

// What a tip shows and where: handed to the tip at creation and kept by it.
struct TipData {
  char text[TipTextCapacity] = {};
  TipCell cell;  // origin in screen coordinates
  HFONT font = nullptr;
};

bool SameTip(const TipData& a, const TipData& b) {
  return a.cell == b.cell && a.font == b.font && std::strcmp(a.text, b.text) == 0;
}

// Everything here is touched on the UI thread only.
struct HoverState {
  HWND list = nullptr;
  HWND owner = nullptr;
  bool ownersAvailable = false;
  WNDPROC previous = nullptr;
  bool timerStarted = false;
  POINT lastMouse = {0, 0};
  POINT previousClick = {0, 0};
  DWORD previousClickTick = 0;
  int paintShift = 0;  // how far right of its bounds the list has a row painted
  HWND tip = nullptr;
  TipData shown;  // the data of the tip in place
  RECT drawing = {};
};

HoverState& Hover() {
  static HoverState state;
  return state;
}

POINT PositionOf(LPARAM lParam) {
  return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

void DestroyTip(HoverState& s) {
  if (s.tip) DestroyWindow(s.tip);
  s.tip = nullptr;
}

void RestartTimer(HoverState& s) { SetTimer(s.list, HoverTimerId, HoverTimerMs, nullptr); }

bool CursorOverList(HoverState& s) {
  POINT cursor;
  if (!GetCursorPos(&cursor)) return false;
  RECT client = {};
  GetClientRect(s.list, &client);
  POINT topLeft = {client.left, client.top};
  POINT bottomRight = {client.right, client.bottom};
  ClientToScreen(s.list, &topLeft);
  ClientToScreen(s.list, &bottomRight);
  return cursor.x >= topLeft.x && cursor.x <= bottomRight.x && cursor.y >= topLeft.y &&
         cursor.y <= bottomRight.y;
}

TipCell CellOfHit(HoverState& s, int item, int subItem) {
  RECT bounds = {};
  bounds.top = subItem;
  bounds.left = LVIR_BOUNDS;
  SendMessageA(s.list, LVM_GETSUBITEMRECT, item, reinterpret_cast<LPARAM>(&bounds));
  int firstWidth = static_cast<int>(SendMessageA(s.list, LVM_GETCOLUMNWIDTH, 0, 0));
  TipCell cell = TipCellOf(subItem, TipBox{bounds.left, bounds.top, bounds.right, bounds.bottom},
                           firstWidth, s.ownersAvailable, GetSystemMetrics(SM_CXSMICON));
  POINT origin = {cell.left + s.paintShift, cell.top};
  ClientToScreen(s.list, &origin);
  cell.left = origin.x;
  cell.top = origin.y;
  return cell;
}

void CreateTip(HoverState& s, TipData& data) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(s.owner, GWLP_HINSTANCE));
  // The tip places itself while it is being created.
  s.tip = CreateWindowExA(0, HoverTipClass, "balloon", WS_POPUP | WS_BORDER, 100, 100, 200, 200,
                          s.owner, nullptr, instance, &data);
  if (s.tip) SetFocus(s.list);
}

void EvaluateTip(HoverState& s) {
  if (!CursorOverList(s)) {
    DestroyTip(s);
    return;
  }
  LVHITTESTINFO hit = {};
  hit.pt = s.lastMouse;
  SendMessageA(s.list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  if (hit.iItem < 0) return;

  TipData data;
  LVITEMA cell = {};
  cell.iSubItem = hit.iSubItem;
  cell.pszText = data.text;
  cell.cchTextMax = TipTextCapacity;
  SendMessageA(s.list, LVM_GETITEMTEXTA, hit.iItem, reinterpret_cast<LPARAM>(&cell));
  data.text[TipTextCapacity - 1] = '\0';
  data.cell = CellOfHit(s, hit.iItem, hit.iSubItem);
  data.font = reinterpret_cast<HFONT>(SendMessageA(s.list, WM_GETFONT, 0, 0));
  // A tip that would come back the same stays: re-creating it every tick only flickers.
  // Without the focus it would be refused, so it goes.
  if (s.tip && SameTip(s.shown, data) && GetFocus()) return;

  DestroyTip(s);
  if (!data.text[0]) return;
  CreateTip(s, data);
}

void OnListMouseMove(HoverState& s, LPARAM lParam) {
  DestroyTip(s);
  s.lastMouse = PositionOf(lParam);
  RestartTimer(s);
}

void OnListRightButton(HoverState& s, LPARAM lParam) {
  s.lastMouse = PositionOf(lParam);
  RestartTimer(s);
  EvaluateTip(s);
}

LRESULT CALLBACK ListHoverProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  HoverState& s = Hover();
  if (!s.timerStarted) {
    s.timerStarted = true;
    RestartTimer(s);
  }
  switch (message) {
    case WM_MOUSEMOVE: OnListMouseMove(s, lParam); break;
    case WM_RBUTTONDOWN: OnListRightButton(s, lParam); break;
    case WM_TIMER: EvaluateTip(s); break;
    case WM_KEYDOWN: case WM_HSCROLL: case WM_VSCROLL: DestroyTip(s); break;
  }
  if (!s.previous) return DefWindowProcA(list, message, wParam, lParam);
  return CallWindowProcA(s.previous, list, message, wParam, lParam);
}

struct TextSize {
  int width = 0;
  int height = 0;
};

TextSize MeasureTipText(HWND tip, const TipData& data, int width, int height) {
  RECT rect = {0, 1, width, height};
  HDC dc = GetDC(tip);
  if (!dc) return TextSize{};
  HGDIOBJ old = data.font ? SelectObject(dc, data.font) : nullptr;
  DrawTextA(dc, data.text, -1, &rect, DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP);
  if (old) SelectObject(dc, old);
  ReleaseDC(tip, dc);
  return TextSize{rect.right - rect.left, rect.bottom - 1};
}

LRESULT OnTipCreate(HoverState& s, HWND tip, const CREATESTRUCTA& create) {
  if (!GetFocus()) return -1;  // tips show only while the program has the focus
  const TipData* data = static_cast<const TipData*>(create.lpCreateParams);
  if (!data) return -1;
  s.shown = *data;
  TextSize text = MeasureTipText(tip, s.shown, create.cx, create.cy);
  TipPlacement placed = PlaceTip(s.shown.text[0] == '\0', s.shown.cell, text.width, text.height,
                                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CXSCREEN));
  if (!placed.shown) return -1;
  MoveWindow(tip, placed.x, placed.y, placed.width, placed.height, TRUE);
  s.drawing = RECT{placed.drawing.left, placed.drawing.top, placed.drawing.right, placed.drawing.bottom};
  ShowWindow(tip, SW_SHOWNOACTIVATE);
  return 0;
}

// Drawn inside BeginPaint, so the class brush's erase can never come after the text.
void OnTipPaint(HoverState& s, HWND tip) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(tip, &paint);
  if (!dc) return;
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = s.shown.font ? SelectObject(dc, s.shown.font) : nullptr;
  RECT rect = s.drawing;
  DrawTextA(dc, s.shown.text, -1, &rect, DT_NOPREFIX | DT_NOCLIP | DT_WORDBREAK);
  if (old) SelectObject(dc, old);
  EndPaint(tip, &paint);
}

void OnTipDestroy(HoverState& s, HWND tip) {
  if (s.tip == tip) s.tip = nullptr;
}

// The tip's class has no double-clicks, so a quick second press on the same spot is turned
// into one here: the list underneath then sees what it would have seen without the tip.
void PassMouseToList(HoverState& s, HWND tip, UINT message, WPARAM wParam, LPARAM lParam) {
  POINT at = PositionOf(lParam);
  if (!s.list || !ClientToScreen(tip, &at) || !ScreenToClient(s.list, &at)) return;
  if (message == WM_LBUTTONDOWN) {
    DWORD now = GetTickCount();
    if (at.x == s.previousClick.x && at.y == s.previousClick.y && now - s.previousClickTick < TipDoubleClickMs)
      message = WM_LBUTTONDBLCLK;
    s.previousClick = at;
    s.previousClickTick = now;
  }
  PostMessageA(s.list, message, wParam, MAKELPARAM(at.x, at.y));
}

}  // namespace

void InstallHoverTips(HWND list, HWND owner, bool ownersAvailable) {
  HoverState& s = Hover();
  DestroyTip(s);
  s = HoverState{};
  s.list = list;
  s.owner = owner;
  s.ownersAvailable = ownersAvailable;
  s.previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListHoverProc)));
}

LRESULT CALLBACK HoverTipProc(HWND tip, UINT message, WPARAM wParam, LPARAM lParam) {
  HoverState& s = Hover();
  switch (message) {
    case WM_CREATE: return OnTipCreate(s, tip, *reinterpret_cast<CREATESTRUCTA*>(lParam));
    case WM_PAINT: OnTipPaint(s, tip); return 0;
    case WM_CLOSE: DestroyWindow(tip); return 0;
    case WM_DESTROY: OnTipDestroy(s, tip); break;
    // A click on the tip must not pull the focus away from the list.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
  }
  if (message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK) PassMouseToList(s, tip, message, wParam, lParam);
  return DefWindowProcA(tip, message, wParam, lParam);
}

void NoteRowPaintShift(int pixels) { Hover().paintShift = pixels; }

HWND CurrentHoverTip() { return Hover().tip; }

void RemoveHoverTip() { DestroyTip(Hover()); }

}  // namespace porvane
