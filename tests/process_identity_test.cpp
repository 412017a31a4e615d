#include "process/process_identity.h"
#include "process/owner_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace porvane {
namespace {

EntryPoint FakeEntry(uintptr_t value) { return reinterpret_cast<EntryPoint>(value); }
IconHandle FakeIcon(uintptr_t value) { return reinterpret_cast<IconHandle>(value); }

const EntryPoint QueryInformationEntry = FakeEntry(0x7001);
const EntryPoint FreeAnsiEntry = FakeEntry(0x7002);
const EntryPoint ToAnsiEntry = FakeEntry(0x7003);
const EntryPoint QuerySystemEntry = FakeEntry(0x7004);
const ModuleRef NtdllModule = FakeEntry(0x7700);

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
std::vector<uint8_t> UnitsAsBytes(const std::u16string& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Where the stand-in lays out one process's environment block.
struct ProcessImage {
  uint32_t peb;
  uint32_t parameters;
  uint32_t imageText;
  uint32_t commandText;
};

// A process list string address names this offset into the list buffer.
constexpr uint32_t ListAddressBase = 0x00400000;
constexpr uint32_t OutsideListAddress = 0x00100000;

class FakeProcessServices : public ProcessServices, public ModuleServices {
 public:
  FakeProcessServices() {
    exports = {{"NtQueryInformationProcess", QueryInformationEntry},
               {"RtlFreeAnsiString", FreeAnsiEntry},
               {"RtlUnicodeStringToAnsiString", ToAnsiEntry},
               {"NtQuerySystemInformation", QuerySystemEntry}};
  }

  // ntdll
  bool ntdllLoaded = true;
  std::map<std::string, EntryPoint> exports;
  std::mutex resolveLock;
  std::vector<std::string> moduleRequests;
  std::vector<std::string> resolved;

  ModuleServices& Modules() override { return *this; }
  ModuleRef LoadModule(const char*) override { return nullptr; }
  ModuleRef ModuleHandle(const char* name) override {
    std::lock_guard<std::mutex> hold(resolveLock);
    moduleRequests.push_back(name);
    return ntdllLoaded ? NtdllModule : nullptr;
  }
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    std::lock_guard<std::mutex> hold(resolveLock);
    resolved.push_back(name);
    if (module != NtdllModule) return nullptr;
    auto found = exports.find(name);
    return found == exports.end() ? nullptr : found->second;
  }

  // Processes and their memory.
  struct Process {
    int32_t status = 0;
    uint32_t peb = 0;
    uint32_t returned = 24;
  };
  std::map<uint32_t, Process> processes;
  std::map<uint32_t, std::vector<uint8_t>> memory;  // start address -> bytes
  std::set<ProcessHandle> openHandles;
  int opens = 0;
  int closes = 0;
  int queries = 0;
  bool wrongHandleOrEntry = false;
  uint32_t lastAccess = 0;
  bool lastInherit = true;

  ProcessImage AddProcess(uint32_t pid, const std::u16string& image,
                          const std::u16string& command) {
    const uint32_t base = 0x01000000 + pid * 0x10000;
    ProcessImage at{base, base + 0x1000, base + 0x2000, base + 0x8000};
    std::vector<uint8_t> peb(20, 0xCC);
    PutU32(peb, 16, at.parameters);
    std::vector<uint8_t> parameters(144, 0xCC);
    PutU16(parameters, 56, static_cast<uint16_t>(image.size() * 2));
    PutU16(parameters, 58, static_cast<uint16_t>(image.size() * 2 + 2));
    PutU32(parameters, 60, at.imageText);
    PutU16(parameters, 64, static_cast<uint16_t>(command.size() * 2));
    PutU16(parameters, 66, static_cast<uint16_t>(command.size() * 2 + 2));
    PutU32(parameters, 68, at.commandText);
    memory[at.peb] = peb;
    memory[at.parameters] = parameters;
    memory[at.imageText] = UnitsAsBytes(image);  // not terminated, as the system may leave it
    memory[at.commandText] = UnitsAsBytes(command);
    processes[pid].peb = at.peb;
    return at;
  }

  ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    lastAccess = access;
    lastInherit = inherit;
    auto found = processes.find(pid);
    if (found == processes.end()) return nullptr;
    ++opens;
    ProcessHandle handle = &found->second;
    openHandles.insert(handle);
    return handle;
  }
  int32_t QueryBasicInformation(EntryPoint fn, ProcessHandle process, uint32_t infoClass,
                                void* buffer, uint32_t size, uint32_t* returned) override {
    ++queries;
    if (fn != QueryInformationEntry || !openHandles.count(process) || infoClass != 0 ||
        size != 24) {
      wrongHandleOrEntry = true;
      return static_cast<int32_t>(0xC0000008);
    }
    const Process& target = *static_cast<Process*>(process);
    std::vector<uint8_t> basic(24, 0);
    PutU32(basic, 4, target.peb);
    std::memcpy(buffer, basic.data(), 24);
    *returned = target.returned;
    return target.status;
  }
  bool ReadMemory(ProcessHandle process, uint32_t address, void* buffer,
                  uint32_t size) override {
    if (!openHandles.count(process)) {
      wrongHandleOrEntry = true;
      return false;
    }
    auto block = memory.upper_bound(address);
    if (block == memory.begin()) return false;
    --block;
    const uint64_t offset = address - block->first;
    if (offset + size > block->second.size()) return false;
    std::memcpy(buffer, block->second.data() + offset, size);
    return true;
  }
  void CloseProcess(ProcessHandle process) override {
    ++closes;
    if (!openHandles.erase(process)) wrongHandleOrEntry = true;
  }
  // Reading who a process is never ends it.
  bool TerminateProcess(ProcessHandle, uint32_t) override {
    wrongHandleOrEntry = true;
    return false;
  }

