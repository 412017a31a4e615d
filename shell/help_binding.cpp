#include "shell/help_binding.h"

namespace porvane {

EntryPoint HelpViewerBinding::Entry(ModuleServices& modules,
                                    const std::function<std::string()>& registeredPath) {
  if (tried_) return entry_;
  tried_ = true;
  std::string path = registeredPath ? registeredPath() : std::string();
  ModuleRef module = path.empty() ? nullptr : modules.LoadModule(path.c_str());
  if (!module) module = modules.LoadModule(HelpControlModule);
  if (!module) return nullptr;
  // GetProcAddress takes an ordinal in place of the name.
  entry_ = modules.ProcAddress(module, reinterpret_cast<const char*>(HtmlHelpOrdinal));
  return entry_;
}

}  // namespace porvane
