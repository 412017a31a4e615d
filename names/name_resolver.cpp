#include "names/name_resolver.h"

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/endpoint_row.h"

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
    key.family = FamilyInet6;
    std::memcpy(key.addr6, addr6 != nullptr ? addr6 : ZeroAddr6, sizeof key.addr6);
  } else {
    key.family = FamilyInet;
    key.key4 = hostOrderKey;
  }
  return key;
}

NameKey KeyOf(const NameEntry& entry) { return KeyOf(entry.kind, entry.key4, entry.addr6); }

void LowerCase(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

// The name of one address: looked up under LookupLock, the numeric text when none.
void LookUp(NameResolverCore& core, const NameEntry& entry, char* name) {
  bool found;
  {
    std::lock_guard<std::mutex> lookup(core.lookupLock);
    if (IsIpv6Kind(entry.kind)) {
      found = core.services->HostByAddr(entry.addr6, 16, FamilyInet6, name, EndpointTextSize);
    } else {
      uint8_t bytes[4];
      std::memcpy(bytes, &entry.addr4, sizeof bytes);
      found = core.services->HostByAddr(bytes, 4, FamilyInet, name, EndpointTextSize);
    }
    if (found) name[EndpointTextSize - 1] = '\0';
  }
  if (!found) NumericAddressText(entry.kind, entry.addr4, entry.addr6, name, EndpointTextSize);
  LowerCase(name);
}

void LookupThread(NameResolverCore& core) {
  std::unique_lock<std::mutex> hold(core.pendingLock);
  for (;;) {
    core.work.wait(hold, [&core] { return core.stopping || !core.queue.empty(); });
    if (core.stopping) break;
    NameEntry entry = core.queue.front();
    core.queue.pop_front();
    ++core.announcing;
    hold.unlock();

    char name[EndpointTextSize] = {};
    LookUp(core, entry, name);

    hold.lock();
    // Cached before it stops being pending, in one hold: never neither once requested.
    NameKey key = KeyOf(entry);
    core.nameCache.emplace(key, name);
    core.pendingLookups.erase(key);
    bool announce = !core.stopping;
    hold.unlock();
    if (announce) core.notifier->LookupFinished();
    hold.lock();
    --core.announcing;
    core.idle.notify_all();
  }
}

// Requests that no thread will take stop being pending, so a later request tries again.
void DropQueued(NameResolverCore& core) {
  for (const NameEntry& entry : core.queue) core.pendingLookups.erase(KeyOf(entry));
  core.queue.clear();
  core.idle.notify_all();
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
    core->work.notify_all();
    running = !core->threads.empty();
    for (std::thread& thread : core->threads) thread.detach();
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
  core->services = &services;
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
    core.work.notify_all();
    threads.swap(core.threads);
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
    return core.stopped || (core.pendingLookups.empty() && core.announcing == 0);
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

void RequestLookup(NameResolver& resolver, int32_t kind, uint32_t addrNetworkOrder,
                   const uint8_t* addr6) {
  if (!resolver.core) return;
  NameResolverCore& core = *resolver.core;
  NameEntry entry{};
  entry.kind = kind;
  if (IsIpv6Kind(kind)) {
    std::memcpy(entry.addr6, addr6 != nullptr ? addr6 : ZeroAddr6, sizeof entry.addr6);
  } else {
    entry.addr4 = addrNetworkOrder;
    entry.key4 = HostOrderAddress(addrNetworkOrder);
  }
  NameKey key = KeyOf(entry);

  std::lock_guard<std::mutex> hold(core.pendingLock);
  if (core.stopping) return;
  // The cache is asked again here: the lookup may have finished since the caller asked.
  if (core.pendingLookups.count(key) != 0 || core.nameCache.count(key) != 0) return;
  core.pendingLookups.insert(key);
  core.queue.push_back(entry);
  if (static_cast<int>(core.threads.size()) >= LookupThreadCount) {
    core.work.notify_one();
    return;
  }
  NameResolverCore* started = &core;
  std::thread thread = core.starter->Start([started] { LookupThread(*started); });
  if (thread.joinable()) {
    core.threads.push_back(std::move(thread));
  } else if (core.threads.empty()) {
    DropQueued(core);
  }
}

}  // namespace porvane
