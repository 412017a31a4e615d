// The legacy owner list on arbitrary handle tables and device answers. The input is the
// header (binding, device, system version, limits, where the probe shows in the table), the
// process list's bytes, the handle table's bytes, and then, call by call, how the system
// answers: statuses and claimed sizes of the queries, allocations, opens and duplicates,
// the names the helper device gives, the file contexts and the transport's outputs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "base/owner_entry.h"
#include "legacy/owner_list.h"
#include "legacy/owner_list_builder.h"
#include "process/process_identity.h"
#include "tests/engine_fakes.h"
#include "tests/fuzz/fuzz_input.h"

namespace porvane {
namespace {

// At 0x1F4 (500) this fits the two-byte pid field that HandleTable writes for the probe's entry.
constexpr uint32_t OwnPid = 0x1F4;
// Name addresses inside the input's process list count from here, so 0x00400010 means byte 0x10 of
// the list. LocalUnits does the translation.
constexpr uint32_t ListAddressBase = 0x00400000;
// A table that keeps growing is answered "too small" up to here, so that a run stays quick.
constexpr uint32_t ForcedGrowthLimit = 1u << 20;

// Plays both the operating system and the helper device for the builder. Each call takes its
// answer from the one input stream, so the order of calls decides which bytes drive which answer.
// The ledgers open_ and buffers_ record what was given out, and a call that names anything else
// fails a check at once.
class FuzzHandleSystem : public HandleServices, public DeviceCalls {
 public:
  FuzzHandleSystem(FuzzInput& answers, std::string processList, std::string handleTable,
                   int probeAt, uint8_t probeType)
      : answers_(answers), processList_(std::move(processList)), handleTable_(std::move(handleTable)),
        probeAt_(probeAt), probeType_(probeType) {}
  ~FuzzHandleSystem() override {
    for (auto& buffer : buffers_) delete[] static_cast<uint8_t*>(buffer.first);
  }

  size_t OpenHandles() const { return open_.size(); }
  size_t LiveBuffers() const { return buffers_.size(); }
  bool Pending() const { return pendingEvent_ != nullptr; }
  const uint8_t* LastProcessList() const { return lastProcessList_; }
  const std::set<uint32_t>& OpenedPids() const { return openedPids_; }
  // Runs on across builds, so the harness compares it with its value from before each build.
  uint32_t answeredQueries = 0;

