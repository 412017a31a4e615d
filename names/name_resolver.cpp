#include "names/name_resolver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "base/endpoint_row.h"
#include "base/outside_text.h"

namespace porvane {
namespace {

class StandardThreadStarter : public ThreadStarter {
 public:
  std::thread Start(std::function<void()> body) override {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error&) {
      return std::thread();
    }
  }
};

const uint8_t ZeroAddr6[16] = {};

NameKey KeyOf(int32_t kind, uint32_t hostOrderKey, const uint8_t* addr6) {
  NameKey key{};
  if (IsIpv6Kind(kind)) {
    key.family = FamilyIpv6;
    std::memcpy(key.addr6, addr6 != nullptr ? addr6 : ZeroAddr6, sizeof key.addr6);
  } else {
    key.family = FamilyIpv4;
    key.key4 = hostOrderKey;
  }
  return key;
}

NameKey KeyOf(const NameEntry& entry) { return KeyOf(entry.kind, entry.key4, entry.addr6); }

// Lower-cases the single-byte letters of a name and drops a lead byte the cut left without
// its second half. The second byte of a double-byte character can be a letter's code, so
// it is stepped over rather than folded.
void FoldName(NameServices& services, char* name) {
  for (char* at = name; *at != '\0'; ++at) {
    if (!services.IsLeadByte(static_cast<unsigned char>(*at))) {
      *at = AsciiLower(*at);
    } else if (at[1] == '\0') {
      *at = '\0';
      return;
    } else {
      ++at;
    }
  }
}

// The name of one address: looked up under LookupLock, the numeric text when none.
void LookUp(NameResolverCore& core, const NameEntry& entry, char* name) {
  bool found;
  {
    std::lock_guard<std::mutex> lookup(core.lookupLock);
    if (IsIpv6Kind(entry.kind)) {
      found = core.nameServices->HostByAddr(entry.addr6, 16, FamilyIpv6, name, EndpointTextSize);
    } else {
      uint8_t bytes[4];
      std::memcpy(bytes, &entry.addr4, sizeof bytes);
      found = core.nameServices->HostByAddr(bytes, 4, FamilyIpv4, name, EndpointTextSize);
    }
    if (found) name[EndpointTextSize - 1] = '\0';
  }
  if (found)
    MaskControlBytes(name, std::strlen(name));  // a PTR answer may hold any byte
  else
    NumericAddressText(entry.kind, entry.addr4, entry.addr6, name, EndpointTextSize);
  FoldName(*core.nameServices, name);
}

std::string ServiceKeyOf(uint32_t port, const char* protocolName) {
  std::string key = std::to_string(port & 0xFFFFu);
  key += '/';
  key += protocolName != nullptr ? protocolName : "";
  return key;
}

// The official name, or "" when the database has none.
std::string ServiceByPort(NameResolverCore& core, uint32_t port, const char* protocolName) {
  char name[EndpointTextSize] = {};
  bool known = core.nameServices->ServiceByPort(port, protocolName, name, sizeof name);
  name[sizeof name - 1] = '\0';
  MaskControlBytes(name, std::strlen(name));
  return known ? std::string(name) : std::string();
}

// The service's text when known: its name, or the number when the database had none.
bool ServiceTextLocked(const NameResolverCore& core, const std::string& key, uint32_t port,
                       char* dest, size_t destSize) {
  auto found = core.serviceNames.find(key);
  if (found == core.serviceNames.end()) return false;
  if (found->second.empty()) {
    std::snprintf(dest, destSize, "%d", static_cast<int>(HostOrderPort(port)));
  } else {
    CopyText(dest, destSize, found->second.c_str());
  }
  return true;
}

LookupLane& LaneOf(NameResolverCore& core, const LookupRequest& request) {
  return request.service ? core.services : core.hosts;
}

// Serves one lane until the resolver stops. Host lookups run under LookupLock; service
// lookups ask only the local database and never wait for them.
void LookupThread(NameResolverCore& core, LookupLane& lane) {
  std::unique_lock<std::mutex> hold(core.pendingLock);
  for (;;) {
    lane.work.wait(hold, [&] { return core.stopping || !lane.queue.empty(); });
    if (core.stopping) break;
    LookupRequest request = std::move(lane.queue.front());
    lane.queue.pop_front();
    ++core.announcing;
    // A synchronous PortText may have found the service meanwhile.
    bool known = request.service && core.serviceNames.count(request.serviceKey) != 0;
    hold.unlock();

    char name[EndpointTextSize] = {};
    std::string service;
    if (!request.service) {
      LookUp(core, request.host, name);
    } else if (!known) {
      service = ServiceByPort(core, request.port, request.protocol.c_str());
    }

    hold.lock();
    // Cached before it stops being pending, in one hold: never neither once requested.
    if (request.service) {
      core.serviceNames.emplace(request.serviceKey, service);
      core.pendingServices.erase(request.serviceKey);
    } else {
      NameKey key = KeyOf(request.host);
      core.nameCache.emplace(key, name);
      core.pendingLookups.erase(key);
    }
    bool announce = !core.stopping;
    hold.unlock();
    if (announce) core.notifier->LookupFinished();
    hold.lock();
    --core.announcing;
    core.idle.notify_all();
  }
}

void Forget(NameResolverCore& core, const LookupRequest& request) {
  if (request.service)
    core.pendingServices.erase(request.serviceKey);
  else
    core.pendingLookups.erase(KeyOf(request.host));
}

// Requests that no thread will take stop being pending, so a later request tries again.
void DropLane(NameResolverCore& core, LookupLane& lane) {
  for (const LookupRequest& request : lane.queue) Forget(core, request);
  lane.queue.clear();
  for (const LookupRequest& request : lane.held) Forget(core, request);
  lane.held.clear();
  core.idle.notify_all();
}

void DropQueued(NameResolverCore& core) {
  DropLane(core, core.hosts);
  DropLane(core, core.services);
}

size_t Waiting(const LookupLane& lane) { return lane.queue.size() + lane.held.size(); }

bool Full(const LookupLane& lane) {
  return lane.waitingLimit != 0 && Waiting(lane) >= lane.waitingLimit;
}

// The oldest waiting request stops being pending, as if never made: its address is more
// likely gone from the list than a newer one, and a row still showing it asks again.
void ForgetOldest(NameResolverCore& core, LookupLane& lane) {
  std::deque<LookupRequest>& from = lane.queue.empty() ? lane.held : lane.queue;
  if (from.empty()) return;
  Forget(core, from.front());
  from.pop_front();
  core.idle.notify_all();
}

// PendingLock held, requests queued in the lane: wakes its thread, or starts it.
void ServeLane(NameResolverCore& core, LookupLane& lane) {
  if (lane.queue.empty()) return;
  if (static_cast<int>(lane.threads.size()) >= lane.threadLimit) {
    lane.work.notify_one();
    return;
  }
  NameResolverCore* started = &core;
  LookupLane* served = &lane;
  std::thread thread = core.starter->Start([started, served] { LookupThread(*started, *served); });
  if (thread.joinable()) {
    lane.threads.push_back(std::move(thread));
  } else if (lane.threads.empty()) {
    DropLane(core, lane);
  }
}

// PendingLock held: queues a request already marked pending and makes sure a thread
// serves it (once the holds end); when none can be started nothing is left pending.
void Enqueue(NameResolverCore& core, LookupRequest request) {
  LookupLane& lane = LaneOf(core, request);
  if (Full(lane)) ForgetOldest(core, lane);
  if (core.holds > 0) {
    lane.held.push_back(std::move(request));
    return;
  }
  lane.queue.push_back(std::move(request));
  ServeLane(core, lane);
}

// Every thread of both lanes, taken out of the core (PendingLock held).
std::vector<std::thread> TakeThreads(NameResolverCore& core) {
  std::vector<std::thread> threads;
  for (LookupLane* lane : {&core.hosts, &core.services}) {
    for (std::thread& thread : lane->threads) threads.push_back(std::move(thread));
    lane->threads.clear();
    lane->work.notify_all();
  }
  return threads;
}

// PendingLock held, the service not known: queues its lookup unless one is pending.
void RequestServiceLocked(NameResolverCore& core, std::string key, uint32_t port,
                          const char* protocolName) {
  if (core.stopping || core.pendingServices.count(key) != 0) return;
  core.pendingServices.insert(key);
  LookupRequest request;
  request.service = true;
  request.port = port & 0xFFFFu;
  request.protocol = protocolName != nullptr ? protocolName : "";
  request.serviceKey = std::move(key);
  Enqueue(core, std::move(request));
}

enum class Asked { Queued, Known, NoRoom, NoThread, Stopped };

// PendingLock held.
Asked RequestLocked(NameResolverCore& core, int32_t kind, uint32_t addrNetworkOrder,
                    const uint8_t* addr6, bool mayForget) {
  NameEntry entry{};
  entry.kind = kind;
  if (IsIpv6Kind(kind)) {
    std::memcpy(entry.addr6, addr6 != nullptr ? addr6 : ZeroAddr6, sizeof entry.addr6);
  } else {
    entry.addr4 = addrNetworkOrder;
    entry.key4 = HostOrderAddress(addrNetworkOrder);
  }
  NameKey key = KeyOf(entry);
  if (core.stopping) return Asked::Stopped;
  // The cache is asked again here: the lookup may have finished since the caller asked.
  if (core.pendingLookups.count(key) != 0 || core.nameCache.count(key) != 0) return Asked::Known;
  if (!mayForget && Full(core.hosts)) return Asked::NoRoom;
  core.pendingLookups.insert(key);
  LookupRequest request;
  request.host = entry;
  Enqueue(core, std::move(request));
  return core.pendingLookups.count(key) != 0 ? Asked::Queued : Asked::NoThread;
}

}  // namespace

