// What the handle-table owner list needs from the platform besides the helper device: the
// system information queries, the probe file, processes and duplicated handles, and the
// transport's address query.
#pragma once
#include <cstdint>

#include "base/module_services.h"
#include "legacy/helper_device.h"

namespace porvane {

constexpr uint32_t TransportQueryInputSize = 24;   // TDI_REQUEST_QUERY_INFORMATION
constexpr uint32_t TransportQueryOutputSize = 26;  // TDI_ADDRESS_INFO with one IPv4 address
constexpr uint32_t IoctlTdiQueryInformation = 0x210012;

// One transport address query: its input, its output and the platform's record of the
// request (OVERLAPPED). The system may write into all three until the request has finished.
struct TransportQueryRecord {
  uint8_t input[TransportQueryInputSize];
  uint8_t output[TransportQueryOutputSize];
  alignas(8) uint8_t request[32];
};

enum class TransportAnswer { Answered, Failed, Pending };

class HandleServices {
 public:
  virtual ~HandleServices() = default;

  // NtQuerySystemInformation through the bound entry point fn; the native status.
  virtual int32_t QuerySystemInformation(EntryPoint fn, uint32_t infoClass, void* buffer,
                                         uint32_t size, uint32_t* returned) = 0;
  // Buffers the system information is written into; nullptr when none could be had.
  virtual void* AllocateBuffer(uint32_t size) = 0;
  virtual void ReleaseBuffer(void* buffer) = 0;

  // GetModuleFileNameA of the program; false when it failed or did not fit.
  virtual bool ProgramPath(char* out, uint32_t size) = 0;
  // CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, no
  // flags); NoDevice when it failed.
  virtual SystemHandle OpenProbe(const char* path) = 0;
  // CloseHandle of anything these services gave.
  virtual void Close(SystemHandle handle) = 0;

  virtual uint32_t CurrentProcessId() = 0;
  // OpenProcess(PROCESS_DUP_HANDLE, no inheritance); nullptr when it failed.
  virtual SystemHandle OpenProcessForDuplicate(uint32_t pid) = 0;
  // DuplicateHandle of the source process's handle value into this process, access 0, no
  // inheritance, options 0; nullptr when it failed.
  virtual SystemHandle DuplicateIntoOwn(SystemHandle sourceProcess, uint32_t handleValue) = 0;
  // CreateEventA: no security attributes, auto-reset, unsignalled, no name; nullptr when it
  // failed.
  virtual SystemHandle NewQueryEvent() = 0;

  // DeviceIoControl(file, IoctlTdiQueryInformation, record.input, 24, record.output, 26)
  // with record.request as the OVERLAPPED record whose event is event.
  virtual TransportAnswer QueryTransportAddress(SystemHandle file, SystemHandle event,
                                                TransportQueryRecord& record) = 0;
  // After a Pending answer: cancels the request and returns once the system has finished
  // with the record.
  virtual void CancelTransportQuery(SystemHandle file, SystemHandle event,
                                    TransportQueryRecord& record) = 0;
};

// The running system's services (Windows only).
HandleServices& SystemHandleServices();

}  // namespace porvane
