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

// 32-bit layouts of the native records, read from byte buffers.
constexpr uint32_t QueryAccess = 0x410;  // PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
constexpr uint32_t BasicInformationClass = 0;
constexpr uint32_t BasicInformationSize = 24;
constexpr size_t PebAddressOffset = 4;
constexpr uint32_t PebReadSize = 20;
constexpr size_t ParametersAddressOffset = 16;
constexpr uint32_t ParametersReadSize = 144;
constexpr size_t ImagePathNameOffset = 56;
constexpr size_t CommandLineOffset = 64;
constexpr size_t CountedLengthOffset = 0;
constexpr size_t CountedBufferOffset = 4;

constexpr size_t ListNextOffset = 0;
constexpr size_t ListImageNameOffset = 56;
constexpr size_t ListPidOffset = 68;
constexpr size_t ListRecordMinimum = 72;

constexpr size_t MaxTextChars = ProcessPathSize - 1;

std::atomic<int32_t> systemProcessId{-1};

// Units of the copy: lengthBytes of text followed by at least one zero unit.
std::vector<uint16_t> UnitBuffer(uint16_t lengthBytes) {
  return std::vector<uint16_t>((lengthBytes + 1u) / 2u + 1u, 0);
}

// Copies one counted string of the target's process parameters block (ImagePathName or
// CommandLine). The process handle is closed before this returns, on every path.
bool ReadParameterString(ProcessServices& services, uint32_t pid, size_t stringOffset,
                         std::vector<uint16_t>& units, uint16_t& lengthBytes) {
  EntryPoint query = SharedNativeQueries().queryInformationProcess.load(std::memory_order_acquire);
  if (!query) return false;
  OpenedProcess process(services, services.OpenProcess(QueryAccess, false, pid));
  if (!process.get()) return false;

  uint8_t basic[BasicInformationSize] = {};
  uint32_t returned = 0;
  if (services.QueryBasicInformation(query, process.get(), BasicInformationClass, basic,
                                     BasicInformationSize, &returned) != 0)
    return false;
  if (returned < PebAddressOffset + 4) return false;
  uint32_t peb = LoadLe32(basic, PebAddressOffset);
  if (peb == 0) return false;

  uint8_t pebStart[PebReadSize];
  if (!services.ReadMemory(process.get(), peb, pebStart, PebReadSize)) return false;
  uint32_t parametersAddress = LoadLe32(pebStart, ParametersAddressOffset);
  if (parametersAddress == 0) return false;

  uint8_t parameters[ParametersReadSize];
  if (!services.ReadMemory(process.get(), parametersAddress, parameters, ParametersReadSize))
    return false;
  lengthBytes = LoadLe16(parameters, stringOffset + CountedLengthOffset);
  uint32_t textAddress = LoadLe32(parameters, stringOffset + CountedBufferOffset);
  if (textAddress == 0) return false;

  units = UnitBuffer(lengthBytes);
  if (lengthBytes > 0 &&
      !services.ReadMemory(process.get(), textAddress, units.data(), lengthBytes))
    return false;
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
}

int32_t SystemProcessId() { return systemProcessId.load(std::memory_order_acquire); }

void ResetSystemProcessIdForTest() { systemProcessId.store(-1); }

bool ProcessImagePath(ProcessServices& services, uint32_t pid, char* out) {
  BindNativeQueries(services, SharedNativeQueries());
  if (!out) return false;
  std::vector<uint16_t> units;
  uint16_t lengthBytes = 0;
  if (!ReadParameterString(services, pid, ImagePathNameOffset, units, lengthBytes)) return false;
  std::string path;
  if (!ConvertToAnsi(services, units.data(), lengthBytes, path)) return false;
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
  if (!ReadParameterString(services, pid, CommandLineOffset, units, lengthBytes)) return;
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
  size_t offset = 0;
  for (;;) {
    if (size < ListRecordMinimum || offset > size - ListRecordMinimum) return;
    uint32_t next = LoadLe32(data, offset + ListNextOffset);
    if ((LoadLe32(data, offset + ListPidOffset) & 0xFFFFu) == pid) break;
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
  uint32_t nameAddress = LoadLe32(data, offset + ListImageNameOffset + CountedBufferOffset);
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
