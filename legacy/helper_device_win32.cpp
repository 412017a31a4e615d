/*
 * Opens, closes and sends control requests to a device through the Win32 file calls, with one
 * object without fields serving the whole program.
 */
#include "legacy/helper_device.h"

#include <windows.h>

namespace porvane {
namespace {

class Win32DeviceCalls final : public DeviceCalls {
 public:
  SystemHandle OpenDevice(const char* path) override {
    HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null.
    return device == INVALID_HANDLE_VALUE ? NoDevice : static_cast<SystemHandle>(device);
  }

  void CloseDevice(SystemHandle device) override {
    if (device != NoDevice && device) CloseHandle(static_cast<HANDLE>(device));
  }

  bool Control(SystemHandle device, uint32_t code, const void* in, uint32_t inSize, void* out,
               uint32_t outSize, uint32_t* returned) override {
    // With no OVERLAPPED given, DeviceIoControl needs a place for the byte count, even when the
    // caller passes no returned.
    DWORD done = 0;
    BOOL ok = DeviceIoControl(static_cast<HANDLE>(device), code, const_cast<void*>(in), inSize,
                              out, outSize, &done, nullptr);
    if (returned) *returned = done;
    return ok != FALSE;
  }
};

}  // namespace

DeviceCalls& SystemDeviceCalls() {
  static Win32DeviceCalls calls;
  return calls;
}

}  // namespace porvane
