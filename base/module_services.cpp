/*
 * Joins the system directory and a library name into a full path for LoadModule, refusing an empty
 * part.
 */
#include "base/module_services.h"

namespace porvane {

ModuleRef LoadSystemModule(ModuleServices& modules, const char* name) {
  std::string folder = modules.SystemDirectory();
  if (folder.empty() || name == nullptr || *name == '\0') return nullptr;
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return modules.LoadModule((folder + name).c_str());
}

}  // namespace porvane
