// What starting the helper driver needs from the platform: the program's own resources, the
// driver file, the transient service key, the native loader of "ntdll.dll", the system
// version, one message box and the load-driver privilege.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/module_services.h"

namespace porvane {

// An open binary file of the platform; nullptr when none.
using BinaryFile = void*;
// An open key under HKEY_LOCAL_MACHINE; nullptr when none.
using MachineKey = void*;
// A counted UTF-16 text the platform allocated for a native call; nullptr when none.
using NativeText = void*;

constexpr int32_t RegistryOk = 0;            // ERROR_SUCCESS
constexpr int32_t RegistryNotFound = 2;      // ERROR_FILE_NOT_FOUND
constexpr uint32_t ErrorProcNotFound = 127;  // ERROR_PROC_NOT_FOUND
constexpr uint32_t ErrorServiceExists = 1073;  // ERROR_SERVICE_EXISTS

class DriverServices {
 public:
  virtual ~DriverServices() = default;

  virtual void SetLastError(uint32_t code) = 0;
  virtual uint32_t LastError() = 0;

  // FindResourceA/LoadResource/SizeofResource/LockResource of name and type in the
  // program's own module; false when it is not there. The bytes live as long as the module.
  virtual bool ResourceBytes(const char* name, const char* type, const uint8_t** bytes,
                             uint32_t* size) = 0;

  // Binary write mode ("wb"): created, or truncated when it exists; nullptr when it failed.
  virtual BinaryFile CreateBinaryFile(const char* path) = 0;
  // How many of the bytes were written.
  virtual size_t WriteBytes(BinaryFile file, const void* bytes, size_t size) = 0;
  // False when what was written could not be flushed.
  virtual bool CloseFile(BinaryFile file) = 0;
  // DeleteFileA; false when the file could not be deleted (an absent file included).
  virtual bool RemoveFile(const char* path) = 0;
  // GetSystemDirectoryA: the length written, 0 on failure, size or more when out is short.
  virtual uint32_t SystemDirectory(char* out, uint32_t size) = 0;

  // RegOpenKeyExA under HKEY_LOCAL_MACHINE for reading, and RegCloseKey: whether it opened.
  virtual bool MachineKeyExists(const char* path) = 0;
  // RegCreateKeyA under HKEY_LOCAL_MACHINE (an existing key is opened); the system error.
  virtual int32_t CreateMachineKey(const char* path, MachineKey* key) = 0;
  // RegSetValueExA with REG_DWORD and with REG_SZ (the terminator counted); the system error.
  virtual int32_t SetDwordValue(MachineKey key, const char* name, uint32_t value) = 0;
  virtual int32_t SetStringValue(MachineKey key, const char* name, const char* value) = 0;
  virtual void CloseMachineKey(MachineKey key) = 0;
  // RegDeleteKeyA under HKEY_LOCAL_MACHINE; a key with sub-keys is not deleted.
  virtual int32_t DeleteMachineKey(const char* path) = 0;

  // Where the native entry points are bound from.
  virtual ModuleServices& Modules() = 0;
  // RtlAnsiStringToUnicodeString through convert, allocating; the native status.
  virtual int32_t AnsiToNativeText(EntryPoint convert, const char* text, NativeText* out) = 0;
  // NtLoadDriver through load with the registry path of the service; the native status.
  virtual int32_t LoadDriver(EntryPoint load, NativeText serviceKey) = 0;
  // RtlFreeUnicodeString through release, then the text itself.
  virtual void FreeNativeText(EntryPoint release, NativeText text) = 0;
  // RtlNtStatusToDosError through translate.
  virtual uint32_t StatusToError(EntryPoint translate, int32_t status) = 0;

  virtual uint32_t SystemVersion() = 0;  // GetVersion
  virtual bool EnablePrivilege(const char* name) = 0;
};

// The running system's services (Windows only).
DriverServices& SystemDriverServices();

}  // namespace porvane
