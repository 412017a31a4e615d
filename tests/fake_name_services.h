// Stand-ins for the name services, the lookup notice and the thread start.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/endpoint_row.h"
#include "names/name_resolver.h"
#include "names/name_services.h"
#include "tests/stored_words.h"

namespace porvane {

// Canned names; counts calls; can hold every lookup until released.
class FakeNameServices : public NameServices {
 public:
  static std::string Key4(uint32_t addrNetworkOrder) {
    return std::string(reinterpret_cast<const char*>(&addrNetworkOrder), 4);
  }
  static std::string Key6(const uint8_t* addr6) {
    return std::string(reinterpret_cast<const char*>(addr6), 16);
  }

  void SetHostName4(uint32_t addrNetworkOrder, const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    hosts_[Key4(addrNetworkOrder)] = name;
  }
  void SetHostName6(const uint8_t* addr6, const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    hosts_[Key6(addr6)] = name;
  }
  void SetService(uint16_t hostPort, const std::string& protocol, const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    services_[std::to_string(hostPort) + "/" + protocol] = name;
  }
  void SetOwnName(const std::string& name, int result = 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    ownName_ = name;
    ownNameResult_ = result;
  }

  // Lookups of both kinds block inside HostByAddr and ServiceByPort until Release.
  void Hold() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = true;
    hostsHeld_ = true;
  }
  // Only host lookups block, as with a name server that takes seconds to answer.
  void HoldHosts() {
    std::lock_guard<std::mutex> hold(mutex_);
    hostsHeld_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
    hostsHeld_ = false;
    changed_.notify_all();
  }
  // Waits until count lookups of either kind have been entered.
  void WaitForEntered(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return static_cast<int>(sequence_.size()) >= count; });
  }

  int LookupCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(lookups_.size());
  }
  // The addresses in the order they were looked up, with family and length.
  struct Lookup {
    std::string addr;
    int length;
    int family;
  };
  std::vector<Lookup> Lookups() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lookups_;
  }
  // Every call of either kind in the order made: "host 10.0.0.1" or "host v6", "service 80/TCP".
  std::vector<std::string> Sequence() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sequence_;
  }
  // The most host lookups that were inside at the same moment.
  int MaxConcurrentHostLookups() { return maxHostsInside_.load(); }
  // Calls of one kind ("host" or "service") in the order made.
  std::vector<std::string> Sequence(const std::string& kind) {
    std::vector<std::string> calls;
    for (const std::string& call : Sequence())
      if (call.compare(0, kind.size() + 1, kind + " ") == 0) calls.push_back(call);
    return calls;
  }
  int ServiceCallCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(serviceCalls_.size());
  }
  std::vector<std::string> ServiceCalls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return serviceCalls_;
  }
  int HostNameCallCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return hostNameCalls_;
  }

  bool HostByAddr(const uint8_t* addr, int length, int family, char* name,
                  size_t nameSize) override {
    Enter(hostsInside_, maxHostsInside_);
    std::string answer;
    bool found;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      std::string key(reinterpret_cast<const char*>(addr), static_cast<size_t>(length));
      lookups_.push_back({key, length, family});
      std::string shown = "v6";
      if (length == 4) {
        shown = std::to_string(addr[0]) + "." + std::to_string(addr[1]) + "." +
                std::to_string(addr[2]) + "." + std::to_string(addr[3]);
      }
      sequence_.push_back("host " + shown);
      changed_.notify_all();
      changed_.wait(hold, [&] { return !hostsHeld_; });
      auto it = hosts_.find(key);
      found = it != hosts_.end();
      if (found) answer = it->second;
    }
    --hostsInside_;
    if (found) CopyText(name, nameSize, answer.c_str());
    return found;
  }

  bool ServiceByPort(uint32_t portNetworkOrder, const char* protocol, char* name,
                     size_t nameSize) override {
    Enter(servicesInside_, maxServicesInside_);
    std::string answer;
    bool found;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      std::string key = std::to_string(HostOrderPort(portNetworkOrder)) + "/" + protocol;
      serviceCalls_.push_back(key);
      sequence_.push_back("service " + key);
      changed_.notify_all();
      changed_.wait(hold, [&] { return !held_; });
      auto it = services_.find(key);
      found = it != services_.end();
      if (found) answer = it->second;
    }
    --servicesInside_;
    if (found) CopyText(name, nameSize, answer.c_str());
    return found;
  }

  int HostName(char* buffer, int size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++hostNameCalls_;
    if (ownNameResult_ != 0) return ownNameResult_;
    CopyText(buffer, static_cast<size_t>(size), ownName_.c_str());
    return 0;
  }

 private:
  static void Enter(std::atomic<int>& inside, std::atomic<int>& most) {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> hosts_;
  std::map<std::string, std::string> services_;
  std::string ownName_ = "workstation";
  int ownNameResult_ = 0;
  bool held_ = false;
  bool hostsHeld_ = false;
  std::vector<Lookup> lookups_;
  std::vector<std::string> serviceCalls_;
  std::vector<std::string> sequence_;
  int hostNameCalls_ = 0;
  std::atomic<int> hostsInside_{0};
  std::atomic<int> maxHostsInside_{0};
  std::atomic<int> servicesInside_{0};
  std::atomic<int> maxServicesInside_{0};
};

class CountingNotifier : public LookupNotifier {
 public:
  void LookupFinished() override { ++count; }
  std::atomic<int> count{0};
};

// Refuses to start threads while failing is set; counts the attempts.
class SwitchableStarter : public ThreadStarter {
 public:
  std::thread Start(std::function<void()> body) override {
    ++attempts;
    if (failing) return std::thread();
    return StdThreadStarter().Start(std::move(body));
  }
  std::atomic<bool> failing{false};
  std::atomic<int> attempts{0};
};


struct Ipv6 {
  uint8_t bytes[16];
};
// Eight host-order groups, as written in an address.
inline Ipv6 MakeIpv6(const std::vector<uint16_t>& groups) {
  Ipv6 a{};
  for (size_t i = 0; i < groups.size() && i < 8; ++i) {
    a.bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
  }
  return a;
}

// A resolver on the stand-ins, stopped before they go away.
struct ResolverFixture {
  FakeNameServices services;
  CountingNotifier notifier;
  SwitchableStarter starter;
  NameResolver resolver;
  ResolverFixture() { InitNameResolver(resolver, services, notifier, starter); }
  ~ResolverFixture() {
    services.Release();
    StopNameResolver(resolver);
  }
  // False when something stays pending; the waiter is released when the fixture stops.
  bool BecomesIdle() {
    waiters.push_back(std::async(std::launch::async, [this] { WaitForLookupsIdle(resolver); }));
    return waiters.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  std::vector<std::future<void>> waiters;
};

}  // namespace porvane
