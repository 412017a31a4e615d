// An in-memory system for the handle-table owner list: processes with their handles, file
// objects behind them, the helper device that names those objects, and a transport that
// answers address queries. Every handle it gives out is counted until it is closed.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "legacy/handle_services.h"
#include "legacy/helper_device.h"
#include "tests/engine_fakes.h"

namespace porvane {

// Plays both the system services and the helper device for code that finds which process owns a
// transport handle. A test fills processNames, table and objects; queries turn them into NT-style
// records, and a handle value read there can be duplicated, asked for its address and named
// through Control. Handles all come from Give and stay in open_ until Close, so later calls can
// check that a handle is open and of the expected kind. Most misuse is only noted in faults while
// the call goes on or fails, so a test must look at faults, OpenHandles and LiveBuffers itself.
class FakeHandleSystem : public HandleServices, public DeviceCalls {
 public:
  static constexpr uint8_t FileType = 28;
  static constexpr uint8_t OtherType = 5;
  // The address the process list pretends to be loaded at. Name pointers in the list are this base
  // plus an offset, and LocalUnits subtracts it again.
  static constexpr uint32_t ListAddressBase = 0x00400000;

  struct FileObject {
    std::string name;             // what the helper device answers
    uint32_t kind = 2;            // the file context word (NT 4.0)
    bool answers = true;          // the transport answers the address query
    bool pending = false;         // ... or leaves it pending
    uint32_t address = 0;         // as the transport reports it, network order
    uint16_t port = 0;            // network order
  };

  uint32_t ownPid = 0x1F4;
  std::map<uint32_t, std::string> processNames;  // the process list (class 5), in order
  // A pid missing from processNames fails to open in the same way.
  std::set<uint32_t> unopenable;
  // The handle table (class 16) in order, apart from the probe, which is put after them.
  struct TableHandle {
    uint32_t pid;
    uint8_t type;
    uint16_t value;
    uint32_t object;
  };
  std::vector<TableHandle> table;
  std::map<uint32_t, FileObject> objects;  // kernel address -> object
  // Pairs of pid and handle value; the process itself still opens.
  std::set<std::pair<uint32_t, uint16_t>> undupable;
  std::set<uint32_t> refusedObjects;  // the device refuses to name these

  // Each process's handle values; object addresses from 0x81000000.
  uint16_t AddHandle(uint32_t pid, uint8_t type, const FileObject& object) {
    // Value and address both grow with the table, so they stay distinct across processes: the
    // first handle is 0x40 on object 0x81000000, the second 0x44 on 0x81000100.
    uint16_t value = static_cast<uint16_t>(0x40 + 4 * table.size());
    uint32_t address = 0x81000000u + 0x100u * static_cast<uint32_t>(table.size());
    table.push_back({pid, type, value, address});
    // This is a copy. To change an object after adding it, change the entry in objects.
    objects[address] = object;
    return value;
  }
  uint16_t AddTransport(uint32_t pid, const char* device, uint32_t address, int port,
                        uint32_t kind = 2) {
    FileObject object;
    object.name = device;
    object.kind = kind;
    object.address = address;
    object.port = static_cast<uint16_t>(StoredPort(port) & 0xFFFF);
    return AddHandle(pid, FileType, object);
  }

  // How the system answers.
  bool bound = true;
  // When false the probe still opens, but the handle table has no row for it.
  bool probeInTable = true;
  bool probeOpens = true;
  uint8_t probeType = FileType;
  int32_t failStatus = 0;        // a status every query gives instead of answering, 0 none
  // Compared for the exact size, so a retry with a larger buffer succeeds.
  uint32_t failAllocationsOf = 0;  // buffers of this size cannot be had, 0 none
  // Raises only the count word. With 2 rows and 3 extra the count says 5 while the table is still
  // 36 bytes long.
  uint32_t claimedExtraEntries = 0;  // the table claims more entries than it holds
  uint32_t returnedExtra = 0;        // the length the query says it wrote, beyond its bytes

  // What was asked.
  std::map<uint32_t, std::vector<uint32_t>> querySizes;  // class -> buffer sizes, in order
  std::vector<uint32_t> opened;                           // OpenProcessForDuplicate pids
  int probesOpened = 0;
  int nameRequests = 0;
  int contextRequests = 0;
  int addressQueries = 0;
  int cancelled = 0;
  std::vector<std::string> faults;  // contract broken by the caller