  // Conversion through a made-up ANSI code page: ASCII stays, everything else becomes '?'.
  bool conversionFails = false;
  std::vector<uint16_t> convertedLengths;
  bool UnicodeToAnsi(EntryPoint convert, EntryPoint release, const uint16_t* units,
                     uint16_t lengthBytes, std::string& out) override {
    if (convert != ToAnsiEntry || release != FreeAnsiEntry) wrongHandleOrEntry = true;
    convertedLengths.push_back(lengthBytes);
    if (conversionFails) return false;
    out.clear();
    for (size_t i = 0; i < lengthBytes / 2u; ++i)
      out.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '?');
    return true;
  }

  // Process list.
  const uint8_t* listBase = nullptr;
  uint16_t outsideUnits[8] = {'S', 'y', 's', 't', 'e', 'm', 0, 0};
  std::vector<uint8_t> processList;
  std::vector<uint8_t> QuerySystemProcessList() override { return processList; }
  const uint16_t* LocalUnits(uint32_t address, uint16_t) override {
    if (address == OutsideListAddress) return outsideUnits;
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<uintptr_t>(listBase) +
                                             (address - ListAddressBase));
  }

  // Snapshot.
  std::vector<ProcessEntryRecord> entries;
  size_t cursor = 0;
  int snapshotSteps = 0;
  SnapshotHandle TakeSnapshot() override { return 77; }
  void CloseSnapshot(SnapshotHandle) override {}
  bool SnapshotFirst(SnapshotHandle snapshot, ProcessEntryRecord& out) override {
    cursor = 0;
    return Step(snapshot, out);
  }
  bool SnapshotNext(SnapshotHandle snapshot, ProcessEntryRecord& out) override {
    return Step(snapshot, out);
  }
  bool Step(SnapshotHandle snapshot, ProcessEntryRecord& out) {
    ++snapshotSteps;
    if (snapshot != 77 || cursor >= entries.size()) return false;
    out = entries[cursor++];
    return true;
  }
  void AddEntry(uint32_t pid, const std::string& exe) {
    ProcessEntryRecord entry{};
    entry.pid = pid;
    std::memcpy(entry.exeFile, exe.data(), std::min(exe.size(), sizeof entry.exeFile));
    entries.push_back(entry);
  }

  // Icons.
  std::map<std::pair<std::string, bool>, IconHandle> icons;
  std::vector<std::pair<std::string, bool>> iconRequests;
  std::vector<IconHandle> destroyed;
  IconHandle FileIcon(const char* path, bool smallIcon) override {
    iconRequests.emplace_back(path, smallIcon);
    auto found = icons.find({path, smallIcon});
    return found == icons.end() ? nullptr : found->second;
  }
  void DestroyIcon(IconHandle icon) override { destroyed.push_back(icon); }
  IconHandle CopyIcon(IconHandle icon) override { return icon; }
};

class ProcessIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNativeQueriesForTest();
    ResetSystemProcessIdForTest();
  }
  void TearDown() override {
    ResetNativeQueriesForTest();
    ResetSystemProcessIdForTest();
  }
  void Bind() { ASSERT_TRUE(BindNativeQueries(fake, SharedNativeQueries())); }

  std::string ImagePath(uint32_t pid, bool* ok = nullptr) {
    char out[ProcessPathSize];
    std::memset(out, 'J', sizeof out);
    bool result = ProcessImagePath(fake, pid, out);
    if (ok) *ok = result;
    return result ? std::string(out) : std::string();
  }
  std::string CommandLine(uint32_t pid, size_t capacity = ProcessPathSize) {
    std::vector<char> out(capacity + 1, 'J');  // one spare byte that must stay untouched
    ProcessCommandLine(fake, pid, out.data(), capacity);
    EXPECT_EQ(out[capacity], 'J');
    return capacity ? std::string(out.data()) : std::string();
  }

  FakeProcessServices fake;
};

// Binding

TEST_F(ProcessIdentityTest, BindResolvesTheFourEntryPointsInOrderOnce) {
  NativeQueryBinding binding;
  EXPECT_TRUE(BindNativeQueries(fake, binding));
  EXPECT_EQ(fake.moduleRequests, std::vector<std::string>{"ntdll.dll"});
  EXPECT_EQ(fake.resolved, (std::vector<std::string>{"NtQueryInformationProcess",
                                                     "RtlFreeAnsiString",
                                                     "RtlUnicodeStringToAnsiString",
                                                     "NtQuerySystemInformation"}));
  EXPECT_EQ(binding.queryInformationProcess.load(), QueryInformationEntry);
  EXPECT_EQ(binding.freeAnsiString.load(), FreeAnsiEntry);
  EXPECT_EQ(binding.unicodeStringToAnsiString.load(), ToAnsiEntry);
  EXPECT_EQ(binding.querySystemInformation.load(), QuerySystemEntry);

  EXPECT_TRUE(BindNativeQueries(fake, binding));
  EXPECT_EQ(fake.resolved.size(), 4u);
}

TEST_F(ProcessIdentityTest, BindRetriesWhileQueryInformationIsAbsent) {
  fake.exports.erase("NtQueryInformationProcess");
  NativeQueryBinding binding;
  EXPECT_FALSE(BindNativeQueries(fake, binding));
  EXPECT_EQ(binding.freeAnsiString.load(), FreeAnsiEntry);  // the others are stored anyway
  EXPECT_FALSE(BindNativeQueries(fake, binding));
  EXPECT_EQ(fake.resolved.size(), 8u);

  fake.exports["NtQueryInformationProcess"] = QueryInformationEntry;
  EXPECT_TRUE(BindNativeQueries(fake, binding));
  EXPECT_TRUE(BindNativeQueries(fake, binding));
  EXPECT_EQ(fake.resolved.size(), 12u);
}

TEST_F(ProcessIdentityTest, BindWithoutNtdllFailsWithoutResolving) {
  fake.ntdllLoaded = false;
  NativeQueryBinding binding;
  EXPECT_FALSE(BindNativeQueries(fake, binding));
  EXPECT_TRUE(fake.resolved.empty());
}

