// Stand-ins for the refresh engine's seams: a settable clock, connection tables served in
// the platform's byte layouts, a process table with icons, and a status bar that records.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/status_bar.h"
#include "shell/status_texts.h"
#include "base/table_entry.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "base/tick_clock.h"
#include "names/name_services.h"
#include "process/process_services.h"
#include "tests/stored_words.h"

namespace porvane {

// Tests write state through setters, and the engine reads it back through the seam interfaces.
// TcpEntry and UdpEntry build rows, the Set calls of FakeTables store them, and each table call
// serialises the current rows afresh into the layout of the called function, so a table may change
// between a size query and the fetch. FakeProcesses answers a snapshot walk from one list, and
// answers image path queries by rebuilding a small block of process memory whose address follows
// from the handle. RecordingStatus keeps the last counts and words them on request. Mutexes and
// atomics let a test change rows, paths and the clock while another thread reads them.
class FakeClock : public TickClock {
 public:
  explicit FakeClock(uint32_t start = 100000) : now_(start) {}
  uint32_t Now() override { return now_.load(); }
  void Advance(uint32_t ms) { now_ += ms; }
  void Set(uint32_t value) { now_ = value; }

 private:
  std::atomic<uint32_t> now_;
};

// Ports are given in host order and converted by StoredPort, while addresses are stored exactly as
// passed. With remote 0 the remotePort argument is ignored and 0 is stored, which suits a
// listening row.
inline TableEntry TcpEntry(uint32_t local, int localPort, uint32_t remote, int remotePort,
                           int32_t state, uint32_t pid) {
  TableEntry e{};
  e.kind = 0;
  e.pid = pid;
  e.state = state;
  e.localAddr = local;
  e.localPort = StoredPort(localPort);
  e.remoteAddr = remote;
  e.remotePort = remote ? StoredPort(remotePort) : 0;
  return e;
}
// The state lives only in the entry: none of the UDP layouts below writes it to the table bytes.
inline TableEntry UdpEntry(uint32_t local, int localPort, uint32_t pid) {
  TableEntry e{};
  e.kind = 2;
  e.pid = pid;
  e.state = 2;
  e.localAddr = local;
  e.localPort = StoredPort(localPort);
  return e;
}

// A bound table source as a system offering the functions of that mode would give.
inline ConnectionTableSource SourceOffering(TableMode mode) {
  // One static byte lends its address to every offered function. The fakes ignore the function
  // pointer they are handed, so it only has to be non-null and outlive this call.
  static char token;
  ConnectionTableSource source;
  source.createToolhelp32Snapshot = source.process32First = source.process32Next = &token;
  // Extended and Stack each set their own pair of table functions; Legacy sets neither and also
  // clears ownerTablesAvailable.
  if (mode == TableMode::Extended) source.getExtendedTcpTable = source.getExtendedUdpTable = &token;
  if (mode == TableMode::Stack)
    source.allocateAndGetTcpExTableFromStack = source.allocateAndGetUdpExTableFromStack = &token;
  source.ownerTablesAvailable = mode != TableMode::Legacy;
  return source;
}

// A 32-bit word as the table calls store it, low byte first.
inline void PutTableWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  // 0x01020304 at 8 becomes 04 03 02 01 in bytes 8 to 11. There is no bounds check, so the caller
  // must have sized the vector first.
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// The fields of one owner-aware IPv4 TCP row (160 bytes) from byte at.
inline void PutTcp4OwnerRow(std::vector<uint8_t>& bytes, size_t at, const TableEntry& e) {
  // Only the first 24 bytes are written; the other 136 keep the zeros the caller filled the buffer
  // with.
  PutTableWord(bytes, at, uint32_t(e.state));
  PutTableWord(bytes, at + 4, e.localAddr);
  PutTableWord(bytes, at + 8, e.localPort);
  PutTableWord(bytes, at + 12, e.remoteAddr);
  PutTableWord(bytes, at + 16, e.remotePort);
  PutTableWord(bytes, at + 20, e.pid);
}

// Extended-mode tables laid out byte for byte as the platform returns them.
class FakeTables : public TableCalls {
 public:
  // EngineRig hands the engine the address of this member, so Offer assigns into it and the
  // engine's pointer stays valid.
  ConnectionTableSource source = SourceOffering(TableMode::Extended);

