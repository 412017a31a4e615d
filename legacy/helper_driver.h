// Owner information through the helper driver, for systems without owner-aware tables:
// reuse its device when it is there, otherwise write the image from the resources, register
// it as a transient service, load it, remove the registration and the file again.
#pragma once
#include <cstdint>

#include "legacy/driver_services.h"
#include "legacy/helper_device.h"
#include "process/process_identity.h"
#include "process/process_services.h"

namespace porvane {

enum class HelperDriverResult {
  Started,           // owner information can be had through the driver
  NotStarted,
  OldDriverRefused,  // NT 4.0: a driver of this name, loaded earlier, is older than this program
};

class HelperDriverStarter {
 public:
  virtual ~HelperDriverStarter() = default;
  virtual HelperDriverResult StartHelperDriver() = 0;
};

// The running system's starter (Windows only); it runs once per process.
HelperDriverStarter& SystemHelperDriverStarter();

constexpr char HelperDriverResourceName[] = "RCDRIVERNT";
constexpr char HelperDriverResourceType[] = "BINRES";
constexpr char HelperDriverFileName[] = HELPER_DEVICE_NAME ".SYS";
constexpr int32_t StatusImageAlreadyLoaded = static_cast<int32_t>(0xC000010E);

// Everything the start-up works on.
struct HelperDriverPlatform {
  DriverServices& driver;
  DeviceCalls& devices;
  ProcessServices& process;  // where the native queries are bound from
  NativeQueryBinding& queries;
  HelperDevice& device;
};

// The resource's bytes (type "BINRES") into filePath, created or truncated. False when the
// resource is missing or the file cannot be written in full; a part written is deleted.
bool WriteResourceToFile(DriverServices& driver, const char* resourceName, const char* filePath);
// "\\.\<name>", then "\\.\Global\<name>"; device is NoDevice when neither opens.
bool OpenHelperDevice(DeviceCalls& devices, const char* serviceName, SystemHandle& device);
// Registers, loads and unregisters the driver, then opens its device. On failure the last
// error holds the reason and the service key is gone.
bool LoadHelperDriver(DriverServices& driver, DeviceCalls& devices, const char* serviceName,
                      const char* imagePath, SystemHandle& device);
// Opens the device, or writes, loads and deletes the driver file; into platform.device.
bool InstallHelperDriver(HelperDriverPlatform& platform);

// The start-up of the driver with the version handshake; the first call's result is kept
// and returned by every later call without doing anything again.
class HelperDriverStart final : public HelperDriverStarter {
 public:
  explicit HelperDriverStart(const HelperDriverPlatform& platform) : platform_(platform) {}
  HelperDriverResult StartHelperDriver() override;

 private:
  HelperDriverResult Run();
  HelperDriverPlatform platform_;
  bool attempted_ = false;
  HelperDriverResult result_ = HelperDriverResult::NotStarted;
};

}  // namespace porvane
