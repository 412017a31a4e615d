/*
 * Runs a modal box in which a child control acts as a web link, drawn and hit-tested by hand.
 * RunAboutBox keeps the box's state on its stack and passes it to WM_INITDIALOG, which stores its
 * address in the dialog's user slot for later messages. A mouse move flips pointerAway and
 * invalidates the link, and the colour message of the repaint then picks the font. OK, Cancel or
 * closing ends the box, after which the state and its font go away.
 */
#include "shell/about_dialog_win32.h"

#include "shell/app_win32.h"
#include "shell/maker.h"
#include "shell/resource.h"

namespace porvane {
namespace {

// A font this box made, deleted when the box's run ends.
class OwnedFont {
 public:
  OwnedFont() = default;
  ~OwnedFont() { Reset(nullptr); }
  // A copy would delete the same font twice.
  OwnedFont(const OwnedFont&) = delete;
  OwnedFont& operator=(const OwnedFont&) = delete;

  // Takes ownership of font and deletes the one held before, so a Get result is stale after this.
  void Reset(HFONT font) {
    if (font_) DeleteObject(font_);
    font_ = font;
  }
  HFONT Get() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

struct AboutBoxParams {
  HINSTANCE instance = nullptr;
  HWND owner = nullptr;
  WebOpener* web = nullptr;

  // While the box is open.
  HWND link = nullptr;
  bool pointerAway = true;  // the link is drawn underlined while the pointer is elsewhere
  // A stock font: it belongs to the system and is not deleted here, unlike the underlined one.
  HFONT plainFont = nullptr;
  OwnedFont underlinedFont;
  HCURSOR hand = nullptr;
  HCURSOR arrow = nullptr;
};

constexpr int OffsetFromOwnerX = 70;
constexpr int OffsetFromOwnerY = 60;

// Valid only once OnInitDialog has filled the slot. AboutDialogProc turns earlier messages away
// before calling this.
AboutBoxParams& ParamsOf(HWND dialog) {
  return *reinterpret_cast<AboutBoxParams*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

POINT PointOf(LPARAM lParam) {
  // The words are signed: 0xFFFB means -5, a point left of the client area, and not 65531.
  POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  return point;
}

bool OverLink(const AboutBoxParams& params, HWND dialog, LPARAM position) {
  return params.link && ChildWindowFromPoint(dialog, PointOf(position)) == params.link;
}

INT_PTR OnInitDialog(HWND dialog, AboutBoxParams& params) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&params));
  RECT owner = {};
  GetWindowRect(params.owner, &owner);
  RECT box = {};
  GetWindowRect(dialog, &box);
  // Only the place changes, the size is kept. An owner at (100, 100) puts the box at (170, 160).
  MoveWindow(dialog, owner.left + OffsetFromOwnerX, owner.top + OffsetFromOwnerY,
             box.right - box.left, box.bottom - box.top, TRUE);
  params.pointerAway = true;
  params.link = GetDlgItem(dialog, IDC_ABOUT_LINK);
  params.plainFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // The underlined font is the plain one's description with a single field changed, so both have
  // the same face and size.
  LOGFONTA description = {};
  GetObjectA(params.plainFont, sizeof description, &description);
  description.lfUnderline = 1;
  params.underlinedFont.Reset(CreateFontIndirectA(&description));
  params.hand = LoadCursorA(params.instance, "HAND");
  params.arrow = LoadCursorA(nullptr, IDC_ARROW);
  return TRUE;
}

INT_PTR OnStaticColour(AboutBoxParams& params, WPARAM dcParam, LPARAM controlParam) {
  HDC dc = reinterpret_cast<HDC>(dcParam);
  // FALSE leaves the other static controls to their default colours.
  if (!params.link || reinterpret_cast<HWND>(controlParam) != params.link) return FALSE;
  SetBkMode(dc, TRANSPARENT);
  // A null brush means that the system does not know the hot-light colour; plain blue is used
  // then.
  SetTextColor(dc, GetSysColorBrush(COLOR_HOTLIGHT) ? GetSysColor(COLOR_HOTLIGHT) : RGB(0, 0, 255));
  HFONT font = params.pointerAway ? params.underlinedFont.Get() : params.plainFont;
  if (font) SelectObject(dc, font);
  // For this message the dialog procedure's return value is the brush itself. It is a system
  // brush, so nobody has to delete it.
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

INT_PTR OnMouseMove(HWND dialog, AboutBoxParams& params, LPARAM position) {
  bool over = OverLink(params, dialog, position);
  // Equal values mean the pointer has just crossed the link's edge: over is true while pointerAway
  // still says true, or both are false. Repainting only then avoids flicker.
  if (over == params.pointerAway) {
    params.pointerAway = !over;
    InvalidateRect(params.link, nullptr, FALSE);
  }
  SetCursor(over ? params.hand : params.arrow);
  return FALSE;
}

INT_PTR OnButtonDown(HWND dialog, AboutBoxParams& params, LPARAM position) {
  if (OverLink(params, dialog, position)) params.web->OpenWebAddress(dialog, MakerWebAddress);
  return FALSE;
}

INT_PTR OnCommand(HWND dialog, WPARAM command) {
  // Esc arrives as IDCANCEL, so it closes the box as well.
  if (command != IDOK && command != IDCANCEL) return FALSE;
  EndDialog(dialog, 0);
  return TRUE;
}

INT_PTR OnClose(HWND dialog) {
  EndDialog(dialog, 0);
  return TRUE;
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages before WM_INITDIALOG find no params yet.
  if (message != WM_INITDIALOG && !GetWindowLongPtrA(dialog, DWLP_USER)) return FALSE;
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog(dialog, *reinterpret_cast<AboutBoxParams*>(lParam));
    case WM_CTLCOLORSTATIC: return OnStaticColour(ParamsOf(dialog), wParam, lParam);
    case WM_MOUSEMOVE: return OnMouseMove(dialog, ParamsOf(dialog), lParam);
    case WM_LBUTTONDOWN: return OnButtonDown(dialog, ParamsOf(dialog), lParam);
    case WM_COMMAND: return OnCommand(dialog, wParam);
    case WM_CLOSE: return OnClose(dialog);
  }
  return FALSE;
}

}  // namespace

INT_PTR RunAboutBox(HINSTANCE instance, HWND owner, WebOpener& web) {
  AboutBoxParams params;
  params.instance = instance;
  params.owner = owner;
  params.web = &web;
  // Returns only after the box has closed, which is why a pointer to the local params stays good
  // for every message.
  return DialogBoxParamA(instance, "AboutBox", owner, AboutDialogProc, reinterpret_cast<LPARAM>(&params));
}

void ShowAboutBox(App& app) { RunAboutBox(app.instance, app.mainWindow, *app.seams.web); }

}  // namespace porvane
