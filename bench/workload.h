// A machine's worth of TCP endpoints that churns a little every cycle, and table calls that
// serve them from bytes laid out in advance, so a measured cycle pays only for reading them.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/endpoint_row.h"
#include "base/table_entry.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "tests/engine_fakes.h"

namespace porvane {

inline uint32_t StoredWord(int a, int b, int c, int d) { return StoredAddress(a, b, c, d); }
inline uint32_t StoredPortOf(int port) { return StoredPort(port); }

constexpr int WorkloadRemoteHosts = 2000;
constexpr int WorkloadProcesses = 40;
constexpr uint32_t WorkloadFirstPid = 1000;

// Endpoint number id: a connection from one of many local ports to one of a few thousand
// peers, every fiftieth a listener; ids never repeat, so a replaced endpoint is a new one.
inline TableEntry WorkloadEntry(uint64_t id, bool loopbackOnly, uint32_t pid) {
  TableEntry e{};
  e.kind = KindTcp;
  e.pid = pid;
  int port = 1024 + int(id % 60000);
  int block = int(id / 60000);
  int host = int(id % WorkloadRemoteHosts);
  e.localPort = StoredPortOf(port);
  if (loopbackOnly) {
    e.localAddr = StoredWord(127, 0, 1 + block % 200, 1);
    e.remoteAddr = StoredWord(127, 10 + host / 250, host % 250 + 1, 2);
  } else {
    e.localAddr = StoredWord(10, 0, 1 + block % 200, 5);
    e.remoteAddr = StoredWord(192, 168, host / 250, host % 250 + 1);
  }
  if (id % 50 == 0) {
    e.state = TcpStateListening;
    e.remoteAddr = 0;
    e.remotePort = 0;
  } else {
    e.state = id % 17 == 0 ? TcpStateTimeWait : TcpStateEstablished;
    e.remotePort = StoredPortOf(id % 3 ? 443 : 80);
  }
  return e;
}

class EndpointWorkload {
 public:
  // pidOf: WorkloadFirstPid + id % WorkloadProcesses when pidPool, else a fixed pid.
  EndpointWorkload(size_t count, bool loopbackOnly = false, bool pidPool = true,
                   uint32_t fixedPid = 0)
      : loopbackOnly_(loopbackOnly), pidPool_(pidPool), fixedPid_(fixedPid) {
    entries_.reserve(count);
    for (size_t i = 0; i < count; ++i) entries_.push_back(Make(nextId_++));
  }
  const std::vector<TableEntry>& Entries() const { return entries_; }
  // Replaces count endpoints, spread over the table, by new ones.
  void ReplaceSome(size_t count) {
    if (entries_.empty()) return;
    size_t stride = entries_.size() / (count ? count : 1);
    if (stride == 0) stride = 1;
    for (size_t i = 0; i < count; ++i) {
      size_t at = (cursor_ + i * stride) % entries_.size();
      entries_[at] = Make(nextId_++);
    }
    cursor_ = (cursor_ + 7) % entries_.size();
  }

 private:
  TableEntry Make(uint64_t id) const {
    uint32_t pid = pidPool_ ? WorkloadFirstPid + uint32_t(id % WorkloadProcesses) : fixedPid_;
    return WorkloadEntry(id, loopbackOnly_, pid);
  }
  bool loopbackOnly_;
  bool pidPool_;
  uint32_t fixedPid_;
  std::vector<TableEntry> entries_;
  uint64_t nextId_ = 1;
  size_t cursor_ = 0;
};

// Owner-aware TCP table of the IPv4 family (160-byte rows after an 8-byte head), byte for
// byte as the platform returns it; the other tables are empty.
class PresetTables : public TableCalls {
 public:
  PresetTables() { Set({}); }
  ConnectionTableSource source = SourceOffering(TableMode::Extended);

  void Set(const std::vector<TableEntry>& entries) {
    std::vector<uint8_t> bytes(8 + entries.size() * 160, 0);
    PutTableWord(bytes, 0, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) PutTcp4OwnerRow(bytes, 8 + i * 160, entries[i]);
    std::lock_guard<std::mutex> hold(mutex_);
    tcp4_.swap(bytes);
  }
  // Time spent inside the table calls since the last Take.
  double TakeCallSeconds() {
    std::lock_guard<std::mutex> hold(mutex_);
    double seconds = callSeconds_;
    callSeconds_ = 0;
    return seconds;
  }

  uint32_t GetExtendedTcpTable(void*, void* table, uint32_t* size, bool, uint32_t family,
                               uint32_t, uint32_t) override {
    auto begin = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(mutex_);
    static const uint8_t empty[8] = {};
    uint32_t result = family == FamilyIpv4 ? Hand(tcp4_.data(), tcp4_.size(), table, size)
                                           : Hand(empty, sizeof empty, table, size);
    callSeconds_ += Since(begin);
    return result;
  }
  uint32_t GetExtendedUdpTable(void*, void* table, uint32_t* size, bool, uint32_t, uint32_t,
                               uint32_t) override {
    static const uint8_t empty[8] = {};
    return Hand(empty, sizeof empty, table, size);
  }

 private:
  static double Since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  static uint32_t Hand(const uint8_t* bytes, size_t count, void* table, uint32_t* size) {
    if (!table || *size < count) {
      *size = uint32_t(count);
      return 122;
    }
    std::memcpy(table, bytes, count);
    return 0;
  }
  std::mutex mutex_;
  std::vector<uint8_t> tcp4_;
  double callSeconds_ = 0;
};

}  // namespace porvane
