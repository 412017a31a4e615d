/*
 * Checks how a process's image path, command line, icon and owner text are obtained. One fake
 * plays the process services and the module loader: tests place byte images of environment blocks
 * and process lists in it, and the real functions open, query and read them. The fake counts opens
 * and closes and raises a flag when a handle or entry point does not belong to the call. Entry
 * points and the System pid are process-wide and are reset around each test. ProcessImagePath()
 * binds the entry points itself; the command line and the list names need them bound beforehand.
 */
#include "process/process_identity.h"
#include "process/owner_source.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The value is never called through. It serves as an identity that the fake compares with what it
// receives.
EntryPoint FakeEntry(uintptr_t value) { return reinterpret_cast<EntryPoint>(value); }
IconHandle FakeIcon(uintptr_t value) { return reinterpret_cast<IconHandle>(value); }

// Distinct values let the fake notice when a call is given the entry point of another function.
const EntryPoint QueryInformationEntry = FakeEntry(0x7001);
const EntryPoint FreeAnsiEntry = FakeEntry(0x7002);
const EntryPoint ToAnsiEntry = FakeEntry(0x7003);
const EntryPoint QuerySystemEntry = FakeEntry(0x7004);
const EntryPoint WideQueryEntry = FakeEntry(0x7005);
const EntryPoint WideReadEntry = FakeEntry(0x7006);
const EntryPoint FullImageNameEntry = FakeEntry(0x7007);
const ModuleRef NtdllModule = FakeEntry(0x7700);

