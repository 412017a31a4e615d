// Connection tables that hold only the sockets this test program made (and those of the
// helper processes it started), so that what a test sees and how long a cycle takes do not
// depend on whatever else the machine holds. The states are the system's own: under Wine
// every read takes the kernel's tables through the drive that maps "/" (a few milliseconds
// where Wine's own table calls take a second on a busy machine), elsewhere the system's
// tables, and keeps the rows of the registered ports, each owned by the process that
// registered it.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/table_entry.h"
#include "host/host_tables.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "tests/engine_fakes.h"

namespace porvane {
namespace wintest {

// The loopback ports held by the test program while their holders live. A TCP port is a
// listener's (its row, its accepted ends and the ends connected to it) or a connection
// end's; a row belongs to whoever registered the port it matched.
class OwnPorts {
 public:
  static void AddTcp(int port, uint32_t pid = 0);
  static void RemoveTcp(int port);
  static void AddUdp(int port, uint32_t pid = 0);
  static void RemoveUdp(int port);
  // The owner of an entry on loopback whose ports are registered; false for any other.
  static bool OwnerOf(const TableEntry& entry, uint32_t& pid);
};

// Registers one port for as long as it lives (pid 0: this process).
class OwnPort {
 public:
  OwnPort(bool tcp, int port, uint32_t pid = 0);
  ~OwnPort();
  OwnPort(const OwnPort&) = delete;
  OwnPort& operator=(const OwnPort&) = delete;

 private:
  bool tcp_;
  int port_;
};

class OwnSocketTables : public TableCalls {
 public:
  OwnSocketTables();

  // Every table's own entries as they are now, for a test to compare the list with.
  std::vector<TableEntry> OwnEntries();

  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override;
  uint32_t GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override;
  // The stack functions are not what this platform is read through: they fail as unbound.
  uint32_t GetTcpTable(void* table, uint32_t* size, bool order) override;
  uint32_t GetUdpTable(void* table, uint32_t* size, bool order) override;
  // Passed on to the system: closing a connection is real.
  uint32_t SetTcpEntry(const TcpRowRecord& row) override;
  void* ProcessHeap() override;
  bool HeapFree(void* heap, uint32_t flags, void* mem) override;

 private:
  enum class Table { Tcp4, Tcp6, Udp4, Udp6 };
  // Fills the served table afresh, except for the call that follows a size query of the
  // same table, which is served what the query measured.
  void Fill(Table which, bool sizeQuery);
  std::vector<TableEntry> Read(Table which);

  std::mutex mutex_;
  ConnectionTableSource system_;
  HostTableBuffers buffers_;
  FakeTables served_;
  bool measured_[4] = {};
};

}  // namespace wintest
}  // namespace porvane