  int32_t QuerySystemInformation(EntryPoint, uint32_t infoClass, void* buffer, uint32_t size,
                                 uint32_t* returned) override {
    FUZZ_CHECK(infoClass == SystemProcessInformationClass || infoClass == SystemHandleInformationClass);
    auto live = buffers_.find(buffer);
    // The size must be exactly the one allocated, because a successful answer below writes that
    // many bytes.
    FUZZ_CHECK(live != buffers_.end() && live->second == size);
    FUZZ_CHECK(returned != nullptr);
    // Built anew for each query, since the probe may have been opened or closed since the last
    // one.
    const std::string bytes = infoClass == SystemProcessInformationClass ? processList_ : HandleTable();
    const uint8_t how = answers_.Byte();
    int32_t status = 0;
    // The low three bits choose the status and the next two the claimed size, independently. For
    // example 0x13 gives case 3, too small until the buffer reaches 1 MiB, together with a claim
    // of the true size plus up to 65535.
    switch (how % 8) {
      case 3: status = size < ForcedGrowthLimit ? StatusInfoLengthMismatch : 0; break;
      case 4: case 7: status = 0; break;  // success, however little fitted
      case 5: status = static_cast<int32_t>(0xC0000001); break;
      // An arbitrary status may happen to be 0, and then the buffer is filled as for any success.
      case 6: status = static_cast<int32_t>(answers_.U32()); break;
      default: status = size < bytes.size() ? StatusInfoLengthMismatch : 0; break;
    }
    // On any other status the buffer keeps what it held. On success the filler covers the part
    // beyond the table, so a truncated or short table is never followed by zeros.
    if (status == 0) {
      std::memset(buffer, 0xEE, size);
      std::memcpy(buffer, bytes.data(), std::min<size_t>(size, bytes.size()));
      if (infoClass == SystemProcessInformationClass) lastProcessList_ = static_cast<const uint8_t*>(buffer);
    }
    switch ((how >> 3) % 4) {
      case 0: *returned = static_cast<uint32_t>(bytes.size()); break;
      case 1: *returned = 0; break;
      case 2: *returned = static_cast<uint32_t>(bytes.size()) + answers_.U16(); break;
      default: *returned = answers_.U32(); break;
    }
    return status;
  }
  void* AllocateBuffer(uint32_t size) override {
    // Only one byte value in 256 refuses, so that most inputs get past their allocations.
    if (answers_.Byte() == 0xFF) return nullptr;
    void* buffer = new uint8_t[size];
    buffers_[buffer] = size;
    return buffer;
  }
  void ReleaseBuffer(void* buffer) override {
    // Fails for a pointer never given out, for one already released, and for null, which is never
    // entered in the ledger.
    FUZZ_CHECK(buffers_.erase(buffer) == 1);
    // Forgotten before the memory goes, so that LocalUnits answers null and not an address in a
    // freed buffer.
    if (buffer == lastProcessList_) lastProcessList_ = nullptr;
    delete[] static_cast<uint8_t*>(buffer);
  }
  bool ProgramPath(char* out, uint32_t size) override {
    if (answers_.Byte() == 0xFF) return false;
    std::snprintf(out, size, "C:\\Porvane\\porvane.exe");
    return true;
  }
  SystemHandle OpenProbe(const char*) override {
    // NoDevice and null both stand for no handle. Neither is in open_, so closing either one fails
    // the check in Close.
    switch (answers_.Byte()) {
      case 0xFF: return NoDevice;
      case 0xFE: return nullptr;
      default: return probe_ = Give(What::Probe, 0);
    }
  }
  void Close(SystemHandle handle) override {
    auto found = open_.find(handle);
    FUZZ_CHECK(found != open_.end());  // only what was given, and only once
    // The event of a pending query may not be closed until CancelTransportQuery has cleared it.
    FUZZ_CHECK(handle != pendingEvent_);
    // From here on the handle tables no longer show the probe's entry.
    if (handle == probe_) probe_ = nullptr;
    open_.erase(found);
  }
  uint32_t CurrentProcessId() override { return OwnPid; }
  SystemHandle OpenProcessForDuplicate(uint32_t pid) override {
    // A handle table entry holds its owner's pid in two bytes, so no larger value can come from
    // one.
    FUZZ_CHECK(pid <= 0xFFFF);
    if (answers_.Byte() >= 0xC0) return nullptr;
    // Kept for the whole run, so that the harness can check that a listed pid was really opened.
    openedPids_.insert(pid);
    return Give(What::Process, pid);
  }
  SystemHandle DuplicateIntoOwn(SystemHandle sourceProcess, uint32_t) override {
    FUZZ_CHECK(Find(sourceProcess, What::Process));
    if (answers_.Byte() >= 0xC0) return nullptr;
    return Give(What::Duplicate, 0);
  }
  SystemHandle NewQueryEvent() override {
    if (answers_.Byte() >= 0xF0) return nullptr;
    return Give(What::Event, 0);
  }
  TransportAnswer QueryTransportAddress(SystemHandle file, SystemHandle event,
                                        TransportQueryRecord& record) override {
    FUZZ_CHECK(Find(file, What::Duplicate) && Find(event, What::Event));
    FUZZ_CHECK(!Pending());
    // Bit 7 decides whether output is written and the low two bits decide the answer, so 0x82
    // writes output and then leaves the query pending, and 0x81 writes output and fails.
    const uint8_t how = answers_.Byte();
    // Whatever the answer, the system may have written the output.
    std::string output = answers_.Bytes(how & 0x80 ? TransportQueryOutputSize : 0);
    std::memcpy(record.output, output.data(), output.size());
    switch (how % 4) {
      case 1: return TransportAnswer::Failed;
      case 2:
        pendingEvent_ = event;
        // The record's address is kept, so the builder must leave the record in place until it
        // cancels the query.
        pendingRecord_ = &record;
        return TransportAnswer::Pending;
      default: ++answeredQueries; return TransportAnswer::Answered;
    }
  }
  void CancelTransportQuery(SystemHandle, SystemHandle event, TransportQueryRecord& record) override {
    FUZZ_CHECK(event == pendingEvent_ && &record == pendingRecord_);
    // Writes to the record at cancel time, so it must still be alive then. Output written before
    // the query went pending is lost.
    std::memset(record.output, 0, sizeof record.output);
    pendingEvent_ = nullptr;
    pendingRecord_ = nullptr;
  }

