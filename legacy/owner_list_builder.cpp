/*
 * Builds the owner list by walking the system's handle table and finding the file handles that are
 * TCP or UDP transport objects, with their local addresses. BuildOwnerList takes a process list
 * and a handle table, learns the type index of file objects from a probe handle of its own, and
 * passes matching entries to QueryHandleEndpoint. That method duplicates the handle into this
 * process, has the helper device name it and queries the transport for the address. The type index
 * is kept between builds and the source process handle between entries, so builds must not
 * overlap.
 */
#include "legacy/owner_list_builder.h"

#include <cstring>
#include <new>

#include "base/ascii.h"
#include "base/endpoint_row.h"
#include "base/little_endian.h"
#include "process/process_identity.h"

namespace porvane {

namespace {

constexpr uint32_t ProgramPathSize = 260;
constexpr char TcpDeviceName[] = "\\Device\\Tcp";
constexpr char UdpDeviceName[] = "\\Device\\Udp";
constexpr uint32_t QueryTypeOffset = 16;
constexpr uint32_t TdiQueryAddressInfo = 3;
constexpr uint32_t AddressPortOffset = 12;
constexpr uint32_t AddressIpOffset = 14;
constexpr uint32_t TransportAddressFile = 1;
constexpr uint32_t TransportConnectionFile = 2;

// The table holds handle values in 16 bits, so the probe's handle is cut the same way before it is
// compared.
uint16_t LowHandleBits(SystemHandle handle) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handle) & 0xFFFFu);
}

// A handle of the services, closed when it goes.
class ScopedHandle {
 public:
  ScopedHandle(HandleServices& handles, SystemHandle handle) : handles_(handles), handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ && handle_ != NoDevice) handles_.Close(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  SystemHandle get() const { return handle_; }
  void Reset(SystemHandle handle) {
    if (handle_ && handle_ != NoDevice) handles_.Close(handle_);
    handle_ = handle;
  }

 private:
  HandleServices& handles_;
  SystemHandle handle_;
};

