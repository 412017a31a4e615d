// A way into the resolver's insides for tests, kept out of the program's own interface.
#pragma once
#include <cstddef>
#include <cstdint>

#include "names/name_resolver.h"

namespace porvane {

// Host lookups requested and not yet cached.
size_t PendingHostLookups(NameResolver& resolver);
// Whether the reverse lookup of the IPv4 address (network order) is pending.
bool HostLookupPending(NameResolver& resolver, uint32_t addrNetworkOrder);
// Whether LookupLock is held (a host lookup under way); never waits for it.
bool LookupLockHeld(NameResolver& resolver);

}  // namespace porvane
