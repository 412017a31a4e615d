#include "listview/compare_rows.h"

#include <climits>

#include "base/ascii.h"
#include "base/columns.h"
#include "base/net_order.h"

namespace porvane {

namespace {

uint32_t HostAddress(uint32_t stored) { return HostOrderAddress(stored); }
int32_t HostPort(uint32_t stored) { return static_cast<int32_t>(HostOrderPort(stored)); }

// b - a without overflow; kinds and states come from the tables and are not range-checked.
// The result stays within -INT_MAX..INT_MAX so that negating it is safe too.
int Difference(int64_t b, int64_t a) {
  const int64_t d = b - a;
  if (d > INT_MAX) return INT_MAX;
  if (d < -INT_MAX) return -INT_MAX;
  return static_cast<int>(d);
}

int CompareAddressThenPort(uint32_t addrA, uint32_t portA, uint32_t addrB, uint32_t portB) {
  if (addrA == addrB) return HostPort(portB) - HostPort(portA);
  return HostAddress(addrA) < HostAddress(addrB) ? 1 : -1;
}

// B against A: the order of a descending sort.
int DescendingBase(const EndpointRow* a, const EndpointRow* b, int logicalColumn, bool resolved) {
  switch (logicalColumn) {
    case 0:
      return CompareTextNoCase(b->ownerText, a->ownerText);
    case 1:
      return Difference(b->kind, a->kind);
    case 2:
      if (resolved) return CompareTextNoCase(b->localName, a->localName);
      return CompareAddressThenPort(a->localAddr, a->localPort, b->localAddr, b->localPort);
    case 3:
      if (resolved) return CompareTextNoCase(b->remoteName, a->remoteName);
      if (a->kind != b->kind) return Difference(b->kind, a->kind);
      return CompareAddressThenPort(a->remoteAddr, a->remotePort, b->remoteAddr, b->remotePort);
    case 4:
      if (a->kind == b->kind) return Difference(b->state, a->state);
      return Difference(b->kind, a->kind);
    default:
      return 0;
  }
}

}  // namespace

int CompareTextNoCase(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  return CompareAsciiNoCase(a, b);
}

int CompareRows(const EndpointRow* a, const EndpointRow* b, const SortOptions& options) {
  const int64_t logical = LogicalColumnOf(options.sortColumn, options.ownersAvailable);
  if (!IsLogicalColumn(logical)) return 0;
  const int base = DescendingBase(a, b, static_cast<int>(logical), options.resolveAddresses != 0);
  return options.sortAscending == 1 ? -base : base;
}

}  // namespace porvane
