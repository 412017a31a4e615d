/*
 * Runs the handle-table owner list builder against a fake system and checks which process is named
 * as owner of which local endpoint. A test fills the fake's handle table and objects; Build() in
 * the fixture then makes one pass, copies the list, and asks the fake for open handles, live
 * buffers and recorded misuse. One builder lives through a fixture test, so the file type it has
 * learned carries over to the next pass. Native query bindings and the System pid are process-wide
 * and are reset around the tests. The last test places the builder under the engine and looks at
 * finished rows.
 */
#include "legacy/owner_list_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "process/process_identity.h"
#include "tests/engine_rig.h"
#include "tests/fake_handle_system.h"

namespace porvane {
namespace {

// GetVersion keeps the major version in the low byte, the minor in the next and the build in the
// high word: 0x0893 is 2195. The tests mask with 0xFF to get the major version, because the build
// dominates the whole number.
constexpr uint32_t Windows2000 = 0x08930005;  // GetVersion: build 2195, 5.0
constexpr uint32_t WindowsNt4 = 0x05650004;   // build 1381, 4.0
const uint32_t Any = 0;
const uint32_t Loopback = StoredAddress(127, 0, 0, 1);

// A copy of one list entry whose name is a string of its own, so it stays valid after
// FreeOwnerList() has released the list it came from.
struct Owner {
  int32_t kind;
  uint32_t address;
  uint32_t port;
  uint32_t pid;
  std::string name;
};

// The fake is handed to the builder in two roles and reaches it a third time through
// HandleTableProcesses. Tests change the fake and the device between builds and expect the same
// builder to see the change.
class OwnerListBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A binding kept from an earlier test would hide system.bound = false, and a System pid
    // learned there would change the text of unowned endpoints. TearDown() repeats both calls so
    // that nothing is left for tests outside this fixture.
    ResetNativeQueriesForTest();
    ResetSystemProcessIdForTest();
    device.handle = FakeHandleSystem::Device();
    device.systemVersion = Windows2000;
    // The pid is appended to the name in decimal, so 0x100 is expected as "alpha.exe:256" and
    // 0x200 as "beta.exe:512".
    system.processNames = {{4, "System"}, {0x100, "alpha.exe"}, {0x200, "beta.exe"},
                           {0x300, "gamma.exe"}, {system.ownPid, "porvane.exe"}};
  }
  void TearDown() override {
    ResetNativeQueriesForTest();
    ResetSystemProcessIdForTest();
  }

  // The builder is made at the first call and not in SetUp(), which gives a test time to change
  // limits. From then on the same object is used, as the tests of the learned file type require.
  HandleOwnerListBuilder& Builder() {
    if (!builder) builder = std::make_unique<HandleOwnerListBuilder>(
                      OwnerListPlatform{system, processes, system, device}, limits);
    return *builder;
  }

  // One build, its list copied out in list order and released. Whatever the path, nothing
  // the build took from the system may still be held afterwards.
  std::vector<Owner> Build(OwnerEntry** raw = nullptr) {
    OwnerEntry* list = Builder().BuildOwnerList();
    // A caller that passes raw takes the list over and has to release it with FreeOwnerList();
    // otherwise it is released below, once it has been copied.
    if (raw) *raw = list;
    std::vector<Owner> owners;
    // NoOwnerList is a marker and not the address of an entry, so it must be ruled out before the
    // pointer is followed. A null list needs no such test, since the loop ends at once.
    if (list != NoOwnerList)
      for (const OwnerEntry* e = list; e; e = e->next)
        owners.push_back({e->kind, e->localAddr, e->localPort, e->pid, e->name});
    if (!raw) FreeOwnerList(list);
    // These two counts must be zero even while the caller still holds the list through raw: the
    // entries themselves do not count as buffers of the fake.
    EXPECT_EQ(system.OpenHandles(), 0) << "handles left open";
    EXPECT_EQ(system.LiveBuffers(), 0) << "buffers left allocated";
    // The fake notes misuse instead of failing on the spot. Clearing the notes afterwards keeps
    // one build's faults from being reported again by the next.
    for (const std::string& fault : system.faults) ADD_FAILURE() << fault;
    system.faults.clear();
    return owners;
  }

