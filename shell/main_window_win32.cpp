#include "shell/main_window_win32.h"

#include "shell/app_win32.h"

#include <commctrl.h>
#include <windowsx.h>

#include <optional>

#include "engine/endpoint_actions.h"
#include "engine/refresh_names.h"
#include "listview/endpoint_list_win32.h"
#include "listview/hover_tip_win32.h"
#include "shell/about_dialog_win32.h"
#include "shell/endpoint_actions_win32.h"
#include "shell/error_box_win32.h"
#include "shell/export_win32.h"
#include "shell/help_win32.h"
#include "shell/properties_dialog_win32.h"
#include "shell/resource.h"
#include "shell/status_bar_win32.h"
#include "shell/settings_registry_win32.h"
#include "shell/view_options_win32.h"
#include "shell/ui_texts.h"
#include "shell/view_rules.h"
#include "shell/whois_dialog_win32.h"

namespace porvane {

const char MainWindowClass[] = "PorvaneClass";

namespace {

constexpr int ProcessMenuPosition = 2;  // between Options and View

void ShowFailure(const char* text) { ShowMessageBox(nullptr, text, BoxCaption, MB_OK); }

HWND CreateMainToolbar(App& app, HWND window) {
  TBBUTTON buttons[5] = {};
  buttons[0].fsStyle = TBSTYLE_SEP;
  const int commands[4] = {IDM_SAVE, IDM_RESOLVE_ADDRESSES, IDM_SHOW_UNCONNECTED, IDM_REFRESH};
  const int images[4] = {SaveButtonImage, ResolveButtonImage(app.settings.ResolveAddresses),
                         UnconnectedButtonImage(app.settings.ShowUnconnected), RefreshButtonImage};
  for (int i = 0; i < 4; ++i) {
    buttons[i + 1].iBitmap = images[i];
    buttons[i + 1].idCommand = commands[i];
    buttons[i + 1].fsState = TBSTATE_ENABLED;
    buttons[i + 1].fsStyle = TBSTYLE_BUTTON;
  }
  return CreateToolbarEx(window, WS_CHILD | WS_VISIBLE | WS_BORDER | TBSTYLE_TOOLTIPS | TBSTYLE_FLAT,
                         IDC_TOOLBAR, 6, app.instance, IDB_TOOLBAR, buttons, 5, 16, 16, 16, 15,
                         sizeof(TBBUTTON));
}

void AddProcessMenus(App& app, HWND window) {
  // Outside the NT family (high bit of GetVersion set) processes cannot be inspected.
  if (GetVersion() & 0x80000000u) return;
  HMENU popup = GetSubMenu(app.contextMenu, 0);
  const UINT grayed = MF_BYCOMMAND | MF_STRING | MF_GRAYED;
  InsertMenuA(popup, IDM_CLOSE_CONNECTION, grayed, IDM_PROCESS_PROPERTIES, ProcessPropertiesItemText);
  InsertMenuA(popup, IDM_CLOSE_CONNECTION, grayed, IDM_END_PROCESS, EndProcessItemText);
  InsertMenuA(popup, IDM_CLOSE_CONNECTION, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
  HMENU process = CreatePopupMenu();
  AppendMenuA(process, MF_STRING | MF_GRAYED, IDM_PROCESS_PROPERTIES, ProcessPropertiesItemText);
  AppendMenuA(process, MF_STRING | MF_GRAYED, IDM_END_PROCESS, EndProcessItemText);
  InsertMenuA(GetMenu(window), ProcessMenuPosition, MF_BYPOSITION | MF_POPUP | MF_STRING,
              reinterpret_cast<UINT_PTR>(process), ProcessMenuText);
}

void ShowOptionStates(App& app) {
  HMENU menu = GetMenu(app.mainWindow);
  const Settings& s = app.settings;
  CheckMenuItem(menu, IDM_RESOLVE_ADDRESSES, MF_BYCOMMAND | (s.ResolveAddresses ? MF_CHECKED : MF_UNCHECKED));
  SendMessageA(app.toolbar, TB_CHANGEBITMAP, IDM_RESOLVE_ADDRESSES,
               MAKELPARAM(ResolveButtonImage(s.ResolveAddresses), 0));
  CheckMenuItem(menu, IDM_SHOW_UNCONNECTED, MF_BYCOMMAND | (s.ShowUnconnected ? MF_CHECKED : MF_UNCHECKED));
  SendMessageA(app.toolbar, TB_CHANGEBITMAP, IDM_SHOW_UNCONNECTED,
               MAKELPARAM(UnconnectedButtonImage(s.ShowUnconnected), 0));
  CheckMenuItem(menu, IDM_ALWAYS_ON_TOP, MF_BYCOMMAND | (s.AlwaysOnTop ? MF_CHECKED : MF_UNCHECKED));
}

void StartEngine(App& app) {
  app.listControl = std::make_unique<Win32ListControl>(app.endpointList);
  app.statusBarText.Attach(app.statusBar);
  RefreshSeams seams;
  seams.list = app.listControl.get();
  seams.status = &app.statusBarText;
  seams.clock = app.seams.clock;
  seams.tables = &app.tableSource;
  seams.tableCalls = app.seams.tableCalls;
  seams.process = app.seams.process;
  seams.names = &app.resolver;
  seams.ownerLists = app.seams.ownerLists;
  seams.mode = app.hostMode ? RunMode::Host : RunMode::IpHelper;
  seams.hostFiles = app.hostMode ? app.seams.hostFiles : nullptr;
  seams.hostOwners = app.hostMode ? app.seams.hostOwners : nullptr;
  seams.hostPrograms = app.hostMode ? app.seams.hostPrograms : nullptr;
  seams.hostTools = app.hostMode ? app.seams.hostTools : nullptr;
  seams.hostActionNotice = app.hostMode ? &app.hostActionNotice : nullptr;
  InitRefreshEngine(app.engine, ViewOptionsOf(app.settings), app.ownersAvailable, seams);
}

// The row of the first selected item, or null; the lock is not held on return.
EndpointRow* FirstSelectedRow(App& app) { return app.listControl ? FirstSelectedRow(*app.listControl) : nullptr; }

bool RowIsTcp(App& app, const EndpointRow* row) { return app.engine.store.KindOf(row) == KindTcp; }

// The host closes TCP connections of both families; a listener has no connection to end.
bool CanCloseRow(App& app, const EndpointRow* row) {
  if (!app.hostMode) return RowIsTcp(app, row);
  RowStore::Locked locked(app.engine.store);
  return IsTcpKind(row->kind) && row->state != TcpStateListening;
}

// A host row whose owner is unknown names no process to end.
bool CanEndProcessOf(App& app, const EndpointRow* row) {
  if (!app.hostMode) return true;
  RowStore::Locked locked(app.engine.store);
  return HostProcessCanBeEnded(*row);
}

// Never while a lookup runs: one at a time.
bool CanWhoisRow(App& app, const EndpointRow* row) { return WhoisOffered(app, row); }

UINT EnabledIf(bool on) { return MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED); }

void DestroyHoverTip(App&) { RemoveHoverTip(); }

// While the user acts on the list's rows (a menu or a dialog of a row), the cycle's changes
// to the list wait, so the row acted on is the one the user chose, where they chose it.
class HeldList {
 public:
  explicit HeldList(App& app) : engine_(app.engine) { HoldList(engine_); }
  ~HeldList() { ReleaseList(engine_); }
  HeldList(const HeldList&) = delete;
  HeldList& operator=(const HeldList&) = delete;

