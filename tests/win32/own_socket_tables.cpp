/*
 * Answers the program's table calls with only the rows of registered loopback ports. A call locks
 * the object, Fill has Read take the real table and keep the rows OwnPorts::OwnerOf recognises,
 * with their owner rewritten, and the fake tables then serve them in the caller's format. A size
 * query and the call after it see the same rows. The port registry is one per process and has its
 * own lock, so ports can be registered on one thread while another reads the tables.
 */
#include <winsock2.h>
#include <windows.h>

#include "tests/win32/own_socket_tables.h"

#include <cstring>
#include <map>
#include <utility>

#include "base/endpoint_row.h"
#include "base/module_services.h"
#include "base/net_order.h"
#include "host/host_tables.h"
#include "host/host_files.h"

namespace porvane {
namespace wintest {
namespace {

struct Registry {
  std::mutex mutex;
  // port -> (owner, holders)
  std::map<uint16_t, std::pair<uint32_t, int>> tcp;
  std::map<uint16_t, std::pair<uint32_t, int>> udp;
};

// Built on first use, so a port can be registered even while other static objects are being
// constructed.
Registry& Ports() {
  static Registry registry;
  return registry;
}

// Tables hold the port in network order in the low 16 bits of a wider field, and the upper half
// must be ignored. On a little-endian machine a stored 0x5000 becomes 0x0050, port 80.
uint16_t PortOf(uint32_t stored) { return ntohs(static_cast<u_short>(stored & 0xFFFF)); }

void Add(std::map<uint16_t, std::pair<uint32_t, int>>& ports, int port, uint32_t pid) {
  // Without this check the cast below would wrap: 65616 would be registered as port 80.
  if (port <= 0 || port > 0xFFFF) return;
  std::lock_guard<std::mutex> hold(Ports().mutex);
  auto& slot = ports[static_cast<uint16_t>(port)];
  // Registering a held port again replaces its owner and raises the count, so the latest pid
  // stands until the last holder is gone.
  slot.first = pid != 0 ? pid : GetCurrentProcessId();
  ++slot.second;
}

void Remove(std::map<uint16_t, std::pair<uint32_t, int>>& ports, int port) {
  std::lock_guard<std::mutex> hold(Ports().mutex);
  auto found = ports.find(static_cast<uint16_t>(port));
  // Two registrations give a count of 2: the first removal leaves 1, the second erases the entry.
  // Removing an unregistered port does nothing.
  if (found != ports.end() && --found->second.second <= 0) ports.erase(found);
}

bool Ipv4Loopback(uint32_t stored) { return (ntohl(stored) >> 24) == 127; }

bool Ipv6Loopback(const uint8_t* address) {
  static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(address, loopback, 16) == 0;
}

}  // namespace

void OwnPorts::AddTcp(int port, uint32_t pid) { Add(Ports().tcp, port, pid); }
void OwnPorts::RemoveTcp(int port) { Remove(Ports().tcp, port); }
void OwnPorts::AddUdp(int port, uint32_t pid) { Add(Ports().udp, port, pid); }
void OwnPorts::RemoveUdp(int port) { Remove(Ports().udp, port); }

bool OwnPorts::OwnerOf(const TableEntry& entry, uint32_t& pid) {
  bool v6 = IsIpv6Kind(entry.kind);
  bool localLoopback = v6 ? Ipv6Loopback(entry.localAddr6) : Ipv4Loopback(entry.localAddr);
  // A socket bound to the wildcard address is left out too, even if its port is registered.
  if (!localLoopback) return false;
  std::lock_guard<std::mutex> hold(Ports().mutex);
  const auto& ports = IsTcpKind(entry.kind) ? Ports().tcp : Ports().udp;
  auto found = ports.find(PortOf(entry.localPort));
  if (found == ports.end() && IsTcpKind(entry.kind) && entry.remotePort != 0) {
    bool remoteLoopback = v6 ? Ipv6Loopback(entry.remoteAddr6) : Ipv4Loopback(entry.remoteAddr);
    if (remoteLoopback) found = ports.find(PortOf(entry.remotePort));
  }
  if (found == ports.end()) return false;
  pid = found->second.first;
  return true;
}

OwnPort::OwnPort(bool tcp, int port, uint32_t pid) : tcp_(tcp), port_(port) {
  if (tcp_)
    OwnPorts::AddTcp(port_, pid);
  else
    OwnPorts::AddUdp(port_, pid);
}

OwnPort::~OwnPort() {
  if (tcp_)
    OwnPorts::RemoveTcp(port_);
  else
    OwnPorts::RemoveUdp(port_);
}

// system_ has to be bound before the first Read, whose IPv6 cases go through it.
OwnSocketTables::OwnSocketTables() { BindConnectionTableSource(system_, SystemModuleServices()); }

std::vector<TableEntry> OwnSocketTables::Read(Table which) {
  std::vector<TableEntry> all;
  HostFiles* host = SystemHostFiles();
  if (host != nullptr) {
    // buffers_ is kept from one read to the next, so the inodes of the previous table must go
    // first.
    buffers_.inodes.clear();
    HostParseCounts counts;
    // The enum value is the index into HostTables, so the order of Table must match that array.
    ReadHostTable(*host, HostTables[static_cast<int>(which)], true, buffers_, all, counts);
  } else {
    TableCalls& system = SystemTableCalls();
    switch (which) {
      case Table::Tcp4: ReadLegacyTcpTable(system, all); break;
      case Table::Udp4: ReadLegacyUdpTable(system, all); break;
      case Table::Tcp6: ReadExtendedTcpTable(system_, system, FamilyIpv6, [] { return true; }, all); break;
      case Table::Udp6: ReadExtendedUdpTable(system_, system, FamilyIpv6, all); break;
    }
  }
  std::vector<TableEntry> own;
  for (TableEntry& entry : all) {
    uint32_t pid = 0;
    if (!OwnPorts::OwnerOf(entry, pid)) continue;
    entry.pid = pid;
    own.push_back(entry);
  }
  return own;
}

// Reads directly and leaves served_ and measured_ alone, so it cannot disturb a size query whose
// second call is still to come.
std::vector<TableEntry> OwnSocketTables::OwnEntries() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<TableEntry> entries;
  for (Table which : {Table::Tcp4, Table::Tcp6, Table::Udp4, Table::Udp6}) {
    std::vector<TableEntry> some = Read(which);
    entries.insert(entries.end(), some.begin(), some.end());
  }
  return entries;
}

// The caller must hold mutex_. A size query reads the rows and sets the slot's flag; the next call
// with a buffer finds the flag, clears it and keeps those rows, so they still fit the measured
// size; a further call with a buffer reads afresh.
void OwnSocketTables::Fill(Table which, bool sizeQuery) {
  int slot = static_cast<int>(which);
  bool served = measured_[slot] && !sizeQuery;
  measured_[slot] = sizeQuery;
  if (served) return;
  std::vector<TableEntry> rows = Read(which);
  switch (which) {
    case Table::Tcp4: served_.SetTcp(std::move(rows)); break;
    case Table::Tcp6: served_.SetTcp6(std::move(rows)); break;
    case Table::Udp4: served_.SetUdp(std::move(rows)); break;
    case Table::Udp6: served_.SetUdp6(std::move(rows)); break;
  }
}

uint32_t OwnSocketTables::GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                                              uint32_t tableClass, uint32_t reserved) {
  // Other families are refused here because the choice below would treat them as IPv6.
  if (family != FamilyIpv4 && family != FamilyIpv6) return 87;
  std::lock_guard<std::mutex> hold(mutex_);
  Fill(family == FamilyIpv4 ? Table::Tcp4 : Table::Tcp6, table == nullptr);
  return served_.GetExtendedTcpTable(fn, table, size, order, family, tableClass, reserved);
}

