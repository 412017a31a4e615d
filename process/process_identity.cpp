#include "process/process_identity.h"

#include "base/ascii.h"
#include "base/little_endian.h"
#include "base/outside_text.h"
#include "process/opened_process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace porvane {

namespace {

constexpr uint32_t QueryAccess = 0x410;  // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
constexpr uint32_t LimitedQueryAccess = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr uint32_t BasicInformationClass = 0;
constexpr uint32_t Wow64InformationClass = 26;  // ProcessWow64Information
constexpr size_t CountedLengthOffset = 0;

// Where the environment block's fields lie, in one width of the native records.
struct BlockLayout {
  uint32_t pointerBytes;
  uint32_t basicInformationSize;
  size_t pebAddressOffset;  // in the basic information
  size_t parametersAddressOffset;  // in the PEB
  uint32_t pebReadSize;
  uint32_t parametersReadSize;
  size_t imagePathNameOffset;  // counted strings in the parameters block
  size_t commandLineOffset;
  size_t countedBufferOffset;
};

constexpr BlockLayout Layout32{4, 24, 4, 16, 20, 144, 56, 64, 4};
constexpr BlockLayout Layout64{8, 48, 8, 32, 40, 128, 96, 112, 8};

enum class BlockString { ImagePathName, CommandLine };

// A record of the process list (NtQuerySystemInformation class 5) in the program's width.
struct ListLayout {
  size_t nameBufferOffset;
  size_t pidOffset;
  size_t recordMinimum;
};
constexpr size_t ListNextOffset = 0;
constexpr size_t ListImageNameOffset = 56;
constexpr ListLayout List32{60, 68, 72};
constexpr ListLayout List64{64, 80, 88};

constexpr size_t MaxTextChars = ProcessPathSize - 1;

std::atomic<int32_t> systemProcessId{-1};
std::atomic<EntryPoint> fullImageNameEntry{nullptr};

uint64_t LoadPointer(const uint8_t* bytes, size_t offset, uint32_t pointerBytes) {
  uint64_t low = LoadLe32(bytes, offset);
  return pointerBytes == 8 ? low | (static_cast<uint64_t>(LoadLe32(bytes, offset + 4)) << 32) : low;
}

// Units of the copy: lengthBytes of text followed by at least one zero unit.
std::vector<uint16_t> UnitBuffer(uint16_t lengthBytes) {
  return std::vector<uint16_t>((lengthBytes + 1u) / 2u + 1u, 0);
}

// How one target's block is reached: its layout, the query that names its PEB (none when the
// WOW64 query named it already) and the read (ReadMemory unless wideRead is bound).
struct BlockRoute {
  const BlockLayout* layout = nullptr;
  EntryPoint query = nullptr;
  EntryPoint wideRead = nullptr;
  uint64_t peb = 0;
};

// ProcessWow64Information: for a 32-bit process under WOW64 its 32-bit PEB, or only 1 (Wine
// says so much); 0 for any other, and where the system does not know the class.
uint64_t Wow64Peb(ProcessServices& services, EntryPoint query, ProcessHandle process) {
  const uint32_t size = services.PointerBytes();
  uint8_t value[8] = {};
  uint32_t returned = 0;
  if (size > sizeof value ||
      services.QueryBasicInformation(query, process, Wow64InformationClass, value, size, &returned) != 0)
    return 0;
  return LoadPointer(value, 0, size);
}

bool ChooseRoute(ProcessServices& services, EntryPoint query, ProcessHandle process, BlockRoute& route) {
  route = BlockRoute{};
  const bool ownWidth64 = services.PointerBytes() == 8;
  const uint64_t wow64 = Wow64Peb(services, query, process);
  if (wow64 > 1) {
    route.layout = &Layout32;
    route.peb = wow64;
    return true;
  }
  route.query = query;
  route.layout = ownWidth64 ? &Layout64 : &Layout32;
  // Under WOW64 without its 32-bit PEB named: the basic information in the program's own
  // width names a block of that width, which such a process keeps as well.
  if (wow64 == 1 || ownWidth64) return true;
  // A 32-bit program outside WOW64 runs on a 32-bit system, where every process is 32-bit.
  if (Wow64Peb(services, query, services.OwnProcess()) == 0) return true;
  WideQueryBinding& wide = SharedWideQueries();
  if (!BindWideQueries(services, wide)) return false;
  route.layout = &Layout64;
  route.query = wide.queryInformationProcess64.load(std::memory_order_acquire);
  route.wideRead = wide.readVirtualMemory64.load(std::memory_order_acquire);
  return true;
}

bool ReadTarget(ProcessServices& services, const BlockRoute& route, ProcessHandle process,
                uint64_t address, void* buffer, uint32_t size) {
  if (route.wideRead) return services.ReadMemory64(route.wideRead, process, address, buffer, size);
  return services.ReadMemory(process, address, buffer, size);
}

// Copies one counted string of the target's process parameters block (ImagePathName or
// CommandLine). The process handle is closed before this returns, on every path.
bool ReadParameterString(ProcessServices& services, uint32_t pid, BlockString which,
                         std::vector<uint16_t>& units, uint16_t& lengthBytes) {
  EntryPoint query = SharedNativeQueries().queryInformationProcess.load(std::memory_order_acquire);
  if (!query) return false;
  OpenedProcess process(services, services.OpenProcess(QueryAccess, false, pid));
  if (!process.get()) return false;

  BlockRoute route;
  if (!ChooseRoute(services, query, process.get(), route)) return false;
  const BlockLayout& layout = *route.layout;
  uint64_t peb = route.peb;
  if (route.query) {
    uint8_t basic[48] = {};
    uint32_t returned = 0;
    if (services.QueryBasicInformation(route.query, process.get(), BasicInformationClass, basic,
                                       layout.basicInformationSize, &returned) != 0)
      return false;
    if (returned < layout.pebAddressOffset + layout.pointerBytes) return false;
    peb = LoadPointer(basic, layout.pebAddressOffset, layout.pointerBytes);
  }
  if (peb == 0) return false;

  uint8_t pebStart[40];
  if (!ReadTarget(services, route, process.get(), peb, pebStart, layout.pebReadSize)) return false;
  uint64_t parametersAddress = LoadPointer(pebStart, layout.parametersAddressOffset, layout.pointerBytes);
  if (parametersAddress == 0) return false;

  uint8_t parameters[144];
  if (!ReadTarget(services, route, process.get(), parametersAddress, parameters, layout.parametersReadSize))
    return false;
  const size_t stringOffset =
      which == BlockString::ImagePathName ? layout.imagePathNameOffset : layout.commandLineOffset;
  lengthBytes = LoadLe16(parameters, stringOffset + CountedLengthOffset);
  uint64_t textAddress =
      LoadPointer(parameters, stringOffset + layout.countedBufferOffset, layout.pointerBytes);
  if (textAddress == 0) return false;

  units = UnitBuffer(lengthBytes);
  if (lengthBytes > 0 &&
      !ReadTarget(services, route, process.get(), textAddress, units.data(), lengthBytes))
    return false;
  return true;
}

// The system's own record of the image (QueryFullProcessImageNameA, bound by name: it came
// with Vista), for a process whose block cannot be read: a 64-bit one from the 32-bit
// program where the WOW64 layer lacks its queries, or one that refuses memory reads.
bool FullImageNameOf(ProcessServices& services, uint32_t pid, std::string& path) {
  std::atomic<EntryPoint>& bound = fullImageNameEntry;
  EntryPoint fn = bound.load(std::memory_order_acquire);
  if (!fn) {
    ModuleServices& modules = services.Modules();
    ModuleRef kernel = modules.ModuleHandle("kernel32.dll");
    fn = kernel ? modules.ProcAddress(kernel, "QueryFullProcessImageNameA") : nullptr;
    if (!fn) return false;
    bound.store(fn, std::memory_order_release);
  }
  OpenedProcess process(services, services.OpenProcess(LimitedQueryAccess, false, pid));
  if (!process.get()) return false;
  char name[1024];
  if (!services.FullImageName(fn, process.get(), name, sizeof name)) return false;
  path.assign(name, strnlen(name, sizeof name));
  return true;
}

bool ConvertToAnsi(ProcessServices& services, const uint16_t* units, uint16_t lengthBytes,
                   std::string& out) {
  NativeQueryBinding& binding = SharedNativeQueries();
  EntryPoint convert = binding.unicodeStringToAnsiString.load(std::memory_order_acquire);
  EntryPoint release = binding.freeAnsiString.load(std::memory_order_acquire);
  if (!convert || !release) return false;
  return services.UnicodeToAnsi(convert, release, units, lengthBytes, out);
}

bool EqualsIgnoringCase(const char* a, const char* b) { return CompareAsciiNoCase(a, b) == 0; }

}  // namespace