// memcpy permits any offset, aligned or not. The offset is not checked, so the caller must have
// sized the vector to hold the value.
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
void PutU64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
// Adds no terminator. The guard is needed because an empty vector may give a null data pointer,
// which memcpy must not receive even for zero bytes.
std::vector<uint8_t> UnitsAsBytes(const std::u16string& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Where the stand-in lays out one process's environment block.
struct ProcessImage {
  // Addresses are kept in 64 bits for either layout. A test uses them as keys into the fake's
  // memory to damage one chosen block.
  uint64_t peb;
  uint64_t parameters;
  uint64_t imageText;
  uint64_t commandText;
};

// A process list string address names this offset into the list buffer.
constexpr uint32_t ListAddressBase = 0x00400000;
// LocalUnits() maps this address to readable text, so a name taken from outside the list shows up
// as a wrong name instead of a crash.
constexpr uint32_t OutsideListAddress = 0x00100000;

// A process handle is the address of its Process record, which a std::map does not move when
// others are added. Misuse sets wrongHandleOrEntry, while a plain failure such as an unreadable
// address just returns false; tests rely on that difference.
class FakeProcessServices : public ProcessServices, public ModuleServices {
 public:
  FakeProcessServices() {
    // These are the four names the ordinary binding asks for. The WOW64 and full-image-name
    // exports are left out, so a test that wants them has to add them.
    exports = {{"NtQueryInformationProcess", QueryInformationEntry},
               {"RtlFreeAnsiString", FreeAnsiEntry},
               {"RtlUnicodeStringToAnsiString", ToAnsiEntry},
               {"NtQuerySystemInformation", QuerySystemEntry}};
  }

  // ntdll
  bool ntdllLoaded = true;
  std::map<std::string, EntryPoint> exports;
  // Two threads bind at once in one test, and both append to the vectors below. The lock protects
  // those records; it does not order the binding under test.
  std::mutex resolveLock;
  std::vector<std::string> moduleRequests;
  std::vector<std::string> resolved;

  ModuleServices& Modules() override { return *this; }
  // Gives nothing, so a binding that loaded ntdll instead of asking for the module already present
  // would fail.
  ModuleRef LoadModule(const char*) override { return nullptr; }
  ModuleRef ModuleHandle(const char* name) override {
    std::lock_guard<std::mutex> hold(resolveLock);
    moduleRequests.push_back(name);
    return ntdllLoaded ? NtdllModule : nullptr;
  }
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    std::lock_guard<std::mutex> hold(resolveLock);
    // Recorded before the search, so a name that is not exported counts too. The retry test
    // depends on this when it expects eight lookups after two failed attempts.
    resolved.push_back(name);
    if (module != NtdllModule) return nullptr;
    auto found = exports.find(name);
    return found == exports.end() ? nullptr : found->second;
  }

  // Processes and their memory. The program is 32-bit (pointerBytes 4) on a 32-bit system
  // unless a test says otherwise.
  struct Process {
    int32_t status = 0;
    uint64_t peb = 0;  // what the basic information names
    // The length the query claims to have written: 24 bytes for the 32-bit basic information, 48
    // for the 64-bit one. Tests lower it to cut the answer before the PEB address is complete.
    uint32_t returned = 24;
    uint64_t wow64Peb = 0;  // what ProcessWow64Information names: a 32-bit process under WOW64
    bool wide = false;      // a 64-bit process
    std::string fullImageName;  // what QueryFullProcessImageNameA gives; empty: it fails
  };
  uint32_t pointerBytes = 4;
  uint64_t ownWow64Peb = 0;  // the program itself runs under WOW64
  // Its address is the program's own process handle. It is not in openHandles, so closing it would
  // raise the flag.
  char ownProcess = 0;
  std::map<uint32_t, Process> processes;
  std::map<uint64_t, std::vector<uint8_t>> memory;  // start address -> bytes
  int wideReads = 0;
  // Opens and closes are counted separately because a set holds one process once, however often it
  // is opened.
  std::set<ProcessHandle> openHandles;
  int opens = 0;
  int closes = 0;
  int queries = 0;
  // Stays set once raised, so one check at the end of a test covers the calls before it.
  bool wrongHandleOrEntry = false;
  uint32_t lastAccess = 0;
  // Starts as true so that a test expecting false also proves that an open took place.
  bool lastInherit = true;

  // Lays out a 32-bit process: a PEB with the parameters address at 16, and a parameters block
  // with the image string at 56 and the command line at 64. The 0xCC filling makes a read at a
  // wrong offset yield a large length or a bad address instead of a harmless zero.
  ProcessImage AddProcess(uint32_t pid, const std::u16string& image,
                          const std::u16string& command) {
    const uint32_t base = 0x01000000 + pid * 0x10000;
    ProcessImage at{base, base + 0x1000, base + 0x2000, base + 0x8000};
    std::vector<uint8_t> peb(20, 0xCC);
    PutU32(peb, 16, at.parameters);
    std::vector<uint8_t> parameters(144, 0xCC);
    // String lengths are in bytes and leave out the terminator, while the maximum length after it
    // includes two bytes for one. "C:\\a.exe" has 8 characters, so 16 and 18 are stored.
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
    // Creates the record if the pid is new; for a known pid the text is replaced and the other
    // fields stay. The test of path lengths reuses pid 700 this way.
    processes[pid].peb = at.peb;
    return at;
  }

  // A 64-bit process's block in the 64-bit layout, above what 32-bit pointers can hold.
  ProcessImage AddProcess64(uint32_t pid, const std::u16string& image,
                            const std::u16string& command) {
    // Pid 900 (0x384) starts at 0x00007FF603840000. An address cut to 32 bits would lose its upper
    // half and find no block.
    const uint64_t base = 0x00007FF600000000ull + uint64_t(pid) * 0x10000;
    ProcessImage at{base, base + 0x1000, base + 0x2000, base + 0x8000};
    // The block ends with the parameters address at 32 to 39, and the parameters block below ends
    // with the command line's address at 120 to 127. A read beyond either end fails, and so does
    // one from a block shortened by a test.
    std::vector<uint8_t> peb(40, 0xCC);
    PutU64(peb, 32, at.parameters);
    std::vector<uint8_t> parameters(128, 0xCC);
    PutU16(parameters, 96, static_cast<uint16_t>(image.size() * 2));
    PutU16(parameters, 98, static_cast<uint16_t>(image.size() * 2 + 2));
    PutU64(parameters, 104, at.imageText);
    PutU16(parameters, 112, static_cast<uint16_t>(command.size() * 2));
    PutU16(parameters, 114, static_cast<uint16_t>(command.size() * 2 + 2));
    PutU64(parameters, 120, at.commandText);
    memory[at.peb] = peb;
    memory[at.parameters] = parameters;
    memory[at.imageText] = UnitsAsBytes(image);
    memory[at.commandText] = UnitsAsBytes(command);
    processes[pid].peb = at.peb;
    // Marks the target as one whose basic information has the 64-bit form. A 32-bit program is
    // refused when it uses the ordinary query on it.
    processes[pid].returned = 48;
    processes[pid].wide = true;
    return at;
  }
  // A 32-bit process under WOW64: its 32-bit block is the one its WOW64 query names; its
  // basic information names a 64-bit PEB whose bytes mean nothing in either layout.
  ProcessImage AddWow64Process(uint32_t pid, const std::u16string& image,
                               const std::u16string& command) {
    ProcessImage at = AddProcess(pid, image, command);
    const uint64_t peb64 = 0x00007FF700000000ull + uint64_t(pid) * 0x10000;
    // Readable on purpose: code that followed this address would get bytes, not an error, and go
    // on with the nonsense address 0x41414141. Choosing the wrong block therefore cannot pass as a
    // plain failed read.
    memory[peb64] = std::vector<uint8_t>(4096, 0x41);
    // The 32-bit address has to be saved here before the next line replaces peb with the 64-bit
    // one.
    processes[pid].wow64Peb = at.peb;
    processes[pid].peb = peb64;
    // The size follows the program that asks, not the target: a 64-bit program gets 48 bytes about
    // a 32-bit process.
    processes[pid].returned = pointerBytes == 8 ? 48 : 24;
    return at;
  }

  // A 32-bit process under WOW64 whose WOW64 query answers only 1, as Wine's does: its
  // basic information names the block of the asking program's width.
  ProcessImage AddWow64ProcessAnsweringYes(uint32_t pid, const std::u16string& image,
                                           const std::u16string& command) {
    ProcessImage at = pointerBytes == 8 ? AddProcess64(pid, image, command) : AddProcess(pid, image, command);
    // AddProcess64() has marked the process as 64-bit, but here just the block has that layout;
    // the process remains a 32-bit one.
    processes[pid].wide = false;
    // The value says yes without being an address. Code that took it for a PEB address would read
    // at 1 and fail.
    processes[pid].wow64Peb = 1;
    return at;
  }

  ProcessHandle OwnProcess() override { return &ownProcess; }
  uint32_t PointerBytes() override { return pointerBytes; }

  // The access and inherit arguments are noted even for an unknown pid, but opens grows on success
  // alone. Equal opens and closes therefore mean that no successful open was left unclosed.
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
    const int32_t invalid = static_cast<int32_t>(0xC0000008);
    // Class 26 asks whether a process runs under WOW64. The buffer must have the size of the
    // program's own pointer, and the own process handle is accepted without having been opened.
    if (fn == QueryInformationEntry && infoClass == 26 && size == pointerBytes &&
        (process == &ownProcess || openHandles.count(process))) {
      uint64_t peb = process == &ownProcess ? ownWow64Peb : static_cast<Process*>(process)->wow64Peb;
      std::memcpy(buffer, &peb, size);
      *returned = size;
      return 0;
    }
    // The basic information in the program's own width, or a 64-bit one through the WOW64
    // layer's query; a 32-bit program cannot ask a 64-bit process for it otherwise.
    const bool narrow = fn == QueryInformationEntry && size == (pointerBytes == 8 ? 48u : 24u);
    const bool widened = fn == WideQueryEntry && size == 48 && pointerBytes == 4;
    // Anything but class 0, an open handle and the right size for the chosen entry point is a
    // mistake by the caller, so the flag is raised and not just an error returned.
    if (!openHandles.count(process) || infoClass != 0 || !(narrow || widened)) {
      wrongHandleOrEntry = true;
      return invalid;
    }
    const Process& target = *static_cast<Process*>(process);
    // A 32-bit program that asks about a 64-bit process through the ordinary query would get an
    // answer of the wrong width, so the caller must have gone through the WOW64 query.
    if (target.wide && pointerBytes == 4 && !widened) {
      wrongHandleOrEntry = true;
      return invalid;
    }
    // The PEB address lies at offset 8 in the 48-byte form and at 4 in the 24-byte form. The other
    // bytes are zero.
    std::vector<uint8_t> basic(size, 0);
    if (size == 48)
      PutU64(basic, 8, target.peb);
    else
      PutU32(basic, 4, static_cast<uint32_t>(target.peb));
    std::memcpy(buffer, basic.data(), size);
    *returned = target.returned;
    // The buffer has been filled even when the status reports a failure. Code that ignored the
    // status would find a good address and read on, and the failure tests would catch it.
    return target.status;
  }
  bool ReadMemory(ProcessHandle process, uint64_t address, void* buffer,
                  uint32_t size) override {
    if (!openHandles.count(process)) {
      wrongHandleOrEntry = true;
      return false;
    }
    // The ordinary read of a 32-bit program reaches neither an address above 4 GB nor a 64-bit
    // process. That is a plain failure, so the flag stays down.
    if (pointerBytes == 4 && (address > 0xFFFFFFFFull || static_cast<Process*>(process)->wide))
      return false;
    return CopyOut(address, buffer, size);
  }
  bool ReadMemory64(EntryPoint fn, ProcessHandle process, uint64_t address, void* buffer,
                    uint32_t size) override {
    // Calls are counted whether or not they succeed, so a test can demand that this route was not
    // tried at all.
    ++wideReads;
    if (fn != WideReadEntry || !openHandles.count(process) || pointerBytes != 4) {
      wrongHandleOrEntry = true;
      return false;
    }
    return CopyOut(address, buffer, size);
  }
  // upper_bound() finds the first block beyond the address, and the one before it is the
  // candidate. The whole range must lie inside it: in a 20-byte block, 4 bytes at offset 16 are
  // copied, while 5 bytes fail and nothing is written.
  bool CopyOut(uint64_t address, void* buffer, uint32_t size) {
    auto block = memory.upper_bound(address);
    if (block == memory.begin()) return false;
    --block;
    const uint64_t offset = address - block->first;
    if (offset + size > block->second.size()) return false;
    std::memcpy(buffer, block->second.data() + offset, size);
    return true;
  }
  int fullImageNameCalls = 0;
  bool FullImageName(EntryPoint fn, ProcessHandle process, char* out, uint32_t size) override {
    ++fullImageNameCalls;
    if (fn != FullImageNameEntry || !openHandles.count(process)) {
      wrongHandleOrEntry = true;
      return false;
    }
    const std::string& name = static_cast<Process*>(process)->fullImageName;
    // A name that leaves no room for its terminator fails instead of being cut, so a caller that
    // wants a shortened long name must offer a larger buffer and cut it itself.
    if (name.empty() || name.size() >= size) return false;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
  }
  void CloseProcess(ProcessHandle process) override {
    ++closes;
    // erase() finds nothing for a handle that is not open, so a second close of the same handle
    // raises the flag.
    if (!openHandles.erase(process)) wrongHandleOrEntry = true;
  }
  // Reading who a process is never ends it.
  bool TerminateProcess(ProcessHandle, uint32_t) override {
    wrongHandleOrEntry = true;
    return false;
  }

  // Conversion through a made-up ANSI code page: ASCII stays, everything else becomes '?'.
  bool conversionFails = false;
  // Noted before the forced failure below, so an empty vector proves that no conversion was
  // attempted.
  std::vector<uint16_t> convertedLengths;
  bool UnicodeToAnsi(EntryPoint convert, EntryPoint release, const uint16_t* units,
                     uint16_t lengthBytes, std::string& out) override {
    // The release function is needed as well as the conversion, so both entry points are checked
    // on each call.
    if (convert != ToAnsiEntry || release != FreeAnsiEntry) wrongHandleOrEntry = true;
    convertedLengths.push_back(lengthBytes);
    if (conversionFails) return false;
    out.clear();
    // Reads exactly the given length and no terminator, since the text may have none. One '?'
    // appears for each UTF-16 unit outside ASCII.
    for (size_t i = 0; i < lengthBytes / 2u; ++i)
      out.push_back(units[i] < 0x80 ? static_cast<char>(units[i]) : '?');
    return true;
  }

  // Process list.
  const uint8_t* listBase = nullptr;
  uint16_t outsideUnits[8] = {'S', 'y', 's', 't', 'e', 'm', 0, 0};
  std::vector<uint8_t> processList;
  std::vector<uint8_t> QuerySystemProcessList() override { return processList; }
  // Turns a made-up list address back into a real one. listBase must point at the list in use,
  // which NameOf() sees to. The length is ignored here, so keeping a name inside the list is left
  // to the function under test.
  const uint16_t* LocalUnits(uint64_t address, uint16_t) override {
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
    // The step that finds the end is counted as well: a full walk over three entries takes four
    // steps.
    ++snapshotSteps;
    if (snapshot != 77 || cursor >= entries.size()) return false;
    out = entries[cursor++];
    return true;
  }
  void AddEntry(uint32_t pid, const std::string& exe) {
    ProcessEntryRecord entry{};
    entry.pid = pid;
    // The record was zeroed, so a shorter name is terminated. A name as long as the field fills it
    // and has no terminator, which a reader must be prepared for.
    std::memcpy(entry.exeFile, exe.data(), std::min(exe.size(), sizeof entry.exeFile));
    entries.push_back(entry);
  }

  // Icons.
  std::map<std::pair<std::string, bool>, IconHandle> icons;
  std::vector<std::pair<std::string, bool>> iconRequests;
  std::vector<IconHandle> destroyed;
  IconHandle FileIcon(const char* path, bool smallIcon) override {
    // Noted even when no icon is found, so the order of the small and the large request can be
    // checked.
    iconRequests.emplace_back(path, smallIcon);
    auto found = icons.find({path, smallIcon});
    return found == icons.end() ? nullptr : found->second;
  }
  void DestroyIcon(IconHandle icon) override { destroyed.push_back(icon); }
  IconHandle CopyIcon(IconHandle icon) override { return icon; }
};