  int OpenHandles() const { return static_cast<int>(open_.size()); }
  int LiveBuffers() const { return static_cast<int>(buffers_.size()); }
  // Points into the caller's own buffer, so use it only until that buffer is released.
  const uint8_t* LastProcessList() const { return lastProcessList_; }

  // HandleServices
  int32_t QuerySystemInformation(EntryPoint, uint32_t infoClass, void* buffer, uint32_t size,
                                 uint32_t* returned) override {
    // Noted before anything can fail, so the sizes of refused attempts show up too and a test can
    // follow how the buffer grew.
    querySizes[infoClass].push_back(size);
    // The size must be exactly the one given to AllocateBuffer, not merely one that fits.
    if (!buffers_.count(buffer) || buffers_[buffer] != size) faults.push_back("query into a foreign buffer");
    if (failStatus) return failStatus;
    std::vector<uint8_t> bytes = infoClass == 5 ? ProcessList() : HandleTable();
    if (infoClass != 5 && infoClass != 16) return static_cast<int32_t>(0xC0000003);
    // A short buffer is left untouched and the needed size is reported. Two table rows need 4 + 2
    // * 16 = 36 bytes, so 35 is refused and 36 is enough.
    if (size < bytes.size()) {
      if (returned) *returned = static_cast<uint32_t>(bytes.size());
      return static_cast<int32_t>(0xC0000004);
    }
    // Fills the rest of the buffer with junk, so a caller reading past the answer does not meet
    // zeros that look like a proper end.
    std::memset(buffer, 0xEE, size);
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (infoClass == 5) lastProcessList_ = static_cast<const uint8_t*>(buffer);
    if (returned) *returned = static_cast<uint32_t>(bytes.size()) + returnedExtra;
    return 0;
  }
  void* AllocateBuffer(uint32_t size) override {
    if (size == failAllocationsOf) return nullptr;
    void* buffer = new uint8_t[size];
    buffers_[buffer] = size;
    return buffer;
  }
  void ReleaseBuffer(void* buffer) override {
    if (!buffers_.erase(buffer)) faults.push_back("released a buffer twice");
    delete[] static_cast<uint8_t*>(buffer);
  }
  bool ProgramPath(char* out, uint32_t size) override {
    // OpenProbe compares with the same text, so the two must change together.
    std::snprintf(out, size, "C:\\Program Files\\Porvane\\porvane.exe");
    return true;
  }
  SystemHandle OpenProbe(const char* path) override {
    if (std::strcmp(path, "C:\\Program Files\\Porvane\\porvane.exe") != 0) faults.push_back("probe of another file");
    // Failure here is NoDevice, while a process or duplicate that cannot be had is null.
    if (!probeOpens) return NoDevice;
    ++probesOpened;
    // HandleTable adds the probe's row only while probe_ is set, so the table has to be queried
    // before the probe is closed.
    probe_ = Give(What::Probe, 0);
    return probe_;
  }
  void Close(SystemHandle handle) override {
    auto found = open_.find(handle);
    if (found == open_.end()) {
      faults.push_back("closed a handle that is not open");
      return;
    }
    // CancelTransportQuery clears pendingEvent_, so a pending query must be cancelled before its
    // event is closed.
    if (found->second.what == What::Event && pendingEvent_ == handle)
      faults.push_back("event closed while its query was pending");
    if (handle == probe_) probe_ = nullptr;
    open_.erase(found);
  }
  uint32_t CurrentProcessId() override { return ownPid; }
  SystemHandle OpenProcessForDuplicate(uint32_t pid) override {
    // Refused pids are listed as well, so repeated attempts can be counted.
    opened.push_back(pid);
    if (unopenable.count(pid) || !processNames.count(pid)) return nullptr;
    return Give(What::Process, pid);
  }
  SystemHandle DuplicateIntoOwn(SystemHandle sourceProcess, uint32_t handleValue) override {
    auto source = open_.find(sourceProcess);
    if (source == open_.end() || source->second.what != What::Process) {
      faults.push_back("duplicate from a handle that is no open process");
      return nullptr;
    }
    uint32_t pid = source->second.value;
    if (undupable.count({pid, static_cast<uint16_t>(handleValue)})) return nullptr;
    // Matches on pid and value together, since a handle value means something only within its
    // process. Each success is a new handle that needs its own Close.
    for (const TableHandle& h : table)
      if (h.pid == pid && h.value == handleValue) return Give(What::Duplicate, h.object);
    return nullptr;
  }
  SystemHandle NewQueryEvent() override { return Give(What::Event, 0); }
  TransportAnswer QueryTransportAddress(SystemHandle file, SystemHandle event,
                                        TransportQueryRecord& record) override {
    ++addressQueries;
    // The value from the handle table will not do here; it must be the handle DuplicateIntoOwn
    // returned.
    const Given* duplicate = Find(file, What::Duplicate);
    if (!duplicate || !Find(event, What::Event)) {
      faults.push_back("address query without a duplicate and an event");
      return TransportAnswer::Failed;
    }
    uint32_t queryType;
    std::memcpy(&queryType, record.input + 16, 4);
    if (queryType != 3) faults.push_back("address query of another type");
    // A row put into table without an object gets a default one here, which answers with address 0
    // and port 0.
    const FileObject& object = objects[duplicate->value];
    if (object.pending) {
      // Only one pending query is remembered. Its record is kept by address, so it must stay in
      // place until cancelled.
      pendingEvent_ = event;
      pendingRecord_ = &record;
      return TransportAnswer::Pending;
    }
    if (!object.answers) return TransportAnswer::Failed;
    std::memset(record.output, 0, sizeof record.output);
    uint32_t words[2] = {1, 1};
    std::memcpy(record.output, words, 8);
    std::memcpy(record.output + 12, &object.port, 2);
    std::memcpy(record.output + 14, &object.address, 4);
    return TransportAnswer::Answered;
  }
  void CancelTransportQuery(SystemHandle, SystemHandle event, TransportQueryRecord& record) override {
    // The record is compared by address, so a copy with equal contents counts as another query.
    if (event != pendingEvent_ || &record != pendingRecord_) faults.push_back("cancelled another query");
    ++cancelled;
    // The transport finishes with the record as it completes the cancelled request.
    std::memset(record.output, 0, sizeof record.output);
    pendingEvent_ = nullptr;
    pendingRecord_ = nullptr;
  }

