#include "engine/table_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/endpoint_row.h"
#include "base/net_order.h"

namespace porvane {
namespace {

constexpr uint32_t ErrorSuccess = 0;
constexpr uint32_t ErrorInsufficientBuffer = 122;
constexpr uint32_t ClassTcpModuleConnections = 7;
constexpr uint32_t ClassTcpModuleAll = 8;
constexpr uint32_t ClassUdpOwnerPid = 1;
constexpr uint32_t ClassUdpModule = 2;
// A length-prefixed row longer than this is not a row but a damaged table.
constexpr uint32_t MaxPrefixedRowBytes = 4096;

constexpr int None = -1;

// Where the fields of one row sit, in bytes from the start of the row.
struct RowLayout {
  int32_t kind;
  size_t firstRow;
  size_t rowSize;  // for length-prefixed rows: the least length that holds every field
  int state;       // None: UDP, state 2
  int localAddr;
  int localAddr6;
  int localPort;
  int remoteAddr;
  int remoteAddr6;
  int remotePort;
  int pid;  // None: UnknownPid
};

// MIB_TCPROW_OWNER_MODULE: six DWORDs, a LARGE_INTEGER timestamp, 16 ULONGLONG of module info;
// the table's 8-byte alignment puts the first row at byte 8.
constexpr RowLayout ExtendedTcp4Rows = {KindTcp, 8, 160, 0, 4, None, 8, 12, None, 16, 20};
// MIB_TCP6ROW_OWNER_MODULE: local address[16], scope id, port, remote address[16], scope id, port,
// state, pid, then the timestamp at 56 and the module info.
constexpr RowLayout ExtendedTcp6Rows = {KindTcp6, 8, 192, 48, None, 0, 20, None, 24, 44, 52};
// MIB_UDPROW_OWNER_PID: address, port, pid.
constexpr RowLayout ExtendedUdp4Rows = {KindUdp, 4, 12, None, 0, None, 4, None, None, None, 8};
// MIB_UDP6ROW_OWNER_MODULE: address[16], scope id, port, pid, then the timestamp at 32.
constexpr RowLayout ExtendedUdp6Rows = {KindUdp6, 8, 176, None, None, 0, 20, None, None, None, 24};
constexpr RowLayout StackTcpRows = {KindTcp, 4, 24, 0, 4, None, 8, 12, None, 16, 20};
constexpr RowLayout StackUdpRows = {KindUdp, 4, 12, None, 0, None, 4, None, None, None, 8};
// Length word first, then the same words as the fixed stack rows.
constexpr RowLayout StackTcp2Rows = {KindTcp, 8, 28, 4, 8, None, 12, 16, None, 20, 24};
constexpr RowLayout StackUdp2Rows = {KindUdp, 8, 16, None, 4, None, 8, None, None, None, 12};
// MIB_TCPROW and MIB_UDPROW.
constexpr RowLayout LegacyTcpRows = {KindTcp, 4, 20, 0, 4, None, 8, 12, None, 16, None};
constexpr RowLayout LegacyUdpRows = {KindUdp, 4, 8, None, 0, None, 4, None, None, None, None};

uint32_t Read32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

TableEntry ParseRow(const uint8_t* row, const RowLayout& layout) {
  TableEntry entry{};
  entry.kind = layout.kind;
  entry.pid = layout.pid == None ? UnknownPid : Read32(row + layout.pid);
  entry.state = layout.state == None ? UdpRowState : static_cast<int32_t>(Read32(row + layout.state));
  if (layout.localAddr != None) entry.localAddr = Read32(row + layout.localAddr);
  if (layout.localAddr6 != None) std::memcpy(entry.localAddr6, row + layout.localAddr6, 16);
  entry.localPort = Read32(row + layout.localPort);
  if (layout.remoteAddr != None) entry.remoteAddr = Read32(row + layout.remoteAddr);
  if (layout.remoteAddr6 != None) std::memcpy(entry.remoteAddr6, row + layout.remoteAddr6, 16);
  if (layout.remotePort != None) {
    bool remoteUnset = layout.remoteAddr6 != None ? IsZeroAddress6(entry.remoteAddr6) : entry.remoteAddr == 0;
    entry.remotePort = remoteUnset ? 0 : Read32(row + layout.remotePort);
  }
  return entry;
}

// Reads fixed-size rows, never more than `bytes` holds whatever the entry count claims.
bool ReadFixedRows(const uint8_t* table, size_t bytes, const RowLayout& layout, std::vector<TableEntry>& out) {
  if (bytes < sizeof(uint32_t)) return false;
  size_t count = Read32(table);
  size_t fit = bytes >= layout.firstRow ? (bytes - layout.firstRow) / layout.rowSize : 0;
  count = std::min(count, fit);
  // A heap block whose size cannot be had reads as SIZE_MAX: its count alone must not make
  // the reservation throw.
  out.reserve(out.size() + std::min<size_t>(count, MaxTableBytes / layout.rowSize));
  const uint8_t* row = table + layout.firstRow;
  for (size_t i = 0; i < count; ++i, row += layout.rowSize) out.push_back(ParseRow(row, layout));
  return true;
}

// Rows that give their own length, never read beyond `bytes` whatever the count claims; a
// length too short for the fields or beyond any real row ends the walk.
bool ReadPrefixedRows(const uint8_t* table, size_t bytes, const RowLayout& layout, std::vector<TableEntry>& out) {
  if (bytes < sizeof(uint32_t)) return false;
  uint32_t count = Read32(table);
  size_t at = layout.firstRow;
  for (uint32_t i = 0; i < count && at <= bytes && bytes - at >= layout.rowSize; ++i) {
    uint32_t length = Read32(table + at);
    if (length < layout.rowSize || length > MaxPrefixedRowBytes) break;
    out.push_back(ParseRow(table + at, layout));
    at += length;
  }
  return true;
}

class TableBuffer {
 public:
  TableBuffer() = default;
  TableBuffer(const TableBuffer&) = delete;
  TableBuffer& operator=(const TableBuffer&) = delete;
  ~TableBuffer() { std::free(data_); }