TEST_F(ProcessIdentityTest, TwoThreadsBindingAtOnceAgree) {
  bool first = false;
  bool second = false;
  std::thread a([&] { first = BindNativeQueries(fake, SharedNativeQueries()); });
  std::thread b([&] { second = BindNativeQueries(fake, SharedNativeQueries()); });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(SharedNativeQueries().queryInformationProcess.load(), QueryInformationEntry);
  EXPECT_EQ(SharedNativeQueries().unicodeStringToAnsiString.load(), ToAnsiEntry);
}

TEST_F(ProcessIdentityTest, MissingQueryInformationFailsWithoutCallingIt) {
  fake.exports.erase("NtQueryInformationProcess");
  fake.AddProcess(500, u"C:\\app.exe", u"app -x");
  EXPECT_EQ(ImagePath(500), "");
  EXPECT_EQ(CommandLine(500), "");
  EXPECT_EQ(fake.queries, 0);
  EXPECT_EQ(fake.opens, fake.closes);
  EXPECT_EQ(fake.resolved.size(), 4u);  // ProcessImagePath tried to bind, the command line did not
}

// Image path and command line

TEST_F(ProcessIdentityTest, ImagePathAndCommandLineAreReadFromTheEnvironmentBlock) {
  fake.AddProcess(500, u"C:\\Program Files\\App\\app.exe", u"\"app.exe\" --port 80");
  bool ok = false;
  EXPECT_EQ(ImagePath(500, &ok), "C:\\Program Files\\App\\app.exe");
  EXPECT_TRUE(ok);
  EXPECT_EQ(CommandLine(500), "\"app.exe\" --port 80");
  EXPECT_EQ(fake.lastAccess, 0x410u);
  EXPECT_FALSE(fake.lastInherit);
  EXPECT_FALSE(fake.wrongHandleOrEntry);
  EXPECT_EQ(fake.opens, 2);
  EXPECT_EQ(fake.closes, 2);
  EXPECT_EQ(fake.convertedLengths, std::vector<uint16_t>{56});
}

TEST_F(ProcessIdentityTest, ImagePathIsConvertedButCommandLineKeepsLowBytes) {
  // e acute (U+00E9) and a Chinese character (U+4E2D, low byte 0x2D).
  const std::u16string text = u"C:\\caf\u00e9\\\u4e2d.exe";
  fake.AddProcess(600, text, text);
  EXPECT_EQ(ImagePath(600), "C:\\caf?\\?.exe");
  EXPECT_EQ(CommandLine(600), "C:\\caf\xE9\\-.exe");
}

TEST_F(ProcessIdentityTest, ImagePathIsCutTo259Characters) {
  struct Case {
    size_t length;
    size_t expected;
  };
  const Case cases[] = {{0, 0}, {258, 258}, {259, 259}, {260, 259}, {300, 259}, {1000, 259}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::u16string path(c.length, u'p');
    fake.AddProcess(700, path, u"");
    char out[ProcessPathSize + 8];
    std::memset(out, 'J', sizeof out);
    ASSERT_TRUE(ProcessImagePath(fake, 700, out));
    EXPECT_EQ(std::strlen(out), c.expected);
    EXPECT_EQ(out[ProcessPathSize], 'J');
  }
}