// The helpers fill their buffers with 'J' first. A terminator that was not written or a byte
// written too far then shows in the result.
class ProcessIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entry points bound in one test would otherwise serve the next, whose fake may export fewer
    // of them, and a learned System pid would change its owner text.
    ResetNativeQueriesForTest();
    ResetWideQueriesForTest();
    ResetSystemProcessIdForTest();
  }
  void TearDown() override {
    ResetNativeQueriesForTest();
    ResetWideQueriesForTest();
    ResetSystemProcessIdForTest();
  }
  // Needed before ProcessCommandLine() when no image path was read first, because that function
  // does not bind the entry points.
  void Bind() { ASSERT_TRUE(BindNativeQueries(fake, SharedNativeQueries())); }

  // An empty result means either a failure or a process with an empty path; a test that has to
  // tell them apart passes ok.
  std::string ImagePath(uint32_t pid, bool* ok = nullptr) {
    char out[ProcessPathSize];
    std::memset(out, 'J', sizeof out);
    bool result = ProcessImagePath(fake, pid, out);
    if (ok) *ok = result;
    return result ? std::string(out) : std::string();
  }
  // With capacity 0 the spare byte is the first byte of the buffer, so the check proves that
  // nothing was written, and the text is not read since it has no terminator.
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

  // The second call finds the entry point already stored and returns true without any lookup, so
  // the count stays at four.
  EXPECT_TRUE(BindNativeQueries(fake, binding));
  EXPECT_EQ(fake.resolved.size(), 4u);
}

