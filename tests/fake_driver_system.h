// A machine in memory for starting the helper driver: the program's resources, a file system,
// the local machine's registry with NT's rules, the native loader of "ntdll.dll" and the
// devices a loaded driver makes.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_fakes.h"
#include "legacy/driver_services.h"
#include "legacy/helper_device.h"
#include "legacy/helper_driver.h"

namespace porvane {

inline std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "ntdll.dll" with the entry points of the start-up and the process queries; any may be
// taken away.
class FakeNtdll : public ModuleServices {
 public:
  std::set<std::string> missing;
  ModuleRef ModuleHandle(const char* name) override {
    return Lowered(name) == "ntdll.dll" ? &module_ : nullptr;
  }
  ModuleRef LoadModule(const char*) override { return nullptr; }
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    if (module != &module_ || missing.count(name)) return nullptr;
    return &entries_[name];
  }
  EntryPoint Entry(const char* name) { return &entries_[name]; }

 private:
  char module_ = 0;
  std::map<std::string, char> entries_;
};

// Process queries bound from the fake "ntdll.dll".
class NtdllProcesses : public FakeProcesses {
 public:
  explicit NtdllProcesses(FakeNtdll& ntdll) : ntdll_(ntdll) {}
  ModuleServices& Modules() override { return ntdll_; }

 private:
  FakeNtdll& ntdll_;
};

// Devices by path; a handle is a number of the fake's own, each one closed at most once.
class FakeDevices : public DeviceCalls {
 public:
  std::set<std::string> present;
  std::vector<std::string> opened;  // every path asked for, in order
  uint32_t versionAnswer = HelperDriverVersion;
  bool versionFails = false;
  std::vector<uint32_t> versionRequests;  // the input of every version request

  SystemHandle OpenDevice(const char* path) override {
    opened.push_back(path);
    if (!present.count(path)) return NoDevice;
    SystemHandle handle = reinterpret_cast<SystemHandle>(static_cast<uintptr_t>(0x500 + next_++));
    live_.insert(handle);
    return handle;
  }
  void CloseDevice(SystemHandle device) override {
    if (!live_.erase(device)) ++badCloses;
  }
  bool Control(SystemHandle device, uint32_t code, const void* in, uint32_t inSize, void* out,
               uint32_t outSize, uint32_t* returned) override {
    *returned = 0;
    if (!live_.count(device) || code != IoctlHelperVersion || inSize != 4 || outSize != 4)
      return false;
    uint32_t lowest = 0;
    std::memcpy(&lowest, in, 4);
    versionRequests.push_back(lowest);
    if (versionFails) return false;
    std::memcpy(out, &versionAnswer, 4);
    *returned = 4;
    return true;
  }
  size_t OpenHandles() const { return live_.size(); }
  bool IsOpen(SystemHandle device) const { return live_.count(device) != 0; }
  int badCloses = 0;

 private:
  std::set<SystemHandle> live_;
  int next_ = 0;
};

struct RegistryValue {
  std::string name;
  bool isString = false;
  uint32_t number = 0;
  std::string text;
};

// The registry of the local machine, files, resources and the loader, with a journal of
// every registry change.
class FakeDriverServices : public DriverServices {
 public:
  FakeDriverServices(FakeNtdll& ntdll, FakeDevices& devices) : ntdll_(ntdll), devices_(devices) {
    resources[{"RCDRIVERNT", "BINRES"}] = {'M', 'Z', 0x90, 0, 3, 0, 0, 0, 4, 0};
  }

  // What the machine is like.
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> resources;
  std::string systemDirectory = "C:\\WINNT\\system32";
  bool denyKeyCreation = false;     // no administrator rights
  std::string failingValue;         // RegSetValueExA of this name fails
  bool denyFileCreation = false;    // the driver folder is not writable
  bool shortWrite = false;          // the disk fills up during the write
  bool closeFails = false;          // the last bytes cannot be flushed
  int32_t conversionStatus = 0;     // RtlAnsiStringToUnicodeString
  int32_t loadStatus = 0;           // NtLoadDriver
  bool loaderAddsSubKeys = true;    // the system's "Enum" and "Security" under the key
  std::string devicePathMade = "\\\\.\\TARNQUILL111";  // what a good load makes openable
  uint32_t version = 0x0A280105;    // GetVersion of Windows XP