  // Declaration order matters here: processes is constructed from system, and builder comes last
  // so that it is destroyed before the objects it was given.
  FakeHandleSystem system;
  HandleTableProcesses processes{system};
  HelperDevice device;
  OwnerListLimits limits;
  std::unique_ptr<HandleOwnerListBuilder> builder;

  // A first build that learns the file type; the probe handle it walks is then gone.
  void Learn() {
    Build();
    ASSERT_EQ(Builder().FileTypeIndex(), FakeHandleSystem::FileType);
    // The learning pass has opened processes and asked for names itself. Both records start again
    // here so that a test counts the work of its own build; the other counters keep their values.
    system.opened.clear();
    system.nameRequests = 0;
  }
};

// The first handle has a transport's name but another object type, so it would give a second entry
// if the type were not checked before the name. The index goes from -1 to the file type in the
// first build, and the second build must manage without another probe.
TEST_F(OwnerListBuilderTest, ProbeTeachesTheFileTypeOnceAndYieldsNoEntryItself) {
  system.AddHandle(0x100, FakeHandleSystem::OtherType, {"\\Device\\Tcp"});
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 135);
  EXPECT_EQ(Builder().FileTypeIndex(), -1);

  std::vector<Owner> owners = Build();
  EXPECT_EQ(Builder().FileTypeIndex(), FakeHandleSystem::FileType);
  EXPECT_EQ(system.probesOpened, 1);
  ASSERT_EQ(owners.size(), 1u) << "only the transport handle of the file type";
  EXPECT_EQ(owners[0].kind, KindTcp);
  EXPECT_EQ(owners[0].port, StoredPort(135));
  EXPECT_EQ(owners[0].pid, 0x100u);
  EXPECT_EQ(owners[0].name, "alpha.exe:256");

  EXPECT_EQ(Build().size(), 1u);
  EXPECT_EQ(system.probesOpened, 1) << "learned once, kept";
}

// Either miss leaves the index at -1, and without a file type no handle may be asked for its name.
// The loop keeps one builder, so it also shows that a failed attempt is not remembered: once both
// flags are true again, the same UDP handle yields its entry.
TEST_F(OwnerListBuilderTest, ProbeNotFoundGivesAnEmptyListAndTheNextBuildTriesAgain) {
  system.AddTransport(0x100, "\\Device\\Udp", Any, 53);
  struct {
    const char* label;
    bool probeOpens;
    bool probeInTable;
  } misses[] = {{"probe not in the table", true, false}, {"probe cannot be opened", false, true}};
  for (const auto& miss : misses) {
    system.probeOpens = miss.probeOpens;
    system.probeInTable = miss.probeInTable;
    OwnerEntry* list = nullptr;
    EXPECT_TRUE(Build(&list).empty()) << miss.label;
    EXPECT_EQ(list, nullptr) << miss.label << ": empty, not NoOwnerList";
    EXPECT_EQ(Builder().FileTypeIndex(), -1) << miss.label;
    EXPECT_EQ(system.nameRequests, 0) << miss.label;
  }
  system.probeOpens = system.probeInTable = true;
  EXPECT_EQ(Build().size(), 1u);
  EXPECT_EQ(Builder().FileTypeIndex(), FakeHandleSystem::FileType);
}

