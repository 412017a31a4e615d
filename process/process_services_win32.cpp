/*
 * Puts the process-services interface onto Win32: opening, reading and ending processes, listing
 * them through a native query or a tool-help walk, and fetching icons. Entry points bound by the
 * caller arrive untyped and are cast to their real signature just before the call, while the
 * tool-help functions are bound here on first use. Failures come back as false, an empty list, a
 * null pointer, NoSnapshot or the native status. The service object holds no data of its own, so
 * every caller can share the one instance.
 */
#include "process/process_services.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "process/process_identity.h"

namespace porvane {

namespace {

using QueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using QuerySystemInformationFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using UnicodeStringToAnsiStringFn = LONG(NTAPI*)(ANSI_STRING*, const UNICODE_STRING*, BOOLEAN);
using FreeAnsiStringFn = VOID(NTAPI*)(ANSI_STRING*);
using FullImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
using ReadVirtualMemory64Fn = LONG(NTAPI*)(HANDLE, ULONG64, PVOID, ULONG64, PULONG64);

constexpr ULONG SystemProcessInformationClass = 5;
// The status that asks for a larger buffer. The cast is needed because the literal is unsigned
// while native statuses are compared as signed values.
constexpr LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr size_t FirstListSize = 128 * 1024;
constexpr size_t LargestListSize = 256 * 1024 * 1024;

// The cast checks nothing: Fn must match the export's signature and calling convention exactly. A
// null entry stays null, so a caller can test the result before calling it.
template <typename Fn>
Fn As(EntryPoint entry) {
  return reinterpret_cast<Fn>(entry);
}

using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessWalkFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

// The tool-help functions are bound by name: a system without them (NT 4.0) must still
// load the program, which then reads its tables without owners.
struct ToolHelpBinding {
  CreateSnapshotFn createSnapshot = nullptr;
  ProcessWalkFn first = nullptr;
  ProcessWalkFn next = nullptr;
};

// The lambda runs once, on the first call. A function not found then stays null for the rest of
// the run, as nothing tries again.
const ToolHelpBinding& ToolHelp() {
  static const ToolHelpBinding binding = [] {
    ToolHelpBinding bound;
    ModuleServices& modules = SystemModuleServices();
    ModuleRef kernel = modules.ModuleHandle("kernel32.dll");
    if (!kernel) return bound;
    bound.createSnapshot =
        reinterpret_cast<CreateSnapshotFn>(modules.ProcAddress(kernel, "CreateToolhelp32Snapshot"));
    bound.first = reinterpret_cast<ProcessWalkFn>(modules.ProcAddress(kernel, "Process32First"));
    bound.next = reinterpret_cast<ProcessWalkFn>(modules.ProcAddress(kernel, "Process32Next"));
    return bound;
  }();
  return binding;
}

void CopyEntry(const PROCESSENTRY32& entry, ProcessEntryRecord& out) {
  out.pid = entry.th32ProcessID;
  // The copy below takes the whole array, so both must be 260 bytes. A build with UNICODE defined
  // would make the source names wide, 520 bytes, and stop here.
  static_assert(sizeof out.exeFile == sizeof entry.szExeFile, "MAX_PATH names");
  std::memcpy(out.exeFile, entry.szExeFile, sizeof out.exeFile);
  out.exeFile[sizeof out.exeFile - 1] = '\0';
}

class Win32ProcessServices : public ProcessServices {
 public:
  ModuleServices& Modules() override { return SystemModuleServices(); }

  ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    return ::OpenProcess(access, inherit ? TRUE : FALSE, pid);
  }

  // fn is called untested, so the caller must have bound it.
  int32_t QueryBasicInformation(EntryPoint fn, ProcessHandle process, uint32_t infoClass,
                                void* buffer, uint32_t size, uint32_t* returned) override {
    // Starts at 0 so that the caller gets a defined length even when the call fails without
    // writing one.
    ULONG length = 0;
    LONG status = As<QueryInformationProcessFn>(fn)(static_cast<HANDLE>(process), infoClass,
                                                    buffer, size, &length);
    if (returned) *returned = length;
    return status;
  }