 private:
  RefreshEngine& engine_;
};

// The list's own press handling runs modal loops of its own that take the button's release,
// so the release is looked for rather than waited for.
constexpr UINT PressCheckMs = 30;

bool AnyButtonDown() {
  return GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0 || GetKeyState(VK_MBUTTON) < 0;
}

void EndListPress(App& app) {
  if (!app.listPressed) return;
  KillTimer(app.mainWindow, ListPressTimerId);
  app.listPressed = false;
  ReleaseList(app.engine);
}

// Sent before the list sees the button go down: from then until it is up, nothing moves.
void OnParentNotify(App& app, WPARAM wParam, LPARAM lParam) {
  UINT event = LOWORD(wParam);
  if (event != WM_LBUTTONDOWN && event != WM_RBUTTONDOWN && event != WM_MBUTTONDOWN) return;
  POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (app.listPressed || !app.endpointList || ChildWindowFromPoint(app.mainWindow, at) != app.endpointList)
    return;
  if (!SetTimer(app.mainWindow, ListPressTimerId, PressCheckMs, nullptr)) return;
  app.listPressed = true;
  HoldList(app.engine);
}

void OnListPressTimer(App& app) {
  if (!AnyButtonDown()) EndListPress(app);
}

LRESULT OnCreate(App& app, HWND window) {
  app.mainWindow = window;
  app.lookupNotifier.Attach(window);
  app.hostActionNotice.Attach(window);
  app.waitCursor = LoadCursorA(nullptr, IDC_WAIT);
  SetCapture(window);
  HCURSOR previous = SetCursor(app.waitCursor);

  app.toolbar = CreateMainToolbar(app, window);
  if (!app.toolbar) ShowFailure(ToolbarNotCreatedText);
  EndpointListResources resources;
  resources.controlId = IDC_ENDPOINT_LIST;
  resources.sortAscendingIcon = IDI_SORT_ASCENDING;
  resources.sortDescendingIcon = IDI_SORT_DESCENDING;
  EndpointListWindows list = CreateEndpointList(window, app.instance, resources,
                                                app.settings.ColumnWidths, StoredColumnWidths,
                                                app.ownersAvailable);
  if (list.list) app.statusBar = CreateStatusBar(window);
  if (list.list && !list.columnsMade) list.list = nullptr;
  app.endpointList = list.list;
  app.sortImages = list.sortImages;
  if (!app.endpointList) ShowFailure(ListNotCreatedText);
  app.contextMenu = LoadMenuA(app.instance, "CONTEXT");
  AddProcessMenus(app, window);

  SetCursor(previous);
  ReleaseCapture();
  ShowOptionStates(app);
  SetSortMark(app.endpointList, -1, app.settings.SortColumn, app.settings.SortAscending);
  StartEngine(app);
  StartRefreshWorker(app.engine);
  SignalRefresh(app.engine);
  SetRefreshInterval(app, app.settings.RefreshInterval);
  return 0;
}

LRESULT OnSize(App& app, int width, int height) {
  RECT bar = {};
  if (app.statusBar) GetWindowRect(app.statusBar, &bar);
  int barHeight = bar.bottom - bar.top;
  MoveWindow(app.endpointList, 0, ListTop, width, height - barHeight - ListTop, TRUE);
  MoveWindow(app.toolbar, 0, 0, width, height, TRUE);
  MoveWindow(app.statusBar, 0, height - barHeight, width, barHeight, TRUE);
  DestroyHoverTip(app);
  return 0;
}

LRESULT OnMoveOrMouse(App& app) {
  DestroyHoverTip(app);
  return 0;
}

void OnFocus(App& app) { SetFocus(app.endpointList); }

// Taking the focus while being deactivated would pull the window back to the front.
void OnActivate(App& app, WPARAM state) {
  if (LOWORD(state) != WA_INACTIVE) OnFocus(app);
}

void OnClose(App& app) { WriteSettings(app.settings, app.mainWindow, app.endpointList); }

LRESULT OnDestroy(App& app) {
  EndListPress(app);
  app.closing = true;
  PostQuitMessage(0);
  return 0;
}

void OnDrawItem(App& app, const DRAWITEMSTRUCT& item) {
  if (item.CtlType == ODT_LISTVIEW) DrawEndpointRow(app.engine.store, item);
}

bool OnMeasureItem(App& app, MEASUREITEMSTRUCT& item) {
  if (item.CtlType != ODT_LISTVIEW) return false;
  HDC dc = GetDC(app.mainWindow);
  HGDIOBJ old = SelectObject(dc, app.listFontHandle);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  item.itemHeight = metrics.tmHeight + 1;
  SelectObject(dc, old);
  ReleaseDC(app.mainWindow, dc);
  return true;
}

bool AnyRow(App&, const EndpointRow*) { return true; }

// A command of the menus, the toolbar and the keys. Without an offer rule it is always
// offered; with one it is offered only while a row is selected and the rule holds for the
// first selected row, and the main menu and the context menu gray it otherwise.
struct WindowCommand {
  int id;
  void (*run)(App& app);
  bool (*offered)(App& app, const EndpointRow* row);
};

const WindowCommand Commands[] = {
    {IDM_EXIT, [](App& app) { SendMessageA(app.mainWindow, WM_CLOSE, 0, 0); }, nullptr},
    {IDM_SHOW_UNCONNECTED, SwitchShowUnconnected, nullptr},
    {IDM_RESOLVE_ADDRESSES, SwitchResolveAddresses, nullptr},
    {IDM_REFRESH, [](App& app) { SignalRefresh(app.engine); }, nullptr},
    {IDM_FONT, ChooseListFont, nullptr},
    {IDM_ALWAYS_ON_TOP, SwitchAlwaysOnTop, nullptr},
    {IDM_RATE_2S, [](App& app) { SetRefreshInterval(app, 2000); }, nullptr},
    {IDM_RATE_1S, [](App& app) { SetRefreshInterval(app, 1000); }, nullptr},
    {IDM_RATE_5S, [](App& app) { SetRefreshInterval(app, 5000); }, nullptr},
    {IDM_RATE_PAUSED, [](App& app) { SetRefreshInterval(app, 0); }, nullptr},
    {IDM_SAVE, [](App& app) { SaveRows(app, false); }, nullptr},
    {IDM_SAVE_AS, [](App& app) { SaveRows(app, true); }, nullptr},
    {IDM_ABOUT, [](App& app) { ShowAboutBox(app); }, nullptr},
    {IDM_HELP, [](App& app) { OpenHelp(app); }, nullptr},
    {IDM_COPY, CopySelectedRows, AnyRow},
    {IDM_PROCESS_PROPERTIES, ShowPropertiesDialog, AnyRow},
    {IDM_CLOSE_CONNECTION, CloseSelectedConnections, CanCloseRow},
    {IDM_END_PROCESS, [](App& app) { EndSelectedProcess(app, app.mainWindow); }, CanEndProcessOf},
    {IDM_WHOIS, StartWhoisLookup, CanWhoisRow},
};

// False for a command the window does not know.
bool OnCommand(App& app, int command) {
  for (const WindowCommand& c : Commands)
    if (c.id == command) {
      std::optional<HeldList> held;
      if (c.offered) held.emplace(app);  // a command of the selected rows, its dialogs with it
      c.run(app);
      return true;
    }
  return false;
}

// The offered state of every command that depends on the selection, in one menu.
void ShowOfferedCommands(App& app, HMENU menu, const EndpointRow* row) {
  for (const WindowCommand& c : Commands)
    if (c.offered) EnableMenuItem(menu, static_cast<UINT>(c.id), EnabledIf(row && c.offered(app, row)));
}

void UpdateMenuStates(App& app) {
  const EndpointRow* row = FirstSelectedRow(app);
  ShowOfferedCommands(app, GetMenu(app.mainWindow), row);
  ShowOfferedCommands(app, app.contextMenu, row);
}

void ShowContextMenu(App& app) {
  POINT cursor = {};
  GetCursorPos(&cursor);
  HMENU popup = GetSubMenu(app.contextMenu, 0);
  // Asked again now: a lookup may have started or ended since the selection changed.
  ShowOfferedCommands(app, popup, FirstSelectedRow(app));
  HeldList held(app);
  TrackPopupMenu(popup, 0, cursor.x, cursor.y, 0, app.mainWindow, nullptr);
}

void ReleaseDeletedRow(App& app, const NMLISTVIEW& deleted) {
  // At teardown the worker may still hold the rows; they go with the process.
  if (app.closing) return;
  ReleaseRow(app.engine, reinterpret_cast<EndpointRow*>(deleted.lParam));
}

void GiveCellText(App& app, NMLVDISPINFOA& info) {
  LVITEMA& item = info.item;
  if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
  const EndpointRow* row = reinterpret_cast<const EndpointRow*>(item.lParam);
  if (!row) {
    item.pszText[0] = '\0';
    return;
  }
  app.engine.store.CopyCellText(row, LogicalColumnOf(item.iSubItem, app.ownersAvailable),
                                item.pszText, item.cchTextMax);
}

void GiveToolTip(App& app, NMTTDISPINFOA& info) {
  app.tipText[0] = '\0';
  LoadStringA(app.instance, static_cast<UINT>(info.hdr.idFrom), app.tipText, sizeof app.tipText);
  info.lpszText = app.tipText;
}

LRESULT OnNotify(App& app, NMHDR& header) {
  // The toolbar and the status bar send clicks too; only the list's count here.
  bool fromList = header.hwndFrom == app.endpointList && app.endpointList;
  switch (header.code) {
    case NM_DBLCLK: if (fromList) OnCommand(app, IDM_PROCESS_PROPERTIES); break;
    case NM_RCLICK: if (fromList) ShowContextMenu(app); break;
    case LVN_ITEMCHANGED: if (fromList) UpdateMenuStates(app); break;
    case LVN_DELETEITEM: if (fromList) ReleaseDeletedRow(app, reinterpret_cast<NMLISTVIEW&>(header)); break;
    case LVN_COLUMNCLICK: if (fromList) SortByColumn(app, reinterpret_cast<NMLISTVIEW&>(header).iSubItem); break;
    case LVN_GETDISPINFOA: if (fromList) GiveCellText(app, reinterpret_cast<NMLVDISPINFOA&>(header)); break;
    case TTN_GETDISPINFOA: GiveToolTip(app, reinterpret_cast<NMTTDISPINFOA&>(header)); break;
  }
  return 0;
}

// Finished lookups are answered in batches, at most every NamesDelayMs: one walk completes
// the rows of every lookup finished so far, and a timer, unlike a posted message, never
// comes before input and painting, however fast the lookups finish.
constexpr UINT NamesDelayMs = 50;

void OnNamesTimer(App& app) {
  // Arriving names may re-sort the list: they wait, like the cycle, for the user's hand.
  if (ListHeld(app.engine)) return;
  KillTimer(app.mainWindow, NamesTimerId);
  app.namesDue = false;
  if (app.listControl) RefreshNames(app.resolver, app.engine.store, *app.listControl);
}

LRESULT OnTimer(App& app, UINT_PTR timer) {
  switch (timer) {
    case RefreshTimerId: SignalRefresh(app.engine); break;
    case NamesTimerId: OnNamesTimer(app); break;
    case HostActionTimerId: OnHostActionTimer(app); break;
    case ListPressTimerId: OnListPressTimer(app); break;
    // Any other timer wakes the worker too, as every timer of the window always has.
    default: SignalRefresh(app.engine); break;
  }
  return 0;
}

LRESULT OnNamesArrived(App& app) {
  if (app.namesDue) return 0;
  if (SetTimer(app.mainWindow, NamesTimerId, NamesDelayMs, nullptr))
    app.namesDue = true;
  else if (app.listControl)
    RefreshNames(app.resolver, app.engine.store, *app.listControl);
  return 0;
}

// The command is offered again as soon as the lookup has ended, before its outcome shows.
LRESULT OnWhoisDone(App& app) {
  WhoisFinished finished;
  if (!TakeWhoisOutcome(app, finished)) return 0;
  UpdateMenuStates(app);
  HeldList held(app);
  ShowWhoisOutcome(app, finished);
  return 0;
}

}  // namespace

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  App& app = CurrentApp();
  switch (message) {
    case WM_CREATE: return OnCreate(app, window);
    case WM_SIZE: return OnSize(app, LOWORD(lParam), HIWORD(lParam));
    case WM_MOVE: return OnMoveOrMouse(app);
    case WM_MOUSEMOVE: return OnMoveOrMouse(app);
    case WM_PARENTNOTIFY: OnParentNotify(app, wParam, lParam); break;
    case WM_ACTIVATE: OnActivate(app, wParam); break;
    case WM_SETFOCUS: OnFocus(app); break;
    case WM_CLOSE: OnClose(app); break;
    case WM_DESTROY: return OnDestroy(app);
    case WM_DRAWITEM: OnDrawItem(app, *reinterpret_cast<DRAWITEMSTRUCT*>(lParam)); break;
    case WM_MEASUREITEM: if (OnMeasureItem(app, *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) return TRUE; break;
    case WM_COMMAND: if (OnCommand(app, LOWORD(wParam))) return 0; break;
    case WM_NOTIFY: return OnNotify(app, *reinterpret_cast<NMHDR*>(lParam));
    case WM_TIMER: return OnTimer(app, wParam);
    case LookupNoticeMessage: return OnNamesArrived(app);
    case WhoisDoneMessage: return OnWhoisDone(app);
    case HostActionFailedMessage: return ShowHostActionFailure(app, wParam, lParam);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace porvane
