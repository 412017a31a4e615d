// Who owns an endpoint: owner name text, image path, command line and icon of a process.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/endpoint_row.h"
#include "process/process_services.h"

namespace porvane {

constexpr size_t ProcessPathSize = 260;

// Entry points of "ntdll.dll", bound on first use. Atomic because the refresh worker and
// the main thread may bind at the same time.
struct NativeQueryBinding {
  std::atomic<EntryPoint> queryInformationProcess{nullptr};
  std::atomic<EntryPoint> freeAnsiString{nullptr};
  std::atomic<EntryPoint> unicodeStringToAnsiString{nullptr};
  std::atomic<EntryPoint> querySystemInformation{nullptr};
};

// Resolves the four entry points unless NtQueryInformationProcess is bound already; whether
// it is bound now. Tried again on every call while it stays absent.
bool BindNativeQueries(ProcessServices& services, NativeQueryBinding& binding);
NativeQueryBinding& SharedNativeQueries();
void ResetNativeQueriesForTest();

// The WOW64 layer's entry points of "ntdll.dll", through which a 32-bit program reads a
// 64-bit process: bound on first need, only where the program itself runs under WOW64.
struct WideQueryBinding {
  std::atomic<EntryPoint> queryInformationProcess64{nullptr};
  std::atomic<EntryPoint> readVirtualMemory64{nullptr};
};

// Resolves NtWow64QueryInformationProcess64 and NtWow64ReadVirtualMemory64 unless both are
// bound; whether both are bound now.
bool BindWideQueries(ProcessServices& services, WideQueryBinding& binding);
WideQueryBinding& SharedWideQueries();
void ResetWideQueriesForTest();

// The pid of the process named "System", -1 until ProcessNameFromList meets it.
int32_t SystemProcessId();
void ResetSystemProcessIdForTest();

// Full image path of the process into out (ProcessPathSize bytes, at most 259 characters);
// false on any failure, out then undefined. Binds the shared native queries. The target's
// environment block is read in its own layout: a 32-bit process under WOW64 through the
// 32-bit block its WOW64 query names (where the query says only that it runs under WOW64,
// through the block of the program's own width), any other in the system's own width (a
// 32-bit program under WOW64 reads a 64-bit one through the WOW64 layer's queries, or not
// at all).
bool ProcessImagePath(ProcessServices& services, uint32_t pid, char* out);
// The command line narrowed unit by unit to its low bytes, cut to capacity - 1 characters;
// the empty text when it cannot be read. Relies on the shared binding being made already.
void ProcessCommandLine(ProcessServices& services, uint32_t pid, char* out, size_t capacity);

// The caller owns the icon; an empty path gives none.
IconHandle IconForPath(ProcessServices& services, const char* path, bool smallIcon);
// The icon of a row's owner: none for pid -1 or an unreadable image path, else the small
// icon, else the large one.
IconHandle IconForProcess(ProcessServices& services, uint32_t pid);

// "image:pid" of the record whose UniqueProcessId has pid's low 16 bits in a process list of
// NtQuerySystemInformation class 5 (out: ProcessPathSize bytes). A pid not in the list gives
// "<Non-existant Process>:pid"; a malformed list, or a name not lying inside the list, gives
// the empty text. Relies on the shared binding being made already (for the conversion).
void ProcessNameFromList(ProcessServices& services, const std::vector<uint8_t>& processList,
                         uint32_t pid, char* out);
// The same over size bytes of a list at processList.
void ProcessNameFromList(ProcessServices& services, const uint8_t* processList, size_t size,
                         uint32_t pid, char* out);

}  // namespace porvane
