/*
 * Fills the column table: for each column a cell text, a pairwise comparison and a sort key, all
 * made from endpoint rows. The comparisons take b against a, so a positive result means a holds
 * the smaller value. The keys run the other way, ascending, and must rank rows as the comparisons
 * do, so a change to one needs the same change to its partner. Address columns switch between
 * names and numbers on the resolved flag, and text, comparison and key must switch together.
 */
#include "base/columns.h"

#include <climits>
#include <iterator>

#include "base/ascii.h"
#include "base/net_order.h"

namespace porvane {
namespace {

// b - a without overflow; kinds and states come from the tables and are not range-checked.
// The result stays within -INT_MAX..INT_MAX so that negating it is safe too.
int Difference(int64_t b, int64_t a) {
  // Both operands come from 32-bit fields, so the 64-bit subtraction cannot overflow; 2147483647
  // minus -1 gives 2147483648, which is cut to 2147483647.
  const int64_t d = b - a;
  if (d > INT_MAX) return INT_MAX;
  if (d < -INT_MAX) return -INT_MAX;
  return static_cast<int>(d);
}

// With equal addresses, port 80 for a and 443 for b give 363, positive because a is smaller.
int CompareAddressThenPort(uint32_t addrA, uint32_t portA, uint32_t addrB, uint32_t portB) {
  if (addrA == addrB)
    return static_cast<int32_t>(HostOrderPort(portB)) - static_cast<int32_t>(HostOrderPort(portA));
  return HostOrderAddress(addrA) < HostOrderAddress(addrB) ? 1 : -1;
}

// Signed fields (kinds and states come unchecked from the tables) as unsigned words that
// order as they do.
uint64_t Biased(int32_t value) { return uint64_t(uint32_t(value) ^ 0x80000000u); }

uint64_t AddressThenPortKey(uint32_t addr, uint32_t port) {
  return uint64_t(HostOrderAddress(addr)) << 16 | HostOrderPort(port);
}

void ProcessText(const EndpointRow& row, bool, char* buffer, size_t capacity) {
  CopyText(buffer, capacity, row.ownerText);
}
int ProcessOrder(const EndpointRow& a, const EndpointRow& b, bool) {
  return CompareTextNoCase(b.ownerText, a.ownerText);
}
ColumnKey ProcessKey(const EndpointRow& row, bool) { return TextColumnKey(row.ownerText); }

void ProtocolText(const EndpointRow& row, bool, char* buffer, size_t capacity) {
  CopyText(buffer, capacity, ProtocolName(row.kind));
}
int ProtocolOrder(const EndpointRow& a, const EndpointRow& b, bool) { return Difference(b.kind, a.kind); }
// Biased flips the sign bit: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000, so unsigned
// comparison keeps the signed order.
ColumnKey ProtocolKey(const EndpointRow& row, bool) { return ColumnKey{Biased(row.kind), 0, nullptr}; }

void LocalText(const EndpointRow& row, bool resolved, char* buffer, size_t capacity) {
  CopyText(buffer, capacity, resolved ? row.localName : row.localNumeric);
}
int LocalOrder(const EndpointRow& a, const EndpointRow& b, bool resolved) {
  if (resolved) return CompareTextNoCase(b.localName, a.localName);
  return CompareAddressThenPort(a.localAddr, a.localPort, b.localAddr, b.localPort);
}
ColumnKey LocalKey(const EndpointRow& row, bool resolved) {
  if (resolved) return TextColumnKey(row.localName);
  return ColumnKey{0, AddressThenPortKey(row.localAddr, row.localPort), nullptr};
}

void RemoteText(const EndpointRow& row, bool resolved, char* buffer, size_t capacity) {
  CopyText(buffer, capacity, resolved ? row.remoteName : row.remoteNumeric);
}
int RemoteOrder(const EndpointRow& a, const EndpointRow& b, bool resolved) {
  if (resolved) return CompareTextNoCase(b.remoteName, a.remoteName);
  // Numeric order groups rows by kind before looking at addresses, as RemoteKey does with its
  // major word; the local column does not.
  if (a.kind != b.kind) return Difference(b.kind, a.kind);
  return CompareAddressThenPort(a.remoteAddr, a.remotePort, b.remoteAddr, b.remotePort);
}
ColumnKey RemoteKey(const EndpointRow& row, bool resolved) {
  if (resolved) return TextColumnKey(row.remoteName);
  return ColumnKey{Biased(row.kind), AddressThenPortKey(row.remoteAddr, row.remotePort), nullptr};
}

void StateText(const EndpointRow& row, bool, char* buffer, size_t capacity) {
  CopyText(buffer, capacity, IsTcpKind(row.kind) ? StateName(row.state) : "");
}
int StateOrder(const EndpointRow& a, const EndpointRow& b, bool) {
  if (a.kind == b.kind) return Difference(b.state, a.state);
  return Difference(b.kind, a.kind);
}
ColumnKey StateKey(const EndpointRow& row, bool) {
  return ColumnKey{Biased(row.kind), Biased(row.state), nullptr};
}

// The list shows them in this order; the settings record keeps the sort column and the
// widths by position, so a row is added at the end.
constexpr ColumnSpec Columns[] = {
    {"进程", DefaultColumnWidth, ProcessText, ProcessOrder, ProcessKey, ResortOnOwner, true},
    {"协议", DefaultColumnWidth, ProtocolText, ProtocolOrder, ProtocolKey, 0, true},
    {"本地地址", DefaultColumnWidth, LocalText, LocalOrder, LocalKey, ResortOnNames, true},
    {"远程地址", DefaultColumnWidth, RemoteText, RemoteOrder, RemoteKey, ResortOnChange | ResortOnNames, true},
    {"状态", DefaultColumnWidth, StateText, StateOrder, StateKey, ResortOnChange, true},
};
static_assert(std::size(Columns) == ColumnCount, "one row a column");

}  // namespace

const ColumnSpec (&ColumnTable)[ColumnCount] = Columns;

// The bytes after the end are 0, which orders a prefix first.
ColumnKey TextColumnKey(const char* text) {
  uint8_t bytes[16] = {};
  size_t length = 0;
  while (length < sizeof bytes && text[length] != '\0') {
    bytes[length] = uint8_t(AsciiLower(text[length]));
    ++length;
  }
  uint64_t words[2] = {};
  // The first byte ends up highest in its word, so comparing integers compares bytes from the
  // left: "Tcp" gives 0x7463700000000000 as major and 0 as minor.
  for (size_t i = 0; i < sizeof bytes; ++i) words[i / 8] = words[i / 8] << 8 | bytes[i];
  // A text of exactly 16 bytes gets a pointer to its terminator, whose own key is 0, so it sorts
  // before longer texts with the same start. The pointer leads into the caller's text, which must
  // outlive the key.
  return ColumnKey{words[0], words[1], length < sizeof bytes ? nullptr : text + length};
}

int CompareTextNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return CompareAsciiNoCase(a, b);
}

}  // namespace porvane