void FreeEntries(OwnerEntry* head) {
  while (head) {
    OwnerEntry* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

HandleTableEntry ReadHandleEntry(const uint8_t* table, uint32_t index) {
  // Entry 2 starts at byte 4 + 2 * 16 = 36, the first 4 bytes being the table's count.
  const uint8_t* at = table + HandleTableFirstEntry + size_t(index) * HandleEntrySize;
  HandleTableEntry entry;
  entry.processId = LoadLe16(at, 0);
  entry.objectTypeIndex = at[4];
  entry.handleValue = LoadLe16(at, 6);
  entry.object = LoadLe32(at, 8);
  return entry;
}

uint32_t HandleEntryCount(const uint8_t* table, uint32_t size) {
  if (!table || size < HandleTableFirstEntry) return 0;
  // The claimed count is cut to the data at hand: in 100 bytes (100 - 4) / 16 = 6 entries fit, so
  // a claim of 10 gives 6 and a claim of 5 gives 5.
  uint32_t fits = (size - HandleTableFirstEntry) / HandleEntrySize;
  uint32_t claimed = LoadLe32(table, 0);
  return claimed < fits ? claimed : fits;
}

// One system information buffer of the services; filled says how many of its bytes the
// query wrote.
class HandleOwnerListBuilder::Buffer {
 public:
  explicit Buffer(HandleServices& handles) : handles_(handles) {}
  ~Buffer() { Release(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  bool Allocate(uint32_t size) {
    Release();
    data_ = static_cast<uint8_t*>(handles_.AllocateBuffer(size));
    size_ = data_ ? size : 0;
    return data_ != nullptr;
  }
  void Release() {
    if (data_) handles_.ReleaseBuffer(data_);
    data_ = nullptr;
    size_ = filled_ = 0;
  }
  // A length the system did not give (0, or more than the buffer) counts as the whole buffer.
  void SetFilled(uint32_t returned) { filled_ = returned > 0 && returned <= size_ ? returned : size_; }
  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t filled() const { return filled_; }

 private:
  HandleServices& handles_;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t filled_ = 0;
};

HandleOwnerListBuilder::HandleOwnerListBuilder(const OwnerListPlatform& platform,
                                               OwnerListLimits limits)
    : platform_(platform), limits_(limits) {}

HandleOwnerListBuilder::~HandleOwnerListBuilder() { ForgetSource(); }

bool HandleOwnerListBuilder::QueryGrowing(EntryPoint query, uint32_t infoClass, Buffer& out) {
  int otherFailures = 0;
  // Each try starts over with a buffer 0x4000 bytes larger, as the size needed can change between
  // calls. A too-small buffer does not count as a failure; other errors do, and with the default
  // limit of 3 the fourth ends the query. With the default largestBuffer, the last size tried is
  // 64 MiB.
  for (uint32_t size = SystemInformationStep;; size += SystemInformationStep) {
    if (!out.Allocate(size)) return false;
    uint32_t returned = 0;
    int32_t status =
        platform_.handles.QuerySystemInformation(query, infoClass, out.data(), size, &returned);
    if (status == 0) {
      out.SetFilled(returned);
      return true;
    }
    out.Release();
    if (status != StatusInfoLengthMismatch && ++otherFailures > limits_.otherFailures) return false;
    if (size + SystemInformationStep > limits_.largestBuffer) return false;
  }
}

bool HandleOwnerListBuilder::LearnFileType(const Buffer& table, SystemHandle probe) {
  const uint16_t ownPid = static_cast<uint16_t>(platform_.handles.CurrentProcessId() & 0xFFFFu);
  const uint16_t probeValue = LowHandleBits(probe);
  const uint32_t count = HandleEntryCount(table.data(), table.filled());
  for (uint32_t i = 0; i < count; ++i) {
    HandleTableEntry entry = ReadHandleEntry(table.data(), i);
    // It takes pid and handle value together to find the probe, since the same handle value occurs
    // in many processes.
    if (entry.processId == ownPid && entry.handleValue == probeValue) {
      fileTypeIndex_ = entry.objectTypeIndex;
      report_.probeFound = true;
      report_.probeObject = entry.object;
      return true;
    }
  }
  return false;
}

OwnerEntry* HandleOwnerListBuilder::BuildOwnerList() {
  report_ = OwnerListBuildReport{};
  BindNativeQueries(platform_.process, SharedNativeQueries());
  EntryPoint query = SharedNativeQueries().querySystemInformation.load(std::memory_order_acquire);
  if (!query) return NoOwnerList;
  report_.bound = true;

  HandleServices& handles = platform_.handles;
  Buffer processList(handles);
  if (!QueryGrowing(query, SystemProcessInformationClass, processList)) return nullptr;
  report_.processListSize = processList.size();

  // The probe is open while the table is read, so that it shows in it.
  ScopedHandle probe(handles, NoDevice);
  // The type index differs between systems, so it is learned from a handle known to be a file.
  // Below 0 means not learned yet; later builds skip the probe.
  if (fileTypeIndex_ < 0) {
    char path[ProgramPathSize];
    if (!handles.ProgramPath(path, sizeof path)) return nullptr;
    SystemHandle opened = handles.OpenProbe(path);
    if (opened == NoDevice || !opened) return nullptr;
    probe.Reset(opened);
    report_.probeOpened = true;
  }
  Buffer table(handles);
  if (!QueryGrowing(query, SystemHandleInformationClass, table)) return nullptr;
  report_.listed = true;
  report_.handleTableSize = table.size();
  if (fileTypeIndex_ < 0) {
    bool learned = LearnFileType(table, probe.get());
    probe.Reset(nullptr);
    if (!learned) return nullptr;
  }

  OwnerEntry* head = nullptr;
  const uint32_t count = HandleEntryCount(table.data(), table.filled());
  report_.handleEntries = count;
  for (uint32_t i = 0; i < count; ++i) {
    HandleTableEntry entry = ReadHandleEntry(table.data(), i);
    if (entry.object) ++report_.entriesWithObject;
    // This test stands before QueryHandleEndpoint, which opens processes and sends device
    // requests, so handles of other types are passed over cheaply.
    if (entry.objectTypeIndex != fileTypeIndex_) continue;
    ++report_.fileHandles;
    if (entry.object) ++report_.fileHandlesWithObject;
    uint32_t protocol = 0, address = 0, port = 0;
    if (!QueryHandleEndpoint(&entry, protocol, address, port)) continue;
    OwnerEntry* owner = new (std::nothrow) OwnerEntry;
    if (!owner) {
      // When memory runs out the whole list is dropped, as a partial one would pass for complete.
      // The break still reaches the closing of the cached process below.
      FreeEntries(head);
      head = nullptr;
      break;
    }
    owner->kind = static_cast<int32_t>(protocol);
    owner->localAddr = address;
    owner->localPort = port;
    owner->pid = entry.processId;
    ProcessNameFromList(platform_.process, processList.data(), processList.filled(), entry.processId,
                        owner->name);
    // Entries go in front, so the list runs in reverse table order, and FindOwnerByEndpoint,
    // taking the first match, prefers the handle that comes last in the table.
    owner->next = head;
    head = owner;
    ++report_.entries;
  }
  uint32_t unused = 0;
  // Closes the cached process handle now instead of holding it until the next build. A null entry
  // leaves the outputs alone, so one variable can stand in for the three.
  QueryHandleEndpoint(nullptr, unused, unused, unused);
  return head;
}

void HandleOwnerListBuilder::ForgetSource() {
  if (sourceProcess_) platform_.handles.Close(sourceProcess_);
  sourceProcess_ = nullptr;
  sourcePid_ = -1;
}

bool HandleOwnerListBuilder::SourceProcess(uint16_t pid) {
  // Neighbouring entries of one process share a single open handle. The cached pid is wider than
  // 16 bits so that -1 equals no pid. A failed open leaves nothing cached, and the next entry of
  // that process tries again.
  if (sourcePid_ == pid && sourceProcess_) return true;
  ForgetSource();
  SystemHandle process = platform_.handles.OpenProcessForDuplicate(pid);
  if (!process) return false;
  ++report_.processesOpened;
  sourcePid_ = pid;
  sourceProcess_ = process;
  return true;
}

bool HandleOwnerListBuilder::ObjectName(const HandleTableEntry& entry, SystemHandle duplicate,
                                        char* name) {
  HelperObjectNameRequest request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(request.typeName, "File", sizeof "File");
  // This is the program's own pid, not entry.processId, because the handle sent is the duplicate,
  // which is valid in this process. The object address still comes from the table entry.
  request.processId = platform_.handles.CurrentProcessId();
  request.object = entry.object;
  request.handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(duplicate));
  std::memset(name, 0, HelperObjectNameAnswerSize);
  // Without the device there is nobody to ask; the invalid handle value is never sent to.
  if (!HelperDeviceOpen(platform_.device)) return false;
  ++report_.nameRequests;
  uint32_t returned = 0;
  if (!platform_.devices.Control(platform_.device.handle.load(std::memory_order_acquire),
                                 IoctlHelperObjectName, &request, sizeof request, name,
                                 HelperObjectNameAnswerSize, &returned))
    return false;
  // Keeps room for the terminator: an answer that fills the buffer loses its last byte, a shorter
  // one ends right after the bytes returned.
  uint32_t end = returned < HelperObjectNameAnswerSize ? returned : HelperObjectNameAnswerSize - 1;
  name[end] = '\0';
  ++report_.namesAnswered;
  return true;
}

bool HandleOwnerListBuilder::TransportKindKept(uint32_t object) {
  uint32_t kind = 0;
  uint32_t returned = 0;
  if (!platform_.devices.Control(platform_.device.handle.load(std::memory_order_acquire),
                                 IoctlHelperFileContext, &object, sizeof object, &kind, sizeof kind,
                                 &returned))
    return false;
  return kind == TransportAddressFile || kind == TransportConnectionFile;
}

bool HandleOwnerListBuilder::QueryAddress(SystemHandle duplicate, uint32_t& address,
                                          uint32_t& port) {
  HandleServices& handles = platform_.handles;
  ScopedHandle event(handles, handles.NewQueryEvent());
  if (!event.get()) return false;
  TransportQueryRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.input + QueryTypeOffset, &TdiQueryAddressInfo, sizeof TdiQueryAddressInfo);
  ++report_.addressQueries;
  TransportAnswer answer = handles.QueryTransportAddress(duplicate, event.get(), record);
  // The system may still write into the record: it must be done with it before it goes.
  if (answer == TransportAnswer::Pending) handles.CancelTransportQuery(duplicate, event.get(), record);
  // A cancelled query still has Pending in answer and fails here, whatever the record holds.
  if (answer != TransportAnswer::Answered) return false;
  // Neither value is turned into host order: port 80, stored as the bytes 00 50, comes out as
  // 0x5000.
  port = LoadLe16(record.output, AddressPortOffset);
  address = LoadLe32(record.output, AddressIpOffset);
  return true;
}

bool HandleOwnerListBuilder::QueryHandleEndpoint(const HandleTableEntry* entry, uint32_t& protocol,
                                                 uint32_t& address, uint32_t& port) {
  if (!entry) {
    ForgetSource();
    return false;
  }
  if (!SourceProcess(entry->processId)) return false;
  ScopedHandle duplicate(platform_.handles,
                         platform_.handles.DuplicateIntoOwn(sourceProcess_, entry->handleValue));
  if (!duplicate.get()) return false;
  ++report_.duplicates;

  char name[HelperObjectNameAnswerSize];
  if (!ObjectName(*entry, duplicate.get(), name)) return false;
  const bool tcp = CompareAsciiNoCase(name, TcpDeviceName) == 0;
  if (!tcp && CompareAsciiNoCase(name, UdpDeviceName) != 0) return false;
  ++report_.transportHandles;
  // Only Windows NT 4.0 tells the transport's control channels apart here.
  if (RecordedMajorVersion(platform_.device) < 5 && !TransportKindKept(entry->object)) return false;

  // The answer goes into locals first, so the caller's outputs change only on success.
  uint32_t foundAddress = 0, foundPort = 0;
  if (!QueryAddress(duplicate.get(), foundAddress, foundPort)) return false;
  protocol = static_cast<uint32_t>(tcp ? KindTcp : KindUdp);
  address = foundAddress;
  port = foundPort;
  return true;
}

}  // namespace porvane