  // What the program did.
  std::vector<std::string> journal;
  std::vector<std::string> loadPaths;           // every registry path NtLoadDriver was given
  std::vector<RegistryValue> valuesAtLoad;      // the service key's values when it was loaded
  std::vector<uint8_t> imageAtLoad;             // the image file's bytes then
  bool imageExistedAtLoad = false;
  std::vector<std::string> privileges;
  uint32_t lastError = 0;

  void SetLastError(uint32_t code) override { lastError = code; }
  uint32_t LastError() override { return lastError; }

  bool ResourceBytes(const char* name, const char* type, const uint8_t** bytes,
                     uint32_t* size) override {
    auto found = resources.find({name, type});
    if (found == resources.end()) return false;
    *bytes = found->second.data();
    *size = static_cast<uint32_t>(found->second.size());
    return true;
  }

  // Files by lower-cased path.
  std::map<std::string, std::vector<uint8_t>> files;
  bool HasFile(const std::string& path) const { return files.count(Lowered(path)) != 0; }
  int openFiles = 0;

  BinaryFile CreateBinaryFile(const char* path) override {
    if (denyFileCreation) return nullptr;
    auto file = std::make_unique<std::string>(Lowered(path));
    files[*file].clear();  // created, or truncated
    ++openFiles;
    openFileNames_.push_back(std::move(file));
    return openFileNames_.back().get();
  }
  size_t WriteBytes(BinaryFile file, const void* bytes, size_t size) override {
    size_t written = shortWrite && size > 0 ? size - 1 : size;
    auto& contents = files[*static_cast<std::string*>(file)];
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    contents.insert(contents.end(), from, from + written);
    return written;
  }
  bool CloseFile(BinaryFile file) override {
    --openFiles;
    auto found = std::find_if(openFileNames_.begin(), openFileNames_.end(),
                              [&](const std::unique_ptr<std::string>& p) { return p.get() == file; });
    if (found != openFileNames_.end()) openFileNames_.erase(found);
    return !closeFails;
  }
  // Like DeleteFileA, which leaves its own last error either way.
  bool RemoveFile(const char* path) override {
    journal.push_back(std::string("delete file ") + path);
    bool removed = files.erase(Lowered(path)) != 0;
    lastError = removed ? 0 : 2;
    return removed;
  }
  uint32_t SystemDirectory(char* out, uint32_t size) override {
    if (systemDirectory.size() >= size) return static_cast<uint32_t>(systemDirectory.size() + 1);
    std::memcpy(out, systemDirectory.c_str(), systemDirectory.size() + 1);
    return static_cast<uint32_t>(systemDirectory.size());
  }

  // Keys by lower-cased path under HKEY_LOCAL_MACHINE, values in the order first set.
  std::map<std::string, std::vector<RegistryValue>> keys;
  bool HasKey(const std::string& path) const { return keys.count(Lowered(path)) != 0; }
  void AddKey(const std::string& path) { keys[Lowered(path)]; }
  int openKeys = 0;

  bool MachineKeyExists(const char* path) override { return HasKey(path); }
  int32_t CreateMachineKey(const char* path, MachineKey* key) override {
    journal.push_back(std::string("create ") + path);
    *key = nullptr;
    if (denyKeyCreation) return 5;  // ERROR_ACCESS_DENIED
    std::string lowered = Lowered(path);
    for (size_t at = lowered.find('\\'); at != std::string::npos; at = lowered.find('\\', at + 1))
      keys[lowered.substr(0, at)];
    keys[lowered];
    ++openKeys;
    openKeyNames_.push_back(std::make_unique<std::string>(lowered));
    *key = openKeyNames_.back().get();
    return 0;
  }
  int32_t SetDwordValue(MachineKey key, const char* name, uint32_t value) override {
    journal.push_back(std::string("set ") + name + " dword " + std::to_string(value));
    if (failingValue == name) return 5;
    Store(key, RegistryValue{name, false, value, {}});
    return 0;
  }
  int32_t SetStringValue(MachineKey key, const char* name, const char* value) override {
    journal.push_back(std::string("set ") + name + " sz " + value);
    if (failingValue == name) return 5;
    Store(key, RegistryValue{name, true, 0, value});
    return 0;
  }
  void CloseMachineKey(MachineKey key) override {
    journal.push_back("close");
    if (key) --openKeys;
  }
  // NT refuses to delete a key that still has sub-keys.
  int32_t DeleteMachineKey(const char* path) override {
    journal.push_back(std::string("delete ") + path);
    std::string lowered = Lowered(path);
    if (!keys.count(lowered)) return RegistryNotFound;
    std::string below = lowered + "\\";
    auto next = keys.lower_bound(below);
    if (next != keys.end() && next->first.compare(0, below.size(), below) == 0) return 5;
    keys.erase(lowered);
    return 0;
  }