// The whole name has to match. "\\Device\\Tcp6" and "\\Device\\Tc" would slip through a comparison
// of a common prefix, and "Device\\Tcp" through one that ignores the leading backslash.
TEST_F(OwnerListBuilderTest, TransportDeviceNamesWithoutRegardToCase) {
  struct {
    const char* name;
    int32_t kind;  // -1: no entry
  } cases[] = {
      {"\\Device\\Tcp", KindTcp},   {"\\DEVICE\\TCP", KindTcp},  {"\\device\\tCP", KindTcp},
      {"\\Device\\Udp", KindUdp},   {"\\dEVICE\\uDP", KindUdp},  {"\\Device\\Tcp6", -1},
      {"\\Device\\Tc", -1},         {"\\Device\\RawIp", -1},     {"Device\\Tcp", -1},
      {"\\Device\\Udp\\x", -1},     {"", -1},
  };
  for (const auto& c : cases) {
    // The table is emptied for each name so that an entry left from the case before cannot satisfy
    // this one.
    system.table.clear();
    system.AddTransport(0x200, c.name, Loopback, 7000);
    std::vector<Owner> owners = Build();
    if (c.kind < 0) {
      EXPECT_TRUE(owners.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(owners.size(), 1u) << c.name;
    EXPECT_EQ(owners[0].kind, c.kind) << c.name;
    EXPECT_EQ(owners[0].address, Loopback) << c.name;
    EXPECT_EQ(owners[0].port, StoredPort(7000)) << c.name;
  }
}

// Below major version 5 a handle must first report context kind 1 or 2 before its address is
// queried. From version 5 on the kind is not asked for, so kind 3 is kept there and dropped on
// 4.0.
TEST_F(OwnerListBuilderTest, FileContextStepOnlyBeforeVersionFive) {
  struct {
    uint32_t version;
    uint32_t kind;
    bool transportAnswers;
    bool kept;
  } cases[] = {
      {WindowsNt4, 1, true, true},      {WindowsNt4, 2, true, true},
      {WindowsNt4, 3, true, false},     {WindowsNt4, 0, true, false},
      {WindowsNt4, 4, true, false},     {WindowsNt4, 2, false, false},
      {Windows2000, 3, true, true},     {Windows2000, 3, false, false},
      {0x0A280105, 3, true, true},  // 5.1
  };
  for (const auto& c : cases) {
    const std::string label = "version " + std::to_string(c.version & 0xFF) + " kind " +
                              std::to_string(c.kind) + (c.transportAnswers ? "" : " unanswered");
    device.systemVersion = c.version;
    system.table.clear();
    system.AddTransport(0x300, "\\Device\\Tcp", Any, 139, c.kind);
    // AddTransport() has just appended the row, so the last row's object is the key of the object
    // to change.
    system.objects[system.table.back().object].answers = c.transportAnswers;
    system.contextRequests = system.addressQueries = 0;
    EXPECT_EQ(Build().size(), c.kept ? 1u : 0u) << label;
    // 0x05650004 gives 4 and takes the context step; 0x0A280105 gives 5 and does not, whatever its
    // minor version.
    const bool nt4 = (c.version & 0xFF) < 5;
    EXPECT_EQ(system.contextRequests, nt4 ? 1 : 0) << label;
    // On 4.0 kind 3 means one context request and no address query. Kind 2 without an answer means
    // one of each and still no entry, so the two counters tell apart failures that look alike in
    // the list.
    const bool reachesTransport = !nt4 || c.kind == 1 || c.kind == 2;
    EXPECT_EQ(system.addressQueries, reachesTransport ? 1 : 0) << label << ": a skipped kind is never queried";
  }
}

// A new entry goes to the head of the list, and a lookup takes the first entry that fits. With two
// processes on one port the later handle therefore decides the answer.
TEST_F(OwnerListBuilderTest, TwoProcessesOnOneUdpPortInReverseTableOrder) {
  system.AddTransport(0x100, "\\Device\\Udp", Loopback, 5353);
  system.AddTransport(0x200, "\\Device\\Udp", Any, 5353);
  OwnerEntry* list = nullptr;
  std::vector<Owner> owners = Build(&list);
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0].pid, 0x200u) << "the later handle is at the head";
  EXPECT_EQ(owners[0].name, "beta.exe:512");
  EXPECT_EQ(owners[1].pid, 0x100u);
  EXPECT_EQ(owners[1].address, Loopback);

  struct {
    uint32_t address;
    uint32_t pid;
  } lookups[] = {
      {Loopback, 0x200},  // the head's 0.0.0.0 takes 127.0.0.1 before the exact entry
      {Any, 0x200},
      {StoredAddress(127, 0, 0, 2), UnknownPid},
      {StoredAddress(192, 168, 1, 9), UnknownPid},
  };
  for (const auto& lookup : lookups)
    EXPECT_EQ(FindOwnerByEndpoint(list, KindUdp, lookup.address, StoredPort(5353)), lookup.pid)
        << std::hex << lookup.address;
  // Protocol and port have to agree as well: the same endpoint under TCP, or one port higher,
  // finds nobody.
  EXPECT_EQ(FindOwnerByEndpoint(list, KindTcp, Any, StoredPort(5353)), UnknownPid);
  EXPECT_EQ(FindOwnerByEndpoint(list, KindUdp, Any, StoredPort(5354)), UnknownPid);
  FreeOwnerList(list);
}

