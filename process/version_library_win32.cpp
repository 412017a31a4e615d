/*
 * Loads version.dll and looks up its two query functions once, so that later calls get the same
 * pair.
 */
#include "process/version_library_win32.h"

#include "base/module_services.h"

namespace porvane {

const VersionQueries& BoundVersionQueries() {
  static const VersionQueries bound = [] {
    VersionQueries queries;
    ModuleServices& modules = SystemModuleServices();
    // The module is not released here, because the kept pointers are good only while it stays
    // loaded.
    ModuleRef module = LoadSystemModule(modules, "version.dll");
    if (!module) return queries;
    queries.size = reinterpret_cast<VersionQueries::SizeFn>(modules.ProcAddress(module, "GetFileVersionInfoSizeA"));
    queries.block = reinterpret_cast<VersionQueries::BlockFn>(modules.ProcAddress(module, "GetFileVersionInfoA"));
    if (!queries.size || !queries.block) queries = VersionQueries();
    return queries;
  }();
  return bound;
}

}  // namespace porvane