  SystemHandle OpenDevice(const char*) override {
    // A negated string literal is false, so reaching this line fails the check, with the text as
    // its message.
    FUZZ_CHECK(!"the builder opens no device");
    return NoDevice;
  }
  void CloseDevice(SystemHandle) override { FUZZ_CHECK(!"the builder closes no device"); }
  bool Control(SystemHandle device, uint32_t code, const void* in, uint32_t inSize, void* out,
               uint32_t outSize, uint32_t* returned) override {
    FUZZ_CHECK(device == Device());
    FUZZ_CHECK(returned != nullptr);
    const uint8_t how = answers_.Byte();
    if (code == IoctlHelperObjectName) {
      FUZZ_CHECK(inSize == sizeof(HelperObjectNameRequest) && outSize == HelperObjectNameAnswerSize);
      HelperObjectNameRequest request;
      std::memcpy(&request, in, sizeof request);
      FUZZ_CHECK(std::memchr(request.typeName, '\0', sizeof request.typeName) != nullptr);
      FUZZ_CHECK(request.processId == OwnPid);
      // Fails without touching the output or the returned size.
      if (how % 8 == 7) return false;
      std::string name;
      switch (how % 8) {
        // The length 12 takes in the terminator after the 11 visible characters.
        case 0: case 1: name = std::string("\\Device\\Tcp", 12); break;
        case 2: name = std::string("\\Device\\Udp", 12); break;
        case 3: name = "\\DEVICE\\udp"; break;  // no terminator
        case 4: name = std::string(outSize, 'A'); break;
        // The remainder is at most outSize, so the copy below stays within the output buffer.
        default: name = answers_.Bytes(answers_.U16() % (outSize + 1)); break;
      }
      std::memcpy(out, name.data(), name.size());
      // The claimed size need not match what was written: 0x10 writes the 12 bytes of the Tcp name
      // but claims the whole output buffer.
      switch ((how >> 3) % 4) {
        case 0: *returned = static_cast<uint32_t>(name.size()); break;
        case 1: *returned = 0; break;
        case 2: *returned = outSize; break;
        default: *returned = answers_.U32(); break;
      }
      return true;
    }
    if (code == IoctlHelperFileContext) {
      FUZZ_CHECK(inSize == 4 && outSize == 4);
      if (how % 4 == 3) return false;
      // A remainder of 0 gives kind 1, a remainder of 1 gives kind 2, and a remainder of 2 gives
      // any 32-bit value.
      uint32_t kind = how % 4 == 2 ? answers_.U32() : 1 + how % 2;
      std::memcpy(out, &kind, 4);
      *returned = (how & 0x80) ? answers_.U32() : 4;
      return true;
    }
    FUZZ_CHECK(!"an unknown control code");
    return false;
  }
  static SystemHandle Device() { return reinterpret_cast<SystemHandle>(uintptr_t(0xD0D0)); }

 private:
  enum class What { Probe, Process, Duplicate, Event };
  SystemHandle Give(What what, uint32_t value) {
    // Values rise by 4 from 0x2004 and are not reused, so a stale handle can't pass for a newer
    // one.
    next_ += 4;
    SystemHandle handle = reinterpret_cast<SystemHandle>(next_);
    open_[handle] = {what, value};
    return handle;
  }
  // A handle that is open but was given for another purpose is refused too, such as a process
  // handle passed as an event.
  bool Find(SystemHandle handle, What what) const {
    auto found = open_.find(handle);
    return found != open_.end() && found->second.first == what;
  }
  // The input's table, with the probe's entry written over the entry it chose while the
  // probe is open.
  std::string HandleTable() const {
    std::string table = handleTable_;
    if (probe_ && probeAt_ >= 0) {
      size_t at = HandleTableFirstEntry + HandleEntrySize * size_t(probeAt_);
      // A table too short for the chosen entry grows with zero bytes. Header bytes that the input
      // did supply stay as they are, whatever count they claim.
      if (table.size() < at + HandleEntrySize) table.resize(at + HandleEntrySize, '\0');
      // The pid goes at offset 0, the type at 4 and the handle value at 6, and the other bytes
      // stay zero.
      uint8_t entry[HandleEntrySize] = {};
      uint16_t pid = OwnPid, value = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(probe_));
      std::memcpy(entry, &pid, 2);
      entry[4] = probeType_;
      std::memcpy(entry + 6, &value, 2);
      std::memcpy(&table[at], entry, sizeof entry);
    }
    return table;
  }