  void SetTcp(std::vector<TableEntry> entries) { Put(tcp4_, std::move(entries)); }
  void SetTcp6(std::vector<TableEntry> entries) { Put(tcp6_, std::move(entries)); }
  void SetUdp(std::vector<TableEntry> entries) { Put(udp4_, std::move(entries)); }
  void SetUdp6(std::vector<TableEntry> entries) { Put(udp6_, std::move(entries)); }
  // Makes GetExtendedTcpTable, for both families, and GetTcpTable return an error before the hook
  // or the counter runs. The stack call and the UDP calls ignore it.
  void FailTcp(bool fail) { failTcp_ = fail; }
  // Counts IPv4 calls of GetExtendedTcpTable only, and counts calls rather than cycles: a size
  // query followed by a fetch adds 2.
  int TcpReads() const { return tcpReads_.load(); }
  // Called on the reading thread before each IPv4 TCP read, in every mode.
  std::function<void()> beforeTcpRead;

  uint32_t GetExtendedTcpTable(void*, void* table, uint32_t* size, bool, uint32_t family,
                               uint32_t tableClass, uint32_t) override {
    if (failTcp_) return 87;
    // Runs on the size query only, so a query and its fetch trigger it once. It must stay ahead of
    // the lock: a hook that calls SetTcp would otherwise deadlock on the non-recursive mutex.
    if (family == 2 && !table && beforeTcpRead) beforeTcpRead();
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto& rows = family == 23 ? tcp6_ : tcp4_;
      size_t rowSize = family == 23 ? 192 : 160;
      // These point into the stored rows, so they may be used only while the lock is held. Rows in
      // state 2 are left out unless the caller asks for table class 8.
      std::vector<const TableEntry*> kept;
      for (const auto& e : rows)
        if (tableClass == 8 || e.state != 2) kept.push_back(&e);
      // Rows start at byte 8, after the count and four zero bytes. Two kept IPv4 rows need 8 + 2 *
      // 160 = 328 bytes, one IPv6 row 8 + 192 = 200.
      bytes.assign(8 + kept.size() * rowSize, 0);
      Word(bytes, 0, uint32_t(kept.size()));
      for (size_t i = 0; i < kept.size(); ++i) {
        size_t at = 8 + i * rowSize;
        const TableEntry& e = *kept[i];
        if (family == 23) {
          // An address takes 16 bytes and its port sits 20 bytes after the address starts, so the
          // four bytes between them stay zero, at +16 and at +40.
          std::memcpy(&bytes[at], e.localAddr6, 16);
          Word(bytes, at + 20, e.localPort);
          std::memcpy(&bytes[at + 24], e.remoteAddr6, 16);
          Word(bytes, at + 44, e.remotePort);
          Word(bytes, at + 48, uint32_t(e.state));
          Word(bytes, at + 52, e.pid);
        } else {
          PutTcp4OwnerRow(bytes, at, e);
        }
      }
    }
    if (family == 2) ++tcpReads_;
    return Hand(bytes, table, size);
  }
  uint32_t GetExtendedUdpTable(void*, void* table, uint32_t* size, bool, uint32_t family,
                               uint32_t, uint32_t) override {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto& rows = family == 23 ? udp6_ : udp4_;
      // The first row's offset differs by family. Two IPv4 rows take 4 + 2 * 12 = 28 bytes, one
      // IPv6 row 8 + 176 = 184.
      size_t first = family == 23 ? 8 : 4, rowSize = family == 23 ? 176 : 12;
      bytes.assign(first + rows.size() * rowSize, 0);
      Word(bytes, 0, uint32_t(rows.size()));
      for (size_t i = 0; i < rows.size(); ++i) {
        size_t at = first + i * rowSize;
        const TableEntry& e = rows[i];
        if (family == 23) {
          std::memcpy(&bytes[at], e.localAddr6, 16);
          Word(bytes, at + 20, e.localPort);
          Word(bytes, at + 24, e.pid);
        } else {
          Word(bytes, at, e.localAddr);
          Word(bytes, at + 4, e.localPort);
          Word(bytes, at + 8, e.pid);
        }
      }
    }
    return Hand(bytes, table, size);
  }
  uint32_t AllocateAndGetTcpExTableFromStack(void*, void** table, bool, void*, uint32_t,
                                             uint32_t) override {
    // This call has no separate size query, so the hook runs every time, again before Plain takes
    // the lock.
    if (beforeTcpRead) beforeTcpRead();
    // State 2 rows are included here, since Plain does no filtering.
    std::vector<uint8_t> bytes = Plain(tcp4_, 24, true, true);
    return Allocated(bytes, table);
  }
  uint32_t AllocateAndGetUdpExTableFromStack(void*, void** table, bool, void*, uint32_t,
                                             uint32_t) override {
    std::vector<uint8_t> bytes = Plain(udp4_, 12, false, true);
    return Allocated(bytes, table);
  }
  uint32_t GetTcpTable(void* table, uint32_t* size, bool) override {
    if (failTcp_) return 87;
    if (!table && beforeTcpRead) beforeTcpRead();
    // Rows are 20 bytes because the pid is left off. Hand copies the temporary vector before it is
    // destroyed.
    return Hand(Plain(tcp4_, 20, true, false), table, size);
  }
  uint32_t GetUdpTable(void* table, uint32_t* size, bool) override {
    return Hand(Plain(udp4_, 8, false, false), table, size);
  }
  // Every SetTcpEntry asked for, in order; each one succeeds.
  uint32_t SetTcpEntry(const TcpRowRecord& row) override {
    std::lock_guard<std::mutex> hold(mutex_);
    tcpEntriesSet_.push_back(row);
    return 0;
  }
  // Returns a copy made under the lock, so the caller can inspect it while further calls are
  // recorded.
  std::vector<TcpRowRecord> TcpEntriesSet() {
    std::lock_guard<std::mutex> hold(mutex_);
    return tcpEntriesSet_;
  }
  // Which functions the running system offers decides the mode the cycle reads in.
  void Offer(TableMode mode) { source = SourceOffering(mode); }
  void* ProcessHeap() override { return nullptr; }
  // Must stay the counterpart of the malloc in Allocated, which is where the stack tables come
  // from. The heap argument is ignored, so the null from ProcessHeap does no harm.
  bool HeapFree(void*, uint32_t, void* mem) override {
    std::free(mem);
    return true;
  }

 private:
  void Put(std::vector<TableEntry>& slot, std::vector<TableEntry> entries) {
    std::lock_guard<std::mutex> hold(mutex_);
    slot = std::move(entries);
  }
  static void Word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    PutTableWord(bytes, at, value);
  }
  // The stack and plain tables: count, then rows of words from byte 4.
  std::vector<uint8_t> Plain(const std::vector<TableEntry>& rows, size_t rowSize, bool tcp,
                             bool withPid) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Three TCP rows with pid give 4 + 3 * 24 = 76 bytes; an empty table is still 4 bytes holding
    // a zero count.
    std::vector<uint8_t> bytes(4 + rows.size() * rowSize, 0);
    Word(bytes, 0, uint32_t(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      size_t at = 4 + i * rowSize;
      const TableEntry& e = rows[i];
      if (tcp) {
        uint32_t words[6] = {uint32_t(e.state), e.localAddr, e.localPort, e.remoteAddr,
                             e.remotePort, e.pid};
        // The number of words must match rowSize: 6 words for 24 bytes, 5 for 20. A sixth word in
        // a 20-byte row would spill into the next row, or past the end after the last one.
        for (size_t w = 0; w < (withPid ? 6u : 5u); ++w) Word(bytes, at + 4 * w, words[w]);
      } else {
        uint32_t words[3] = {e.localAddr, e.localPort, e.pid};
        for (size_t w = 0; w < (withPid ? 3u : 2u); ++w) Word(bytes, at + 4 * w, words[w]);
      }
    }
    return bytes;
  }
  // Ownership of the block passes to the caller, who releases it through HeapFree.
  static uint32_t Allocated(const std::vector<uint8_t>& bytes, void** table) {
    void* copy = std::malloc(bytes.size());
    std::memcpy(copy, bytes.data(), bytes.size());
    *table = copy;
    return 0;
  }
  // Follows the two-call protocol: a null or too small buffer yields 122 and the needed size. For
  // a 44-byte table, a caller offering 30 gets 122 with *size set to 44 and nothing copied. On
  // success *size is left as the caller passed it.
  static uint32_t Hand(const std::vector<uint8_t>& bytes, void* table, uint32_t* size) {
    if (!table || *size < bytes.size()) {
      *size = uint32_t(bytes.size());
      return 122;
    }
    std::memcpy(table, bytes.data(), bytes.size());
    return 0;
  }
  // Guards the four row tables and the recorded SetTcpEntry rows; the failure flag and the read
  // counter are atomics instead.
  std::mutex mutex_;
  std::vector<TableEntry> tcp4_, tcp6_, udp4_, udp6_;
  std::vector<TcpRowRecord> tcpEntriesSet_;
  std::atomic<bool> failTcp_{false};
  std::atomic<int> tcpReads_{0};
};