bool BindNativeQueries(ProcessServices& services, NativeQueryBinding& binding) {
  if (binding.queryInformationProcess.load(std::memory_order_acquire)) return true;
  ModuleServices& modules = services.Modules();
  ModuleRef ntdll = modules.ModuleHandle("ntdll.dll");
  if (!ntdll) return false;
  EntryPoint query = modules.ProcAddress(ntdll, "NtQueryInformationProcess");
  EntryPoint release = modules.ProcAddress(ntdll, "RtlFreeAnsiString");
  EntryPoint convert = modules.ProcAddress(ntdll, "RtlUnicodeStringToAnsiString");
  EntryPoint system = modules.ProcAddress(ntdll, "NtQuerySystemInformation");
  binding.freeAnsiString.store(release, std::memory_order_release);
  binding.unicodeStringToAnsiString.store(convert, std::memory_order_release);
  binding.querySystemInformation.store(system, std::memory_order_release);
  // Last, so whoever sees it bound also sees the other three.
  binding.queryInformationProcess.store(query, std::memory_order_release);
  return query != nullptr;
}

NativeQueryBinding& SharedNativeQueries() {
  static NativeQueryBinding binding;
  return binding;
}

void ResetNativeQueriesForTest() {
  NativeQueryBinding& binding = SharedNativeQueries();
  binding.queryInformationProcess.store(nullptr);
  binding.freeAnsiString.store(nullptr);
  binding.unicodeStringToAnsiString.store(nullptr);
  binding.querySystemInformation.store(nullptr);
  fullImageNameEntry.store(nullptr);
}

