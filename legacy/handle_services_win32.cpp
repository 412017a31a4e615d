/*
 * Backs the handle search with Win32 calls: system information buffers, a probe file, duplicated
 * handles and an overlapped address query. QueryTransportAddress starts a request on a duplicated
 * handle and reports whether it finished at once. After Pending, the record and event must stay
 * alive until the request completes or CancelTransportQuery returns.
 */
#include "legacy/handle_services.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace porvane {
namespace {

using QuerySystemInformationFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

// OVERLAPPED takes 20 bytes in a 32-bit build and 32 in a 64-bit one, which fills the field
// exactly.
static_assert(sizeof(OVERLAPPED) <= sizeof(TransportQueryRecord::request),
              "the request record holds an OVERLAPPED");

OVERLAPPED* RequestOf(TransportQueryRecord& record) {
  return reinterpret_cast<OVERLAPPED*>(record.request);
}

class Win32HandleServices final : public HandleServices {
 public:
  int32_t QuerySystemInformation(EntryPoint fn, uint32_t infoClass, void* buffer, uint32_t size,
                                 uint32_t* returned) override {
    ULONG length = 0;
    LONG status = reinterpret_cast<QuerySystemInformationFn>(fn)(infoClass, buffer, size, &length);
    if (returned) *returned = length;
    return status;
  }

  // Failure gives nullptr instead of an exception, so callers must test it; the array form pairs
  // with delete[] in ReleaseBuffer.
  void* AllocateBuffer(uint32_t size) override { return new (std::nothrow) uint8_t[size]; }
  void ReleaseBuffer(void* buffer) override { delete[] static_cast<uint8_t*>(buffer); }

  bool ProgramPath(char* out, uint32_t size) override {
    DWORD length = GetModuleFileNameA(nullptr, out, size);
    // A cut path returns size itself: with 260 bytes, 259 is the longest length accepted.
    return length > 0 && length < size;
  }

  SystemHandle OpenProbe(const char* path) override {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? NoDevice : static_cast<SystemHandle>(file);
  }

  void Close(SystemHandle handle) override {
    // Both failure values are skipped: OpenProbe reports NoDevice, the other openers nullptr.
    if (handle && handle != NoDevice) CloseHandle(static_cast<HANDLE>(handle));
  }

  uint32_t CurrentProcessId() override { return GetCurrentProcessId(); }

  SystemHandle OpenProcessForDuplicate(uint32_t pid) override {
    return OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
  }

  SystemHandle DuplicateIntoOwn(SystemHandle sourceProcess, uint32_t handleValue) override {
    HANDLE copy = nullptr;
    // The value means something only in the source process's table. Options 0 leaves the source
    // handle open and makes the requested access of 0 count.
    if (!DuplicateHandle(static_cast<HANDLE>(sourceProcess),
                         reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handleValue)),
                         GetCurrentProcess(), &copy, 0, FALSE, 0))
      return nullptr;
    return copy;
  }

  SystemHandle NewQueryEvent() override { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

  TransportAnswer QueryTransportAddress(SystemHandle file, SystemHandle event,
                                        TransportQueryRecord& record) override {
    OVERLAPPED* request = RequestOf(record);
    // Clears what an earlier request left, so a record must not be passed again while its request
    // is pending.
    std::memset(request, 0, sizeof *request);
    request->hEvent = static_cast<HANDLE>(event);
    DWORD returned = 0;
    if (DeviceIoControl(static_cast<HANDLE>(file), IoctlTdiQueryInformation, record.input,
                        TransportQueryInputSize, record.output, TransportQueryOutputSize,
                        &returned, request))
      return TransportAnswer::Answered;
    return GetLastError() == ERROR_IO_PENDING ? TransportAnswer::Pending : TransportAnswer::Failed;
  }

  void CancelTransportQuery(SystemHandle file, SystemHandle, TransportQueryRecord& record) override {
    // CancelIo reaches only requests issued by the calling thread, so this belongs on the thread
    // that started the query; elsewhere the wait below lasts until the request ends by itself.
    CancelIo(static_cast<HANDLE>(file));
    DWORD returned = 0;
    // Waits for the completion, cancelled or not: only then may the record go away.
    GetOverlappedResult(static_cast<HANDLE>(file), RequestOf(record), &returned, TRUE);
  }
};

}  // namespace

HandleServices& SystemHandleServices() {
  static Win32HandleServices services;
  return services;
}

}  // namespace porvane