  // DeviceCalls: the helper device, open at Device.
  SystemHandle OpenDevice(const char*) override { return NoDevice; }
  void CloseDevice(SystemHandle) override {}
  bool Control(SystemHandle device, uint32_t code, const void* in, uint32_t inSize, void* out,
               uint32_t outSize, uint32_t* returned) override {
    if (device != Device()) {
      faults.push_back("request to something that is not the device");
      return false;
    }
    if (code == IoctlHelperObjectName) {
      ++nameRequests;
      HelperObjectNameRequest request;
      if (inSize != sizeof request || outSize != HelperObjectNameAnswerSize) {
        faults.push_back("object name request of the wrong size");
        return false;
      }
      std::memcpy(&request, in, sizeof request);
      if (std::strcmp(request.typeName, "File") != 0) faults.push_back("type name not File");
      // The handle in the request is the caller's duplicate, which has meaning only in its own
      // process.
      if (request.processId != ownPid) faults.push_back("name asked in another process");
      const Given* duplicate =
          Find(reinterpret_cast<SystemHandle>(static_cast<uintptr_t>(request.handle)), What::Duplicate);
      // Handle and object must belong together: a duplicate of 0x81000100 sent with object
      // 0x81000000 is denied.
      if (!duplicate || duplicate->value != request.object) return false;  // access denied
      if (refusedObjects.count(request.object)) return false;
      const std::string& name = objects[request.object].name;
      std::memcpy(out, name.c_str(), name.size() + 1);
      // The length includes the closing zero, so an 11-character name reports 12.
      if (returned) *returned = static_cast<uint32_t>(name.size() + 1);
      return true;
    }
    if (code == IoctlHelperFileContext) {
      ++contextRequests;
      uint32_t object;
      if (inSize != 4 || outSize != 4) return false;
      // Takes the bare kernel address; unlike the name request, no open handle is needed.
      std::memcpy(&object, in, 4);
      auto found = objects.find(object);
      if (found == objects.end()) return false;
      std::memcpy(out, &found->second.kind, 4);
      if (returned) *returned = 4;
      return true;
    }
    faults.push_back("unknown control code");
    return false;
  }
  // Not entered in open_, so it never counts as an open handle, and passing it to Close is noted
  // as a fault.
  static SystemHandle Device() { return reinterpret_cast<SystemHandle>(uintptr_t(0xD0D0)); }