// NtQueryInformationProcess alone decides success. While it is absent each attempt looks up the
// four names again: 4, then 8, then 12 at the attempt that succeeds; the call after that adds
// none.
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

// Without the module there is nothing to search, so no export may be asked for.
TEST_F(ProcessIdentityTest, BindWithoutNtdllFailsWithoutResolving) {
  fake.ntdllLoaded = false;
  NativeQueryBinding binding;
  EXPECT_FALSE(BindNativeQueries(fake, binding));
  EXPECT_TRUE(fake.resolved.empty());
}

// Either thread may come first and both may store, but they store the same values. Both must
// return true, and the shared binding must be complete once they are joined.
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
  // The path has to come first: its attempt to bind accounts for the four lookups counted at the
  // end. The command line then finds no entry point and leaves its text empty without a query.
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
  // 0x400 permits querying the process and 0x10 reading its memory; the reads of the environment
  // block need both.
  EXPECT_EQ(fake.lastAccess, 0x410u);
  EXPECT_FALSE(fake.lastInherit);
  EXPECT_FALSE(fake.wrongHandleOrEntry);
  EXPECT_EQ(fake.opens, 2);
  EXPECT_EQ(fake.closes, 2);
  // The path has 28 characters, so 56 bytes are converted. There is no second length because the
  // command line does not pass through the conversion.
  EXPECT_EQ(fake.convertedLengths, std::vector<uint16_t>{56});
}

TEST_F(ProcessIdentityTest, ImagePathIsConvertedButCommandLineKeepsLowBytes) {
  // e acute (U+00E9) and a Chinese character (U+4E2D, low byte 0x2D).
  const std::u16string text = u"C:\\caf\u00e9\\\u4e2d.exe";
  fake.AddProcess(600, text, text);
  // The path goes through the ANSI conversion, where the fake turns both characters into '?'. The
  // command line keeps the low byte of each unit: U+00E9 becomes 0xE9, and U+4E2D becomes 0x2D, a
  // hyphen.
  EXPECT_EQ(ImagePath(600), "C:\\caf?\\?.exe");
  EXPECT_EQ(CommandLine(600), "C:\\caf\xE9\\-.exe");
}