bool operator==(const NameKey& a, const NameKey& b) {
  return a.family == b.family && a.key4 == b.key4 &&
         std::memcmp(a.addr6, b.addr6, sizeof a.addr6) == 0;
}

size_t NameKeyHash::operator()(const NameKey& key) const {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  mix(static_cast<uint8_t>(key.family));
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(key.key4 >> shift));
  for (uint8_t byte : key.addr6) mix(byte);
  return static_cast<size_t>(hash ^ (hash >> 32));
}

ThreadStarter& StdThreadStarter() {
  static StandardThreadStarter starter;
  return starter;
}

NameResolver::~NameResolver() {
  if (!core) return;
  bool running;
  {
    std::lock_guard<std::mutex> hold(core->pendingLock);
    core->stopping = true;
    DropQueued(*core);
    std::vector<std::thread> threads = TakeThreads(*core);
    running = !threads.empty();
    for (std::thread& thread : threads) thread.detach();
  }
  // A lookup may be under way and cannot be cut short; its thread keeps the core.
  if (running) (void)core.release();
}

void InitNameResolver(NameResolver& resolver, NameServices& services, LookupNotifier& notifier) {
  InitNameResolver(resolver, services, notifier, StdThreadStarter());
}

void InitNameResolver(NameResolver& resolver, NameServices& services, LookupNotifier& notifier,
                      ThreadStarter& starter) {
  if (resolver.core) StopNameResolver(resolver);
  // Members come up in order: PendingLock, then LookupLock.
  auto core = std::make_unique<NameResolverCore>();
  core->hosts.threadLimit = LookupThreadCount;
  core->hosts.waitingLimit = MaxWaitingLookups;
  core->services.threadLimit = ServiceThreadCount;
  core->nameServices = &services;
  core->notifier = &notifier;
  core->starter = &starter;
  resolver.core = std::move(core);
}

