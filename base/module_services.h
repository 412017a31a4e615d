// Binding entry points by name at run time: the one way the program reaches functions that a
// system may lack.
#pragma once
#include <string>

namespace porvane {

// A loaded module and an entry point resolved in it; nullptr when absent.
using ModuleRef = void*;
using EntryPoint = void*;

// Every operation gives nullptr when the module or the name is missing.
class ModuleServices {
 public:
  virtual ~ModuleServices() = default;
  virtual ModuleRef ModuleHandle(const char* name) = 0;                   // GetModuleHandleA
  virtual ModuleRef LoadModule(const char* name) = 0;                     // LoadLibraryA
  virtual EntryPoint ProcAddress(ModuleRef module, const char* name) = 0;  // GetProcAddress
  // The folder of the system's own libraries (GetSystemDirectoryA); empty when not known.
  virtual std::string SystemDirectory() { return std::string(); }
};

// A system library loaded by its full path in the system directory, so that a library of the
// same name beside the program or in the current folder is never taken; nullptr when the
// directory is not known or the library does not load.
ModuleRef LoadSystemModule(ModuleServices& modules, const char* name);

// The running system's binding (Windows only).
ModuleServices& SystemModuleServices();

}  // namespace porvane