TEST_F(ProcessIdentityTest, ImagePathIsCutTo259Characters) {
  struct Case {
    size_t length;
    size_t expected;
  };
  // 259 characters and the terminator fill the buffer exactly, so 260 is the first length that
  // loses a character.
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
  // ProcessCommandLine() relies on a binding made earlier; without this call each case would give
  // empty text.
  Bind();
  fake.AddProcess(800, u"C:\\a.exe", u"abcdefghij");
  struct Case {
    size_t capacity;
    const char* expected;
  };
  // One place is kept for the terminator: capacity 10 holds nine of the ten characters, and 11 is
  // the first that holds them all.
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

// The steps follow the order of the reads, from opening the process to its texts. Whichever one
// fails, the path must return false, the command line must be empty, and the opened handle must be
// closed.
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
         // The PEB address takes bytes 4 to 7 of the 32-bit answer. With 4 bytes returned it was
         // not delivered, although the fake did put it in the buffer.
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
         // The two string descriptors end at byte 72 and would survive this cut. The case fails
         // because the parameters block is read as one piece of more than 100 bytes.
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
         // Three bytes are fewer than either length demands. A read that is not complete counts as
         // failed, so no partial text is shown.
         f.memory[at.imageText].resize(3);
         f.memory[at.commandText].resize(3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // A new fake for each case keeps the damage of the one before out of it.
    // QueryFullProcessImageNameA is not exported, so no second source can turn a failed block into
    // a path.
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
    // No conversion may be started on text that was never completely read.
    EXPECT_TRUE(broken.convertedLengths.empty());
  }
}

TEST_F(ProcessIdentityTest, FailedConversionFailsTheImagePath) {
  // The block itself is good here, so the failure comes at the very last step, after the handle
  // has been opened and the text read.
  fake.AddProcess(901, u"C:\\a.exe", u"a");
  fake.conversionFails = true;
  EXPECT_EQ(ImagePath(901), "");
  EXPECT_EQ(fake.opens, fake.closes);
}

// The target's width

// Each flavour on each system, each kind of target: the block read in the target's own
// layout, or nothing at all; never the bytes of the other layout.
TEST_F(ProcessIdentityTest, EachTargetIsReadInItsOwnLayout) {
  enum class Target { Native32, Wow64, Wow64AnsweringYes, Native64 };
  struct Case {
    const char* name;
    uint32_t pointerBytes;
    bool underWow64;  // the program itself
    bool wideExports;
    Target target;
    bool readable;
    int wideReads;  // NtWow64ReadVirtualMemory64 calls for the path and the command line
  };
  // A 64-bit target costs the 32-bit program three wide reads for the PEB, the parameters and the
  // text, and so six for the path and the command line together. The other readable targets must
  // get by without any.
  const Case cases[] = {
      {"32-bit program, 32-bit system", 4, false, true, Target::Native32, true, 0},
      {"64-bit program, 64-bit process", 8, false, false, Target::Native64, true, 0},
      {"64-bit program, 32-bit process", 8, false, false, Target::Wow64, true, 0},
      {"64-bit program, 32-bit process answering only yes", 8, false, false, Target::Wow64AnsweringYes,
       true, 0},
      {"32-bit program under WOW64, 32-bit process", 4, true, true, Target::Wow64, true, 0},
      {"32-bit program under WOW64, 32-bit process answering only yes", 4, true, true,
       Target::Wow64AnsweringYes, true, 0},
      {"32-bit program under WOW64, 64-bit process", 4, true, true, Target::Native64, true, 6},
      {"32-bit program under WOW64 without its queries, 64-bit process", 4, true, false,
       Target::Native64, false, 0},
  };
  const std::u16string image = u"C:\\Windows\\System32\\services.exe";
  const std::u16string command = u"C:\\Windows\\System32\\services.exe -k";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases differ in their exports. Entry points kept from an earlier case would let the last
    // one read a process it should not be able to read.
    ResetNativeQueriesForTest();
    ResetWideQueriesForTest();
    FakeProcessServices services;
    // Has to be set before the process is added, since two of the AddWow64 helpers choose sizes or
    // layout by it.
    services.pointerBytes = c.pointerBytes;
    services.ownWow64Peb = c.underWow64 ? 0x7EFDE000 : 0;
    if (c.wideExports) {
      services.exports["NtWow64QueryInformationProcess64"] = WideQueryEntry;
      services.exports["NtWow64ReadVirtualMemory64"] = WideReadEntry;
    }
    if (c.target == Target::Native32) services.AddProcess(42, image, command);
    if (c.target == Target::Wow64) services.AddWow64Process(42, image, command);
    if (c.target == Target::Wow64AnsweringYes) services.AddWow64ProcessAnsweringYes(42, image, command);
    if (c.target == Target::Native64) services.AddProcess64(42, image, command);

    char path[ProcessPathSize];
    std::memset(path, 'J', sizeof path);
    // The path comes before the command line because it binds the entry points that both of them
    // use.
    const bool ok = ProcessImagePath(services, 42, path);
    char line[ProcessPathSize];
    std::memset(line, 'J', sizeof line);
    ProcessCommandLine(services, 42, line, sizeof line);
    EXPECT_EQ(ok, c.readable);
    if (c.readable) {
      EXPECT_STREQ(path, "C:\\Windows\\System32\\services.exe");
      EXPECT_STREQ(line, "C:\\Windows\\System32\\services.exe -k");
    } else {
      EXPECT_STREQ(line, "");
      EXPECT_TRUE(services.convertedLengths.empty());
    }
    EXPECT_EQ(services.wideReads, c.wideReads);
    EXPECT_FALSE(services.wrongHandleOrEntry);
    EXPECT_EQ(services.opens, services.closes);
    EXPECT_TRUE(services.openHandles.empty());
  }
}

