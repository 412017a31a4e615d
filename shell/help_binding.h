// The help viewer's entry point, bound once per process at the first help request.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "base/module_services.h"

namespace porvane {

// The viewer's module, taken from the system directory when the registered one is missing or
// fails.
constexpr char HelpControlModule[] = "hhctrl.ocx";
// The viewer's entry (HtmlHelpA) is exported by ordinal only.
constexpr uintptr_t HtmlHelpOrdinal = 14;

class HelpViewerBinding {
 public:
  // The entry, bound on the first call: the module the system registered for the help
  // control (registeredPath is asked once, empty when none; a path that is not a full one
  // counts as none), else the system directory's. A failed binding is kept too: every later
  // call gives nullptr without trying again.
  EntryPoint Entry(ModuleServices& modules, const std::function<std::string()>& registeredPath);

 private:
  bool tried_ = false;
  EntryPoint entry_ = nullptr;
};

}  // namespace porvane
