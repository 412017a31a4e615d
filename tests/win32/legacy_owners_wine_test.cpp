// The legacy mode for real: the owner-aware table functions hidden, no helper driver, and the
// owner list built from Wine's own handle table through the system's handle services.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/owner_list_builder.h"
#include "process/process_identity.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace wintest {
namespace {

// The system's bindings, except the owner-aware table functions, as on a system without them.
class WithoutOwnerTables : public ModuleServices {
 public:
  // Module lookups go to the system unchanged; only the search for entry points is filtered, so
  // the modules themselves still load as usual.
  ModuleRef ModuleHandle(const char* name) override { return SystemModuleServices().ModuleHandle(name); }
  ModuleRef LoadModule(const char* name) override { return SystemModuleServices().LoadModule(name); }
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    // A hidden name gets null, the answer for an export that does not exist. The comparison covers
    // the whole name, so every other function, including similarly named ones, is still found.
    for (const char* hidden : {"GetExtendedTcpTable", "GetExtendedUdpTable", "AllocateAndGetTcpExTableFromStack",
                               "AllocateAndGetUdpExTableFromStack", "AllocateAndGetTcpExTable2FromStack",
                               "AllocateAndGetUdpExTable2FromStack"})
      if (std::strcmp(name, hidden) == 0) return nullptr;
    return SystemModuleServices().ProcAddress(module, name);
  }
};

// Both the watched builder and the builder used alone get these real services, so their builds
// differ only in the calling thread and in when they run.
OwnerListPlatform SystemPlatform() {
  return OwnerListPlatform{SystemHandleServices(), SystemProcessServices(), SystemDeviceCalls(),
                           SharedHelperDevice()};
}

// The real builder, with what its builds met kept for the test thread.
class WatchedBuilder : public OwnerListBuilder {
 public:
  OwnerEntry* BuildOwnerList() override {
    DWORD start = GetTickCount();
    // The build runs outside the lock, so a test thread asking for results does not wait for a
    // whole build. The list goes to the caller untouched; only facts about it are kept here.
    OwnerEntry* list = builder_.BuildOwnerList();
    std::lock_guard<std::mutex> hold(mutex_);
    ++builds_;
    lastMs_ = GetTickCount() - start;
    last_ = builder_.LastBuild();
    fileTypeIndex_ = builder_.FileTypeIndex();
    // Only null counts as empty. A failed build is expected to return the separate NoOwnerList
    // value, which leaves this false.
    lastWasEmpty_ = list == nullptr;
    return list;
  }
  int Builds() {
    std::lock_guard<std::mutex> hold(mutex_);
    return builds_;
  }
  // Everything is copied under one lock, so the report, index, time and empty flag all belong to
  // the same build even if another one finishes meanwhile.
  OwnerListBuildReport Last(int32_t* fileTypeIndex, DWORD* ms, bool* empty) {
    std::lock_guard<std::mutex> hold(mutex_);
    *fileTypeIndex = fileTypeIndex_;
    *ms = lastMs_;
    *empty = lastWasEmpty_;
    return last_;
  }

 private:
  HandleOwnerListBuilder builder_{SystemPlatform()};
  std::mutex mutex_;
  int builds_ = 0;
  DWORD lastMs_ = 0;
  OwnerListBuildReport last_;
  int32_t fileTypeIndex_ = -1;
  bool lastWasEmpty_ = false;
};

// Prints the figures of one build for the test log and checks nothing. They depend on the machine
// and the running processes, so the tests assert only a few of them.
void Describe(const char* when, const OwnerListBuildReport& r, int32_t fileTypeIndex, DWORD ms) {
  std::printf(
      "[legacy owners] %s: bound %d, queries answered %d, process list buffer %u, handle table "
      "buffer %u, %u entries (%u with an Object); probe opened %d, found %d, FileTypeIndex %d, probe Object 0x%08X; "
      "%u file handles (%u with an Object), %u processes opened, %u duplicates, %u name "
      "requests, %u answered, %u transport handles, %u entries; %lu ms\n",
      when, r.bound, r.listed, r.processListSize, r.handleTableSize, r.handleEntries, r.entriesWithObject, r.probeOpened,
      r.probeFound, fileTypeIndex, r.probeObject, r.fileHandles, r.fileHandlesWithObject,
      r.processesOpened, r.duplicates, r.nameRequests, r.namesAnswered, r.transportHandles,
      r.entries, static_cast<unsigned long>(ms));
}

