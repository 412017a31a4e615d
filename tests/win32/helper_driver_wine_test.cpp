// The helper driver's start-up against the real registry, driver folder and native loader.
// Wine has no NtLoadDriver (it answers STATUS_NOT_IMPLEMENTED), so every attempt fails there
// and must leave the machine as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/driver_services.h"
#include "legacy/helper_device.h"
#include "legacy/helper_driver.h"
#include "process/process_identity.h"
#include "process/process_services.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace {

using namespace wintest;

const std::string ServiceKey = "System\\CurrentControlSet\\Services\\TARNQUILL111";
constexpr LONG StatusNotImplemented = static_cast<LONG>(0xC0000002);

bool MachineKeyPresent(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool FilePresent(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string DriverFilePath() {
  char directory[MAX_PATH] = {};
  GetSystemDirectoryA(directory, sizeof directory);
  return std::string(directory) + "\\Drivers\\TARNQUILL111.SYS";
}

FARPROC NtdllEntry(const char* name) { return GetProcAddress(GetModuleHandleA("ntdll.dll"), name); }

DWORD Translated(LONG status) {
  using Translate = ULONG(WINAPI*)(LONG);
  auto translate = reinterpret_cast<Translate>(NtdllEntry("RtlNtStatusToDosError"));
  return translate ? translate(status) : 0xFFFFFFFF;
}

std::vector<uint8_t> DriverResource() {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(self, HelperDriverResourceName, HelperDriverResourceType);
  if (!found) return {};
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(self, found)));
  return std::vector<uint8_t>(bytes, bytes + SizeofResource(self, found));
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

// A driver of this name that some other run left loaded, or its registration, changes what
// a start does; such a machine is not one these tests can judge.
void SkipUnlessMachineIsClean(bool& skip) {
  HANDLE device = CreateFileA("\\\\.\\TARNQUILL111", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  skip = device != INVALID_HANDLE_VALUE || MachineKeyPresent(ServiceKey) ||
         FilePresent(DriverFilePath());
}

void ExpectNothingLeft() {
  EXPECT_FALSE(MachineKeyPresent(ServiceKey));
  EXPECT_FALSE(MachineKeyPresent(ServiceKey + "\\Enum"));
  EXPECT_FALSE(MachineKeyPresent(ServiceKey + "\\Security"));
  EXPECT_FALSE(FilePresent(DriverFilePath()));
}

class DriverStartWine : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    SkipUnlessMachineIsClean(skip);
    if (skip) GTEST_SKIP() << "a driver named TARNQUILL111 is loaded or registered already";
  }
};

TEST_F(DriverStartWine, NativeLoadIsNotImplementedAndLeavesNoRegistration) {
  std::string file = DriverFilePath();
  SystemHandle device = nullptr;
  SetLastError(0);
  EXPECT_FALSE(LoadHelperDriver(SystemDriverServices(), SystemDeviceCalls(), HelperServiceName,
                                file.c_str(), device));
  DWORD error = GetLastError();
  EXPECT_EQ(error, Translated(StatusNotImplemented));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(device, NoDevice);
  ExpectNothingLeft();
}

TEST_F(DriverStartWine, InstallLeavesNeitherKeyNorFile) {
  std::vector<uint8_t> image = DriverResource();
  HelperDevice device;
  NativeQueryBinding queries;
  HelperDriverPlatform platform{SystemDriverServices(), SystemDeviceCalls(),
                                SystemProcessServices(), queries, device};
  SetLastError(0);
  EXPECT_FALSE(InstallHelperDriver(platform));
  // With the image among the resources the whole way is gone: written, registered, refused.
  if (!image.empty()) EXPECT_EQ(GetLastError(), Translated(StatusNotImplemented));
  EXPECT_FALSE(HelperDeviceOpen(device));
  ExpectNothingLeft();
}

TEST_F(DriverStartWine, ResourceWrittenWholeOrNotAtAll) {
  DriverServices& driver = SystemDriverServices();
  std::string file = DriverFilePath();
  EXPECT_FALSE(WriteResourceToFile(driver, "NOSUCHDRIVERIMAGE", file.c_str()));
  EXPECT_FALSE(FilePresent(file));

  std::vector<uint8_t> image = DriverResource();
  char folder[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  std::string missingFolder = std::string(folder) + "porvane-no-such-folder\\x.sys";
  if (!image.empty())
    EXPECT_FALSE(WriteResourceToFile(driver, HelperDriverResourceName, missingFolder.c_str()));
  EXPECT_FALSE(FilePresent(missingFolder));

  if (image.empty()) return;  // the image is not among this build's resources
  std::string copy = std::string(folder) + "porvane-driver-copy.sys";
  ASSERT_TRUE(WriteResourceToFile(driver, HelperDriverResourceName, copy.c_str()));
  EXPECT_EQ(FileBytes(copy), image);
  DeleteFileA(copy.c_str());
}

// Start-up as the program does it on a system without owner-aware tables: the driver
// cannot be loaded, and the list comes up without the Process column.
class DriverStartAppWine : public AppTest {
 protected:
  void SetUp() override {
    bool skip = false;
    SkipUnlessMachineIsClean(skip);
    if (skip) GTEST_SKIP() << "a driver named TARNQUILL111 is loaded or registered already";
  }
};

TEST_F(DriverStartAppWine, SystemStarterFailsCleanlyAndTheListHasFourColumns) {
  NoModules modules;
  AppStartOptions options;
  options.modules = &modules;  // no owner-aware table: the system's driver starter is asked
  Start(options);
  EXPECT_FALSE(app_->ownersAvailable);
  EXPECT_EQ(ColumnCountOf(app_->endpointList), 4);
  EXPECT_FALSE(HelperDeviceOpen(SharedHelperDevice()));
  ExpectNothingLeft();
  // Once per process: asked again, it gives the same answer without another attempt.
  EXPECT_EQ(SystemHelperDriverStarter().StartHelperDriver(), HelperDriverResult::NotStarted);
  ExpectNothingLeft();
}

// Windows NT 4.0 with an older driver of this name loaded earlier: the driver is refused and
// the user told, in a box of the program's own, before the window comes up without owners.
class OldDriverAppWine : public AppTest {};

TEST_F(OldDriverAppWine, TheUserIsToldAndTheListHasFourColumns) {
  NoModules modules;
  FixedHelperDriver driver(HelperDriverResult::OldDriverRefused);
  AppStartOptions options;
  options.modules = &modules;
  options.helperDriver = &driver;
  ModalWatch watch;
  Start(options);
  EXPECT_EQ(driver.calls, 1);
  ASSERT_EQ(watch.Seen().size(), 1u);
  const SeenWindow& box = watch.Seen()[0];
  EXPECT_EQ(box.caption, "Porvane");
  EXPECT_EQ(box.text, "Old driver already loaded. Please reboot and run Porvane before Tarnquill.");
  EXPECT_EQ(box.buttons, std::set<int>{IDOK});
  EXPECT_EQ(box.icon, LoadIconA(nullptr, IDI_HAND));
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_FALSE(app_->ownersAvailable);
  EXPECT_EQ(ColumnCountOf(app_->endpointList), 4);
}

}  // namespace
}  // namespace porvane