// A process table (pid, image name) seen through the snapshot; no process can be opened,
// except those given an image path, whose icons are counted.
class FakeProcesses : public ProcessServices, public ModuleServices {
 public:
  // Entries are enumerated in the order added, and a pid added twice appears twice.
  void AddProcess(uint32_t pid, const std::string& exe) {
    std::lock_guard<std::mutex> hold(mutex_);
    processes_.push_back({pid, exe});
  }
  // Icons handed out by FileIcon and CopyIcon minus those destroyed, so 0 means that none has
  // leaked.
  int LiveIcons() const { return liveIcons_.load(); }
  int SnapshotsOpen() const { return snapshotsOpen_.load(); }

  // The process can be opened and its environment block names this image.
  void SetImagePath(uint32_t pid, const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    paths_[pid] = path;
  }
  int IconRequests() const { return iconRequests_.load(); }

  ModuleServices& Modules() override { return *this; }
  ModuleRef LoadModule(const char*) override { return nullptr; }
  ModuleRef ModuleHandle(const char*) override { return &token_; }
  // Every name resolves to the same non-null address, so each optional function looks available.
  EntryPoint ProcAddress(ModuleRef, const char*) override { return &token_; }
  ProcessHandle OpenProcess(uint32_t, bool, uint32_t pid) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // The handle is pid + 1, which keeps pid 0 from yielding a null handle. ReadMemory subtracts
    // the 1 again to find the path.
    return paths_.count(pid) ? reinterpret_cast<ProcessHandle>(uintptr_t(pid) + 1) : nullptr;
  }
  // A 32-bit system: no process runs under WOW64.
  uint32_t PointerBytes() override { return 4; }
  ProcessHandle OwnProcess() override { return &token_; }
  int32_t QueryBasicInformation(EntryPoint, ProcessHandle process, uint32_t infoClass, void* buffer,
                                uint32_t size, uint32_t* returned) override {
    std::memset(buffer, 0, size);
    if (returned) *returned = size;
    // Other information classes and the program's own process get a zeroed buffer and a success
    // status, so no block address is reported for them.
    if (infoClass != 0 || process == &token_) return 0;
    // The block address goes at offset 4, as in the 32-bit layout. Pid 4 has handle 5 and
    // therefore the address 0x5000.
    uint32_t peb = BaseOf(process);
    std::memcpy(static_cast<uint8_t*>(buffer) + 4, &peb, 4);
    if (returned) *returned = 24;
    return 0;
  }
  bool ReadMemory64(EntryPoint, ProcessHandle, uint64_t, void*, uint32_t) override { return false; }
  // Block at base: the environment block; at +0x100 the parameters; at +0x400 the path.
  bool ReadMemory(ProcessHandle process, uint64_t address, void* buffer, uint32_t size) override {
    uint32_t base = BaseOf(process);
    std::string path;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      path = paths_[uint32_t(reinterpret_cast<uintptr_t>(process) - 1)];
    }
    // Each path character takes two bytes, and the extra two leave a zero terminator. The length
    // stored below excludes it: a 6-character path gives 12.
    std::vector<uint8_t> image(0x400 + 2 * path.size() + 2, 0);
    uint32_t parameters = base + 0x100, text = base + 0x400;
    std::memcpy(&image[16], &parameters, 4);
    uint16_t length = uint16_t(2 * path.size());
    std::memcpy(&image[0x100 + 56], &length, 2);
    std::memcpy(&image[0x100 + 60], &text, 4);
    for (size_t i = 0; i < path.size(); ++i) image[0x400 + 2 * i] = uint8_t(path[i]);
    // A range that is not wholly inside the block fails outright instead of returning part of the
    // data.
    if (address < base || address - base + size > image.size()) return false;
    std::memcpy(buffer, &image[address - base], size);
    return true;
  }
  bool FullImageName(EntryPoint, ProcessHandle, char*, uint32_t) override { return false; }
  void CloseProcess(ProcessHandle) override {}
  bool TerminateProcess(ProcessHandle, uint32_t) override { return false; }
  bool UnicodeToAnsi(EntryPoint, EntryPoint, const uint16_t* units, uint16_t lengthBytes,
                     std::string& out) override {
    out.clear();
    // Keeps the low byte of each unit, which exactly reverses how ReadMemory widened the path.
    for (uint16_t i = 0; i < lengthBytes / 2; ++i) out.push_back(char(units[i]));
    return true;
  }
  std::vector<uint8_t> QuerySystemProcessList() override { return {}; }
  const uint16_t* LocalUnits(uint64_t, uint16_t) override { return nullptr; }
  // While set, no snapshot can be taken, as when the system is out of resources.
  void FailSnapshots(bool fail) { failSnapshots_ = fail; }
  // Every snapshot has the same handle and shares one cursor, so walks must not be interleaved.
  SnapshotHandle TakeSnapshot() override {
    if (failSnapshots_) return NoSnapshot;
    ++snapshotsOpen_;
    return 7;
  }
  void CloseSnapshot(SnapshotHandle) override { --snapshotsOpen_; }
  bool SnapshotFirst(SnapshotHandle, ProcessEntryRecord& out) override {
    cursor_ = 0;
    // Delegating after the reset means an empty process table returns false on the first call.
    return SnapshotNext(0, out);
  }
  bool SnapshotNext(SnapshotHandle, ProcessEntryRecord& out) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cursor_ >= processes_.size()) return false;
    out.pid = processes_[cursor_].first;
    // snprintf cuts a name that is too long for the record and still terminates it.
    std::snprintf(out.exeFile, sizeof out.exeFile, "%s", processes_[cursor_].second.c_str());
    ++cursor_;
    return true;
  }
  // The path is not looked at, so every request succeeds and counts as one more live icon.
  IconHandle FileIcon(const char*, bool) override {
    ++iconRequests_;
    ++liveIcons_;
    return reinterpret_cast<IconHandle>(uintptr_t(0x1000 + ++iconsMade_));
  }
  void DestroyIcon(IconHandle) override { --liveIcons_; }
  IconHandle CopyIcon(IconHandle icon) override {
    // A null icon copies to null and is not counted, which keeps LiveIcons in balance.
    if (!icon) return nullptr;
    ++liveIcons_;
    // Copies share the counter with FileIcon but start from a higher base, and they do not count
    // as icon requests.
    return reinterpret_cast<IconHandle>(uintptr_t(0x100000 + ++iconsMade_));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::string>> processes_;
  size_t cursor_ = 0;
  // Shifting by 12 gives each handle its own 0x1000-aligned address. QueryBasicInformation and
  // ReadMemory must both use it, or the reported address would not match the readable block.
  static uint32_t BaseOf(ProcessHandle process) {
    return uint32_t(reinterpret_cast<uintptr_t>(process)) << 12;
  }
  char token_ = 0;
  std::map<uint32_t, std::string> paths_;
  std::atomic<int> iconRequests_{0};
  std::atomic<int> liveIcons_{0};
  std::atomic<uintptr_t> iconsMade_{0};  // every handle distinct, as the platform's are
  std::atomic<int> snapshotsOpen_{0};
  std::atomic<bool> failSnapshots_{false};
};

// Records what the status bar would show, as the shell words it.
class RecordingStatus : public StatusBar {
 public:
  void ShowCounts(const StatusCounts& counts) override {
    std::lock_guard<std::mutex> hold(mutex_);
    counts_ = counts;
    shown_ = true;
  }
  // Words the most recent counts only; earlier ones are overwritten.
  std::string Part(int part) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!shown_) return "";
    char text[StatusTextSize];
    StatusText(counts_, part, text, sizeof text);
    return text;
  }

 private:
  std::mutex mutex_;
  StatusCounts counts_;
  // Tells a bar that was never updated, which reads as empty text, from one showing zero counts.
  bool shown_ = false;
};

}  // namespace porvane
