// The owner list built from the system handle table: every file handle whose object the
// helper device names "\Device\Tcp" or "\Device\Udp", with the local address the transport
// reports for it.
#pragma once
#include <cstdint>

#include "legacy/handle_services.h"
#include "legacy/helper_device.h"
#include "legacy/owner_list.h"
#include "process/process_services.h"

namespace porvane {

constexpr uint32_t SystemProcessInformationClass = 5;
constexpr uint32_t SystemHandleInformationClass = 16;
constexpr int32_t StatusInfoLengthMismatch = static_cast<int32_t>(0xC0000004);
constexpr uint32_t SystemInformationStep = 0x4000;
constexpr uint32_t HandleEntrySize = 16;
constexpr uint32_t HandleTableFirstEntry = 4;

// One 16-byte entry of the system handle table (class 16), the fields that are read.
struct HandleTableEntry {
  uint16_t processId;
  uint8_t objectTypeIndex;
  uint16_t handleValue;
  uint32_t object;  // kernel address of the object
};

// Entry index of a table of size bytes; the caller keeps index below HandleEntryCount.
HandleTableEntry ReadHandleEntry(const uint8_t* table, uint32_t index);
// The entry count the table claims, cut to the entries that fit in size bytes.
uint32_t HandleEntryCount(const uint8_t* table, uint32_t size);

struct OwnerListPlatform {
  HandleServices& handles;
  ProcessServices& process;  // the native binding, and the conversion of process names
  DeviceCalls& devices;
  HelperDevice& device;
};

// Where a growing query gives up: a buffer larger than largestBuffer is never asked for, and
// a query failing for another reason than a too-small buffer is tried otherFailures times.
struct OwnerListLimits {
  uint32_t largestBuffer = 64u * 1024 * 1024;
  int otherFailures = 3;
};

// What the last build met, for diagnosis.
struct OwnerListBuildReport {
  bool bound = false;
  bool listed = false;              // both queries succeeded
  uint32_t processListSize = 0;     // bytes of the buffer that answered
  uint32_t handleTableSize = 0;
  uint32_t handleEntries = 0;       // entries read from the table
  uint32_t entriesWithObject = 0;   // of them, with an Object address other than 0
  bool probeOpened = false;
  bool probeFound = false;
  uint32_t probeObject = 0;         // the probe entry's Object field
  uint32_t fileHandles = 0;         // entries of FileTypeIndex
  uint32_t fileHandlesWithObject = 0;
  uint32_t processesOpened = 0;
  uint32_t duplicates = 0;
  uint32_t nameRequests = 0;         // sent to the device
  uint32_t namesAnswered = 0;
  uint32_t transportHandles = 0;    // named "\Device\Tcp" or "\Device\Udp"
  uint32_t addressQueries = 0;
  uint32_t entries = 0;
};

// One per process in the program: FileTypeIndex is learned once and kept. Builds run on one
// thread at a time.
class HandleOwnerListBuilder final : public OwnerListBuilder {
 public:
  explicit HandleOwnerListBuilder(const OwnerListPlatform& platform, OwnerListLimits limits = {});
  ~HandleOwnerListBuilder() override;
  HandleOwnerListBuilder(const HandleOwnerListBuilder&) = delete;
  HandleOwnerListBuilder& operator=(const HandleOwnerListBuilder&) = delete;

  // The list, nullptr when it is empty or could not be built, NoOwnerList without
  // NtQuerySystemInformation.
  OwnerEntry* BuildOwnerList() override;
  // True with the three outputs set for a transport handle whose local address was read.
  // With no entry it only closes the cached source process.
  bool QueryHandleEndpoint(const HandleTableEntry* entry, uint32_t& protocol, uint32_t& address,
                           uint32_t& port);

  int32_t FileTypeIndex() const { return fileTypeIndex_; }
  const OwnerListBuildReport& LastBuild() const { return report_; }

 private:
  class Buffer;
  bool QueryGrowing(EntryPoint query, uint32_t infoClass, Buffer& out);
  bool LearnFileType(const Buffer& table, SystemHandle probe);
  bool SourceProcess(uint16_t pid);
  void ForgetSource();
  bool ObjectName(const HandleTableEntry& entry, SystemHandle duplicate, char* name);
  bool TransportKindKept(uint32_t object);
  bool QueryAddress(SystemHandle duplicate, uint32_t& address, uint32_t& port);

  OwnerListPlatform platform_;
  OwnerListLimits limits_;
  int32_t fileTypeIndex_ = -1;
  int32_t sourcePid_ = -1;
  SystemHandle sourceProcess_ = nullptr;
  OwnerListBuildReport report_;
};

// The program's builder over the running system (Windows only).
OwnerListBuilder& SystemOwnerListBuilder();

}  // namespace porvane