  bool Allocate(uint32_t size) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    if (size > MaxTableBytes) return false;
    data_ = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (data_ == nullptr) return false;
    capacity_ = size;
    return true;
  }
  uint8_t* Data() const { return data_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
};

// Size query with no buffer, then a buffer of the reported size for as long as the call says
// the buffer is too small. `fetch(buffer, &size)` makes one call. On success `bytes` is what the
// buffer holds of the table.
template <typename Fetch>
bool FetchGrowing(TableBuffer& buffer, size_t& bytes, Fetch fetch) {
  uint32_t size = 0;
  uint32_t result = fetch(nullptr, &size);
  for (int round = 0; result == ErrorInsufficientBuffer; ++round) {
    if (round == MaxGrowthRounds) return false;
    if (!buffer.Allocate(size)) return false;
    result = fetch(buffer.Data(), &size);
  }
  if (result != ErrorSuccess || buffer.Data() == nullptr) return false;
  bytes = std::min(size, buffer.Capacity());
  return true;
}

// A table the platform allocated on the process heap, released on every path.
class HeapTable {
 public:
  explicit HeapTable(TableCalls& calls) : calls_(calls), heap_(calls.ProcessHeap()) {}
  HeapTable(const HeapTable&) = delete;
  HeapTable& operator=(const HeapTable&) = delete;
  ~HeapTable() {
    if (table_ != nullptr) calls_.HeapFree(heap_, 0, table_);
  }
  void* Heap() const { return heap_; }
  void** Out() { return &table_; }
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(table_); }
  // The table's entry count is the platform's word alone: the block's size bounds the rows.
  size_t Size() const { return table_ != nullptr ? calls_.HeapSize(heap_, 0, table_) : 0; }

 private:
  TableCalls& calls_;
  void* heap_;
  void* table_ = nullptr;
};

void* BindFromKernel32(ModuleServices& modules, const char* name) {
  void* module = modules.ModuleHandle("kernel32.dll");
  return module != nullptr ? modules.ProcAddress(module, name) : nullptr;
}

void* BindFromIpHelper(ModuleServices& modules, const char* name) {
  void* module = LoadSystemModule(modules, "iphlpapi.dll");
  return module != nullptr ? modules.ProcAddress(module, name) : nullptr;
}

}  // namespace

bool BindConnectionTableSource(ConnectionTableSource& source, ModuleServices& modules) {
  source = ConnectionTableSource{};
  source.createToolhelp32Snapshot = BindFromKernel32(modules, "CreateToolhelp32Snapshot");
  if (source.createToolhelp32Snapshot == nullptr) return false;
  source.process32First = BindFromKernel32(modules, "Process32First");
  if (source.process32First == nullptr) return false;
  source.process32Next = BindFromKernel32(modules, "Process32Next");
  if (source.process32Next == nullptr) return false;

  source.getExtendedTcpTable = BindFromIpHelper(modules, "GetExtendedTcpTable");
  source.getExtendedUdpTable = BindFromIpHelper(modules, "GetExtendedUdpTable");
  if (source.getExtendedTcpTable != nullptr) {
    source.ownerTablesAvailable = true;
    return true;
  }

  source.allocateAndGetTcpExTableFromStack = BindFromIpHelper(modules, "AllocateAndGetTcpExTableFromStack");
  if (source.allocateAndGetTcpExTableFromStack == nullptr) return false;
  source.allocateAndGetUdpExTableFromStack = BindFromIpHelper(modules, "AllocateAndGetUdpExTableFromStack");
  if (source.allocateAndGetUdpExTableFromStack == nullptr) return false;
  source.allocateAndGetTcpExTable2FromStack = BindFromIpHelper(modules, "AllocateAndGetTcpExTable2FromStack");
  source.allocateAndGetUdpExTable2FromStack = BindFromIpHelper(modules, "AllocateAndGetUdpExTable2FromStack");
  source.ownerTablesAvailable = true;
  return true;
}

