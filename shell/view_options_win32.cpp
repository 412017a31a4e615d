/*
 * Carries out the view commands, keeping app.settings in step with the menu, toolbar, timer, list
 * and engine. The on/off commands flip a stored byte and derive the check mark from its new value.
 * A font choice runs from ChooseListFont through UseChosenListFont to ApplyListFont, which takes
 * the handle from app. SetRefreshInterval and SortByColumn need the old setting to find the old
 * mark, so they replace it last.
 */
#include "shell/view_options_win32.h"

#include <commdlg.h>

#include "engine/refresh_names.h"
#include "listview/endpoint_list_win32.h"
#include "shell/resource.h"
#include "shell/settings_registry_win32.h"
#include "shell/view_rules.h"

namespace porvane {
namespace {

UINT CheckedIf(bool on) { return MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED); }

void ChangeButtonImage(HWND toolbar, int command, int image) {
  SendMessageA(toolbar, TB_CHANGEBITMAP, command, MAKELPARAM(image, 0));
}

}  // namespace

void SetRefreshInterval(App& app, uint32_t intervalMs) {
  HMENU menu = GetMenu(app.mainWindow);
  // Unchecking comes before checking, so choosing the current rate again leaves its item checked.
  // Going from 1000 to 5000 clears the 1 s item, then checks the 5 s one.
  if (UINT old = RefreshRateCommand(app.settings.RefreshInterval)) CheckMenuItem(menu, old, CheckedIf(false));
  UINT chosen = RefreshRateCommand(intervalMs);
  if (chosen) CheckMenuItem(menu, chosen, CheckedIf(true));
  // SetTimer with the same window and id replaces a running timer, so a change from one period to
  // another needs no KillTimer.
  if (intervalMs == 0)
    KillTimer(app.mainWindow, RefreshTimerId);
  else
    SetTimer(app.mainWindow, RefreshTimerId, intervalMs, nullptr);
  app.settings.RefreshInterval = intervalMs;
}

void SwitchResolveAddresses(App& app) {
  // The engine and the setting are each toggled, not copied from one to the other, so they must
  // agree before the call to agree after it.
  ToggleResolveAddresses(app.engine);
  app.settings.ResolveAddresses = app.settings.ResolveAddresses ? 0 : 1;
  uint8_t on = app.settings.ResolveAddresses;
  CheckMenuItem(GetMenu(app.mainWindow), IDM_RESOLVE_ADDRESSES, CheckedIf(on));
  ChangeButtonImage(app.toolbar, IDM_RESOLVE_ADDRESSES, ResolveButtonImage(on));
  if (on && app.listControl) RefreshNames(app.resolver, app.engine.store, *app.listControl);
  InvalidateRect(app.endpointList, nullptr, FALSE);
}

void SwitchShowUnconnected(App& app) {
  app.settings.ShowUnconnected = app.settings.ShowUnconnected ? 0 : 1;
  ToggleShowUnconnected(app.engine);
  uint8_t on = app.settings.ShowUnconnected;
  CheckMenuItem(GetMenu(app.mainWindow), IDM_SHOW_UNCONNECTED, CheckedIf(on));
  ChangeButtonImage(app.toolbar, IDM_SHOW_UNCONNECTED, UnconnectedButtonImage(on));
}

void SwitchAlwaysOnTop(App& app) {
  app.settings.AlwaysOnTop = app.settings.AlwaysOnTop ? 0 : 1;
  bool on = app.settings.AlwaysOnTop != 0;
  // The four zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE; just the place in the window
  // order changes.
  SetWindowPos(app.mainWindow, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE);
  CheckMenuItem(GetMenu(app.mainWindow), IDM_ALWAYS_ON_TOP, CheckedIf(on));
}

void ChooseListFont(App& app) {
  HDC listDc = GetDC(app.endpointList);
  HDC memoryDc = CreateCompatibleDC(listDc);
  // The dialog works on this copy, so cancelling leaves the stored font as it was.
  LOGFONTA working = LogFontFromListFont(app.settings.ListFont);
  CHOOSEFONTA choice = {};
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = app.endpointList;
  choice.hDC = memoryDc;
  choice.lpLogFont = &working;
  choice.Flags = CF_SCREENFONTS | CF_ENABLETEMPLATE | CF_INITTOLOGFONTSTRUCT | CF_LIMITSIZE;
  choice.hInstance = app.instance;
  choice.lpTemplateName = MAKEINTRESOURCEA(IDD_FONT_TEMPLATE);
  choice.nFontType = SCREEN_FONTTYPE;
  choice.nSizeMin = 0;
  choice.nSizeMax = 20;
  if (ChooseFontA(&choice)) UseChosenListFont(app, working);
  if (memoryDc) DeleteDC(memoryDc);
  ReleaseDC(app.endpointList, listDc);
}

void UseChosenListFont(App& app, const LOGFONTA& chosen) {
  app.settings.ListFont = ListFontFromLogFont(chosen);
  if (app.listFontHandle) DeleteObject(app.listFontHandle);
  app.listFontHandle = CreateFontIndirectA(&chosen);
  ApplyListFont(app);
}

void ApplyListFont(App& app) {
  SendMessageA(app.endpointList, WM_SETFONT, reinterpret_cast<WPARAM>(app.listFontHandle), FALSE);
  InvalidateRgn(app.endpointList, nullptr, TRUE);
  // An owner-drawn report list asks for its row height again only when it is resized.
  RECT outer = {};
  GetWindowRect(app.mainWindow, &outer);
  int width = outer.right - outer.left;
  int height = outer.bottom - outer.top;
  // One pixel narrower and back: a width of 800 goes to 799, then to 800 again, which makes the
  // list measure its rows.
  SetWindowPos(app.mainWindow, nullptr, outer.left, outer.top, width - 1, height, SWP_NOZORDER);
  SetWindowPos(app.mainWindow, nullptr, outer.left, outer.top, width, height, SWP_NOZORDER);
}

void SortByColumn(App& app, int32_t position) {
  int32_t old = app.settings.SortColumn;
  uint8_t ascending = app.settings.SortAscending ? 1 : 0;
  // A click on the current sort column reverses the direction; for another column the mark keeps
  // the present direction.
  if (position == old) ascending = ascending ? 0 : 1;
  SetSortMark(app.endpointList, old, position, ascending);
  // The settings take the order the engine reports, not the direction worked out above for the
  // mark.
  ViewOptions now = ClickColumn(app.engine, position);
  app.settings.SortColumn = now.sortColumn;
  app.settings.SortAscending = now.sortAscending ? 1 : 0;
}

}  // namespace porvane