// The WOW64 layer's queries are looked for only by a 32-bit program under WOW64 meeting a
// process outside it.
TEST_F(ProcessIdentityTest, WideQueriesAreBoundOnlyForA64BitTarget) {
  fake.exports["NtWow64QueryInformationProcess64"] = WideQueryEntry;
  fake.exports["NtWow64ReadVirtualMemory64"] = WideReadEntry;
  // Counts the names asked for that begin with "NtWow64"; rfind() with position 0 looks at the
  // start of the string alone.
  auto wideLookups = [&] {
    return std::count_if(fake.resolved.begin(), fake.resolved.end(),
                         [](const std::string& name) { return name.rfind("NtWow64", 0) == 0; });
  };
  fake.AddProcess(1, u"C:\\a.exe", u"a");
  EXPECT_EQ(ImagePath(1), "C:\\a.exe");
  EXPECT_EQ(wideLookups(), 0);

  // Any value but zero tells the program that it runs under WOW64. A 32-bit target still needs no
  // wide query, so the count remains 0.
  fake.ownWow64Peb = 0x7EFDE000;
  fake.AddWow64Process(2, u"C:\\b.exe", u"b");
  EXPECT_EQ(ImagePath(2), "C:\\b.exe");
  EXPECT_EQ(wideLookups(), 0);

  fake.AddProcess64(3, u"C:\\c.exe", u"c");
  EXPECT_EQ(ImagePath(3), "C:\\c.exe");
  EXPECT_EQ(CommandLine(3), "c");
  EXPECT_EQ(wideLookups(), 2);  // bound once, kept
  EXPECT_EQ(SharedWideQueries().readVirtualMemory64.load(), WideReadEntry);
}

// Where the block cannot be read, the system's record of the image gives the path (asked
// with the limited access that needs no memory reads); the command line stays empty.
TEST_F(ProcessIdentityTest, FullImageNameServesThePathWhenTheBlockCannotBeRead) {
  struct Case {
    const char* name;
    bool exported;
    const char* recorded;
    bool ok;
    const char* path;
    int calls;
  };
  // A null recorded name stands for the 400-character one, whose first 259 characters are
  // expected. An empty one makes the call fail. In the last row the export is absent, so a good
  // record is of no use and the call count is 0.
  const Case cases[] = {
      {"recorded", true, "C:\\Windows\\System32\\services.exe", true, "C:\\Windows\\System32\\services.exe", 1},
      {"control bytes masked", true, "C:\\a\nb.exe", true, "C:\\a?b.exe", 1},
      {"cut to 259 characters", true, nullptr, true, nullptr, 1},
      {"the call fails", true, "", false, "", 1},
      {"an older system without it", false, "C:\\x.exe", false, "", 0},
  };
  const std::string longName(400, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetNativeQueriesForTest();
    ResetWideQueriesForTest();
    FakeProcessServices services;
    services.ownWow64Peb = 0x7EFDE000;  // a 32-bit program under WOW64, whose layer lacks its queries
    if (c.exported) services.exports["QueryFullProcessImageNameA"] = FullImageNameEntry;
    // The block is complete, but this program has no means of reading a 64-bit process, so its
    // text must not appear in the result.
    services.AddProcess64(42, u"C:\\block.exe", u"block --go");
    services.processes[42].fullImageName = c.recorded ? c.recorded : longName;
    char path[ProcessPathSize];
    std::memset(path, 'J', sizeof path);
    EXPECT_EQ(ProcessImagePath(services, 42, path), c.ok);
    if (c.ok) EXPECT_EQ(std::string(path), c.path ? std::string(c.path) : longName.substr(0, 259));
    // lastAccess belongs to the latest open. The process was opened again with the limited right
    // after the first attempt had failed, and opens and closes must still agree below.
    if (c.ok) EXPECT_EQ(services.lastAccess, 0x1000u);
    EXPECT_EQ(services.fullImageNameCalls, c.calls);
    char line[ProcessPathSize];
    std::memset(line, 'J', sizeof line);
    ProcessCommandLine(services, 42, line, sizeof line);
    EXPECT_STREQ(line, "");
    EXPECT_FALSE(services.wrongHandleOrEntry);
    EXPECT_EQ(services.opens, services.closes);
    EXPECT_TRUE(services.convertedLengths.empty());
  }
  // A block that can be read is never passed over.
  ResetNativeQueriesForTest();
  fake.exports["QueryFullProcessImageNameA"] = FullImageNameEntry;
  fake.AddProcess(43, u"C:\\block.exe", u"block");
  // The two sources give different names, so the result shows which of them was used.
  fake.processes[43].fullImageName = "C:\\record.exe";
  EXPECT_EQ(ImagePath(43), "C:\\block.exe");
  EXPECT_EQ(fake.fullImageNameCalls, 0);
}

