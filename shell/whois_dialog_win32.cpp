#include "shell/whois_dialog_win32.h"

#include <string>

#include "shell/error_box_win32.h"
#include "shell/resource.h"
#include "shell/ui_texts.h"
#include "whois/whois_offer.h"

namespace porvane {
namespace {

// Handed to the dialog through DialogBoxParamA; the lookup has ended before it opens.
struct WhoisDialogParams {
  const WhoisFinished* finished = nullptr;
};

// The host looked up: the first selected row's remote text without its port. Empty when
// nothing selected is offered.
std::string SelectedWhoisHost(App& app) {
  EndpointRow* row = app.listControl ? FirstSelectedRow(*app.listControl) : nullptr;
  if (!row) return std::string();
  RowStore::Locked locked(app.engine.store);
  if (!CanWhois(*row)) return std::string();
  return WhoisHostName(row->remoteName);
}

INT_PTR OnInitDialog(HWND dialog, const WhoisDialogParams& params) {
  const WhoisFinished& finished = *params.finished;
  SetWindowTextA(dialog, finished.hostName.c_str());
  if (finished.outcome.shown) SetDlgItemTextA(dialog, IDC_WHOIS_TEXT, finished.outcome.text.c_str());
  return TRUE;
}

INT_PTR OnCommand(HWND dialog, int command) {
  switch (command) {
    case IDOK:
    case IDCANCEL: EndDialog(dialog, 1); return TRUE;
    default: return FALSE;
  }
}

INT_PTR OnClose(HWND dialog) {
  EndDialog(dialog, 0);
  return TRUE;
}

INT_PTR CALLBACK WhoisDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog(dialog, *reinterpret_cast<const WhoisDialogParams*>(lParam));
    case WM_COMMAND: return OnCommand(dialog, LOWORD(wParam));
    case WM_CLOSE: return OnClose(dialog);
    default: return FALSE;
  }
}

}  // namespace

bool WhoisOffered(App& app, const EndpointRow* row) {
  if (!row || app.whoisRun.Busy()) return false;
  RowStore::Locked locked(app.engine.store);
  return CanWhois(*row);
}

void StartWhoisLookup(App& app) {
  if (app.whoisRun.Busy()) return;
  std::string host = SelectedWhoisHost(app);
  if (host.empty()) return;
  HWND window = app.mainWindow;
  // The thread only posts. A lost notice would leave the command grayed for good, so a full
  // queue is tried again for a while; a window that is gone needs none.
  auto notify = [window] {
    for (int tries = 0; !PostMessageA(window, WhoisDoneMessage, 0, 0) && IsWindow(window) && tries < 100; ++tries)
      Sleep(50);
  };
  if (!app.whoisRun.Start(*app.seams.whois, host, notify)) return;
  EnableMenuItem(GetMenu(app.mainWindow), IDM_WHOIS, MF_BYCOMMAND | MF_GRAYED);
}

bool TakeWhoisOutcome(App& app, WhoisFinished& finished) {
  return app.whoisRun.Take(finished) && !app.closing;
}

INT_PTR ShowWhoisOutcome(App& app, const WhoisFinished& finished) {
  if (finished.outcome.error != 0) return ShowErrorBox(app.mainWindow, WhoisErrorText, finished.outcome.error);
  WhoisDialogParams params;
  params.finished = &finished;
  return DialogBoxParamA(app.instance, "Whois", app.mainWindow, WhoisDialogProc, reinterpret_cast<LPARAM>(&params));
}

}  // namespace porvane
