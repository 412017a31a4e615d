// Endpoint texts, the reverse-lookup name cache and the background lookups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/net_order.h"
#include "base/thread_starter.h"
#include "names/name_services.h"

namespace porvane {

// Reverse lookups run one at a time, so one thread serves them all in request order.
// Service names come from a local database and have a thread of their own, so a port's
// name never waits behind a host lookup that takes seconds.
constexpr int LookupThreadCount = 1;
constexpr int ServiceThreadCount = 1;
// Host lookups waiting for the thread, held or queued, beyond which the oldest is
// forgotten: a name server slower than the new addresses would otherwise keep every
// address it has not answered yet, long after its connection is gone.
constexpr size_t MaxWaitingLookups = 1024;

// The caches, the pending sets, the lanes and their threads, all behind the resolver's
// locks; what tests may see of them is in names/name_resolver_testing.h.
struct NameResolverCore;

class NameResolver {
 public:
  NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;
  // Does not wait: threads still running are left to the process's end, and so is the
  // core they use.
  ~NameResolver();

 private:
  // For the names layer's own files, which alone see the core's definition.
  friend std::unique_ptr<NameResolverCore>& CoreOf(NameResolver& resolver) { return resolver.core_; }
  std::unique_ptr<NameResolverCore> core_;
};

void InitNameResolver(NameResolver& resolver, NameServices& services, LookupNotifier& notifier);
void InitNameResolver(NameResolver& resolver, NameServices& services, LookupNotifier& notifier,
                      ThreadStarter& starter);
// Ends the lookup threads and returns when they are gone; a lookup under way is finished
// first, requests not yet taken are dropped. Later requests start nothing.
void StopNameResolver(NameResolver& resolver);
// Returns when no address or service is pending and every finished lookup has been
// announced, or once the resolver has stopped.
void WaitForLookupsIdle(NameResolver& resolver);
// The services the resolver was started with; nullptr before InitNameResolver.
NameServices* ResolverServices(NameResolver& resolver);

// Grows whenever what the resolver answers for an address or a port may have changed: a
// lookup ended, a service was found, requests were dropped, names were asked or no longer,
// the resolver stopped. Between two equal readings, asking again gives the same texts and
// requests nothing new, except an address whose request newer ones pushed out (the rows
// still showing it ask again when names are completed).
uint64_t AnswersChanged(NameResolver& resolver);

// Whether names are asked for at all: while the view is numeric nothing is looked up, the
// own host name included. Turning it off forgets the requests no thread has taken yet;
// a lookup under way finishes. On from the start.
void SetNamesAsked(NameResolver& resolver, bool asked);
bool NamesAsked(NameResolver& resolver);

// Copies the cached name of the address into dest (260 characters); false, dest untouched,
// when it is not cached. addr6 may be null for IPv4 kinds.
bool FindCachedName(NameResolver& resolver, int32_t kind, uint32_t hostOrderKey,
                    const uint8_t* addr6, char* dest);
// Between these, requests are marked pending but handed to the lookup thread only when the
// last hold ends, all at once: a burst of requests then costs one wake-up, and the caller
// does not compete with finishing lookups for PendingLock. Holds nest.
void HoldLookups(NameResolver& resolver);
void ReleaseLookups(NameResolver& resolver);
// Queues a reverse lookup unless the address is pending or cached already, or names are
// not asked. With MaxWaitingLookups waiting, the oldest waiting one is forgotten to make
// room.
void RequestLookup(NameResolver& resolver, int32_t kind, uint32_t addrNetworkOrder,
                   const uint8_t* addr6);
// For a row still waiting whose request may have been forgotten: queues the lookup unless
// the address is pending or cached, but only into free room, forgetting nothing. False
// when it found no room or no thread to serve it: asking for more rows now is in vain.
bool AskLookupAgain(NameResolver& resolver, int32_t kind, uint32_t addrNetworkOrder,
                    const uint8_t* addr6);
// When the service of the port and protocol name has been looked up: its name, or the
// number when the database has none, written into dest; false, dest untouched, otherwise.
bool FindCachedService(NameResolver& resolver, uint32_t port, const char* protocolName,
                       char* dest, size_t destSize);
// Queues a service lookup unless it is pending or known already.
void RequestServiceLookup(NameResolver& resolver, uint32_t port, const char* protocolName);

// "%d.%d.%d.%d" for IPv4 kinds, "[%x:%x:%x:%x:%x:%x:%x:%x]" for IPv6 kinds.
void NumericAddressText(int32_t kind, uint32_t addr4, const uint8_t* addr6, char* dest,
                        size_t destSize);

// How an endpoint is written: numbers, or host and service names where known.
enum class TextForm { Numeric, Resolved };
// Which end of a row an endpoint is: the machine's own (local) or its peer's (remote).
enum class EndpointSide { Local, Remote };

// The address part of an endpoint text; true when the resolved text is final. A numeric
// text (resolve false) is never final.
bool AddressText(NameResolver& resolver, int32_t kind, TextForm form, EndpointSide side,
                 uint32_t addr4, const uint8_t* addr6, char* dest, size_t destSize);
// The port part: the service name when resolving and the database has one, else "%d".
// Asks the database on the calling thread when the service is not known yet.
char* PortText(NameResolver& resolver, bool resolve, uint32_t port, const char* protocolName,
               char* dest, size_t destSize);
// The resolved port part without waiting: true with the service's text when it is known;
// otherwise the number, a background lookup requested, and false.
bool ResolvedPortText(NameResolver& resolver, uint32_t port, const char* protocolName,
                      char* dest, size_t destSize);
// Address part, ":", port part, cut to destSize so both parts stay visible. With resolve
// true the result says whether both parts are final; a numeric text is never final.
bool EndpointText(NameResolver& resolver, int32_t kind, TextForm form, EndpointSide side,
                  uint32_t addr4, const uint8_t* addr6, uint32_t port, char* dest,
                  size_t destSize);
// How much of a resolved endpoint text is known already.
enum class KnownText {
  Nothing,   // the port's service is not known yet: dest untouched
  PortOnly,  // the service is known, the address not: numeric address and service name
  Whole,     // both: the final text
};
// The resolved endpoint text from what is known already, requesting nothing.
KnownText KnownEndpointText(NameResolver& resolver, int32_t kind, EndpointSide side, uint32_t addr4,
                            const uint8_t* addr6, uint32_t port, const char* protocolName,
                            char* dest, size_t destSize);
// Joins an address part and a port part as EndpointText does.
void JoinEndpointText(const char* address, const char* port, char* dest, size_t destSize);

}  // namespace porvane