TEST_F(ProcessIdentityTest, CommandLineIsCutToCapacityLessOne) {
  Bind();
  fake.AddProcess(800, u"C:\\a.exe", u"abcdefghij");
  struct Case {
    size_t capacity;
    const char* expected;
  };
  const Case cases[] = {{1, ""}, {2, "a"}, {5, "abcd"}, {10, "abcdefghi"}, {11, "abcdefghij"},
                        {260, "abcdefghij"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(CommandLine(800, c.capacity), c.expected);
  }
  CommandLine(800, 0);  // nothing at all may be written
  EXPECT_EQ(fake.opens, fake.closes);
}

TEST_F(ProcessIdentityTest, LongCommandLineIsCut) {
  Bind();
  fake.AddProcess(801, u"C:\\a.exe", std::u16string(2000, u'x'));
  EXPECT_EQ(CommandLine(801), std::string(259, 'x'));
}

TEST_F(ProcessIdentityTest, EveryFailingStepReleasesTheHandle) {
  struct Case {
    const char* step;
    void (*breakIt)(FakeProcessServices&, const ProcessImage&);
  };
  const Case cases[] = {
      {"process cannot be opened", [](FakeProcessServices& f, const ProcessImage&) {
         f.processes.erase(900);
       }},
      {"status not zero", [](FakeProcessServices& f, const ProcessImage&) {
         f.processes[900].status = static_cast<int32_t>(0xC0000022);
       }},
      {"basic information not returned", [](FakeProcessServices& f, const ProcessImage&) {
         f.processes[900].returned = 4;
       }},
      {"null environment block", [](FakeProcessServices& f, const ProcessImage&) {
         f.processes[900].peb = 0;
       }},
      {"environment block unreadable", [](FakeProcessServices& f, const ProcessImage& at) {
         f.memory.erase(at.peb);
       }},
      {"null parameters block", [](FakeProcessServices& f, const ProcessImage& at) {
         PutU32(f.memory[at.peb], 16, 0);
       }},
      {"parameters block unreadable", [](FakeProcessServices& f, const ProcessImage& at) {
         f.memory.erase(at.parameters);
       }},
      {"parameters block cut short", [](FakeProcessServices& f, const ProcessImage& at) {
         f.memory[at.parameters].resize(100);
       }},
      {"null string buffers", [](FakeProcessServices& f, const ProcessImage& at) {
         PutU32(f.memory[at.parameters], 60, 0);
         PutU32(f.memory[at.parameters], 68, 0);
       }},
      {"strings unreadable", [](FakeProcessServices& f, const ProcessImage& at) {
         f.memory.erase(at.imageText);
         f.memory.erase(at.commandText);
       }},
      {"strings shorter than their length", [](FakeProcessServices& f, const ProcessImage& at) {
         f.memory[at.imageText].resize(3);
         f.memory[at.commandText].resize(3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    FakeProcessServices broken;
    ProcessImage at = broken.AddProcess(900, u"C:\\victim.exe", u"victim --go");
    c.breakIt(broken, at);
    char path[ProcessPathSize];
    EXPECT_FALSE(ProcessImagePath(broken, 900, path));
    char command[ProcessPathSize];
    std::memset(command, 'J', sizeof command);
    ProcessCommandLine(broken, 900, command, sizeof command);
    EXPECT_STREQ(command, "");
    EXPECT_EQ(broken.opens, broken.closes);
    EXPECT_TRUE(broken.openHandles.empty());
    EXPECT_FALSE(broken.wrongHandleOrEntry);
    EXPECT_TRUE(broken.convertedLengths.empty());
  }
}

TEST_F(ProcessIdentityTest, FailedConversionFailsTheImagePath) {
  fake.AddProcess(901, u"C:\\a.exe", u"a");
  fake.conversionFails = true;
  EXPECT_EQ(ImagePath(901), "");
  EXPECT_EQ(fake.opens, fake.closes);
}

// Icons

TEST_F(ProcessIdentityTest, IconForPathOfNoPathAsksNothing) {
  EXPECT_EQ(IconForPath(fake, "", true), nullptr);
  EXPECT_EQ(IconForPath(fake, nullptr, false), nullptr);
  EXPECT_TRUE(fake.iconRequests.empty());
}

TEST_F(ProcessIdentityTest, IconForProcessAsksSmallThenLarge) {
  using Requests = std::vector<std::pair<std::string, bool>>;
  const std::string path = "C:\\app.exe";
  struct Case {
    const char* name;
    uint32_t pid;
    IconHandle smallIcon;
    IconHandle largeIcon;
    IconHandle expected;
    Requests requests;
  };
  const Case cases[] = {
      {"pid unknown", UnknownPid, FakeIcon(1), FakeIcon(2), nullptr, {}},
      {"process gone", 999, FakeIcon(1), FakeIcon(2), nullptr, {}},
      {"small icon", 10, FakeIcon(1), FakeIcon(2), FakeIcon(1), {{path, true}}},
      {"no small icon", 10, nullptr, FakeIcon(2), FakeIcon(2), {{path, true}, {path, false}}},
      {"no icon at all", 10, nullptr, nullptr, nullptr, {{path, true}, {path, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessServices services;
    services.AddProcess(10, u"C:\\app.exe", u"app");
    if (c.smallIcon) services.icons[{path, true}] = c.smallIcon;
    if (c.largeIcon) services.icons[{path, false}] = c.largeIcon;
    EXPECT_EQ(IconForProcess(services, c.pid), c.expected);
    EXPECT_EQ(services.iconRequests, c.requests);
    EXPECT_TRUE(services.destroyed.empty());
    EXPECT_EQ(services.opens, services.closes);
  }
}

TEST_F(ProcessIdentityTest, IconForProcessWithEmptyImagePathHasNone) {
  fake.AddProcess(11, u"", u"");
  EXPECT_EQ(IconForProcess(fake, 11), nullptr);
  EXPECT_TRUE(fake.iconRequests.empty());
}

// Owner name text

TEST_F(ProcessIdentityTest, OwnerNameFromSnapshot) {
  fake.AddEntry(100, "svchost.exe");
  fake.AddEntry(200, "firefox.exe");
  fake.AddEntry(300, "last.exe");
  fake.AddEntry(400, std::string(260, 'n'));  // a name without terminator
  struct Case {
    SnapshotHandle snapshot;
    uint32_t pid;
    size_t outSize;
    std::string expected;
  };
  const Case cases[] = {
      {77, 200, OwnerTextSize, "firefox.exe:200"},
      {77, 300, OwnerTextSize, "last.exe:300"},
      {77, 100, OwnerTextSize, "svchost.exe:100"},
      {77, 999, OwnerTextSize, "<non-existent>:999"},
      {77, UnknownPid, OwnerTextSize, "<non-existent>:-1"},
      {NoSnapshot, 200, OwnerTextSize, "<non-existent>:200"},
      {77, 200, 8, "firefox"},
      {77, 400, OwnerTextSize, std::string(260, 'n') + ":400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SnapshotOwners source(fake, c.snapshot);
    EXPECT_EQ(source.Available(), c.snapshot != NoSnapshot);
    char out[OwnerTextSize + 1];
    out[c.outSize] = 'J';
    EXPECT_FALSE(source.NameOwner(c.pid, out, c.outSize, nullptr)) << "a snapshot knows no start time";
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(out[c.outSize], 'J');
  }
}

TEST_F(ProcessIdentityTest, OwnerNameSnapshotWalkStopsAtTheMatch) {
  fake.AddEntry(100, "a.exe");
  fake.AddEntry(200, "b.exe");
  fake.AddEntry(300, "c.exe");
  SnapshotOwners source(fake, 77);
  char out[OwnerTextSize];
  source.NameOwner(200, out, sizeof out, nullptr);
  EXPECT_EQ(fake.snapshotSteps, 2);
  source.NameOwner(999, out, sizeof out, nullptr);
  EXPECT_EQ(fake.snapshotSteps, 2 + 4);
}

TEST_F(ProcessIdentityTest, OwnerNameFromLegacyList) {
  OwnerEntry third{0, 0, 0, 800, "other.exe:800", nullptr};
  OwnerEntry second{2, 0, 0, 800, "svchost.exe:800", &third};
  OwnerEntry first{0, 0, 0, 4, "System:4", &second};
  struct Case {
    const OwnerEntry* owners;
    uint32_t pid;
    const char* expected;
  };
  const Case unknownSystem[] = {
      {&first, 800, "svchost.exe:800"},
      {&first, 4, "System:4"},
      {&first, 5, "System:-1"},
      {&first, UnknownPid, "System:-1"},
      {nullptr, 800, "System:-1"},
      {NoOwnerList, 800, "System:-1"},
  };
  for (const Case& c : unknownSystem) {
    SCOPED_TRACE(c.expected);
    OwnerListOwners source(c.owners);
    EXPECT_EQ(source.Available(), c.owners != NoOwnerList);
    char out[OwnerTextSize];
    EXPECT_FALSE(source.NameOwner(c.pid, out, sizeof out, nullptr));
    EXPECT_STREQ(out, c.expected);
  }

}

// Process list, laid out as NtQuerySystemInformation class 5 gives it.

struct ListRecord {
  uint32_t uniquePid;
  std::u16string name;
};

constexpr size_t RecordHeaderSize = 184;

// Each record's name follows its header; the last record has NextEntryOffset 0.
std::vector<uint8_t> BuildProcessList(const std::vector<ListRecord>& records) {
  std::vector<uint8_t> list;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t start = list.size();
    const size_t nameBytes = records[i].name.size() * 2;
    const size_t recordSize = (RecordHeaderSize + nameBytes + 2 + 7) / 8 * 8;
    list.resize(start + recordSize, 0);
    if (i + 1 < records.size()) PutU32(list, start, static_cast<uint32_t>(recordSize));
    PutU16(list, start + 56, static_cast<uint16_t>(nameBytes));
    PutU16(list, start + 58, static_cast<uint16_t>(nameBytes + 2));
    PutU32(list, start + 60,
           nameBytes ? ListAddressBase + static_cast<uint32_t>(start + RecordHeaderSize) : 0);
    PutU32(list, start + 68, records[i].uniquePid);
    if (nameBytes)
      std::memcpy(list.data() + start + RecordHeaderSize, records[i].name.data(), nameBytes);
  }
  return list;
}

class ProcessListTest : public ProcessIdentityTest {
 protected:
  void SetUp() override {
    ProcessIdentityTest::SetUp();
    Bind();
  }
  std::string NameOf(const std::vector<uint8_t>& list, uint32_t pid) {
    fake.listBase = list.data();
    char out[ProcessPathSize + 1];
    std::memset(out, 'J', sizeof out);
    ProcessNameFromList(fake, list, pid, out);
    EXPECT_EQ(out[ProcessPathSize], 'J');
    return out;
  }
};

TEST_F(ProcessListTest, NamesFromTheList) {
  const std::vector<uint8_t> list = BuildProcessList({{0, u""},
                                                      {4, u"System"},
                                                      {12, u""},
                                                      {800, u"svchost.exe"},
                                                      {0x10000 + 900, u"wrapped.exe"},
                                                      {1000, u"caf\u00e9.exe"},
                                                      {1234, std::u16string(300, u'w')},
                                                      {4000, u"last.exe"}});
  struct Case {
    uint32_t pid;
    std::string expected;
  };
  const Case cases[] = {
      {0, "System Idle Process:0"},
      {12, "System Idle Process:0"},
      {800, "svchost.exe:800"},
      {900, "wrapped.exe:900"},
      {1000, "caf?.exe:1000"},
      {1234, std::string(254, 'w') + ":1234"},
      {4000, "last.exe:4000"},
      {4001, "<Non-existant Process>:4001"},
      {0x10000 + 800, "<Non-existant Process>:66336"},
      {UnknownPid, "<Non-existant Process>:-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(NameOf(list, c.pid), c.expected);
  }
  EXPECT_FALSE(fake.wrongHandleOrEntry);
}

TEST_F(ProcessListTest, FirstSystemInAnyCaseSetsSystemProcessIdOnce) {
  const std::vector<uint8_t> list = BuildProcessList({{3, u"systemd"},
                                                      {8, u"sYsTeM"},
                                                      {4, u"SYSTEM"},
                                                      {20, u"winlogon.exe"}});
  EXPECT_EQ(NameOf(list, 3), "systemd:3");
  EXPECT_EQ(NameOf(list, 20), "winlogon.exe:20");
  EXPECT_EQ(SystemProcessId(), -1);
  EXPECT_EQ(NameOf(list, 4), "SYSTEM:4");
  EXPECT_EQ(SystemProcessId(), 4);
  EXPECT_EQ(NameOf(list, 8), "sYsTeM:8");
  EXPECT_EQ(SystemProcessId(), 4);

  OwnerListOwners source(nullptr);
  char out[OwnerTextSize];
  source.NameOwner(UnknownPid, out, sizeof out, nullptr);
  EXPECT_STREQ(out, "System:4");
}

TEST_F(ProcessListTest, MalformedListGivesEmptyTextWithoutReadingOutside) {
  const std::vector<uint8_t> good = BuildProcessList({{4, u"System"}, {800, u"svchost.exe"}});
  const size_t second = RecordHeaderSize + 16;  // where BuildProcessList put the second record
  ASSERT_GT(good.size(), second + RecordHeaderSize);
  struct Case {
    const char* name;
    void (*breakIt)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>& l) { l.clear(); }},
      {"shorter than one record", [](std::vector<uint8_t>& l) { l.resize(71); }},
      {"next record past the end", [](std::vector<uint8_t>& l) { PutU32(l, 0, 0x100000); }},
      {"next record header crosses the end",
       [](std::vector<uint8_t>& l) { PutU32(l, 0, static_cast<uint32_t>(l.size() - 40)); }},
      {"next offset wraps around", [](std::vector<uint8_t>& l) { PutU32(l, 0, 0xFFFFFFF0u); }},
      {"second record cut off", [](std::vector<uint8_t>& l) { l.resize(RecordHeaderSize + 16 + 60); }},
      {"name outside the list",
       [](std::vector<uint8_t>& l) { PutU32(l, RecordHeaderSize + 16 + 60, OutsideListAddress); }},
      {"name runs past the end", [](std::vector<uint8_t>& l) {
         PutU16(l, RecordHeaderSize + 16 + 56, 0xFFFE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> list = good;
    c.breakIt(list);
    EXPECT_EQ(NameOf(list, 800), "");
  }
  EXPECT_EQ(SystemProcessId(), -1);
}

// Another process chooses its own image name and writes its own command line: whatever
// control characters they hold are '?' in the owner text, the path and the command line.
TEST_F(ProcessListTest, ControlCharactersOfOtherProcessesBecomeQuestionMarks) {
  const std::vector<uint8_t> list = BuildProcessList({{800, u"a\tb\r\n.exe"}});
  EXPECT_EQ(NameOf(list, 800), "a?b??.exe:800");

  fake.AddEntry(100, "evil\tTCP\r\n.exe");
  SnapshotOwners source(fake, 77);
  char out[OwnerTextSize];
  source.NameOwner(100, out, sizeof out, nullptr);
  EXPECT_STREQ(out, "evil?TCP??.exe:100");

  // U+010A and U+0109 narrow to LF and TAB.
  fake.AddProcess(610, u"C:\\a\tb\x7F.exe", u"a.exe \"x\r\ny\" \u010A\u0109z\u4E2D");
  EXPECT_EQ(ImagePath(610), "C:\\a?b?.exe");
  EXPECT_EQ(CommandLine(610), "a.exe \"x??y\" ??z-");
}

TEST_F(ProcessListTest, WithoutConversionTheNameIsEmpty) {
  const std::vector<uint8_t> list = BuildProcessList({{800, u"svchost.exe"}});
  ResetNativeQueriesForTest();
  EXPECT_EQ(NameOf(list, 800), "");
  Bind();
  fake.conversionFails = true;
  EXPECT_EQ(NameOf(list, 800), "");
}

}  // namespace
}  // namespace porvane