void StopNameResolver(NameResolver& resolver) {
  if (!resolver.core) return;
  NameResolverCore& core = *resolver.core;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(core.pendingLock);
    core.stopping = true;
    DropQueued(core);
    threads = TakeThreads(core);
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> hold(core.pendingLock);
  core.stopped = true;
  core.idle.notify_all();
}

void WaitForLookupsIdle(NameResolver& resolver) {
  if (!resolver.core) return;
  NameResolverCore& core = *resolver.core;
  std::unique_lock<std::mutex> hold(core.pendingLock);
  core.idle.wait(hold, [&core] {
    return core.stopped || (core.pendingLookups.empty() && core.pendingServices.empty() &&
                            core.announcing == 0);
  });
}

bool FindCachedName(NameResolver& resolver, int32_t kind, uint32_t hostOrderKey,
                    const uint8_t* addr6, char* dest) {
  if (!resolver.core) return false;
  NameResolverCore& core = *resolver.core;
  NameKey key = KeyOf(kind, hostOrderKey, addr6);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  auto found = core.nameCache.find(key);
  if (found == core.nameCache.end()) return false;
  CopyText(dest, EndpointTextSize, found->second.c_str());
  return true;
}

void HoldLookups(NameResolver& resolver) {
  if (!resolver.core) return;
  std::lock_guard<std::mutex> hold(resolver.core->pendingLock);
  ++resolver.core->holds;
}

