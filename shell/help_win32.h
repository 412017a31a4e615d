// The Help command: the compiled help file beside the executable, in the system's viewer.
#pragma once
#include <windows.h>

#include <string>

#include "base/module_services.h"
#include "shell/help_binding.h"

namespace porvane {

struct App;

// Where the system registered the help control, under "CLSID\{...}\InprocServer32" of
// classesRoot (HKEY_CLASSES_ROOT for the program), environment variables expanded; empty
// when it is not registered or does not fit 259 characters.
std::string RegisteredHelpControlPath(HKEY classesRoot);

// Shows the help file at path in the viewer with owner as the calling window, binding the
// viewer through modules at the first call. The viewer's window, or nullptr after the error
// box "无法打开帮助文件" has been shown.
HWND ShowHelpFile(HWND owner, const std::string& path, HelpViewerBinding& binding,
                  ModuleServices& modules);

// The help file beside the running executable (not in the current directory), or empty.
std::string HelpFilePath();

// Command 40009 (F1).
HWND OpenHelp(App& app);

}  // namespace porvane