class LegacyOwners : public AppTest {};

TEST_F(LegacyOwners, LegacyCycleRunsOnTheRealHandleTable) {
  // The later expectation of an empty list rests on this: with an open helper device, handles
  // could get names and the list could have entries.
  ASSERT_FALSE(HelperDeviceOpen(SharedHelperDevice())) << "no helper driver in this test program";
  WithoutOwnerTables modules;
  NoHelperDriver driver;
  WatchedBuilder owners;
  AppStartOptions options;
  options.modules = &modules;
  options.helperDriver = &driver;
  options.ownerLists = &owners;
  // The listener is opened before the start so that the first pass can already list it.
  LoopbackListener listener;
  Start(options);
  ASSERT_FALSE(app_->ownersAvailable);
  EXPECT_EQ(driver.calls, 1);
  // One column fewer than with owners, the same difference the hover tests allow for with their
  // shift.
  EXPECT_EQ(ColumnCountOf(app_->endpointList), 4);
  EXPECT_GE(owners.Builds(), 1) << "the legacy cycle builds an owner list every pass";
  EXPECT_GE(Find(KindTcp, listener.port()).index, 0) << "the test's listener is listed";

  RefreshNow();
  // The counts are lower bounds, since an additional refresh would only add builds.
  EXPECT_GE(owners.Builds(), 2);
  int32_t fileTypeIndex = -1;
  DWORD ms = 0;
  bool empty = false;
  OwnerListBuildReport last = owners.Last(&fileTypeIndex, &ms, &empty);
  Describe("second pass", last, fileTypeIndex, ms);
  EXPECT_TRUE(last.bound) << "Wine's ntdll has NtQuerySystemInformation";
  EXPECT_TRUE(last.listed) << "Wine answers classes 5 and 16";
  EXPECT_TRUE(empty) << "without the helper device no handle is named, so the list is empty";
  EXPECT_EQ(last.namesAnswered, 0u);
  // The index stays at -1 until the builder knows it, and a probe that was not found leaves
  // nothing to require here.
  if (last.probeFound) EXPECT_GE(fileTypeIndex, 0);
}

// The builder alone, on this thread, against a handle of the test's own.
TEST(LegacyOwnerListOnWine, BuildsOverTheSystemsHandleTable) {
  HandleOwnerListBuilder builder(SystemPlatform());
  // The test program's own file is opened because it surely exists; the handle stays open through
  // the three passes, so the table holds at least one file handle of this process.
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  HANDLE own = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  for (int pass = 0; pass < 3; ++pass) {
    DWORD start = GetTickCount();
    OwnerEntry* list = builder.BuildOwnerList();
    DWORD ms = GetTickCount() - start;
    // NoOwnerList stands for a build that failed, null for one that worked and found nothing. The
    // assertion stops the test before that marker could reach FreeOwnerList.
    ASSERT_NE(list, NoOwnerList) << "Wine's ntdll has NtQuerySystemInformation";
    EXPECT_EQ(list, nullptr) << "no helper device: nothing is named";
    FreeOwnerList(list);
    Describe(pass == 0 ? "first build" : "later build", builder.LastBuild(), builder.FileTypeIndex(), ms);
    EXPECT_TRUE(builder.LastBuild().listed);
    EXPECT_GT(builder.LastBuild().handleEntries, 0u) << "the test's own handles are in the table";
  }
  CloseHandle(own);

  // More handles than the first buffer holds: the table is asked again with a larger one.
  std::vector<HANDLE> events(1200);
  for (HANDLE& event : events) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD start = GetTickCount();
  OwnerEntry* list = builder.BuildOwnerList();
  DWORD ms = GetTickCount() - start;
  FreeOwnerList(list);
  Describe("with 1200 more handles", builder.LastBuild(), builder.FileTypeIndex(), ms);
  EXPECT_TRUE(builder.LastBuild().listed);
  EXPECT_GT(builder.LastBuild().handleTableSize, SystemInformationStep);
  EXPECT_GE(builder.LastBuild().handleEntries, events.size());
  for (HANDLE event : events)
    if (event) CloseHandle(event);
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