uint32_t OwnSocketTables::GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                                              uint32_t tableClass, uint32_t reserved) {
  if (family != FamilyIpv4 && family != FamilyIpv6) return 87;
  std::lock_guard<std::mutex> hold(mutex_);
  Fill(family == FamilyIpv4 ? Table::Udp4 : Table::Udp6, table == nullptr);
  return served_.GetExtendedUdpTable(fn, table, size, order, family, tableClass, reserved);
}

// Shares the IPv4 slot with the extended call, so a size query made through one also holds for a
// following call through the other.
uint32_t OwnSocketTables::GetTcpTable(void* table, uint32_t* size, bool order) {
  std::lock_guard<std::mutex> hold(mutex_);
  Fill(Table::Tcp4, table == nullptr);
  return served_.GetTcpTable(table, size, order);
}

uint32_t OwnSocketTables::GetUdpTable(void* table, uint32_t* size, bool order) {
  std::lock_guard<std::mutex> hold(mutex_);
  Fill(Table::Udp4, table == nullptr);
  return served_.GetUdpTable(table, size, order);
}

uint32_t OwnSocketTables::SetTcpEntry(const TcpRowRecord& row) { return SystemTableCalls().SetTcpEntry(row); }
void* OwnSocketTables::ProcessHeap() { return served_.ProcessHeap(); }
bool OwnSocketTables::HeapFree(void* heap, uint32_t flags, void* mem) { return served_.HeapFree(heap, flags, mem); }

}  // namespace wintest
}  // namespace porvane
