/*
 * Runs the helper driver's start-up against a simulated machine and checks both the result and
 * what is left behind. A start first tries to open an existing device; failing that, it writes the
 * driver image from a resource, registers a service key, loads the driver, opens its device and
 * removes the key and the file again. Each test arranges a FakeDriverMachine before the start,
 * since the starter works through the platform that the machine hands out, and then reads the
 * machine's journals, open handles and last error. The last tests call the resource writer and the
 * loader directly.
 */
#include "legacy/helper_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_driver_system.h"

namespace porvane {
namespace {

const std::string ServiceKey = "System\\CurrentControlSet\\Services\\TARNQUILL111";
// The same key in the two spellings the start-up needs: the registry calls take the path without a
// root, while the native load call takes the full path from \Registry\Machine.
const std::string NativeServiceKey =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TARNQUILL111";
const std::string DriverFile = "C:\\WINNT\\system32\\Drivers\\TARNQUILL111.SYS";
const std::string PlainDevice = "\\\\.\\TARNQUILL111";
// The second name to try: it is opened when the plain one fails, before the load as well as after
// it.
const std::string GlobalDevice = "\\\\.\\Global\\TARNQUILL111";

// Version words with the major version in the low byte: 0x05650004 gives 4, 0x08930005 gives 5 and
// 0x17700006 gives 6.
constexpr uint32_t WindowsNt4 = 0x05650004;
constexpr uint32_t Windows2000 = 0x08930005;
constexpr uint32_t WindowsVista = 0x17700006;
// A failure status has its top bit set, so the unsigned literal is cast to become the negative
// number that a signed status holds.
constexpr int32_t StatusPrivilegeNotHeld = static_cast<int32_t>(0xC0000061);
constexpr int32_t StatusBadImage = static_cast<int32_t>(0xC000007B);
constexpr int32_t StatusNoMemory = static_cast<int32_t>(0xC0000017);

// Builds a new starter on each call. A starter keeps its first result, so a second start through
// the same one would do no work; what the start changed stays in the machine for the checks.
HelperDriverResult StartResult(FakeDriverMachine& machine) {
  HelperDriverStart starter(machine.Platform());
  return starter.StartHelperDriver();
}

// Folds NotStarted and OldDriverRefused into false; a test that must tell them apart calls
// StartResult instead.
bool Start(FakeDriverMachine& machine) { return StartResult(machine) == HelperDriverResult::Started; }

// Neither the service key, nor what the system adds under it, nor the driver file, nor an
// open key, file or native text.
void ExpectNothingLeft(const FakeDriverMachine& machine) {
  const FakeDriverServices& driver = machine.driver;
  EXPECT_FALSE(driver.HasKey(ServiceKey));
  EXPECT_FALSE(driver.HasKey(ServiceKey + "\\Enum"));
  EXPECT_FALSE(driver.HasKey(ServiceKey + "\\Security"));
  EXPECT_FALSE(driver.HasFile(DriverFile));
  EXPECT_EQ(driver.openKeys, 0);
  EXPECT_EQ(driver.openFiles, 0);
  EXPECT_EQ(driver.liveTexts, 0);
}

TEST(HelperDriverStart, DevicePresentIsReusedWithoutTouchingAnything) {
  for (const std::string& path : {PlainDevice, GlobalDevice}) {
    SCOPED_TRACE(path);
    FakeDriverMachine machine;
    machine.devices.present.insert(path);
    // Windows 2000 is chosen because its start does not ask the driver for its version, so the
    // request list can be expected empty below.
    machine.driver.version = Windows2000;
    EXPECT_TRUE(Start(machine));
    EXPECT_TRUE(machine.devices.IsOpen(machine.device.handle.load()));
    EXPECT_EQ(machine.devices.OpenHandles(), 1u);
    // Just the last open is compared: with the Global name present, the plain name has already
    // been tried and has failed.
    EXPECT_EQ(machine.devices.opened.back(), path);
    EXPECT_TRUE(machine.driver.journal.empty());
    EXPECT_TRUE(machine.driver.files.empty());
    EXPECT_TRUE(machine.driver.loadPaths.empty());
    EXPECT_TRUE(machine.devices.versionRequests.empty());
    // The system version is recorded on the reuse path too, although nothing was loaded.
    EXPECT_EQ(machine.device.systemVersion.load(), Windows2000);
    EXPECT_EQ(RecordedMajorVersion(machine.device), 5u);
  }
}

TEST(HelperDriverStart, LoadWritesRegistersAndRemovesEverythingAgain) {
  // A driver image that is already loaded counts as success like status 0: the start goes on to
  // open the device, and the cleanup is the same.
  for (int32_t status : {0, StatusImageAlreadyLoaded}) {
    SCOPED_TRACE(status);
    FakeDriverMachine machine;
    // The fake keys its files by lowered path, so the old image must be stored that way to be the
    // file the start-up writes to. Its twelve bytes would show up in the comparison with the
    // resource if the writer left some of them in place.
    machine.driver.files[Lowered(DriverFile)] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    machine.driver.loadStatus = status;
    EXPECT_TRUE(Start(machine));

    // The order matters. The values are written and the key closed before the load, which reads
    // them; afterwards Enum and Security, which the system adds, go before the service key,
    // because the registry's plain delete refuses a key that still has subkeys.
    std::vector<std::string> expected = {
        "create " + ServiceKey,
        "set Type dword 1",
        "set ErrorControl dword 1",
        "set Start dword 3",
        "set ImagePath sz \\??\\" + DriverFile,
        "close",
        "delete " + ServiceKey + "\\Enum",
        "delete " + ServiceKey + "\\Security",
        "delete " + ServiceKey,
    };
    EXPECT_EQ(machine.driver.RegistryJournal(), expected);
    // The file goes last, after the registry entries that name it.
    EXPECT_EQ(machine.driver.journal.back(), "delete file " + DriverFile);
    EXPECT_EQ(machine.driver.privileges, std::vector<std::string>{"SeLoadDriverPrivilege"});
    EXPECT_EQ(machine.driver.loadPaths, std::vector<std::string>{NativeServiceKey});
    // ImagePath is the fourth value written, hence index 3 below; the assertion stops the test
    // before that index could run past a shorter list.
    ASSERT_EQ(machine.driver.valuesAtLoad.size(), 4u);
    EXPECT_EQ(machine.driver.valuesAtLoad[3].text, "\\??\\" + DriverFile);
    // The image that was there before is replaced by the resource, whole.
    EXPECT_TRUE(machine.driver.imageExistedAtLoad);
    EXPECT_EQ(machine.driver.imageAtLoad, (machine.driver.resources[{"RCDRIVERNT", "BINRES"}]));
    ExpectNothingLeft(machine);

    // Both names fail before the load, and the plain one opens after it, so Global is not tried a
    // second time.
    std::vector<std::string> opens = {PlainDevice, GlobalDevice, PlainDevice};
    EXPECT_EQ(machine.devices.opened, opens);
    EXPECT_TRUE(machine.devices.IsOpen(machine.device.handle.load()));
    EXPECT_EQ(machine.device.systemVersion.load(), machine.driver.version);
  }
}

// The loaded driver's device answers to the Global name alone, so both rounds run through both
// names: two failures before the load, then a failure and a success after it.
TEST(HelperDriverStart, DeviceOfTheLoadedDriverOnlyThroughGlobal) {
  FakeDriverMachine machine;
  machine.driver.devicePathMade = GlobalDevice;
  EXPECT_TRUE(Start(machine));
  std::vector<std::string> opens = {PlainDevice, GlobalDevice, PlainDevice, GlobalDevice};
  EXPECT_EQ(machine.devices.opened, opens);
  EXPECT_TRUE(machine.devices.IsOpen(machine.device.handle.load()));
  ExpectNothingLeft(machine);
}

// One way to break the start-up and how far it should get. The two flags place the failure:
// neither set means it stopped at the image file, registryTouched alone means it stopped between
// the key and the load, and both mean that the load was called.
struct FailureCase {
  const char* what;
  std::function<void(FakeDriverMachine&)> arrange;
  bool registryTouched;
  bool loadCalled;
  // Wider than the 32-bit error code, so that -1 cannot collide with a real one.
  int64_t lastError;  // -1: not looked at
};

// Whatever step fails, the start-up gives false and leaves the machine as it found it.
TEST(HelperDriverStart, EveryFailureLeavesNothingBehind) {
  const std::vector<FailureCase> cases = {
      {"no right to create the key", [](FakeDriverMachine& m) { m.driver.denyKeyCreation = true; },
       true, false, 5},
      {"load refused", [](FakeDriverMachine& m) { m.driver.loadStatus = StatusPrivilegeNotHeld; },
       true, true, 1314},
      {"image rejected", [](FakeDriverMachine& m) { m.driver.loadStatus = StatusBadImage; }, true,
       true, 193},
      {"Type not written", [](FakeDriverMachine& m) { m.driver.failingValue = "Type"; }, true,
       false, 5},
      {"ErrorControl not written",
       [](FakeDriverMachine& m) { m.driver.failingValue = "ErrorControl"; }, true, false, 5},
      {"Start not written", [](FakeDriverMachine& m) { m.driver.failingValue = "Start"; }, true,
       false, 5},
      {"ImagePath not written", [](FakeDriverMachine& m) { m.driver.failingValue = "ImagePath"; },
       true, false, 5},
      {"no RtlNtStatusToDosError",
       [](FakeDriverMachine& m) { m.ntdll.missing.insert("RtlNtStatusToDosError"); }, true, false,
       ErrorProcNotFound},
      {"no RtlAnsiStringToUnicodeString",
       [](FakeDriverMachine& m) { m.ntdll.missing.insert("RtlAnsiStringToUnicodeString"); }, true,
       false, ErrorProcNotFound},
      {"no NtLoadDriver", [](FakeDriverMachine& m) { m.ntdll.missing.insert("NtLoadDriver"); },
       true, false, ErrorProcNotFound},
      {"no RtlFreeUnicodeString",
       [](FakeDriverMachine& m) { m.ntdll.missing.insert("RtlFreeUnicodeString"); }, true, false,
       ErrorProcNotFound},
      {"path not convertible", [](FakeDriverMachine& m) { m.driver.conversionStatus = StatusNoMemory; },
       true, false, 317},
      {"device not opening after a good load",
       [](FakeDriverMachine& m) { m.driver.devicePathMade = "\\\\.\\SOMETHINGELSE"; }, true, true,
       -1},
      {"resource missing", [](FakeDriverMachine& m) { m.driver.resources.clear(); }, false, false,
       -1},
      {"file not creatable", [](FakeDriverMachine& m) { m.driver.denyFileCreation = true; }, false,
       false, -1},
      {"file written in part", [](FakeDriverMachine& m) { m.driver.shortWrite = true; }, false,
       false, -1},
      {"file not flushed", [](FakeDriverMachine& m) { m.driver.closeFails = true; }, false, false,
       -1},
      {"system directory too long",
       [](FakeDriverMachine& m) { m.driver.systemDirectory = "C:\\" + std::string(300, 'x'); },
       false, false, -1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDriverMachine machine;
    c.arrange(machine);
    EXPECT_EQ(StartResult(machine), HelperDriverResult::NotStarted) << "only an old driver is told";
    ExpectNothingLeft(machine);
    EXPECT_EQ(machine.device.handle.load(), NoDevice);
    EXPECT_EQ(machine.devices.OpenHandles(), 0u);
    EXPECT_EQ(!machine.driver.RegistryJournal().empty(), c.registryTouched);
    EXPECT_EQ(machine.driver.loadPaths.size(), c.loadCalled ? 1u : 0u);
    // Read after the start has cleaned up, so deleting the key and the file must not replace the
    // error of the step that failed. A refused privilege, for example, must still read 1314 here.
    if (c.lastError >= 0) EXPECT_EQ(machine.driver.lastError, static_cast<uint32_t>(c.lastError));
    // The image may be deleted only after the load call has returned, even when that call fails.
    if (c.loadCalled) {
      EXPECT_TRUE(machine.driver.imageExistedAtLoad);
    }
  }
}

// A service key that already exists belongs to another installation. The start must fail with
// ErrorServiceExists, write and delete nothing in the registry, and still leave no driver file of
// its own.
TEST(HelperDriverStart, ServiceKeyOfSomeoneElseIsNeitherUsedNorDeleted) {
  FakeDriverMachine machine;
  machine.driver.keys[Lowered(ServiceKey)] = {RegistryValue{"ImagePath", true, 0, "\\??\\C:\\x.sys"}};
  machine.driver.AddKey(ServiceKey + "\\Parameters");
  EXPECT_FALSE(Start(machine));
  EXPECT_EQ(machine.driver.lastError, ErrorServiceExists);
  EXPECT_TRUE(machine.driver.RegistryJournal().empty());
  EXPECT_TRUE(machine.driver.loadPaths.empty());
  ASSERT_TRUE(machine.driver.HasKey(ServiceKey));
  EXPECT_EQ(machine.driver.keys[Lowered(ServiceKey)][0].text, "\\??\\C:\\x.sys");
  EXPECT_TRUE(machine.driver.HasKey(ServiceKey + "\\Parameters"));
  EXPECT_FALSE(machine.driver.HasFile(DriverFile));
}

// The device is present and would be reused, so the empty list of opens shows that the missing
// entry point stops the start before even the first open.
TEST(HelperDriverStart, WithoutTheProcessQueriesNothingIsTried) {
  FakeDriverMachine machine;
  machine.ntdll.missing.insert("NtQueryInformationProcess");
  machine.devices.present.insert(PlainDevice);
  EXPECT_FALSE(Start(machine));
  EXPECT_TRUE(machine.devices.opened.empty());
  EXPECT_TRUE(machine.driver.journal.empty());
  EXPECT_EQ(machine.device.handle.load(), NoDevice);
}

// One system version and driver reply, with the expected outcome: asked tells whether a version
// request must reach the driver, started whether the device is kept.
struct HandshakeCase {
  uint32_t version;
  uint32_t answer;
  bool requestFails;
  bool asked;
  bool started;
};

// Only Windows NT 4.0 asks the driver for its version; an older driver is refused.
TEST(HelperDriverStart, VersionHandshakeOnNt4Only) {
  // The lowest accepted answer is 861: 861 and 900 pass, 860 is refused, and a failed request is
  // refused even with 861 as its answer. The later systems get a failing request and an answer of
  // 1, so their starts succeed only if the driver is not asked.
  const HandshakeCase cases[] = {
      {WindowsNt4, 861, false, true, true},   {WindowsNt4, 900, false, true, true},
      {WindowsNt4, 860, false, true, false},  {WindowsNt4, 861, true, true, false},
      {Windows2000, 1, true, false, true},    {WindowsVista, 1, true, false, true},
  };
  // Runs the table on both routes, a device that was already there and one made by a fresh load,
  // because the handshake applies to both.
  for (bool loaded : {false, true}) {
    for (const HandshakeCase& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.version << std::dec << " answer "
                                      << c.answer << " fails " << c.requestFails << " loaded "
                                      << loaded);
      FakeDriverMachine machine;
      if (!loaded) machine.devices.present.insert(PlainDevice);
      machine.driver.version = c.version;
      machine.devices.versionAnswer = c.answer;
      machine.devices.versionFails = c.requestFails;
      const HelperDriverResult result = StartResult(machine);
      EXPECT_EQ(result, c.started ? HelperDriverResult::Started : HelperDriverResult::OldDriverRefused);
      EXPECT_EQ(machine.devices.versionRequests,
                c.asked ? std::vector<uint32_t>{861} : std::vector<uint32_t>{});
      EXPECT_EQ(machine.device.systemVersion.load(), c.version);
      EXPECT_EQ(machine.devices.badCloses, 0);
      if (c.started) {
        EXPECT_TRUE(machine.devices.IsOpen(machine.device.handle.load()));
      } else {
        // A refused driver's device was already open, so the refusal must close it and reset the
        // shared handle; otherwise later code would take the helper as available.
        EXPECT_EQ(machine.device.handle.load(), NoDevice);
        EXPECT_EQ(machine.devices.OpenHandles(), 0u);
        EXPECT_FALSE(HelperDeviceOpen(machine.device));
      }
      // On the loaded route this also covers a refusal: the key and the file are gone although the
      // load itself succeeded.
      ExpectNothingLeft(machine);
    }
  }
}

// The first result stands for the starter's lifetime, success or failure. A repeated call opens no
// second handle.
TEST(HelperDriverStart, RunsOncePerStarterAndKeepsItsResult) {
  {
    FakeDriverMachine machine;
    machine.devices.present.insert(PlainDevice);
    HelperDriverStart starter(machine.Platform());
    EXPECT_EQ(starter.StartHelperDriver(), HelperDriverResult::Started);
    size_t opens = machine.devices.opened.size();
    EXPECT_EQ(starter.StartHelperDriver(), HelperDriverResult::Started);
    EXPECT_EQ(machine.devices.opened.size(), opens);
    EXPECT_EQ(machine.devices.OpenHandles(), 1u);
  }
  {
    FakeDriverMachine machine;
    machine.driver.resources.clear();
    HelperDriverStart starter(machine.Platform());
    EXPECT_EQ(starter.StartHelperDriver(), HelperDriverResult::NotStarted);
    // With the resource back, a new attempt could succeed, so a second NotStarted proves that the
    // failure was kept rather than met again.
    machine.driver.resources[{"RCDRIVERNT", "BINRES"}] = {'M', 'Z'};
    size_t opens = machine.devices.opened.size();
    EXPECT_EQ(starter.StartHelperDriver(), HelperDriverResult::NotStarted);
    EXPECT_EQ(machine.devices.opened.size(), opens);
    EXPECT_TRUE(machine.driver.journal.empty());
  }
}

// The pieces on their own, as the start-up uses them.
TEST(HelperDriverPieces, WriteResourceToFile) {
  FakeDriverMachine machine;
  FakeDriverServices& driver = machine.driver;
  driver.resources[{"OTHER", "BINRES"}] = {7};
  driver.resources[{"WRONGTYPE", "RCDATA"}] = {1};
  EXPECT_TRUE(WriteResourceToFile(driver, "RCDRIVERNT", "C:\\a.sys"));
  EXPECT_EQ(driver.files[Lowered("C:\\a.sys")], (driver.resources[{"RCDRIVERNT", "BINRES"}]));
  EXPECT_TRUE(WriteResourceToFile(driver, "OTHER", "C:\\A.SYS"));  // truncated, not appended
  EXPECT_EQ(driver.files[Lowered("C:\\a.sys")], std::vector<uint8_t>{7});
  EXPECT_FALSE(WriteResourceToFile(driver, "WRONGTYPE", "C:\\b.sys"));
  EXPECT_FALSE(WriteResourceToFile(driver, "ABSENT", "C:\\b.sys"));
  EXPECT_FALSE(driver.HasFile("C:\\b.sys"));
  EXPECT_EQ(driver.openFiles, 0);
}

// Calls the loader directly with another service name and path, to show that the key, the native
// path and ImagePath are built from its arguments. The translated status, 1 for 0xC0000002, must
// still be the last error once the key has been deleted.
TEST(HelperDriverPieces, LoadFailureSetsTheTranslatedStatusAfterTheKeyIsGone) {
  FakeDriverMachine machine;
  machine.driver.loadStatus = static_cast<int32_t>(0xC0000002);
  // Starts from a value other than NoDevice, so the check below proves that the loader resets its
  // output on failure.
  SystemHandle device = reinterpret_cast<SystemHandle>(0x1234);
  EXPECT_FALSE(LoadHelperDriver(machine.driver, machine.devices, "OTHERNAME", "C:\\d\\o.sys", device));
  EXPECT_EQ(device, NoDevice);
  EXPECT_EQ(machine.driver.lastError, 1u);
  EXPECT_EQ(machine.driver.loadPaths,
            std::vector<std::string>{"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OTHERNAME"});
  EXPECT_EQ(machine.driver.valuesAtLoad.back().text, "\\??\\C:\\d\\o.sys");
  // The cleanup must stop at the service's own key: the Services key above it is shared with other
  // services.
  EXPECT_TRUE(machine.driver.keys.count(Lowered("System\\CurrentControlSet\\Services")));
  EXPECT_FALSE(machine.driver.HasKey("System\\CurrentControlSet\\Services\\OTHERNAME"));
  EXPECT_FALSE(machine.driver.HasKey("System\\CurrentControlSet\\Services\\OTHERNAME\\Enum"));
  EXPECT_EQ(machine.devices.OpenHandles(), 0u);
}

}  // namespace
}  // namespace porvane