 private:
  enum class What { Probe, Process, Duplicate, Event };
  struct Given {
    What what;
    uint32_t value;  // pid of a process, object of a duplicate
  };
  SystemHandle Give(What what, uint32_t value) {
    // Starts at 0x2004 and does not reuse closed values, so late use of a closed handle is noticed
    // instead of hitting a newer one.
    next_ += 4;
    SystemHandle handle = reinterpret_cast<SystemHandle>(next_);
    open_[handle] = {what, value};
    return handle;
  }
  // Null both for a handle that is not open and for one of another kind. The pointer holds until
  // that handle is closed.
  const Given* Find(SystemHandle handle, What what) const {
    auto found = open_.find(handle);
    return found != open_.end() && found->second.what == what ? &found->second : nullptr;
  }
  static void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    std::memcpy(&bytes[at], &value, 2);
  }
  static void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, 4);
  }
  std::vector<uint8_t> ProcessList() const {
    std::vector<uint8_t> bytes;
    size_t last = 0;
    for (const auto& process : processNames) {
      size_t at = bytes.size();
      last = at;
      const std::string& name = process.second;
      // 72 fixed bytes, then the name in 16-bit units rounded up to a multiple of 4: five letters
      // take 10 bytes, padded to 12, giving 84. No closing zero is promised, so readers must go by
      // the length.
      size_t record = 72 + ((name.size() * 2 + 3) & ~size_t(3));
      bytes.resize(at + record, 0);
      Put32(bytes, at, static_cast<uint32_t>(record));
      Put16(bytes, at + 56, static_cast<uint16_t>(name.size() * 2));
      Put16(bytes, at + 58, static_cast<uint16_t>(name.size() * 2));
      // For the first record this is 0x00400000 + 72 = 0x00400048.
      Put32(bytes, at + 60, ListAddressBase + static_cast<uint32_t>(at + 72));
      Put32(bytes, at + 68, process.first);
      // The cast keeps characters above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not
      // 0xFFE9.
      for (size_t i = 0; i < name.size(); ++i) Put16(bytes, at + 72 + 2 * i, uint8_t(name[i]));
    }
    // An offset of zero to the next record ends the list; otherwise a reader would step past the
    // last one. Without processes the list is empty.
    if (!bytes.empty()) Put32(bytes, last, 0);
    return bytes;
  }
  std::vector<uint8_t> HandleTable() const {
    std::vector<TableHandle> all = table;
    if (probe_ && probeInTable)
      all.push_back({ownPid, probeType, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(probe_) & 0xFFFF),
                     0x82000000u});
    std::vector<uint8_t> bytes(4 + 16 * all.size(), 0);
    Put32(bytes, 0, static_cast<uint32_t>(all.size()) + claimedExtraEntries);
    for (size_t i = 0; i < all.size(); ++i) {
      size_t at = 4 + 16 * i;
      // The row has 16 bits for the pid, so only the low half of a larger one is kept.
      Put16(bytes, at, static_cast<uint16_t>(all[i].pid));
      bytes[at + 4] = all[i].type;
      Put16(bytes, at + 6, all[i].value);
      Put32(bytes, at + 8, all[i].object);
      Put32(bytes, at + 12, 0x0012019F);
    }
    return bytes;
  }

  std::map<SystemHandle, Given> open_;
  std::map<void*, uint32_t> buffers_;
  uintptr_t next_ = 0x2000;
  SystemHandle probe_ = nullptr;
  SystemHandle pendingEvent_ = nullptr;
  TransportQueryRecord* pendingRecord_ = nullptr;
  const uint8_t* lastProcessList_ = nullptr;
};

// The process services the builder names owners with: the strings of the process list are
// found in the buffer the fake system last filled; NtQuerySystemInformation may be missing.
class HandleTableProcesses : public FakeProcesses {
 public:
  // Keeps a reference, so the system must outlive this object.
  explicit HandleTableProcesses(FakeHandleSystem& system) : system_(system) {}
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    if (!system_.bound && std::strcmp(name, "NtQuerySystemInformation") == 0) return nullptr;
    return FakeProcesses::ProcAddress(module, name);
  }
  const uint16_t* LocalUnits(uint64_t address, uint16_t) override {
    const uint8_t* list = system_.LastProcessList();
    // Null until a process list query has succeeded.
    if (!list) return nullptr;
    // Turns the pretended address back into a place in the buffer: 0x00400048 becomes list + 72.
    return reinterpret_cast<const uint16_t*>(list + (address - FakeHandleSystem::ListAddressBase));
  }

 private:
  FakeHandleSystem& system_;
};

}  // namespace porvane