TEST_F(OwnerListBuilderTest, LoopbackAndAnyAddressMatchEachOtherOnly) {
  system.AddTransport(0x100, "\\Device\\Tcp", Loopback, 80);
  system.AddTransport(0x200, "\\Device\\Tcp", Any, 81);
  system.AddTransport(0x300, "\\Device\\Tcp", StoredAddress(10, 0, 0, 5), 82);
  OwnerEntry* list = nullptr;
  Build(&list);
  struct {
    uint32_t address;
    int port;
    uint32_t pid;
  } lookups[] = {
      {Any, 80, 0x100},      {Loopback, 80, 0x100},
      {Loopback, 81, 0x200}, {Any, 81, 0x200},
      {StoredAddress(10, 0, 0, 5), 82, 0x300},
      {Loopback, 82, UnknownPid}, {Any, 82, UnknownPid},
      {StoredAddress(10, 0, 0, 5), 80, UnknownPid}, {StoredAddress(10, 0, 0, 6), 81, UnknownPid},
  };
  for (const auto& lookup : lookups)
    EXPECT_EQ(FindOwnerByEndpoint(list, KindTcp, lookup.address, StoredPort(lookup.port)), lookup.pid)
        << std::hex << lookup.address << " port " << std::dec << lookup.port;
  FreeOwnerList(list);
}

TEST_F(OwnerListBuilderTest, ProcessThatCannotBeOpenedIsSkipped) {
  // Learning first leaves system.opened with just the openings of the build under test, so the
  // whole vector can be compared.
  Learn();
  system.unopenable = {0x100};
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 1000);
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 1001);
  system.AddTransport(0x200, "\\Device\\Tcp", Any, 1002);
  std::vector<Owner> owners = Build();
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0].pid, 0x200u);
  EXPECT_EQ(system.opened, (std::vector<uint32_t>{0x100, 0x100, 0x200}))
      << "a failed open leaves the cache empty, so the next handle tries again";
}

TEST_F(OwnerListBuilderTest, SourceProcessIsReusedForConsecutiveHandlesAndClosedAtTheEnd) {
  Learn();
  // The table grows by one with each handle, which gives the six handles different ports.
  for (uint32_t pid : {0x100u, 0x100u, 0x100u, 0x200u, 0x200u, 0x100u})
    system.AddTransport(pid, "\\Device\\Tcp", Any, 2000 + static_cast<int>(system.table.size()));
  EXPECT_EQ(Build().size(), 6u);
  // The cache has a single place. The run 0x100, 0x100, 0x100, 0x200, 0x200, 0x100 therefore opens
  // three times, and the last handle reopens a process that was closed when 0x200 came.
  EXPECT_EQ(system.opened, (std::vector<uint32_t>{0x100, 0x200, 0x100}));

  // Driven one handle at a time: the cache holds one process, and the call with none ends it.
  system.opened.clear();
  uint32_t protocol = 0, address = 0, port = 0;
  // Value and object are taken from live rows, rows 0 and 3 being the first handles of 0x100 and
  // 0x200, because the fake answers just for a handle and object that belong together.
  HandleTableEntry first{0x100, FakeHandleSystem::FileType, system.table[0].value, system.table[0].object};
  HandleTableEntry other{0x200, FakeHandleSystem::FileType, system.table[3].value, system.table[3].object};
  EXPECT_TRUE(Builder().QueryHandleEndpoint(&first, protocol, address, port));
  EXPECT_TRUE(Builder().QueryHandleEndpoint(&first, protocol, address, port));
  // The one open handle is the cached process; the duplicate made for the query has been closed
  // before the call returns.
  EXPECT_EQ(system.OpenHandles(), 1);
  EXPECT_TRUE(Builder().QueryHandleEndpoint(&other, protocol, address, port));
  EXPECT_EQ(system.OpenHandles(), 1) << "the first process is closed when the next one comes";
  EXPECT_EQ(system.opened, (std::vector<uint32_t>{0x100, 0x200}));
  // A null entry yields no endpoint and so returns false, but it empties the cache. Without this
  // closing call the process used last would stay open.
  EXPECT_FALSE(Builder().QueryHandleEndpoint(nullptr, protocol, address, port));
  EXPECT_EQ(system.OpenHandles(), 0);
  EXPECT_TRUE(system.faults.empty());
}

