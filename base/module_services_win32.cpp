/*
 * Passes each module operation to its Windows call and hands out one shared instance.
 */
#include "base/module_services.h"

#include <windows.h>

namespace porvane {
namespace {

class Win32ModuleServices final : public ModuleServices {
 public:
  ModuleRef ModuleHandle(const char* name) override {
    return reinterpret_cast<ModuleRef>(GetModuleHandleA(name));
  }
  ModuleRef LoadModule(const char* name) override {
    return reinterpret_cast<ModuleRef>(LoadLibraryA(name));
  }
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<EntryPoint>(GetProcAddress(static_cast<HMODULE>(module), name));
  }
  std::string SystemDirectory() override {
    char folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    // GetSystemDirectoryA returns 0 on failure and the needed size when the buffer is too small,
    // so a length of MAX_PATH or more means no path was stored.
    return length > 0 && length < MAX_PATH ? std::string(folder, length) : std::string();
  }
};

}  // namespace

ModuleServices& SystemModuleServices() {
  static Win32ModuleServices modules;
  return modules;
}

}  // namespace porvane
