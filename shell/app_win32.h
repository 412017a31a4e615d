// The process-wide state of the program and its start-up, as one record.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <memory>
#include <optional>

#include "base/module_services.h"
#include "base/tick_clock.h"
#include "engine/refresh_engine.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "legacy/helper_driver.h"
#include "listview/list_control_win32.h"
#include "names/name_resolver.h"
#include "names/name_services.h"
#include "names/post_notifier_win32.h"
#include "host/host_actions.h"
#include "host/host_files.h"
#include "host/host_owner_scan.h"
#include "host/host_owners.h"
#include "process/process_services.h"
#include "shell/help_binding.h"
#include "shell/settings.h"
#include "shell/status_bar_win32.h"
#include "shell/text_export.h"
#include "shell/web_opener.h"
#include "shell/window_ids.h"
#include "whois/whois_client.h"
#include "whois/whois_network_win32.h"
#include "whois/whois_run.h"

namespace porvane {

// What start-up binds to; every pointer left null means the running system's own.
struct AppStartOptions {
  ModuleServices* modules = nullptr;
  TableCalls* tableCalls = nullptr;
  HelperDriverStarter* helperDriver = nullptr;
  TickClock* clock = nullptr;
  ProcessServices* process = nullptr;
  NameServices* names = nullptr;
  SaveFiles* saveFiles = nullptr;
  WebOpener* web = nullptr;
  WhoisNetwork* whois = nullptr;
  OwnerListBuilder* ownerLists = nullptr;  // the legacy mode's owner lists
  // Host mode: the host's own tables through hostFiles when given; else, with findHostMode
  // (the program's choice), through the running system's when it is Wine and the host's
  // /proc can be read. Neither: the IP Helper tables, as on Windows.
  HostFiles* hostFiles = nullptr;
  bool findHostMode = false;
  HostOwners* hostOwners = nullptr;  // host mode's owners; nullptr: every owner unknown
  // Host mode's actions: the host's tools (nullptr: ss and kill of the host) and what starts
  // them (nullptr: CreateProcessA through the drive that maps "/").
  const HostTools* hostTools = nullptr;
  HostPrograms* hostPrograms = nullptr;
};

// Finished lookups are announced to the main window, which exists only after the resolver
// has been set up; until then there is nobody to tell.
class MainWindowNotifier : public LookupNotifier {
 public:
  void Attach(HWND window) { target_.emplace(window, LookupNoticeMessage); }
  void LookupFinished() override {
    if (target_) target_->LookupFinished();
  }

 private:
  std::optional<PostMessageNotifier> target_;
};

// Host mode's actions that failed, posted to the main window from the thread that found out.
class HostActionPoster : public HostActionNotice {
 public:
  void Attach(HWND window) { window_ = window; }
  void HostActionFailed(HostAction action, HostActionFailure failure) override {
    HWND window = window_;
    if (window) PostMessageA(window, HostActionFailedMessage, WPARAM(action), LPARAM(failure));
  }

 private:
  std::atomic<HWND> window_{nullptr};
};

struct App {
  HINSTANCE instance = nullptr;
  HWND mainWindow = nullptr;
  HWND toolbar = nullptr;
  HWND statusBar = nullptr;
  HWND endpointList = nullptr;
  HMENU contextMenu = nullptr;
  HCURSOR waitCursor = nullptr;
  HACCEL accelerators = nullptr;
  HIMAGELIST sortImages = nullptr;
  char tipText[260] = {};

  Settings settings = {};
  HFONT listFontHandle = nullptr;
  bool ownersAvailable = false;
  // Under Wine with the host's /proc readable: rows are the host's own sockets and their
  // pids are host pids, never Windows processes.
  bool hostMode = false;
  // Set once the main window is being destroyed: rows are no longer freed then, since the
  // worker may still be reading them until the process ends.
  bool closing = false;
  bool namesDue = false;  // a batch of finished lookups waits for the names timer
  bool listPressed = false;  // a mouse button went down in the list and is not yet up
  int exitCode = 0;

  AppStartOptions seams;  // with the defaults filled in
  ConnectionTableSource tableSource;
  NameResolver resolver;
  MainWindowNotifier lookupNotifier;
  HostTools hostTools;  // the host's own, unless a test brings others
  HostActionPoster hostActionNotice;
  // Host mode's owner scan when no test brought owners of its own; outlives the worker.
  std::unique_ptr<HostOwnerScan> hostScan;
  RefreshEngine engine;
  std::unique_ptr<Win32ListControl> listControl;
  Win32StatusBar statusBarText;
  RememberedSaveName lastSave;  // Save writes here again without asking
  HelpViewerBinding helpViewer;  // bound at the first help request, kept either way
  WinsockWhoisNetwork systemWhois;  // the whois seam unless a test brings its own
  // After the network: going away, it waits for a lookup still using it.
  WhoisRun whoisRun;
};

// The record the window procedures work on; set by StartApp.
App& CurrentApp();

// Everything up to the shown main window. False when the program has to end; exitCode then
// says with which code (-1 when Winsock could not be started, 0 otherwise).
bool StartApp(App& app, HINSTANCE instance, int showCommand, const AppStartOptions& options);
// The message loop with the main window's accelerators; the process exit code.
int RunMessageLoop(App& app);

}  // namespace porvane