TEST_F(OwnerListBuilderTest, BuffersGrowFromTheFirstSizeAtEveryBuild) {
  // 2,100 handles: 33,604 bytes, which the third size holds.
  for (int i = 0; i < 2100; ++i) system.table.push_back({0x300, FakeHandleSystem::OtherType, uint16_t(4 * i + 4), 0});
  const std::vector<uint32_t> grown = {0x4000, 0x8000, 0xC000};
  Build();
  Build();
  // At 16 bytes a handle and 4 for the count, 33,604 bytes exceed 0x8000 (32,768) and fit 0xC000
  // (49,152). The second half of the sequence starts at 0x4000 again, so a size that sufficed once
  // is not carried over.
  EXPECT_EQ(system.querySizes[SystemHandleInformationClass],
            (std::vector<uint32_t>{0x4000, 0x8000, 0xC000, 0x4000, 0x8000, 0xC000}));
  EXPECT_EQ(system.querySizes[SystemProcessInformationClass], (std::vector<uint32_t>{0x4000, 0x4000}));
}

TEST_F(OwnerListBuilderTest, QueriesThatKeepFailingEndTheBuildWithNoList) {
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 135);
  // Both limits must be set before the first Build(), which creates the builder with them.
  limits.largestBuffer = 0x14000;
  limits.otherFailures = 2;
  struct {
    const char* label;
    int32_t status;
    uint32_t failedAllocation;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {"another status", static_cast<int32_t>(0xC0000001), 0, {0x4000, 0x8000, 0xC000}},
      {"too small up to the largest size", StatusInfoLengthMismatch, 0,
       {0x4000, 0x8000, 0xC000, 0x10000, 0x14000}},
      {"no memory for the first buffer", 0, 0x4000, {}},
  };
  // With otherFailures at 2 an unexpected status is borne twice and the third one ends the build,
  // hence three sizes. A too-small answer is not counted that way and runs in steps of 0x4000 up
  // to largestBuffer. If the first allocation fails, no query is made.
  for (const auto& c : cases) {
    system.failStatus = c.status;
    system.failAllocationsOf = c.failedAllocation;
    system.querySizes.clear();
    OwnerEntry* list = nullptr;
    EXPECT_TRUE(Build(&list).empty()) << c.label;
    EXPECT_EQ(list, nullptr) << c.label << ": no list this pass, the binding is there";
    EXPECT_EQ(system.querySizes[SystemProcessInformationClass], c.sizes) << c.label;
    // The process list is fetched before the handle table, so its failure means the table is never
    // asked for.
    EXPECT_TRUE(system.querySizes[SystemHandleInformationClass].empty()) << c.label;
  }
  // A failed allocation while growing ends it too.
  system.failStatus = 0;
  // The process list fits 0x4000, but over 1,100 handles need more than 17,600 bytes. The handle
  // query must grow to 0x8000, where the allocation fails, so just the first size is seen.
  system.failAllocationsOf = 0x8000;
  for (int i = 0; i < 1100; ++i) system.table.push_back({0x300, FakeHandleSystem::OtherType, uint16_t(4 * i + 0x4000), 0});
  system.querySizes.clear();
  EXPECT_TRUE(Build().empty());
  EXPECT_EQ(system.querySizes[SystemHandleInformationClass], (std::vector<uint32_t>{0x4000}));

  system.failAllocationsOf = 0;
  EXPECT_EQ(Build().size(), 1u) << "the next build starts afresh";
}

