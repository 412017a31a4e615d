/*
 * Builds the text of an address or a whole endpoint, as digits or with resolved names. A resolved
 * address is first sought where no lookup is needed: the cache, the own host name, "localhost".
 * Failing that, AddressText writes the digits and requests a lookup, so that a later call can find
 * the name, while KnownEndpointText writes the digits and requests nothing. JoinEndpointText then
 * puts address and port into one bounded buffer.
 */
#include <cstdio>
#include <cstring>

#include "base/endpoint_row.h"
#include "base/outside_text.h"
#include "names/name_resolver.h"

namespace porvane {
namespace {

constexpr uint32_t LoopbackHostOrder = 0x7F000001u;

// The machine's host name; the numeric address when the system cannot tell it.
void OwnHostName(NameResolver& resolver, int32_t kind, uint32_t addr4, char* dest,
                 size_t destSize) {
  char name[EndpointTextSize] = {};
  NameServices* services = ResolverServices(resolver);
  // HostName is offered one byte less than the zeroed buffer has, so name stays terminated even
  // when the host name fills the rest.
  if (services != nullptr && services->HostName(name, sizeof name - 1) == 0 && name[0] != '\0') {
    MaskControlBytes(name, std::strlen(name));
    CopyText(dest, destSize, name);
  } else {
    // KnownAddressText has returned for IPv6 before it calls this, so the missing addr6 is not
    // needed.
    NumericAddressText(kind, addr4, nullptr, dest, destSize);
  }
}

// The resolved address when it needs no lookup: cached, or one of the special IPv4
// addresses (the own host name only while names are asked). Otherwise false, dest
// untouched.
bool KnownAddressText(NameResolver& resolver, int32_t kind, bool isLocal, uint32_t addr4,
                      const uint8_t* addr6, char* dest, size_t destSize) {
  uint32_t key4 = IsIpv6Kind(kind) ? 0 : HostOrderAddress(addr4);
  char cached[EndpointTextSize];
  if (FindCachedName(resolver, kind, key4, addr6, cached)) {
    CopyText(dest, destSize, cached);
    return true;
  }
  if (IsIpv6Kind(kind)) return false;
  if (addr4 == 0 || (key4 == LoopbackHostOrder && isLocal)) {
    if (!NamesAsked(resolver)) return false;
    OwnHostName(resolver, kind, addr4, dest, destSize);
    return true;
  }
  if (key4 == LoopbackHostOrder) {
    CopyText(dest, destSize, "localhost");
    return true;
  }
  return false;
}

}  // namespace

void NumericAddressText(int32_t kind, uint32_t addr4, const uint8_t* addr6, char* dest,
                        size_t destSize) {
  if (destSize == 0) return;
  if (IsIpv6Kind(kind)) {
    static const uint8_t zero[16] = {};
    const uint8_t* b = addr6 != nullptr ? addr6 : zero;
    unsigned g[8];
    // Each group is two bytes, high byte first: 0x20, 0x01 gives 2001. Runs of zero groups are not
    // shortened, and a null addr6 prints as eight zeros.
    for (int i = 0; i < 8; ++i) g[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
    std::snprintf(dest, destSize, "[%x:%x:%x:%x:%x:%x:%x:%x]", g[0], g[1], g[2], g[3], g[4],
                  g[5], g[6], g[7]);
  } else {
    // In host order the first number is the top byte: 0x7F000001 prints as 127.0.0.1.
    uint32_t host = HostOrderAddress(addr4);
    std::snprintf(dest, destSize, "%d.%d.%d.%d", static_cast<int>(host >> 24),
                  static_cast<int>((host >> 16) & 0xFF), static_cast<int>((host >> 8) & 0xFF),
                  static_cast<int>(host & 0xFF));
  }
}

// True only for a resolved text that needs no lookup. The numeric form gives false as well, so
// false alone does not mean that a name is still to come.
bool AddressText(NameResolver& resolver, int32_t kind, TextForm form, EndpointSide side,
                 uint32_t addr4, const uint8_t* addr6, char* dest, size_t destSize) {
  if (destSize == 0) return false;
  bool resolve = form == TextForm::Resolved;
  bool isLocal = side == EndpointSide::Local;
  if (resolve && KnownAddressText(resolver, kind, isLocal, addr4, addr6, dest, destSize)) {
    return true;
  }
  NumericAddressText(kind, addr4, addr6, dest, destSize);
  if (resolve) RequestLookup(resolver, kind, addr4, addr6);
  return false;
}

void JoinEndpointText(const char* address, const char* port, char* dest, size_t destSize) {
  if (destSize == 0) return;
  size_t room = destSize - 1;
  size_t addressLength = std::strlen(address);
  size_t portLength = std::strlen(port);
  // Must return before the sums below, where room - 1 would wrap around to a huge size.
  if (room == 0) {
    dest[0] = '\0';
    return;
  }
  // When both do not fit, each part keeps at least half the room it needs.
  size_t portKeep = portLength;
  size_t addressKeep = addressLength;
  if (addressLength + 1 + portLength > room) {
    // With room 20, an address of 5 and a port of 30, the port is first held to 9, the address
    // keeps its 5, and the last step hands the unused space to the port, now 14: 5 + 1 + 14 = 20.
    portKeep = portLength < (room - 1) / 2 ? portLength : (room - 1) / 2;
    addressKeep = addressLength < room - 1 - portKeep ? addressLength : room - 1 - portKeep;
    portKeep = portLength < room - 1 - addressKeep ? portLength : room - 1 - addressKeep;
  }
  // memmove allows dest to be the address buffer itself. The port is read after the address and
  // colon are written, so it must not lie under them.
  std::memmove(dest, address, addressKeep);
  dest[addressKeep] = ':';
  std::memmove(dest + addressKeep + 1, port, portKeep);
  dest[addressKeep + 1 + portKeep] = '\0';
}

bool EndpointText(NameResolver& resolver, int32_t kind, TextForm form, EndpointSide side,
                  uint32_t addr4, const uint8_t* addr6, uint32_t port, char* dest,
                  size_t destSize) {
  char address[EndpointTextSize];
  char portText[EndpointTextSize];
  bool resolve = form == TextForm::Resolved;
  bool addressFinal = AddressText(resolver, kind, form, side, addr4, addr6, address,
                                  sizeof address);
  bool portFinal = false;
  if (resolve) {
    portFinal = ResolvedPortText(resolver, port, ProtocolName(kind), portText, sizeof portText);
  } else {
    PortText(resolver, false, port, ProtocolName(kind), portText, sizeof portText);
  }
  JoinEndpointText(address, portText, dest, destSize);
  // Both parts have been asked by now, so an unfinished address does not keep the port from being
  // asked. In the numeric form both flags are false, and so is the result.
  return addressFinal && portFinal;
}

KnownText KnownEndpointText(NameResolver& resolver, int32_t kind, EndpointSide side, uint32_t addr4,
                            const uint8_t* addr6, uint32_t port, const char* protocolName,
                            char* dest, size_t destSize) {
  // The port first: it is the cheaper question, and the own host name is not asked for
  // a side that cannot be completed yet.
  char portText[EndpointTextSize];
  if (!FindCachedService(resolver, port, protocolName, portText, sizeof portText)) {
    // dest is left untouched here; the other two results fill it.
    return KnownText::Nothing;
  }
  char address[EndpointTextSize];
  if (KnownAddressText(resolver, kind, side == EndpointSide::Local, addr4, addr6, address, sizeof address)) {
    JoinEndpointText(address, portText, dest, destSize);
    return KnownText::Whole;
  }
  NumericAddressText(kind, addr4, addr6, address, sizeof address);
  JoinEndpointText(address, portText, dest, destSize);
  return KnownText::PortOnly;
}

}  // namespace porvane