bool BindWideQueries(ProcessServices& services, WideQueryBinding& binding) {
  if (binding.readVirtualMemory64.load(std::memory_order_acquire)) return true;
  ModuleServices& modules = services.Modules();
  ModuleRef ntdll = modules.ModuleHandle("ntdll.dll");
  if (!ntdll) return false;
  EntryPoint query = modules.ProcAddress(ntdll, "NtWow64QueryInformationProcess64");
  EntryPoint read = modules.ProcAddress(ntdll, "NtWow64ReadVirtualMemory64");
  if (!query || !read) return false;
  binding.queryInformationProcess64.store(query, std::memory_order_release);
  // Last, so whoever sees it bound also sees the query.
  binding.readVirtualMemory64.store(read, std::memory_order_release);
  return true;
}

WideQueryBinding& SharedWideQueries() {
  static WideQueryBinding binding;
  return binding;
}

void ResetWideQueriesForTest() {
  WideQueryBinding& binding = SharedWideQueries();
  binding.queryInformationProcess64.store(nullptr);
  binding.readVirtualMemory64.store(nullptr);
}

int32_t SystemProcessId() { return systemProcessId.load(std::memory_order_acquire); }

void ResetSystemProcessIdForTest() { systemProcessId.store(-1); }

bool ProcessImagePath(ProcessServices& services, uint32_t pid, char* out) {
  if (!BindNativeQueries(services, SharedNativeQueries()) || !out) return false;
  std::vector<uint16_t> units;
  uint16_t lengthBytes = 0;
  std::string path;
  if (ReadParameterString(services, pid, BlockString::ImagePathName, units, lengthBytes)) {
    if (!ConvertToAnsi(services, units.data(), lengthBytes, path)) return false;
  } else if (!FullImageNameOf(services, pid, path)) {
    return false;
  }
  size_t count = std::min(path.size(), MaxTextChars);
  std::memcpy(out, path.data(), count);
  out[count] = '\0';
  MaskControlBytes(out, std::strlen(out));
  return true;
}