TEST_F(OwnerListBuilderTest, CountClaimingMoreThanTheBufferHoldsIsCut) {
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 135);
  // The count at the start of the table is now far larger than the data behind it. The walk has to
  // be bounded by the bytes received, or it would run past the buffer.
  system.claimedExtraEntries = 0x10000000;
  Build();  // learns the file type with the probe in the table
  // Bounded by the length the query says it wrote: the one real entry.
  EXPECT_EQ(Build().size(), 1u);
  EXPECT_EQ(Builder().LastBuild().handleEntries, 1u);
  // A length beyond the buffer counts as the buffer; what lies past the real entries is the
  // fake's fill (0xEE), never the file type.
  system.returnedExtra = 0x100000;
  EXPECT_EQ(Build().size(), 1u);
  // (16,384 - 4) / 16 gives 1,023 whole entries; the 12 bytes left over are not an entry.
  EXPECT_EQ(Builder().LastBuild().handleEntries, (0x4000u - 4) / 16);

  // The count says 2. In 20 bytes there is room for the count and one entry, in 19 the entry is
  // incomplete, and 3 bytes do not even hold the count.
  const uint8_t claimsTwo[20] = {2, 0, 0, 0};
  EXPECT_EQ(HandleEntryCount(claimsTwo, 20), 1u);
  EXPECT_EQ(HandleEntryCount(claimsTwo, 19), 0u);
  EXPECT_EQ(HandleEntryCount(claimsTwo, 3), 0u);
}

TEST_F(OwnerListBuilderTest, PendingTransportQueryIsCancelledBeforeItsRecordGoes) {
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 135);
  // A pending request may still write its result, so the record it writes to must outlive the
  // cancellation. The UDP handle behind it shows that the walk goes on afterwards.
  system.objects[system.table.back().object].pending = true;
  system.AddTransport(0x100, "\\Device\\Udp", Any, 137);
  std::vector<Owner> owners = Build();  // the fake faults an event closed while pending
  EXPECT_EQ(system.cancelled, 1);
  ASSERT_EQ(owners.size(), 1u) << "the pending one counts as failed";
  EXPECT_EQ(owners[0].port, StoredPort(137));
}

// One handle for each way out of the per-handle work, two of which can end in an entry. Build()
// checks for leaks after the pass, so a way out that forgets a close fails here.
TEST_F(OwnerListBuilderTest, EveryHandleIsClosedOnEveryPath) {
  system.unopenable = {0x300};
  system.AddTransport(0x300, "\\Device\\Tcp", Any, 1);  // process cannot be opened
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 2);
  system.undupable.insert({0x100, system.table.back().value});  // cannot be duplicated
  system.AddTransport(0x100, "\\Device\\Afd", Any, 3);             // not a transport
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 4);
  system.refusedObjects.insert(system.table.back().object);  // the device refuses the name
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 5);
  system.objects[system.table.back().object].answers = false;  // transport refuses
  system.AddTransport(0x200, "\\Device\\Udp", Any, 6);
  system.objects[system.table.back().object].pending = true;    // left pending
  system.AddTransport(0x200, "\\Device\\Udp", Any, 7);          // answered
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 8, 3);       // NT 4.0 control channel
  for (uint32_t version : {Windows2000, WindowsNt4}) {
    device.systemVersion = version;
    std::vector<Owner> owners = Build();  // checks open handles and buffers after the build
    std::vector<uint32_t> ports;
    for (const Owner& owner : owners) ports.push_back(owner.port);
    // The list runs backwards through the table, so port 8 comes before 7. On 4.0 the handle on
    // port 8 is dropped for its context kind 3, which Windows 2000 never asks about.
    if (version == Windows2000)
      EXPECT_EQ(ports, (std::vector<uint32_t>{StoredPort(8), StoredPort(7)}));
    else
      EXPECT_EQ(ports, (std::vector<uint32_t>{StoredPort(7)}));
  }
}

TEST_F(OwnerListBuilderTest, WithoutNtQuerySystemInformationNoList) {
  system.bound = false;
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 135);
  OwnerEntry* list = nullptr;
  Build(&list);
  // NoOwnerList says that the query itself is absent, while null says that this pass found or
  // produced nothing. No buffer is sized and no probe opened before that is known.
  EXPECT_EQ(list, NoOwnerList);
  EXPECT_TRUE(system.querySizes.empty());
  EXPECT_EQ(system.probesOpened, 0);
}

