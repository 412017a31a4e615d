#include "shell/help_binding.h"

namespace porvane {
namespace {

// A drive path or a network path; a bare or relative name would be looked for along the
// search path, the program's folder and the current folder first.
bool IsFullPath(const std::string& path) {
  bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.compare(0, 2, "\\\\") == 0;
}

}  // namespace

EntryPoint HelpViewerBinding::Entry(ModuleServices& modules,
                                    const std::function<std::string()>& registeredPath) {
  if (tried_) return entry_;
  tried_ = true;
  std::string path = registeredPath ? registeredPath() : std::string();
  ModuleRef module = IsFullPath(path) ? modules.LoadModule(path.c_str()) : nullptr;
  if (!module) module = LoadSystemModule(modules, HelpControlModule);
  if (!module) return nullptr;
  // GetProcAddress takes an ordinal in place of the name.
  entry_ = modules.ProcAddress(module, reinterpret_cast<const char*>(HtmlHelpOrdinal));
  return entry_;
}

}  // namespace porvane