void ProcessCommandLine(ProcessServices& services, uint32_t pid, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  std::vector<uint16_t> units;
  uint16_t lengthBytes = 0;
  if (!ReadParameterString(services, pid, BlockString::CommandLine, units, lengthBytes)) return;
  size_t count = std::min<size_t>(lengthBytes / 2u, capacity - 1);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(units[i] & 0xFF);
  out[count] = '\0';
  // The target wrote its own command line; and a unit such as U+010A narrows to LF.
  MaskControlBytes(out, std::strlen(out));
}

IconHandle IconForPath(ProcessServices& services, const char* path, bool smallIcon) {
  if (!path || !*path) return nullptr;
  return services.FileIcon(path, smallIcon);
}

IconHandle IconForProcess(ProcessServices& services, uint32_t pid) {
  if (pid == UnknownPid) return nullptr;
  char path[ProcessPathSize];
  if (!ProcessImagePath(services, pid, path)) return nullptr;
  IconHandle icon = IconForPath(services, path, true);
  return icon ? icon : IconForPath(services, path, false);
}

void ProcessNameFromList(ProcessServices& services, const std::vector<uint8_t>& processList,
                         uint32_t pid, char* out) {
  ProcessNameFromList(services, processList.data(), processList.size(), pid, out);
}

void ProcessNameFromList(ProcessServices& services, const uint8_t* processList, size_t size,
                         uint32_t pid, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (!processList) return;
  const uint8_t* data = processList;
  const uint32_t pointerBytes = services.PointerBytes();
  const ListLayout& layout = pointerBytes == 8 ? List64 : List32;
  size_t offset = 0;
  for (;;) {
    if (size < layout.recordMinimum || offset > size - layout.recordMinimum) return;
    uint32_t next = LoadLe32(data, offset + ListNextOffset);
    if ((LoadLe32(data, offset + layout.pidOffset) & 0xFFFFu) == pid) break;
    if (next == 0) {
      std::snprintf(out, ProcessPathSize, "<Non-existant Process>:%d", static_cast<int32_t>(pid));
      return;
    }
    if (next > size - offset) return;
    offset += next;
  }

  uint16_t lengthBytes = LoadLe16(data, offset + ListImageNameOffset + CountedLengthOffset);
  if (lengthBytes == 0) {
    std::snprintf(out, ProcessPathSize, "System Idle Process:0");
    return;
  }
  uint64_t nameAddress = LoadPointer(data, offset + layout.nameBufferOffset, pointerBytes);
  const uint16_t* source = services.LocalUnits(nameAddress, lengthBytes);
  // The name must lie inside the list it came from.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + size;
  const uintptr_t at = reinterpret_cast<uintptr_t>(source);
  if (!source || at < begin || at > end || end - at < lengthBytes) return;
  std::vector<uint16_t> units = UnitBuffer(lengthBytes);
  std::memcpy(units.data(), source, lengthBytes);

  std::string name;
  if (!ConvertToAnsi(services, units.data(), lengthBytes, name)) return;
  const char* text = name.c_str();
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ":%d", static_cast<int32_t>(pid));
  size_t count = std::min(std::strlen(text), MaxTextChars - std::strlen(suffix));
  std::memcpy(out, text, count);
  MaskControlBytes(out, count);
  std::memcpy(out + count, suffix, std::strlen(suffix) + 1);

  if (EqualsIgnoringCase(text, "System")) {
    int32_t unknown = -1;
    systemProcessId.compare_exchange_strong(unknown, static_cast<int32_t>(pid));
  }
}

}  // namespace porvane