// A 64-bit block with any step broken reads as nothing and releases the handle, from the
// 64-bit program and from the 32-bit one under WOW64 alike.
TEST_F(ProcessIdentityTest, EveryFailingStepOfA64BitBlockReleasesTheHandle) {
  struct Case {
    const char* step;
    void (*breakIt)(FakeProcessServices&, const ProcessImage&);
  };
  const Case cases[] = {
      {"status not zero", [](FakeProcessServices& f, const ProcessImage&) {
         f.processes[900].status = static_cast<int32_t>(0xC0000022);
       }},
      {"basic information cut before the PEB's high half", [](FakeProcessServices& f, const ProcessImage&) {
         // The address fills bytes 8 to 15, so 12 bytes deliver just its low half. Half an address
         // must not be used.
         f.processes[900].returned = 12;
       }},
      {"PEB address with only its high half", [](FakeProcessServices& f, const ProcessImage& at) {
         // For pid 900 this leaves 0x00007FF600000000, which is not null but has no block behind
         // it, so the failure comes at the first read.
         f.processes[900].peb = at.peb & 0xFFFFFFFF00000000ull;
       }},
      {"environment block cut short", [](FakeProcessServices& f, const ProcessImage& at) {
         // The parameters address occupies bytes 32 to 39, so this cut goes through the middle of
         // it.
         f.memory[at.peb].resize(36);
       }},
      {"null parameters block", [](FakeProcessServices& f, const ProcessImage& at) {
         PutU64(f.memory[at.peb], 32, 0);
       }},
      {"parameters block cut short", [](FakeProcessServices& f, const ProcessImage& at) {
         // The image string's descriptor is still whole, and just the command line's address is
         // cut off. The path fails too, because the parameters block is read as a whole.
         f.memory[at.parameters].resize(120);
       }},
      {"null string buffers", [](FakeProcessServices& f, const ProcessImage& at) {
         PutU64(f.memory[at.parameters], 104, 0);
         PutU64(f.memory[at.parameters], 120, 0);
       }},
      {"strings shorter than their length", [](FakeProcessServices& f, const ProcessImage& at) {
         f.memory[at.imageText].resize(3);
         f.memory[at.commandText].resize(3);
       }},
  };
  // The same damage is met by two routes: the 64-bit program uses ordinary reads, the 32-bit one
  // the wide query and wide read.
  for (uint32_t pointerBytes : {8u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.step) + (pointerBytes == 8 ? ", 64-bit program" : ", 32-bit program"));
      ResetNativeQueriesForTest();
      ResetWideQueriesForTest();
      FakeProcessServices broken;
      broken.pointerBytes = pointerBytes;
      broken.ownWow64Peb = pointerBytes == 4 ? 0x7EFDE000 : 0;
      broken.exports["NtWow64QueryInformationProcess64"] = WideQueryEntry;
      broken.exports["NtWow64ReadVirtualMemory64"] = WideReadEntry;
      ProcessImage at = broken.AddProcess64(900, u"C:\\victim.exe", u"victim --go");
      c.breakIt(broken, at);
      char path[ProcessPathSize];
      EXPECT_FALSE(ProcessImagePath(broken, 900, path));
      char command[ProcessPathSize];
      std::memset(command, 'J', sizeof command);
      ProcessCommandLine(broken, 900, command, sizeof command);
      EXPECT_STREQ(command, "");
      EXPECT_EQ(broken.opens, broken.closes);
      EXPECT_FALSE(broken.wrongHandleOrEntry);
      EXPECT_TRUE(broken.convertedLengths.empty());
    }
  }
}

// Icons

TEST_F(ProcessIdentityTest, IconForPathOfNoPathAsksNothing) {
  // An empty path and a null one are treated alike, and the system is not asked for either.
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
  // The large icon is asked for only when there is no small one. An unknown pid or a process that
  // has gone gives no path, so no request follows even though both icons exist.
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
    // The icon found is handed to the caller, so it must not have been destroyed on the way.
    EXPECT_TRUE(services.destroyed.empty());
    EXPECT_EQ(services.opens, services.closes);
  }
}

TEST_F(ProcessIdentityTest, IconForProcessWithEmptyImagePathHasNone) {
  // The path is read successfully here but is empty, which must end the search as surely as a
  // failure does.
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
  // The pid is written as a signed number, so UnknownPid appears as -1. A pid that is not found,
  // or no snapshot at all, still gives text. With 8 bytes the result is "firefox" and a
  // terminator, and the 260-character name is read no further than its field.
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
    // Guards the byte just past the size handed to NameOwner().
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
  // The match is the second entry, so two steps suffice. The search for 999 starts again at the
  // first entry and adds three entries and the step that finds the end.
  EXPECT_EQ(fake.snapshotSteps, 2);
  source.NameOwner(999, out, sizeof out, nullptr);
  EXPECT_EQ(fake.snapshotSteps, 2 + 4);
}