  // The same stream the harness read its header from, so the answers begin where the two tables
  // ended.
  FuzzInput& answers_;
  std::string processList_;
  std::string handleTable_;
  int probeAt_;
  uint8_t probeType_;
  std::map<SystemHandle, std::pair<What, uint32_t>> open_;
  std::map<void*, uint32_t> buffers_;
  std::set<uint32_t> openedPids_;
  uintptr_t next_ = 0x2000;
  SystemHandle probe_ = nullptr;
  SystemHandle pendingEvent_ = nullptr;
  TransportQueryRecord* pendingRecord_ = nullptr;
  const uint8_t* lastProcessList_ = nullptr;
};

// The process list's names are found where the list's addresses point inside the buffer
// the system last filled; nothing else can be read.
class FuzzProcesses : public FakeProcesses {
 public:
  FuzzProcesses(FuzzHandleSystem& system, bool bound) : system_(system), bound_(bound) {}
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    // Hides just this one function, which is how a run without a bound query is made.
    if (!bound_ && std::strcmp(name, "NtQuerySystemInformation") == 0) return nullptr;
    return FakeProcesses::ProcAddress(module, name);
  }
  const uint16_t* LocalUnits(uint64_t address, uint16_t) override {
    const uint8_t* list = system_.LastProcessList();
    if (!list) return nullptr;
    // As the system would: the address as it stands, wherever it points.
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<uintptr_t>(list) + (address - ListAddressBase));
  }

 private:
  FuzzHandleSystem& system_;
  bool bound_;
};

}  // namespace
}  // namespace porvane

// Reads the header and both tables first, and leaves the rest of the input to the system's
// answers. It then builds the list one to three times with one builder and checks after each build
// that everything was given back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  // The bits are inverted so that a zero flags byte gives the fullest run: query bound, device
  // open, version 5, one build. The byte 0x0C gives version 4 and two builds.
  const bool bound = (flags & 1) == 0;
  const bool deviceOpen = (flags & 2) == 0;
  const uint32_t version = (flags & 4) ? 4 : 5;
  const int builds = 1 + (flags >> 3) % 3;
  const uint8_t probe = input.Byte();
  // The probe lands on one of entries 0 to 15, and -1 keeps it out of the table.
  const int probeAt = probe == 0xFF ? -1 : probe % 16;
  const uint8_t probeType = input.Byte();
  const uint8_t limitChoice = input.Byte();
  OwnerListLimits limits;
  // A multiple of 4 keeps the default limit, and other values give 1 to 6 steps. For example 0x25
  // (37) gives 2 steps here and 2 for otherFailures below.
  if (limitChoice % 4 != 0) limits.largestBuffer = SystemInformationStep * (1 + limitChoice % 6);
  limits.otherFailures = (limitChoice >> 4) % 5;
  std::string processList = input.Bytes(input.U16());
  std::string handleTable = input.Bytes(input.U16());

  ResetNativeQueriesForTest();
  FuzzHandleSystem system(input, processList, handleTable, probeAt, probeType);
  FuzzProcesses processes(system, bound);
  HelperDevice device;
  device.handle.store(deviceOpen ? FuzzHandleSystem::Device() : NoDevice);
  device.systemVersion.store(version);
  {
    // The fake serves as both the handle services and the device calls. The inner scope destroys
    // the builder before the last check on open handles, which therefore covers its destructor
    // too.
    HandleOwnerListBuilder builder(OwnerListPlatform{system, processes, system, device}, limits);
    for (int build = 0; build < builds; ++build) {
      const uint32_t answeredBefore = system.answeredQueries;
      OwnerEntry* list = builder.BuildOwnerList();
      // Only a missing query function may give NoOwnerList. Refused allocations, failed queries or
      // a closed device must still end in some other result.
      FUZZ_CHECK((list == NoOwnerList) == !bound);
      FUZZ_CHECK(system.OpenHandles() == 0);
      FUZZ_CHECK(system.LiveBuffers() == 0);
      FUZZ_CHECK(!system.Pending());
      if (list == NoOwnerList) continue;
      uint32_t entries = 0;
      for (const OwnerEntry* e = list; e; e = e->next) {
        ++entries;
        FUZZ_CHECK(e->kind == KindTcp || e->kind == KindUdp);
        FUZZ_CHECK(std::memchr(e->name, '\0', sizeof e->name) != nullptr);
        FUZZ_CHECK(system.OpenedPids().count(e->pid) == 1);
      }
      FUZZ_CHECK(entries == builder.LastBuild().entries);
      // Each entry needs an answered transport query from this same build, so failed and cancelled
      // queries can't add any.
      FUZZ_CHECK(entries <= system.answeredQueries - answeredBefore);
      // The caller owns the list, so each one is freed before the next build.
      FreeOwnerList(list);
    }
  }
  FUZZ_CHECK(system.OpenHandles() == 0);
  return 0;
}
