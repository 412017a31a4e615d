/*
 * Opens the help file that lies beside the executable in the system's HTML help viewer. OpenHelp
 * builds the path and passes it on with app.helpViewer, which looks for the viewer's entry at the
 * first request and keeps the result. The registry is read only during that first search. An empty
 * path, a viewer that was not found and a viewer that opens no window all end in the same error
 * box.
 */
#include "shell/help_win32.h"

#include "shell/app_win32.h"
#include "shell/error_box_win32.h"
#include "shell/error_text.h"
#include "shell/ui_texts.h"

namespace porvane {
namespace {

const char HelpControlKey[] = "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";
constexpr UINT DisplayTopic = 0;  // HH_DISPLAY_TOPIC

using HtmlHelpFunction = HWND(WINAPI*)(HWND caller, const char* file, UINT command, DWORD_PTR data);

class RegistryKey {
 public:
  RegistryKey(HKEY root, const char* path) {
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::string RegisteredHelpControlPath(HKEY classesRoot) {
  RegistryKey key(classesRoot, HelpControlKey);
  if (!key.Get()) return std::string();
  char value[MAX_PATH + 1] = {};  // one more than read, so the text always ends
  DWORD type = 0;
  DWORD size = MAX_PATH;
  // A value longer than MAX_PATH bytes fails here with ERROR_MORE_DATA and counts as not
  // registered, so a cut path is never used.
  if (RegQueryValueExA(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
      ERROR_SUCCESS)
    return std::string();
  if (type == REG_SZ) return value;
  if (type != REG_EXPAND_SZ) return std::string();
  char expanded[MAX_PATH] = {};
  DWORD needed = ExpandEnvironmentStringsA(value, expanded, MAX_PATH);
  // The count includes the closing zero, so 260 still fits; a larger one means the buffer was too
  // small.
  if (needed == 0 || needed > MAX_PATH) return std::string();
  return expanded;
}

HWND ShowHelpFile(HWND owner, const std::string& path, HelpViewerBinding& binding,
                  ModuleServices& modules) {
  // The lambda defers the registry read until the binding asks for the path.
  auto viewer = reinterpret_cast<HtmlHelpFunction>(
      binding.Entry(modules, [] { return RegisteredHelpControlPath(HKEY_CLASSES_ROOT); }));
  HWND shown = nullptr;
  if (viewer && !path.empty()) shown = viewer(owner, path.c_str(), DisplayTopic, 0);
  if (!shown) ShowErrorBox(owner, HelpMissingText, 0);
  return shown;
}

std::string HelpFilePath() {
  char module[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
  // A path cut to the buffer names some other folder: better no help than the wrong file.
  if (length == 0 || length >= MAX_PATH) return std::string();
  return HelpFileBeside(std::string(module, length), IsAnsiLeadByte);
}

HWND OpenHelp(App& app) {
  return ShowHelpFile(app.mainWindow, HelpFilePath(), app.helpViewer, *app.seams.modules);
}

}  // namespace porvane
