// What process identity needs from the platform: process and memory reads, the native
// queries of "ntdll.dll", the tool-help process snapshot and the shell's file icons.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "base/module_services.h"

namespace porvane {

// A tool-help process snapshot of the platform; NoSnapshot when none could be taken.
using SnapshotHandle = intptr_t;
constexpr SnapshotHandle NoSnapshot = -1;

// An open process of the platform; nullptr when none.
using ProcessHandle = void*;

constexpr uint32_t ProcessTerminateAccess = 0x0001;  // PROCESS_TERMINATE

// The fields of one tool-help process entry that are used.
struct ProcessEntryRecord {
  uint32_t pid;
  char exeFile[260];
};

class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  // Where the native entry points are bound from.
  virtual ModuleServices& Modules() = 0;

  virtual ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) = 0;
  // The program's own pointer size in bytes: 4 in the 32-bit flavour, 8 in the 64-bit one.
  virtual uint32_t PointerBytes() = 0;
  // The program's own process (a pseudo handle, never closed).
  virtual ProcessHandle OwnProcess() = 0;
  // NtQueryInformationProcess, or NtWow64QueryInformationProcess64 (the same signature),
  // through the bound entry point fn; the native status.
  virtual int32_t QueryBasicInformation(EntryPoint fn, ProcessHandle process, uint32_t infoClass,
                                        void* buffer, uint32_t size, uint32_t* returned) = 0;
  // ReadProcessMemory of exactly size bytes; false unless all of them were read, and for
  // an address the program's own pointers cannot hold.
  virtual bool ReadMemory(ProcessHandle process, uint64_t address, void* buffer,
                          uint32_t size) = 0;
  // NtWow64ReadVirtualMemory64 through the bound entry point fn: a 32-bit program's read of
  // a 64-bit process; false unless all size bytes were read.
  virtual bool ReadMemory64(EntryPoint fn, ProcessHandle process, uint64_t address, void* buffer,
                            uint32_t size) = 0;
  // QueryFullProcessImageNameA (flags 0) through the bound entry point fn, into out of size
  // bytes; false when it failed or the process has ended.
  virtual bool FullImageName(EntryPoint fn, ProcessHandle process, char* out, uint32_t size) = 0;
  virtual void CloseProcess(ProcessHandle process) = 0;
  // TerminateProcess of a process opened with ProcessTerminateAccess; false when it failed.
  virtual bool TerminateProcess(ProcessHandle process, uint32_t exitCode) = 0;

  // RtlUnicodeStringToAnsiString (allocating) of the counted UTF-16 text, copied into out,
  // then RtlFreeAnsiString; false when the conversion failed.
  virtual bool UnicodeToAnsi(EntryPoint convert, EntryPoint release, const uint16_t* units,
                             uint16_t lengthBytes, std::string& out) = 0;

  // NtQuerySystemInformation class 5 through the shared binding; empty when it failed.
  virtual std::vector<uint8_t> QuerySystemProcessList() = 0;
  // The UTF-16 units that a string of the process list points at.
  virtual const uint16_t* LocalUnits(uint64_t address, uint16_t lengthBytes) = 0;

  // CreateToolhelp32Snapshot of the processes; NoSnapshot when it failed.
  virtual SnapshotHandle TakeSnapshot() = 0;
  virtual void CloseSnapshot(SnapshotHandle snapshot) = 0;
  virtual bool SnapshotFirst(SnapshotHandle snapshot, ProcessEntryRecord& out) = 0;
  virtual bool SnapshotNext(SnapshotHandle snapshot, ProcessEntryRecord& out) = 0;

  // The shell icon of a file (SHGetFileInfoA); nullptr when there is none.
  virtual IconHandle FileIcon(const char* path, bool smallIcon) = 0;
  virtual void DestroyIcon(IconHandle icon) = 0;
  // A copy the caller owns (CopyIcon); none when it could not be made.
  virtual IconHandle CopyIcon(IconHandle icon) = 0;
};

// The platform's services (Win32 flavour only).
ProcessServices& SystemProcessServices();

}  // namespace porvane