  uint32_t PointerBytes() override { return sizeof(void*); }

  ProcessHandle OwnProcess() override { return GetCurrentProcess(); }

  bool ReadMemory(ProcessHandle process, uint64_t address, void* buffer,
                  uint32_t size) override {
    // Keeps address + size within a pointer, so the cast below cuts nothing off. In a 32-bit
    // program with size 16, 0xFFFFFFEF is the last address accepted and 0xFFFFFFF0 is refused.
    if (address > UINTPTR_MAX - size) return false;
    SIZE_T done = 0;
    BOOL ok = ReadProcessMemory(static_cast<HANDLE>(process),
                                reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), buffer,
                                size, &done);
    return ok && done == size;
  }

  bool ReadMemory64(EntryPoint fn, ProcessHandle process, uint64_t address, void* buffer,
                    uint32_t size) override {
    // Must be 64 bits wide even in a 32-bit program, because the native call writes a 64-bit
    // count.
    ULONG64 done = 0;
    LONG status = As<ReadVirtualMemory64Fn>(fn)(static_cast<HANDLE>(process), address, buffer, size, &done);
    return status == 0 && done == size;
  }

  bool FullImageName(EntryPoint fn, ProcessHandle process, char* out, uint32_t size) override {
    // An ended process whose object lingers still has its image name: it is no owner.
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(static_cast<HANDLE>(process), &exitCode) || exitCode != STILL_ACTIVE) return false;
    // In: the buffer's size in characters. Out: the name's length without its terminator, so a
    // result below size also shows that the terminator fitted.
    DWORD length = size;
    return As<FullImageNameFn>(fn)(static_cast<HANDLE>(process), 0, out, &length) != FALSE && length < size;
  }

  void CloseProcess(ProcessHandle process) override { CloseHandle(static_cast<HANDLE>(process)); }

  bool TerminateProcess(ProcessHandle process, uint32_t exitCode) override {
    return ::TerminateProcess(static_cast<HANDLE>(process), exitCode) != FALSE;
  }

  bool UnicodeToAnsi(EntryPoint convert, EntryPoint release, const uint16_t* units,
                     uint16_t lengthBytes, std::string& out) override {
    // Both are needed before starting: text converted without a release function could not be
    // given back. On every false return out is left as it was.
    if (!convert || !release) return false;
    UNICODE_STRING wide;
    // Lengths are in bytes, not characters: a four-letter name has 8. The text needs no
    // terminator, and since it is only read, the maximum can equal the length.
    wide.Length = lengthBytes;
    wide.MaximumLength = lengthBytes;
    wide.Buffer = reinterpret_cast<PWSTR>(const_cast<uint16_t*>(units));
    ANSI_STRING narrow{};
    // TRUE makes the conversion allocate narrow.Buffer, which therefore has to go back through
    // release once it has been copied.
    if (As<UnicodeStringToAnsiStringFn>(convert)(&narrow, &wide, TRUE) != 0) return false;
    out.assign(narrow.Buffer ? narrow.Buffer : "", narrow.Buffer ? narrow.Length : 0);
    As<FreeAnsiStringFn>(release)(&narrow);
    return true;
  }

  std::vector<uint8_t> QuerySystemProcessList() override {
    NativeQueryBinding& binding = SharedNativeQueries();
    // Has to come before the load below, which would otherwise find the entry still empty on a
    // first call.
    BindNativeQueries(*this, binding);
    auto query = As<QuerySystemInformationFn>(
        binding.querySystemInformation.load(std::memory_order_acquire));
    if (!query) return {};
    std::vector<uint8_t> list(FirstListSize);
    for (;;) {
      ULONG needed = 0;
      LONG status = query(SystemProcessInformationClass, list.data(),
                          static_cast<ULONG>(list.size()), &needed);
      if (status == 0) return list;
      // Only a too small buffer is worth another try. A full-sized buffer that is still too small
      // ends the loop, so it cannot run forever.
      if (status != InfoLengthMismatch || list.size() >= LargestListSize) return {};
      // Processes may start between the two calls: ask for more than was needed.
      size_t next = std::max<size_t>(list.size() * 2, static_cast<size_t>(needed) + 64 * 1024);
      // Cutting to the limit lets the largest size be tried once before giving up.
      list.assign(std::min(next, LargestListSize), 0);
    }
  }

  // The system points these strings into the very buffer the list was written to, so the address
  // is already good in this process. The list must stay alive and unresized while the result is in
  // use.
  const uint16_t* LocalUnits(uint64_t address, uint16_t) override {
    return reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(address));
  }

  SnapshotHandle TakeSnapshot() override {
    const ToolHelpBinding& toolHelp = ToolHelp();
    // All three or nothing: a snapshot that could not be walked would be of no use.
    if (!toolHelp.createSnapshot || !toolHelp.first || !toolHelp.next) return NoSnapshot;
    HANDLE snapshot = toolHelp.createSnapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return NoSnapshot;
    return reinterpret_cast<SnapshotHandle>(snapshot);
  }

  void CloseSnapshot(SnapshotHandle snapshot) override {
    if (snapshot != NoSnapshot) CloseHandle(reinterpret_cast<HANDLE>(snapshot));
  }

  bool SnapshotFirst(SnapshotHandle snapshot, ProcessEntryRecord& out) override {
    return Walk(snapshot, out, true);
  }

  bool SnapshotNext(SnapshotHandle snapshot, ProcessEntryRecord& out) override {
    return Walk(snapshot, out, false);
  }

  IconHandle FileIcon(const char* path, bool smallIcon) override {
    SHFILEINFOA info;
    // The call's result is not looked at. Clearing the record first is what makes hIcon null when
    // no icon was found.
    std::memset(&info, 0, sizeof info);
    SHGetFileInfoA(path, 0, &info, sizeof info,
                   SHGFI_ICON | (smallIcon ? SHGFI_SMALLICON : SHGFI_LARGEICON));
    // The icon now belongs to the caller, who must pass it to DestroyIcon.
    return info.hIcon;
  }

  IconHandle CopyIcon(IconHandle icon) override {
    return icon ? ::CopyIcon(static_cast<HICON>(icon)) : nullptr;
  }
  void DestroyIcon(IconHandle icon) override {
    if (icon) ::DestroyIcon(static_cast<HICON>(icon));
  }

 private:
  static bool Walk(SnapshotHandle snapshot, ProcessEntryRecord& out, bool first) {
    PROCESSENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    // The walk functions refuse an entry whose size field was not set beforehand.
    entry.dwSize = sizeof entry;
    HANDLE handle = reinterpret_cast<HANDLE>(snapshot);
    ProcessWalkFn walk = first ? ToolHelp().first : ToolHelp().next;
    // On false, at the end of the list as well as on failure, out keeps its former content.
    if (!walk || !walk(handle, &entry)) return false;
    CopyEntry(entry, out);
    return true;
  }
};

constexpr bool Flavour64 = sizeof(void*) == 8;
// Windows checks these records by their size. A changed packing setting would make the calls fail
// at run time, so it is caught while building instead.
static_assert(sizeof(PROCESSENTRY32) == (Flavour64 ? 304 : 296), "tool-help entry of the flavour's Windows");
static_assert(sizeof(SHFILEINFOA) == (Flavour64 ? 360 : 352), "shell file information of the flavour's Windows");

}  // namespace

ProcessServices& SystemProcessServices() {
  static Win32ProcessServices services;
  return services;
}

}  // namespace porvane
