// The helper driver's device: its control codes, the object-name request, and the one open
// device that start-up leaves for the refresh worker.
#pragma once
#include <atomic>
#include <cstdint>

#include "legacy/helper_device_contract.h"

namespace porvane {

constexpr char HelperServiceName[] = HELPER_DEVICE_NAME;
constexpr uint32_t IoctlHelperObjectName = IOCTL_HELPER_OBJECT_NAME;
constexpr uint32_t IoctlHelperVersion = IOCTL_HELPER_VERSION;
constexpr uint32_t IoctlHelperFileContext = IOCTL_HELPER_FILE_CONTEXT;
constexpr uint32_t HelperDriverVersion = HELPER_VERSION;
constexpr uint32_t HelperObjectNameAnswerSize = 520;

using ::HelperObjectNameRequest;

// An open handle of the platform (a device, a file, an event); NoDevice when none.
using SystemHandle = void*;
inline SystemHandle const NoDevice = reinterpret_cast<SystemHandle>(static_cast<intptr_t>(-1));

// Written once by start-up on the UI thread before the refresh worker exists, read by the
// worker afterwards.
struct HelperDevice {
  std::atomic<SystemHandle> handle{NoDevice};
  std::atomic<uint32_t> systemVersion{0};  // GetVersion, recorded after a successful install
};

HelperDevice& SharedHelperDevice();

inline bool HelperDeviceOpen(const HelperDevice& device) {
  SystemHandle handle = device.handle.load(std::memory_order_acquire);
  return handle != NoDevice && handle != nullptr;
}

// The major version start-up recorded (low byte of GetVersion).
inline uint32_t RecordedMajorVersion(const HelperDevice& device) {
  return device.systemVersion.load(std::memory_order_acquire) & 0xFF;
}

// Synchronous control requests to an open device (DeviceIoControl without OVERLAPPED).
class DeviceCalls {
 public:
  virtual ~DeviceCalls() = default;
  // CreateFileA(path, GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
  // FILE_ATTRIBUTE_NORMAL); NoDevice when it failed.
  virtual SystemHandle OpenDevice(const char* path) = 0;
  virtual void CloseDevice(SystemHandle device) = 0;
  // True when the request succeeded; *returned is the byte count the driver gave.
  virtual bool Control(SystemHandle device, uint32_t code, const void* in, uint32_t inSize,
                       void* out, uint32_t outSize, uint32_t* returned) = 0;
};

// The running system's device calls (Windows only).
DeviceCalls& SystemDeviceCalls();

}  // namespace porvane