void ReleaseLookups(NameResolver& resolver) {
  if (!resolver.core) return;
  NameResolverCore& core = *resolver.core;
  std::lock_guard<std::mutex> hold(core.pendingLock);
  if (core.holds == 0 || --core.holds > 0) return;
  if (core.stopping) {
    DropQueued(core);
    return;
  }
  for (LookupLane* lane : {&core.services, &core.hosts}) {
    for (LookupRequest& request : lane->held) lane->queue.push_back(std::move(request));
    lane->held.clear();
    ServeLane(core, *lane);
  }
}

void RequestLookup(NameResolver& resolver, int32_t kind, uint32_t addrNetworkOrder,
                   const uint8_t* addr6) {
  if (!resolver.core) return;
  NameResolverCore& core = *resolver.core;
  std::lock_guard<std::mutex> hold(core.pendingLock);
  RequestLocked(core, kind, addrNetworkOrder, addr6, true);
}

bool AskLookupAgain(NameResolver& resolver, int32_t kind, uint32_t addrNetworkOrder,
                    const uint8_t* addr6) {
  if (!resolver.core) return false;
  NameResolverCore& core = *resolver.core;
  std::lock_guard<std::mutex> hold(core.pendingLock);
  Asked asked = RequestLocked(core, kind, addrNetworkOrder, addr6, false);
  return asked == Asked::Queued || asked == Asked::Known;
}

bool FindCachedService(NameResolver& resolver, uint32_t port, const char* protocolName,
                       char* dest, size_t destSize) {
  if (!resolver.core || destSize == 0) return false;
  NameResolverCore& core = *resolver.core;
  std::string key = ServiceKeyOf(port, protocolName);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  return ServiceTextLocked(core, key, port, dest, destSize);
}

void RequestServiceLookup(NameResolver& resolver, uint32_t port, const char* protocolName) {
  if (!resolver.core || resolver.core->nameServices == nullptr) return;
  NameResolverCore& core = *resolver.core;
  std::string key = ServiceKeyOf(port, protocolName);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  if (core.serviceNames.count(key) != 0) return;
  RequestServiceLocked(core, std::move(key), port, protocolName);
}

bool ResolvedPortText(NameResolver& resolver, uint32_t port, const char* protocolName,
                      char* dest, size_t destSize) {
  if (destSize == 0) return false;
  std::snprintf(dest, destSize, "%d", static_cast<int>(HostOrderPort(port)));
  if (!resolver.core || resolver.core->nameServices == nullptr) return false;
  NameResolverCore& core = *resolver.core;
  std::string key = ServiceKeyOf(port, protocolName);
  // Asked and requested in one hold, so a lookup finishing in between is not missed.
  std::lock_guard<std::mutex> hold(core.pendingLock);
  if (ServiceTextLocked(core, key, port, dest, destSize)) return true;
  RequestServiceLocked(core, std::move(key), port, protocolName);
  return false;
}

char* PortText(NameResolver& resolver, bool resolve, uint32_t port, const char* protocolName,
               char* dest, size_t destSize) {
  if (destSize == 0) return dest;
  if (resolve && resolver.core && resolver.core->nameServices != nullptr) {
    NameResolverCore& core = *resolver.core;
    std::string key = ServiceKeyOf(port, protocolName);
    {
      std::lock_guard<std::mutex> hold(core.pendingLock);
      if (ServiceTextLocked(core, key, port, dest, destSize)) return dest;
    }
    std::string name = ServiceByPort(core, port, protocolName != nullptr ? protocolName : "");
    {
      std::lock_guard<std::mutex> hold(core.pendingLock);
      core.serviceNames.emplace(key, name);
    }
    if (!name.empty()) {
      CopyText(dest, destSize, name.c_str());
      return dest;
    }
  }
  std::snprintf(dest, destSize, "%d", static_cast<int>(HostOrderPort(port)));
  return dest;
}

}  // namespace porvane
