/*
 * Gets hold of the helper device, loading its driver from the program's resources when the device
 * does not open. StartHelperDriver runs the sequence once: bind the native queries, open or
 * install the device, record the system version and, below major version 5, compare driver
 * versions. An install writes the image, registers a service key, loads through ntdll, then
 * removes key and file before it returns. The outcome is left in the atomic handle and
 * systemVersion of platform.device.
 */
#include "legacy/helper_driver.h"

#include <string>

namespace porvane {
namespace {

constexpr uint32_t ServiceKernelDriver = 1;
constexpr uint32_t ServiceErrorNormal = 1;
constexpr uint32_t ServiceDemandStart = 3;
constexpr uint32_t SystemDirectorySize = 260;

std::string ServiceKeyPath(const char* serviceName) {
  return std::string("System\\CurrentControlSet\\Services\\") + serviceName;
}

// The first failure's system error, RegistryOk when all four were written.
int32_t WriteServiceValues(DriverServices& driver, MachineKey key, const char* imagePath) {
  int32_t status = driver.SetDwordValue(key, "Type", ServiceKernelDriver);
  if (status == RegistryOk) status = driver.SetDwordValue(key, "ErrorControl", ServiceErrorNormal);
  if (status == RegistryOk) status = driver.SetDwordValue(key, "Start", ServiceDemandStart);
  if (status == RegistryOk) {
    std::string nativePath = std::string("\\??\\") + imagePath;
    status = driver.SetStringValue(key, "ImagePath", nativePath.c_str());
  }
  return status;
}

// The system may have added "Enum" and "Security" while loading; a key with sub-keys left
// would not go.
void RemoveServiceKey(DriverServices& driver, const std::string& keyPath) {
  driver.DeleteMachineKey((keyPath + "\\Enum").c_str());
  driver.DeleteMachineKey((keyPath + "\\Security").c_str());
  driver.DeleteMachineKey(keyPath.c_str());
}

struct NativeLoader {
  EntryPoint translate = nullptr;
  EntryPoint toUnicode = nullptr;
  EntryPoint load = nullptr;
  EntryPoint release = nullptr;
};

// Succeeds only with all four entry points, so a load is not begun without the means to free its
// text or translate its status.
bool ResolveNativeLoader(ModuleServices& modules, NativeLoader& loader) {
  ModuleRef ntdll = modules.ModuleHandle("ntdll.dll");
  if (!ntdll) return false;
  loader.translate = modules.ProcAddress(ntdll, "RtlNtStatusToDosError");
  loader.toUnicode = modules.ProcAddress(ntdll, "RtlAnsiStringToUnicodeString");
  loader.load = modules.ProcAddress(ntdll, "NtLoadDriver");
  loader.release = modules.ProcAddress(ntdll, "RtlFreeUnicodeString");
  return loader.translate && loader.toUnicode && loader.load && loader.release;
}

int32_t LoadThroughRegistryPath(DriverServices& driver, const NativeLoader& loader,
                                const char* serviceName) {
  std::string registryPath =
      std::string("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\") + serviceName;
  NativeText text = nullptr;
  int32_t status = driver.AnsiToNativeText(loader.toUnicode, registryPath.c_str(), &text);
  if (status != 0) return status;
  status = driver.LoadDriver(loader.load, text);
  driver.FreeNativeText(loader.release, text);
  return status;
}

}  // namespace

bool WriteResourceToFile(DriverServices& driver, const char* resourceName, const char* filePath) {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (!driver.ResourceBytes(resourceName, HelperDriverResourceType, &bytes, &size) || !bytes)
    return false;
  BinaryFile file = driver.CreateBinaryFile(filePath);
  if (!file) return false;
  // Both steps run before either is judged: the file must be closed after a short write too, and
  // before RemoveFile. A failing close also makes the image count as cut.
  bool whole = driver.WriteBytes(file, bytes, size) == size;
  bool closed = driver.CloseFile(file);
  if (whole && closed) return true;
  // A cut image must not stay in the driver folder.
  driver.RemoveFile(filePath);
  return false;
}

bool OpenHelperDevice(DeviceCalls& devices, const char* serviceName, SystemHandle& device) {
  device = devices.OpenDevice((std::string("\\\\.\\") + serviceName).c_str());
  // In a terminal session the plain name may resolve among the session's own names; Global asks
  // for the system-wide ones.
  if (device == NoDevice)
    device = devices.OpenDevice((std::string("\\\\.\\Global\\") + serviceName).c_str());
  return device != NoDevice && device != nullptr;
}

bool LoadHelperDriver(DriverServices& driver, DeviceCalls& devices, const char* serviceName,
                      const char* imagePath, SystemHandle& device) {
  device = NoDevice;
  driver.EnablePrivilege("SeLoadDriverPrivilege");
  std::string keyPath = ServiceKeyPath(serviceName);
  // A key we did not create may be another program's registration of a driver of this
  // name: neither overwritten nor deleted, and nothing loaded through it.
  if (driver.MachineKeyExists(keyPath.c_str())) {
    driver.SetLastError(ErrorServiceExists);
    return false;
  }
  MachineKey key = nullptr;
  int32_t created = driver.CreateMachineKey(keyPath.c_str(), &key);
  if (created != RegistryOk) {
    driver.SetLastError(static_cast<uint32_t>(created));
    return false;
  }
  // From here on every way out goes through the key's removal.
  uint32_t error = static_cast<uint32_t>(WriteServiceValues(driver, key, imagePath));
  driver.CloseMachineKey(key);
  int32_t status = 0;
  NativeLoader loader;
  if (error == 0) {
    if (ResolveNativeLoader(driver.Modules(), loader))
      status = LoadThroughRegistryPath(driver, loader, serviceName);
    else
      error = ErrorProcNotFound;
  }
  // The key is needed only during the load call, so it goes now, after success and failure alike.
  // The last error is set further down because these deletions may change it.
  RemoveServiceKey(driver, keyPath);
  // An image already loaded counts as success, and its device is tried below. A nonzero status
  // means the loader was resolved, so translate is not null here.
  if (error == 0 && status != 0 && status != StatusImageAlreadyLoaded)
    error = driver.StatusToError(loader.translate, status);
  if (error != 0) {
    driver.SetLastError(error);
    return false;
  }
  return OpenHelperDevice(devices, serviceName, device);
}

bool InstallHelperDriver(HelperDriverPlatform& platform) {
  SystemHandle device = NoDevice;
  bool present = OpenHelperDevice(platform.devices, HelperServiceName, device);
  platform.device.handle.store(device, std::memory_order_release);
  if (present) return true;

  DriverServices& driver = platform.driver;
  char systemDirectory[SystemDirectorySize] = {};
  uint32_t length = driver.SystemDirectory(systemDirectory, SystemDirectorySize);
  // A length of 260 or more means the path did not fit; 19, for C:\WINDOWS\system32, passes.
  if (length == 0 || length >= SystemDirectorySize) return false;
  std::string filePath = std::string(systemDirectory) + "\\Drivers\\" + HelperDriverFileName;
  if (!WriteResourceToFile(driver, HelperDriverResourceName, filePath.c_str())) return false;
  bool loaded =
      LoadHelperDriver(driver, platform.devices, HelperServiceName, filePath.c_str(), device);
  // The reason of a failed load outlives the file's deletion.
  uint32_t error = driver.LastError();
  driver.RemoveFile(filePath.c_str());
  if (!loaded) driver.SetLastError(error);
  platform.device.handle.store(device, std::memory_order_release);
  return loaded;
}

HelperDriverResult HelperDriverStart::StartHelperDriver() {
  if (attempted_) return result_;
  // Set before Run, so a failed start is remembered too and not tried again. The flag is a plain
  // bool: first calls must not overlap.
  attempted_ = true;
  result_ = Run();
  return result_;
}

HelperDriverResult HelperDriverStart::Run() {
  HelperDriverPlatform& p = platform_;
  // Binding comes first, so that when it fails no file, key or driver has been touched.
  if (!BindNativeQueries(p.process, p.queries)) return HelperDriverResult::NotStarted;
  if (!InstallHelperDriver(p)) return HelperDriverResult::NotStarted;
  uint32_t version = p.driver.SystemVersion();
  p.device.systemVersion.store(version, std::memory_order_release);
  // The low byte is the major version: 0x05650004 gives 4 and goes on to the handshake, 0x0A280105
  // gives 5 and is done.
  if ((version & 0xFF) >= 5) return HelperDriverResult::Started;

  // Windows NT 4.0: a driver of this name loaded earlier may be older than this program.
  SystemHandle device = p.device.handle.load(std::memory_order_acquire);
  uint32_t lowest = HelperDriverVersion;
  uint32_t answer = 0;
  uint32_t returned = 0;
  // An older driver shows itself in one of two ways: it refuses the version asked for and Control
  // fails, or it answers a lower number. Both lead to the closing below, where the shared handle
  // goes back to NoDevice so that later requests are not sent to a closed handle.
  if (p.devices.Control(device, IoctlHelperVersion, &lowest, sizeof lowest, &answer,
                        sizeof answer, &returned) &&
      answer >= HelperDriverVersion)
    return HelperDriverResult::Started;
  p.devices.CloseDevice(device);
  p.device.handle.store(NoDevice, std::memory_order_release);
  return HelperDriverResult::OldDriverRefused;
}

}  // namespace porvane
