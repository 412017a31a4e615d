/*
 * Brings the program up and runs its message loop. StartApp goes in a fixed order: Winsock, the
 * services to use, name lookups, the source of owners, window classes and last the main window,
 * whose settings depend on whether owners are available. RunMessageLoop relies on the window and
 * accelerators that a successful StartApp leaves in the App record. winsock2.h is included first
 * because windows.h can bring in the older Winsock header, whose declarations clash with it.
 */
#include <winsock2.h>

#include "shell/app_win32.h"

#include <cstdio>

#include "legacy/owner_list_builder.h"
#include "listview/hover_tip_win32.h"
#include "process/privilege.h"
#include "shell/error_box_win32.h"
#include "shell/main_window_win32.h"
#include "shell/host_mode.h"
#include "shell/host_owners_win32.h"
#include "shell/maker.h"
#include "shell/resource.h"
#include "shell/settings_registry_win32.h"
#include "shell/ui_texts.h"
#include "shell/view_options_win32.h"

namespace porvane {
namespace {

// Borrowed, not owned, and null until StartApp runs, so CurrentApp must not be used before that.
App* currentApp = nullptr;

// Fills only what the caller left null. The whois and host defaults are set in StartApp, some of
// them being members of the App record.
void FillDefaultSeams(AppStartOptions& seams) {
  if (!seams.modules) seams.modules = &SystemModuleServices();
  if (!seams.tableCalls) seams.tableCalls = &SystemTableCalls();
  if (!seams.helperDriver) seams.helperDriver = &SystemHelperDriverStarter();
  if (!seams.clock) seams.clock = &SystemTickClock();
  if (!seams.process) seams.process = &SystemProcessServices();
  if (!seams.names) seams.names = &SystemNameServices();
  if (!seams.saveFiles) seams.saveFiles = &SystemSaveFiles();
  if (!seams.web) seams.web = &SystemWebOpener();
  if (!seams.ownerLists) seams.ownerLists = &SystemOwnerListBuilder();
}

// A test program may start the app more than once in one process.
bool Registered(ATOM atom) { return atom != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS; }

// Owners through the helper driver. An older driver of its name, loaded earlier, is refused
// and the user told how to get rid of it.
bool StartHelperDriverOwners(HelperDriverStarter& starter) {
  HelperDriverResult result = starter.StartHelperDriver();
  if (result == HelperDriverResult::OldDriverRefused) ShowMessageBox(nullptr, OldDriverText, BoxCaption, MB_ICONHAND);
  return result == HelperDriverResult::Started;
}

bool RegisterWindowClasses(HINSTANCE instance) {
  WNDCLASSA main = {};
  main.lpfnWndProc = MainWindowProc;
  main.hInstance = instance;
  main.hIcon = LoadIconA(instance, "APPICON");
  main.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // Windows takes a colour index plus one in place of a brush; the one keeps index 0 apart from a
  // null brush.
  main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  main.lpszMenuName = "PORVANE";
  main.lpszClassName = MainWindowClass;
  // Registered reads the last error, so no other call may come between it and the registration.
  if (!Registered(RegisterClassA(&main))) return false;

  WNDCLASSA balloon = {};
  balloon.lpfnWndProc = HoverTipProc;
  balloon.hInstance = instance;
  balloon.hIcon = LoadIconA(instance, "APPICON");
  balloon.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  balloon.hbrBackground = CreateSolidBrush(RGB(255, 255, 224));
  balloon.lpszClassName = HoverTipClass;
  RegisterClassA(&balloon);
  return true;
}

bool CreateMainWindow(App& app, HINSTANCE instance, int showCommand) {
  // Has to come before the window is created, as its position and size are taken from these
  // settings.
  ReadSettings(app.ownersAvailable, app.settings, app.listFontHandle);
  app.instance = instance;
  const Settings& s = app.settings;
  const std::string title = MainWindowTitleFor(app.hostMode);
  HWND window = CreateWindowExA(0, MainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, s.WindowLeft,
                                s.WindowTop, s.WindowWidth, s.WindowHeight, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return false;
  app.mainWindow = window;
  ShowWindow(window, showCommand);
  // Comes after the normal show, so a saved maximized state wins over showCommand.
  if (s.Maximized) ShowWindow(window, SW_SHOWMAXIMIZED);
  UpdateWindow(window);
  if (s.AlwaysOnTop) {
    // The two flags make the zero position and size ignored; only the stacking order changes.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CheckMenuItem(GetMenu(window), IDM_ALWAYS_ON_TOP, MF_BYCOMMAND | MF_CHECKED);
  }
  ApplyListFont(app);
  return true;
}

}  // namespace

App& CurrentApp() { return *currentApp; }

bool StartApp(App& app, HINSTANCE instance, int showCommand, const AppStartOptions& options) {
  // Set before anything else, because the window procedure already gets messages while the window
  // is being created.
  currentApp = &app;
  app.exitCode = 0;
  WSADATA winsock;
  if (WSAStartup(0x0101, &winsock) != 0) {
    std::fputs(WinsockFailedText, stdout);
    app.exitCode = -1;
    return false;
  }
  app.seams = options;
  FillDefaultSeams(app.seams);
  // This default lives inside app itself, so app must stay at its address while the seams are in
  // use.
  if (!app.seams.whois) app.seams.whois = &app.systemWhois;
  InitNameResolver(app.resolver, *app.seams.names, app.lookupNotifier);
  // Lets processes of other accounts be opened. Start-up goes on whether or not it was granted.
  EnablePrivilege("SeDebugPrivilege");
  if (!app.seams.hostFiles && app.seams.findHostMode) app.seams.hostFiles = SystemHostFiles();
  app.hostMode = app.seams.hostFiles != nullptr;
  if (app.hostMode) StartHostOwners(app);
  // Looking for tools needs hostFiles, which is non-null only in host mode. Otherwise the next
  // line points the seam at the empty record.
  if (app.hostMode && !app.seams.hostTools) app.hostTools = FindHostTools(*app.seams.hostFiles);
  if (!app.seams.hostTools) app.seams.hostTools = &app.hostTools;
  if (!app.seams.hostPrograms) app.seams.hostPrograms = &SystemHostPrograms();
  // The host's tables and its owner scan stand in for the IP Helper tables and the driver.
  if (app.hostMode) app.ownersAvailable = true;
  if (!app.hostMode) {
    app.ownersAvailable = BindConnectionTableSource(app.tableSource, *app.seams.modules);
    // The driver is tried only when the tables could not be bound with owners. If both fail, the
    // program still starts, without owners.
    if (!app.ownersAvailable) app.ownersAvailable = StartHelperDriverOwners(*app.seams.helperDriver);
  }
  // From here on a false return leaves exitCode at 0; only the Winsock failure sets -1.
  if (!RegisterWindowClasses(instance)) return false;
  if (!CreateMainWindow(app, instance, showCommand)) return false;
  app.accelerators = LoadAcceleratorsA(instance, "PORVANE");
  return true;
}

int RunMessageLoop(App& app) {
  MSG message;
  // GetMessageA gives 0 for the quit message and -1 on an error; comparing with 0 ends the loop
  // for both.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // A translated accelerator has already been sent as a command, so dispatching the key too
    // would handle it twice.
    if (TranslateAcceleratorA(app.mainWindow, app.accelerators, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

}  // namespace porvane