  ModuleServices& Modules() override { return ntdll_; }

  int liveTexts = 0;
  int32_t AnsiToNativeText(EntryPoint convert, const char* text, NativeText* out) override {
    *out = nullptr;
    if (convert != ntdll_.Entry("RtlAnsiStringToUnicodeString")) return -1;
    if (conversionStatus != 0) return conversionStatus;
    texts_.push_back(std::make_unique<std::string>(text));
    ++liveTexts;
    *out = texts_.back().get();
    return 0;
  }
  int32_t LoadDriver(EntryPoint load, NativeText serviceKey) override {
    if (load != ntdll_.Entry("NtLoadDriver")) return -1;
    std::string path = *static_cast<std::string*>(serviceKey);
    loadPaths.push_back(path);
    const std::string machine = "\\Registry\\Machine\\";
    std::string keyPath = path.compare(0, machine.size(), machine) == 0 ? path.substr(machine.size()) : "";
    auto key = keys.find(Lowered(keyPath));
    valuesAtLoad = key != keys.end() ? key->second : std::vector<RegistryValue>{};
    for (const RegistryValue& value : valuesAtLoad) {
      if (value.name != "ImagePath" || value.text.compare(0, 4, "\\??\\") != 0) continue;
      auto image = files.find(Lowered(value.text.substr(4)));
      imageExistedAtLoad = image != files.end();
      if (imageExistedAtLoad) imageAtLoad = image->second;
    }
    if (key != keys.end() && loaderAddsSubKeys) {
      AddKey(keyPath + "\\Enum");
      AddKey(keyPath + "\\Security");
    }
    if (loadStatus == 0 || loadStatus == StatusImageAlreadyLoaded)
      devices_.present.insert(devicePathMade);
    return loadStatus;
  }
  void FreeNativeText(EntryPoint release, NativeText text) override {
    if (release != ntdll_.Entry("RtlFreeUnicodeString") || !text) return;
    --liveTexts;
  }
  // RtlNtStatusToDosError of the statuses the tests use.
  uint32_t StatusToError(EntryPoint translate, int32_t status) override {
    if (translate != ntdll_.Entry("RtlNtStatusToDosError")) return 0xDEAD;
    switch (static_cast<uint32_t>(status)) {
      case 0xC0000061: return 1314;  // privilege not held
      case 0xC0000002: return 1;     // not implemented
      case 0xC000007B: return 193;   // bad image
      default: return 317;
    }
  }

  uint32_t SystemVersion() override { return version; }
  bool EnablePrivilege(const char* name) override {
    privileges.push_back(name);
    return false;  // the result must not matter
  }

  std::vector<std::string> RegistryJournal() const {
    std::vector<std::string> registry;
    for (const std::string& entry : journal)
      if (entry.compare(0, 12, "delete file ") != 0) registry.push_back(entry);
    return registry;
  }

 private:
  void Store(MachineKey key, RegistryValue value) {
    auto& values = keys[*static_cast<std::string*>(key)];
    for (RegistryValue& old : values)
      if (Lowered(old.name) == Lowered(value.name)) {
        old = value;
        return;
      }
    values.push_back(std::move(value));
  }

  FakeNtdll& ntdll_;
  FakeDevices& devices_;
  std::vector<std::unique_ptr<std::string>> openFileNames_;
  std::vector<std::unique_ptr<std::string>> openKeyNames_;
  std::vector<std::unique_ptr<std::string>> texts_;
};

// One machine with everything the start-up works on.
struct FakeDriverMachine {
  FakeNtdll ntdll;
  FakeDevices devices;
  FakeDriverServices driver{ntdll, devices};
  NtdllProcesses processes{ntdll};
  NativeQueryBinding queries;
  HelperDevice device;

  HelperDriverPlatform Platform() {
    return HelperDriverPlatform{driver, devices, processes, queries, device};
  }
};

}  // namespace porvane