TableMode CurrentTableMode(const ConnectionTableSource& source, bool ownersAvailable) {
  if (source.getExtendedTcpTable != nullptr) return TableMode::Extended;
  if (ownersAvailable && source.ownerTablesAvailable) return TableMode::Stack;
  return TableMode::Legacy;
}

bool ReadExtendedTcpTable(const ConnectionTableSource& source, TableCalls& calls, uint32_t family,
                          const std::function<bool()>& showUnconnected, std::vector<TableEntry>& out) {
  void* fn = source.getExtendedTcpTable;
  if (fn == nullptr || (family != FamilyIpv4 && family != FamilyIpv6)) return false;
  TableBuffer buffer;
  size_t bytes = 0;
  bool fetched = FetchGrowing(buffer, bytes, [&](void* table, uint32_t* size) {
    uint32_t tableClass = showUnconnected() ? ClassTcpModuleAll : ClassTcpModuleConnections;
    return calls.GetExtendedTcpTable(fn, table, size, false, family, tableClass, 0);
  });
  if (!fetched) return false;
  return ReadFixedRows(buffer.Data(), bytes, family == FamilyIpv4 ? ExtendedTcp4Rows : ExtendedTcp6Rows, out);
}

bool ReadExtendedUdpTable(const ConnectionTableSource& source, TableCalls& calls, uint32_t family,
                          std::vector<TableEntry>& out) {
  void* fn = source.getExtendedUdpTable;
  if (fn == nullptr || (family != FamilyIpv4 && family != FamilyIpv6)) return false;
  uint32_t tableClass = family == FamilyIpv4 ? ClassUdpOwnerPid : ClassUdpModule;
  TableBuffer buffer;
  size_t bytes = 0;
  bool fetched = FetchGrowing(buffer, bytes, [&](void* table, uint32_t* size) {
    return calls.GetExtendedUdpTable(fn, table, size, false, family, tableClass, 0);
  });
  if (!fetched) return false;
  return ReadFixedRows(buffer.Data(), bytes, family == FamilyIpv4 ? ExtendedUdp4Rows : ExtendedUdp6Rows, out);
}

bool ReadStackTcpTable(const ConnectionTableSource& source, TableCalls& calls, std::vector<TableEntry>& out) {
  void* fn2 = source.allocateAndGetTcpExTable2FromStack;
  void* fn = source.allocateAndGetTcpExTableFromStack;
  if (fn2 == nullptr && fn == nullptr) return false;
  HeapTable table(calls);
  uint32_t result =
      fn2 != nullptr
          ? calls.AllocateAndGetTcpExTable2FromStack(fn2, table.Out(), true, table.Heap(), 0, FamilyIpv4,
                                                     ClassTcpModuleAll)
          : calls.AllocateAndGetTcpExTableFromStack(fn, table.Out(), true, table.Heap(), 2, FamilyIpv4);
  if (result != ErrorSuccess || table.Bytes() == nullptr) return false;
  if (fn2 != nullptr) return ReadPrefixedRows(table.Bytes(), table.Size(), StackTcp2Rows, out);
  return ReadFixedRows(table.Bytes(), table.Size(), StackTcpRows, out);
}

bool ReadStackUdpTable(const ConnectionTableSource& source, TableCalls& calls, std::vector<TableEntry>& out) {
  void* fn2 = source.allocateAndGetUdpExTable2FromStack;
  void* fn = source.allocateAndGetUdpExTableFromStack;
  if (fn2 == nullptr && fn == nullptr) return false;
  HeapTable table(calls);
  uint32_t result =
      fn2 != nullptr
          ? calls.AllocateAndGetUdpExTable2FromStack(fn2, table.Out(), true, table.Heap(), 2, FamilyIpv4,
                                                     ClassUdpModule)
          : calls.AllocateAndGetUdpExTableFromStack(fn, table.Out(), true, table.Heap(), 2, FamilyIpv4);
  if (result != ErrorSuccess || table.Bytes() == nullptr) return false;
  if (fn2 != nullptr) return ReadPrefixedRows(table.Bytes(), table.Size(), StackUdp2Rows, out);
  return ReadFixedRows(table.Bytes(), table.Size(), StackUdpRows, out);
}

bool ReadLegacyTcpTable(TableCalls& calls, std::vector<TableEntry>& out) {
  TableBuffer buffer;
  size_t bytes = 0;
  bool fetched = FetchGrowing(buffer, bytes,
                              [&](void* table, uint32_t* size) { return calls.GetTcpTable(table, size, true); });
  return fetched && ReadFixedRows(buffer.Data(), bytes, LegacyTcpRows, out);
}

bool ReadLegacyUdpTable(TableCalls& calls, std::vector<TableEntry>& out) {
  TableBuffer buffer;
  size_t bytes = 0;
  bool fetched = FetchGrowing(buffer, bytes,
                              [&](void* table, uint32_t* size) { return calls.GetUdpTable(table, size, true); });
  return fetched && ReadFixedRows(buffer.Data(), bytes, LegacyUdpRows, out);
}

}  // namespace porvane