TEST_F(OwnerListBuilderTest, WithoutTheDeviceTheTableIsWalkedAndTheListIsEmpty) {
  // The file type is learned from the probe's row in the table and needs no device, so Learn()
  // succeeds. Both later handles are counted as file handles, but neither can be named.
  device.handle = NoDevice;
  Learn();
  system.AddTransport(0x100, "\\Device\\Tcp", Any, 135);
  system.AddTransport(0x200, "\\Device\\Udp", Any, 53);
  OwnerEntry* list = nullptr;
  EXPECT_TRUE(Build(&list).empty());
  EXPECT_EQ(list, nullptr) << "empty, not NoOwnerList";
  EXPECT_EQ(Builder().FileTypeIndex(), FakeHandleSystem::FileType);
  EXPECT_EQ(Builder().LastBuild().fileHandles, 2u);
  EXPECT_EQ(system.nameRequests, 0) << "nothing is sent to an invalid device handle";
}

TEST_F(OwnerListBuilderTest, ObjectNameRequestCarriesTheDuplicateAndTheEntrysObject) {
  // The fake device answers only for the own pid, a live duplicate and its object address,
  // and faults a type name other than "File": one answer proves the request's fields.
  system.AddTransport(0x200, "\\Device\\Tcp", StoredAddress(10, 1, 2, 3), 445);
  std::vector<Owner> owners = Build();
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0].address, StoredAddress(10, 1, 2, 3));
  EXPECT_EQ(system.nameRequests, 1);
}

// The engine's legacy cycle over the real builder: rows are owned by the process list's names.
TEST(LegacyOwnersThroughTheHandleTable, RowsShowTheOwnersOfTheirLocalEndpoints) {
  // This test has no fixture, so it resets the process-wide state itself, here and at its end.
  ResetNativeQueriesForTest();
  ResetSystemProcessIdForTest();
  FakeHandleSystem system;
  system.processNames = {{4, "System"}, {0x240, "server.exe"}, {0x250, "dns.exe"}, {system.ownPid, "porvane.exe"}};
  system.AddTransport(0x240, "\\Device\\Tcp", Any, 8080);
  system.AddTransport(0x250, "\\Device\\Udp", Loopback, 53);
  HandleTableProcesses processes(system);
  HelperDevice device;
  device.handle = FakeHandleSystem::Device();
  device.systemVersion = Windows2000;
  HandleOwnerListBuilder builder(OwnerListPlatform{system, processes, system, device});

  EngineRig<> rig;
  rig.engine.seams.ownerLists = &builder;
  rig.tables.Offer(TableMode::Legacy);
  rig.ChangeOptions([](ViewOptions& options) { options.showUnconnected = true; });
  rig.tables.SetTcp({TcpEntry(Loopback, 8080, 0, 0, TcpStateListening, 0),
                     TcpEntry(Loopback, 6000, Loopback, 6001, TcpStateEstablished, 0)});
  rig.tables.SetUdp({UdpEntry(Any, 53, 0)});
  rig.Cycle();
  rig.Cycle();
  ASSERT_NE(rig.Row(8080), nullptr);
  EXPECT_EQ(rig.Row(8080)->pid, 0x240u);
  EXPECT_STREQ(rig.Row(8080)->ownerText, "server.exe:576");
  ASSERT_NE(rig.Row(53, KindUdp), nullptr);
  EXPECT_STREQ(rig.Row(53, KindUdp)->ownerText, "dns.exe:592");
  ASSERT_NE(rig.Row(6000), nullptr);
  EXPECT_EQ(rig.Row(6000)->pid, UnknownPid);
  // A System process is in the list, but no handle led to its name being looked up, so its pid has
  // not been learned and the text shows -1.
  EXPECT_STREQ(rig.Row(6000)->ownerText, "System:-1") << "no entry claims it";
  EXPECT_EQ(system.OpenHandles(), 0);
  EXPECT_EQ(system.LiveBuffers(), 0);
  EXPECT_TRUE(system.faults.empty());
  ResetNativeQueriesForTest();
  ResetSystemProcessIdForTest();
}

}  // namespace
}  // namespace porvane
