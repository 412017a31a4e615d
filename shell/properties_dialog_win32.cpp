#include "shell/properties_dialog_win32.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/outside_text.h"
#include "host/host_process.h"
#include "process/process_identity.h"
#include "process/version_info.h"
#include "process/version_library_win32.h"
#include "shell/endpoint_actions_win32.h"
#include "shell/error_box_win32.h"
#include "shell/properties_placement.h"
#include "shell/resource.h"
#include "shell/ui_texts.h"

namespace porvane {
namespace {

constexpr size_t TextSize = 260;

// Handed to the dialog through DialogBoxParamA. The shell icon shown belongs to the dialog
// and is destroyed once it has closed; the standard icon is shared and never kept here.
struct PropertiesParams {
  App* app = nullptr;
  IconHandle icon = nullptr;
};

// Shown instead of the dialog, which then ends.
void EndWithBox(HWND dialog, const char* text, UINT icon) {
  ShowMessageBox(dialog, text, BoxCaption, icon);
  EndDialog(dialog, 0);
}

// The box for an owner whose properties cannot be had.
void EndUnreadable(HWND dialog, const char* ownerText) {
  char text[TextSize];
  std::snprintf(text, sizeof text, PropertiesUnreadableFormat, ownerText);
  EndWithBox(dialog, text, MB_ICONHAND);
}

PropertiesParams* ParamsOf(HWND dialog) {
  return reinterpret_cast<PropertiesParams*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

struct SelectedOwner {
  uint32_t pid = UnknownPid;
  char text[OwnerTextSize] = "";
  bool started = false;  // host mode: the start time of the process the row shows
  uint64_t startTime = 0;
};

// The owner of the first selected row; false when nothing is selected.
bool FirstSelectedOwner(App& app, SelectedOwner& owner) {
  EndpointRow* row = app.listControl ? FirstSelectedRow(*app.listControl) : nullptr;
  if (!row) return false;
  RowStore::Locked locked(app.engine.store);
  owner.pid = row->pid;
  CopyText(owner.text, sizeof owner.text, row->ownerText);
  owner.started = row->ownerStarted != 0;
  owner.startTime = row->ownerStartTime;
  return true;
}

// The UTF-16 text through the ANSI code page, as the version query for 8-bit texts gives it.
std::string Narrowed(const std::u16string& text) {
  if (text.empty()) return std::string();
  const wchar_t* units = reinterpret_cast<const wchar_t*>(text.data());
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_ACP, 0, units, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string narrow(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, units, length, &narrow[0], needed, nullptr, nullptr);
  return narrow;
}

void ShowVersionString(HWND dialog, int control, const std::vector<uint8_t>& block, const char* name) {
  std::u16string value;
  if (!VersionString(block, GetUserDefaultLangID(), name, value)) return;
  std::string shown = Narrowed(value);
  MaskControlBytes(shown);  // the file's maker wrote it
  SetDlgItemTextA(dialog, control, shown.c_str());
}

void ShowVersion(HWND dialog, const char* path) {
  char version[TextSize];
  CopyText(version, sizeof version, NoVersionText);
  const VersionQueries& queries = BoundVersionQueries();
  DWORD unused = 0;
  DWORD size = queries.size ? queries.size(path, &unused) : 0;
  std::vector<uint8_t> block(size);
  if (size && queries.block(path, 0, size, block.data())) {
    FileVersion fixed;
    if (VersionFixedInfo(block, fixed)) FileVersionText(fixed, version, sizeof version);
    ShowVersionString(dialog, IDC_PROPERTIES_DESCRIPTION, block, "FileDescription");
    ShowVersionString(dialog, IDC_PROPERTIES_COMPANY, block, "CompanyName");
  }
  SetDlgItemTextA(dialog, IDC_PROPERTIES_VERSION, version);
}

void ShowIcon(HWND dialog, PropertiesParams& params, const char* path) {
  ProcessServices& services = *params.app->seams.process;
  params.icon = IconForPath(services, path, false);
  if (!params.icon) params.icon = IconForPath(services, path, true);
  HICON shown = params.icon ? static_cast<HICON>(params.icon) : LoadIconA(nullptr, IDI_APPLICATION);
  SendDlgItemMessageA(dialog, IDC_PROPERTIES_ICON, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(shown));
}

void PlaceNearCursor(HWND dialog) {
  POINT cursor = {};
  if (!GetCursorPos(&cursor)) return;
  int32_t left = 0, top = 0;
  if (PropertiesDialogOrigin(cursor.x, cursor.y, &left, &top))
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE);
}

// Host mode: the pid is a host process's, read from /proc; no Windows process is opened, and
// Linux files carry no version block. Its end-process button signals the host process as
// the menu's command does. A pid whose process is not the one the row was given (gone, or
// its number reused) is not shown.
void ShowHostProcess(HWND dialog, App& app, const SelectedOwner& owner) {
  HostFiles* files = app.seams.hostFiles;
  char path[ProcessPathSize];
  char commandLine[TextSize];
  if (!files || owner.pid == UnknownPid || !owner.started ||
      !HostProcessProperties(*files, owner.pid, owner.startTime, SystemHostTextEncoder(), path, sizeof path,
                             commandLine, sizeof commandLine)) {
    EndUnreadable(dialog, owner.text);
    return;
  }
  SetDlgItemTextA(dialog, IDC_PROPERTIES_PATH, path);
  SetDlgItemTextA(dialog, IDC_PROPERTIES_VERSION, NoVersionText);
  SendDlgItemMessageA(dialog, IDC_PROPERTIES_ICON, STM_SETIMAGE, IMAGE_ICON,
                      reinterpret_cast<LPARAM>(LoadIconA(nullptr, IDI_APPLICATION)));
  if (commandLine[0]) SetDlgItemTextA(dialog, IDC_PROPERTIES_COMMAND_LINE, commandLine);
  PlaceNearCursor(dialog);
}

INT_PTR OnInitDialog(HWND dialog, PropertiesParams& params) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&params));
  App& app = *params.app;
  SelectedOwner selected;
  if (!FirstSelectedOwner(app, selected)) {
    EndWithBox(dialog, NoProcessSelectedText, MB_ICONEXCLAMATION);
    return TRUE;
  }
  char text[TextSize];
  std::snprintf(text, sizeof text, PropertiesTitleFormat, selected.text);
  SetWindowTextA(dialog, text);
  if (app.hostMode) {
    ShowHostProcess(dialog, app, selected);
    return TRUE;
  }
  const uint32_t pid = selected.pid;
  const char* owner = selected.text;

  char path[ProcessPathSize];
  if (!ProcessImagePath(*app.seams.process, pid, path)) {
    EndUnreadable(dialog, owner);
    return TRUE;
  }
  SetDlgItemTextA(dialog, IDC_PROPERTIES_PATH, path);
  ShowVersion(dialog, path);
  ShowIcon(dialog, params, path);
  char commandLine[TextSize];
  ProcessCommandLine(*app.seams.process, pid, commandLine, sizeof commandLine);
  if (commandLine[0]) SetDlgItemTextA(dialog, IDC_PROPERTIES_COMMAND_LINE, commandLine);
  PlaceNearCursor(dialog);
  return TRUE;
}

INT_PTR OnCommand(HWND dialog, int command) {
  PropertiesParams* params = ParamsOf(dialog);
  switch (command) {
    case IDOK:
    case IDCANCEL: EndDialog(dialog, 1); return TRUE;
    // The dialog stays open and keeps showing what it showed.
    case IDM_END_PROCESS: if (params) EndSelectedProcess(*params->app, dialog); return 0;
    default: return 0;
  }
}

INT_PTR OnClose(HWND dialog) {
  EndDialog(dialog, 0);
  return TRUE;
}

INT_PTR CALLBACK PropertiesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog(dialog, *reinterpret_cast<PropertiesParams*>(lParam));
    case WM_COMMAND: return OnCommand(dialog, LOWORD(wParam));
    case WM_CLOSE: return OnClose(dialog);
  }
  return 0;
}

}  // namespace

void ShowPropertiesDialog(App& app) {
  PropertiesParams params;
  params.app = &app;
  DialogBoxParamA(app.instance, "Properties", app.mainWindow, PropertiesDialogProc,
                  reinterpret_cast<LPARAM>(&params));
  // However the dialog ended, it is gone now, and with it the control that showed the icon.
  if (params.icon) app.seams.process->DestroyIcon(params.icon);
}

}  // namespace porvane