TEST_F(ProcessIdentityTest, OwnerNameFromLegacyList) {
  // Built from the tail so that each next pointer has an entry to refer to. Two entries share pid
  // 800, and the one nearer the head supplies the name.
  OwnerEntry third{0, 0, 0, 800, "other.exe:800", nullptr};
  OwnerEntry second{2, 0, 0, 800, "svchost.exe:800", &third};
  OwnerEntry first{0, 0, 0, 4, "System:4", &second};
  struct Case {
    const OwnerEntry* owners;
    uint32_t pid;
    const char* expected;
  };
  // A pid without an entry is shown as System with the learned System pid, which is -1 as long as
  // none was learned. A null list is available but empty; NoOwnerList is not available and must
  // not be followed as a pointer.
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
  // Kept in full 32 bits; the tests put values above 0xFFFF here to see how much of them a lookup
  // compares.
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
    // Adds room for a terminator and rounds up to a multiple of 8. For "System" that is 184 + 12 +
    // 2 = 198, rounded to 200.
    const size_t recordSize = (RecordHeaderSize + nameBytes + 2 + 7) / 8 * 8;
    list.resize(start + recordSize, 0);
    // The offset counts from the record's own start, not from the start of the list. The last
    // record keeps the zero from resize(), which ends a walk.
    if (i + 1 < records.size()) PutU32(list, start, static_cast<uint32_t>(recordSize));
    PutU16(list, start + 56, static_cast<uint16_t>(nameBytes));
    PutU16(list, start + 58, static_cast<uint16_t>(nameBytes + 2));
    // The address is made up from the offset, so the list may move in memory while it grows. A
    // record without a name gets a null address.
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
    // The base class clears the bindings, so it has to run before Bind(). ProcessNameFromList()
    // takes the conversion from that binding.
    ProcessIdentityTest::SetUp();
    Bind();
  }
  std::string NameOf(const std::vector<uint8_t>& list, uint32_t pid) {
    // Points the fake at the list being searched; with an old base LocalUnits() would return units
    // from another vector.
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
  // A record's pid is cut to 16 bits and the one asked for is not: the record 0x10000 + 900
  // answers to 900, while 66336 does not find 800. A record without a name gives the idle text
  // with 0, even for pid 12. The 300-character name is cut to 254 so that ":1234" and the
  // terminator fit in 260 bytes.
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
  // The walk to pid 20 passes both System records but does not ask for them, so the System pid
  // stays -1. "systemd" does not count either, since the whole name must match.
  EXPECT_EQ(NameOf(list, 20), "winlogon.exe:20");
  EXPECT_EQ(SystemProcessId(), -1);
  EXPECT_EQ(NameOf(list, 4), "SYSTEM:4");
  EXPECT_EQ(SystemProcessId(), 4);
  // The pid was fixed by the first System record asked for, and a later one leaves it alone.
  EXPECT_EQ(NameOf(list, 8), "sYsTeM:8");
  EXPECT_EQ(SystemProcessId(), 4);

  // With no list to search, the fallback text now carries the learned pid instead of -1.
  OwnerListOwners source(nullptr);
  char out[OwnerTextSize];
  source.NameOwner(UnknownPid, out, sizeof out, nullptr);
  EXPECT_STREQ(out, "System:4");
}

TEST_F(ProcessListTest, MalformedListGivesEmptyTextWithoutReadingOutside) {
  const std::vector<uint8_t> good = BuildProcessList({{4, u"System"}, {800, u"svchost.exe"}});
  // The record for "System" takes 200 bytes, so the second one starts at 200, and 184 + 16 gives
  // the same number.
  const size_t second = RecordHeaderSize + 16;  // where BuildProcessList put the second record
  ASSERT_GT(good.size(), second + RecordHeaderSize);
  struct Case {
    const char* name;
    void (*breakIt)(std::vector<uint8_t>&);
  };
  // The search is for the second record, so the walk has to get past the damage. The fields it
  // needs end at byte 72: 71 bytes are one too few, and an offset 40 before the end leaves too
  // little as well. 0xFFFFFFF0 would step back by 16 if it were added in 32 bits.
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
         // A length of 65,534 bytes starts inside the list but ends far beyond it, so checking
         // just the start address would not do.
         PutU16(l, RecordHeaderSize + 16 + 56, 0xFFFE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> list = good;
    c.breakIt(list);
    EXPECT_EQ(NameOf(list, 800), "");
  }
  // No damaged list may have set the System pid, although the first record bears that name.
  EXPECT_EQ(SystemProcessId(), -1);
}

// Another process chooses its own image name and writes its own command line: whatever
// control characters they hold are '?' in the owner text, the path and the command line.
TEST_F(ProcessListTest, ControlCharactersOfOtherProcessesBecomeQuestionMarks) {
  const std::vector<uint8_t> list = BuildProcessList({{800, u"a\tb\r\n.exe"}});
  // The fake's conversion lets control characters through as ASCII, so the '?' here comes from the
  // masking that follows it.
  EXPECT_EQ(NameOf(list, 800), "a?b??.exe:800");

  fake.AddEntry(100, "evil\tTCP\r\n.exe");
  SnapshotOwners source(fake, 77);
  char out[OwnerTextSize];
  source.NameOwner(100, out, sizeof out, nullptr);
  EXPECT_STREQ(out, "evil?TCP??.exe:100");

  // U+010A and U+0109 narrow to LF and TAB.
  fake.AddProcess(610, u"C:\\a\tb\x7F.exe", u"a.exe \"x\r\ny\" \u010A\u0109z\u4E2D");
  EXPECT_EQ(ImagePath(610), "C:\\a?b?.exe");
  // Masking has to come after narrowing: U+010A is no control character until its low byte 0x0A is
  // all that remains. U+4E2D narrows to a hyphen, which is printable and stays.
  EXPECT_EQ(CommandLine(610), "a.exe \"x??y\" ??z-");
}

TEST_F(ProcessListTest, WithoutConversionTheNameIsEmpty) {
  const std::vector<uint8_t> list = BuildProcessList({{800, u"svchost.exe"}});
  // Without a binding there is no conversion to call, and below there is one that fails. Both must
  // give empty text, not the name without its pid or units narrowed in some other way.
  ResetNativeQueriesForTest();
  EXPECT_EQ(NameOf(list, 800), "");
  Bind();
  fake.conversionFails = true;
  EXPECT_EQ(NameOf(list, 800), "");
}

}  // namespace
}  // namespace porvane
