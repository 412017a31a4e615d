#include "names/name_resolver.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/endpoint_row.h"
#include "base/outside_text.h"
#include "names/name_resolver_testing.h"

namespace porvane {

// An address as the cache and the pending set match it: the family, then the IPv4 key
// (host order) or the 16 IPv6 bytes.
struct NameKey {
  int32_t family;  // FamilyIpv4 or FamilyIpv6
  uint32_t key4;
  uint8_t addr6[16];
};
bool operator==(const NameKey& a, const NameKey& b);
struct NameKeyHash {
  size_t operator()(const NameKey& key) const;
};

struct NameEntry {
  int32_t kind;
  uint32_t addr4;  // network order, as the row stores it; 0 for IPv6 kinds
  uint32_t key4;   // host order
  uint8_t addr6[16];
};

// One queued lookup: an address to name, or the service of a port and protocol name.
struct LookupRequest {
  bool service = false;
  NameEntry host{};
  uint32_t port = 0;  // network order in the low 16 bits
  std::string protocol;
  std::string serviceKey;
};

// Requests of one kind, in request order, and the threads that serve them.
struct LookupLane {
  std::deque<LookupRequest> queue;
  // Made while lookups are held: pending, queued when the last hold ends. Newer than any
  // request in the queue.
  std::deque<LookupRequest> held;
  size_t waitingLimit = 0;  // of queue and held together; 0 for none
  std::vector<std::thread> threads;
  std::condition_variable work;
  int threadLimit = 1;
};

struct NameResolverCore {
  // PendingLock: both caches, both pending sets, both lanes and their threads.
  std::mutex pendingLock;
  // LookupLock: held around each reverse lookup call, never with PendingLock.
  std::mutex lookupLock;
  std::condition_variable idle;
  // NameCache: every address looked up, with its lower-case name or its numeric text.
  std::unordered_map<NameKey, std::string, NameKeyHash> nameCache;
  // PendingLookups: requested and not yet cached.
  std::unordered_set<NameKey, NameKeyHash> pendingLookups;
  // Service names by port and protocol name; an empty name when the database has none.
  std::unordered_map<std::string, std::string> serviceNames;
  std::unordered_set<std::string> pendingServices;
  LookupLane hosts;
  LookupLane services;
  int announcing = 0;  // lookups taken from a lane whose notice is not yet given
  // While held, requests wait in their lane's held, already pending, and no thread is
  // woken for them.
  int holds = 0;
  bool stopping = false;
  bool stopped = false;  // every thread joined
  // Written under PendingLock; read without it where only a request would follow.
  std::atomic<bool> namesAsked{true};
  // AnswersChanged: grown under PendingLock, read without it.
  std::atomic<uint64_t> answers{0};
  NameServices* nameServices = nullptr;
  LookupNotifier* notifier = nullptr;
  ThreadStarter* starter = nullptr;
};

namespace {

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

// The port's number, cut to destSize as snprintf would: every new port's texts are made here.
void PortNumber(uint32_t port, char* dest, size_t destSize) {
  char digits[8];
  char* at = digits + sizeof digits;
  *--at = '\0';
  uint32_t value = HostOrderPort(port);
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  CopyText(dest, destSize, at);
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
    PortNumber(port, dest, destSize);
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
    ++core.answers;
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
  ++core.answers;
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
  if (core.stopping || !core.namesAsked || !core.pendingServices.insert(key).second) return;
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
  if (!core.namesAsked) return Asked::NoRoom;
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

NameResolver::NameResolver() = default;

NameResolver::~NameResolver() {
  std::unique_ptr<NameResolverCore>& core = core_;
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
  if (CoreOf(resolver)) StopNameResolver(resolver);
  // Members come up in order: PendingLock, then LookupLock.
  auto core = std::make_unique<NameResolverCore>();
  core->hosts.threadLimit = LookupThreadCount;
  core->hosts.waitingLimit = MaxWaitingLookups;
  core->services.threadLimit = ServiceThreadCount;
  core->nameServices = &services;
  core->notifier = &notifier;
  core->starter = &starter;
  CoreOf(resolver) = std::move(core);
}

void StopNameResolver(NameResolver& resolver) {
  if (!CoreOf(resolver)) return;
  NameResolverCore& core = *CoreOf(resolver);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(core.pendingLock);
    core.stopping = true;
    ++core.answers;
    DropQueued(core);
    threads = TakeThreads(core);
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard<std::mutex> hold(core.pendingLock);
  core.stopped = true;
  core.idle.notify_all();
}

void WaitForLookupsIdle(NameResolver& resolver) {
  if (!CoreOf(resolver)) return;
  NameResolverCore& core = *CoreOf(resolver);
  std::unique_lock<std::mutex> hold(core.pendingLock);
  core.idle.wait(hold, [&core] {
    return core.stopped || (core.pendingLookups.empty() && core.pendingServices.empty() &&
                            core.announcing == 0);
  });
}

bool FindCachedName(NameResolver& resolver, int32_t kind, uint32_t hostOrderKey,
                    const uint8_t* addr6, char* dest) {
  if (!CoreOf(resolver)) return false;
  NameResolverCore& core = *CoreOf(resolver);
  NameKey key = KeyOf(kind, hostOrderKey, addr6);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  auto found = core.nameCache.find(key);
  if (found == core.nameCache.end()) return false;
  CopyText(dest, EndpointTextSize, found->second.c_str());
  return true;
}

void SetNamesAsked(NameResolver& resolver, bool asked) {
  if (!CoreOf(resolver)) return;
  NameResolverCore& core = *CoreOf(resolver);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  if (core.namesAsked == asked) return;
  core.namesAsked = asked;
  ++core.answers;
  if (!asked) DropQueued(core);
}

uint64_t AnswersChanged(NameResolver& resolver) {
  return CoreOf(resolver) ? CoreOf(resolver)->answers.load() : 0;
}

bool NamesAsked(NameResolver& resolver) {
  return CoreOf(resolver) && CoreOf(resolver)->namesAsked.load();
}

void HoldLookups(NameResolver& resolver) {
  if (!CoreOf(resolver)) return;
  std::lock_guard<std::mutex> hold(CoreOf(resolver)->pendingLock);
  ++CoreOf(resolver)->holds;
}

void ReleaseLookups(NameResolver& resolver) {
  if (!CoreOf(resolver)) return;
  NameResolverCore& core = *CoreOf(resolver);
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
  if (!CoreOf(resolver)) return;
  NameResolverCore& core = *CoreOf(resolver);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  RequestLocked(core, kind, addrNetworkOrder, addr6, true);
}

bool AskLookupAgain(NameResolver& resolver, int32_t kind, uint32_t addrNetworkOrder,
                    const uint8_t* addr6) {
  if (!CoreOf(resolver)) return false;
  NameResolverCore& core = *CoreOf(resolver);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  Asked asked = RequestLocked(core, kind, addrNetworkOrder, addr6, false);
  return asked == Asked::Queued || asked == Asked::Known;
}

bool FindCachedService(NameResolver& resolver, uint32_t port, const char* protocolName,
                       char* dest, size_t destSize) {
  if (!CoreOf(resolver) || destSize == 0) return false;
  NameResolverCore& core = *CoreOf(resolver);
  std::string key = ServiceKeyOf(port, protocolName);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  return ServiceTextLocked(core, key, port, dest, destSize);
}

void RequestServiceLookup(NameResolver& resolver, uint32_t port, const char* protocolName) {
  if (!CoreOf(resolver) || CoreOf(resolver)->nameServices == nullptr) return;
  NameResolverCore& core = *CoreOf(resolver);
  std::string key = ServiceKeyOf(port, protocolName);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  if (core.serviceNames.count(key) != 0) return;
  RequestServiceLocked(core, std::move(key), port, protocolName);
}

bool ResolvedPortText(NameResolver& resolver, uint32_t port, const char* protocolName,
                      char* dest, size_t destSize) {
  if (destSize == 0) return false;
  PortNumber(port, dest, destSize);
  if (!CoreOf(resolver) || CoreOf(resolver)->nameServices == nullptr) return false;
  NameResolverCore& core = *CoreOf(resolver);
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
  if (resolve && CoreOf(resolver) && CoreOf(resolver)->nameServices != nullptr) {
    NameResolverCore& core = *CoreOf(resolver);
    std::string key = ServiceKeyOf(port, protocolName);
    {
      std::lock_guard<std::mutex> hold(core.pendingLock);
      if (ServiceTextLocked(core, key, port, dest, destSize)) return dest;
    }
    std::string name = ServiceByPort(core, port, protocolName != nullptr ? protocolName : "");
    {
      std::lock_guard<std::mutex> hold(core.pendingLock);
      core.serviceNames.emplace(key, name);
      ++core.answers;
    }
    if (!name.empty()) {
      CopyText(dest, destSize, name.c_str());
      return dest;
    }
  }
  PortNumber(port, dest, destSize);
  return dest;
}

NameServices* ResolverServices(NameResolver& resolver) {
  return CoreOf(resolver) ? CoreOf(resolver)->nameServices : nullptr;
}

size_t PendingHostLookups(NameResolver& resolver) {
  if (!CoreOf(resolver)) return 0;
  NameResolverCore& core = *CoreOf(resolver);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  return core.pendingLookups.size();
}

bool HostLookupPending(NameResolver& resolver, uint32_t addrNetworkOrder) {
  if (!CoreOf(resolver)) return false;
  NameResolverCore& core = *CoreOf(resolver);
  const NameKey key = KeyOf(KindTcp, HostOrderAddress(addrNetworkOrder), nullptr);
  std::lock_guard<std::mutex> hold(core.pendingLock);
  return core.pendingLookups.count(key) != 0;
}

bool LookupLockHeld(NameResolver& resolver) {
  if (!CoreOf(resolver)) return false;
  std::unique_lock<std::mutex> tried(CoreOf(resolver)->lookupLock, std::try_to_lock);
  return !tried.owns_lock();
}

}  // namespace porvane
