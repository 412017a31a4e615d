/*
 * Drives the name resolver through fake name services, a countable thread starter and a counting
 * notifier, so tests decide when a lookup finishes and can count what was asked. A typical test
 * holds the services, asks for texts that come back numeric, releases the services, waits until
 * the resolver is idle and then reads the cache. The later tests add a row store and a recording
 * list: rows get their first texts from the resolver, and RefreshNames must fill in names that
 * have arrived since, redraw the rows it changed and sort where an address column is shown.
 * Waiting for idle before checking counts matters, because lookups run on threads of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/endpoint_row.h"
#include "engine/row_store.h"
#include "listview/list_control.h"
#include "engine/refresh_names.h"
#include "names/name_resolver.h"
#include "names/name_resolver_testing.h"
#include "shell/settings.h"
#include "tests/fake_name_services.h"
#include "tests/hostile_names.h"

namespace porvane {
namespace {

// Reads the cache without asking for a lookup. A miss returns "(none)" and must leave the caller's
// buffer as it was, which the preset text proves.
std::string Cached(NameResolver& resolver, int32_t kind, uint32_t addr4, const uint8_t* addr6) {
  char name[EndpointTextSize];
  std::strcpy(name, "untouched");
  // An IPv6 address is passed by its bytes, so the four-byte key is 0 for those kinds.
  uint32_t key4 = IsIpv6Kind(kind) ? 0 : HostOrderAddress(addr4);
  if (!FindCachedName(resolver, kind, key4, addr6, name)) {
    EXPECT_STREQ(name, "untouched");
    return "(none)";
  }
  return name;
}

// Asks for the remote side's resolved text, which also requests a lookup when the name is not
// known yet. Returns whether the text is final; false means a number stands in for now.
bool Resolve(NameResolver& resolver, int32_t kind, uint32_t addr4, const uint8_t* addr6,
             std::string* text = nullptr) {
  char buffer[EndpointTextSize];
  bool final = AddressText(resolver, kind, TextForm::Resolved, EndpointSide::Remote, addr4, addr6, buffer, sizeof buffer);
  if (text != nullptr) *text = buffer;
  return final;
}

TEST(NameResolver, TcpAndUdpOfOneFamilyShareOneLookupAndEntry) {
  ResolverFixture f;
  uint32_t addr = StoredAddress(10, 0, 0, 7);
  f.services.SetHostName4(addr, "files.lan");
  // Held before the first request, so the second one meets a lookup that is still pending rather
  // than a finished entry.
  f.services.Hold();
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, addr, nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindUdp, addr, nullptr));
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 1);
  EXPECT_EQ(f.notifier.count.load(), 1);
  // One lookup and one notice serve both protocols: the answer is found under either kind.
  EXPECT_EQ(Cached(f.resolver, KindTcp, addr, nullptr), "files.lan");
  EXPECT_EQ(Cached(f.resolver, KindUdp, addr, nullptr), "files.lan");
  // The family is part of the key: the same bytes as an IPv6 address are another address.
  Ipv6 lookalike{};
  std::memcpy(lookalike.bytes, &addr, 4);
  EXPECT_EQ(Cached(f.resolver, KindTcp6, 0, lookalike.bytes), "(none)");
}

TEST(NameResolver, Ipv4AndSeveralIpv6LookupsPendTogetherAndRunInRequestOrder) {
  ResolverFixture f;
  uint32_t v4 = StoredAddress(10, 0, 0, 8);
  Ipv6 a = MakeIpv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
  Ipv6 b = MakeIpv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
  f.services.SetHostName6(a.bytes, "a.v6.test");
  f.services.SetHostName6(b.bytes, "b.v6.test");
  f.services.SetHostName4(v4, "four.test");
  f.services.Hold();
  EXPECT_FALSE(Resolve(f.resolver, KindTcp6, 0, a.bytes));
  // Waits until the first lookup is inside the fake services. From here on one request is under
  // way and the next two have to queue behind it, which makes the order checked below certain.
  f.services.WaitForEntered(1);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, v4, nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindUdp6, 0, b.bytes));
  // All three pending: asking again starts nothing more.
  EXPECT_FALSE(Resolve(f.resolver, KindTcp6, 0, a.bytes));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, v4, nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindUdp6, 0, b.bytes));
  EXPECT_EQ(Cached(f.resolver, KindTcp6, 0, a.bytes), "(none)");
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());

  std::vector<FakeNameServices::Lookup> lookups = f.services.Lookups();
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0].addr, FakeNameServices::Key6(a.bytes));
  EXPECT_EQ(lookups[0].length, 16);
  EXPECT_EQ(lookups[0].family, 23);
  EXPECT_EQ(lookups[1].addr, FakeNameServices::Key4(v4));
  EXPECT_EQ(lookups[1].length, 4);
  EXPECT_EQ(lookups[1].family, 2);
  EXPECT_EQ(lookups[2].addr, FakeNameServices::Key6(b.bytes));
  EXPECT_EQ(f.services.MaxConcurrentHostLookups(), 1);
  EXPECT_EQ(f.notifier.count.load(), 3);
  // Each name is read with the other protocol than the one that asked for it, so the shared entry
  // per address is checked for both families.
  EXPECT_EQ(Cached(f.resolver, KindUdp6, 0, a.bytes), "a.v6.test");
  EXPECT_EQ(Cached(f.resolver, KindTcp6, 0, b.bytes), "b.v6.test");
  EXPECT_EQ(Cached(f.resolver, KindUdp, v4, nullptr), "four.test");
}

// A name server that takes seconds holds only host lookups: every service name is looked
// up meanwhile, in request order, and one host lookup at a time still holds LookupLock.
TEST(NameResolver, ServiceNamesNeverWaitForHostLookups) {
  ResolverFixture f;
  f.services.SetService(80, "TCP", "http");
  f.services.SetService(443, "TCP", "https");
  // Holds host lookups and lets service lookups through, so progress below can come only from the
  // service side.
  f.services.HoldHosts();
  char text[EndpointTextSize];
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 1), nullptr));
  f.services.WaitForEntered(1);
  EXPECT_TRUE(LookupLockHeld(f.resolver)) << "the host lookup holds LookupLock";
  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 2), nullptr));
  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(53), "UDP", text, sizeof text));
  EXPECT_FALSE(EndpointText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, StoredAddress(10, 0, 0, 3), nullptr,
                            StoredPort(443), text, sizeof text));
  // Asked again, pending or already answered (the service thread does not wait): nothing
  // more is queued.
  ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text);

  // The services are answered while the first host lookup is still inside.
  for (int i = 0; i < 5000; ++i) {
    if (ResolvedPortText(f.resolver, StoredPort(443), "TCP", text, sizeof text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_STREQ(text, "https");
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "http");
  EXPECT_EQ(f.services.Sequence("host"), (std::vector<std::string>{"host 10.0.0.1"}));
  EXPECT_EQ(f.services.Sequence("service"),
            (std::vector<std::string>{"service 80/TCP", "service 53/UDP", "service 443/TCP"}));
  EXPECT_EQ(f.notifier.count.load(), 3) << "each service announced on its own";

  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.Sequence("host"),
            (std::vector<std::string>{"host 10.0.0.1", "host 10.0.0.2", "host 10.0.0.3"}));
  EXPECT_EQ(f.services.MaxConcurrentHostLookups(), 1);
  // Three services and three hosts, one notice each.
  EXPECT_EQ(f.notifier.count.load(), 6);
  EXPECT_EQ(f.starter.attempts.load(), 2) << "one host thread and one service thread";
}

// Names not asked: nothing is looked up or queued, the own host name included, and the
// requests no thread has taken are forgotten, so asking again later looks them up.
TEST(NameResolver, NamesNotAskedAskForNothing) {
  ResolverFixture f;
  f.services.SetService(80, "TCP", "http");
  f.services.SetHostName4(StoredAddress(10, 0, 0, 2), "two.lan");
  f.services.HoldHosts();
  char text[EndpointTextSize];
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 1), nullptr));
  f.services.WaitForEntered(1);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 2), nullptr));
  SetNamesAsked(f.resolver, false);
  EXPECT_FALSE(NamesAsked(f.resolver));
  EXPECT_EQ(PendingHostLookups(f.resolver), 1u) << "only the lookup under way is left";

  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "80");
  // The direct ways of asking must respect the switch as well, not just the text functions.
  RequestServiceLookup(f.resolver, StoredPort(81), "TCP");
  EXPECT_FALSE(AskLookupAgain(f.resolver, KindTcp, StoredAddress(10, 0, 0, 3), nullptr));
  EXPECT_FALSE(EndpointText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Local, 0,
                            nullptr, StoredPort(80), text, sizeof text));
  EXPECT_STREQ(text, "0.0.0.0:80");
  EXPECT_FALSE(EndpointText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Local,
                            StoredAddress(127, 0, 0, 1), nullptr, StoredPort(80), text,
                            sizeof text));
  EXPECT_STREQ(text, "127.0.0.1:80");
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.Sequence(), (std::vector<std::string>{"host 10.0.0.1"}));
  EXPECT_EQ(f.services.HostNameCallCount(), 0);

  SetNamesAsked(f.resolver, true);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 2), nullptr));
  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(Cached(f.resolver, KindTcp, StoredAddress(10, 0, 0, 2), nullptr), "two.lan");
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "http");
}

// Requests made while lookups are held are pending at once (asked again, nothing more is
// queued) and reach the lookup threads only when the last hold ends.
TEST(NameResolver, HeldRequestsWaitForTheLastReleaseAndKeepTheirOrder) {
  ResolverFixture f;
  f.services.SetHostName4(StoredAddress(10, 0, 0, 1), "one.lan");
  char text[EndpointTextSize];
  // Holds nest: with two taken, the first release must start nothing.
  HoldLookups(f.resolver);
  HoldLookups(f.resolver);
  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 1), nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 1), nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 2), nullptr));
  ReleaseLookups(f.resolver);
  // Gives a thread started by mistake time to show itself before the two zero counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(f.starter.attempts.load(), 0);
  EXPECT_EQ(f.services.Sequence().size(), 0u);
  ReleaseLookups(f.resolver);
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.Sequence("host"),
            (std::vector<std::string>{"host 10.0.0.1", "host 10.0.0.2"}));
  EXPECT_EQ(f.services.Sequence("service"), (std::vector<std::string>{"service 80/TCP"}));
  // One start for hosts and one for services, although three different requests were waiting.
  EXPECT_EQ(f.starter.attempts.load(), 2);
  EXPECT_EQ(f.notifier.count.load(), 3);
  EXPECT_EQ(Cached(f.resolver, KindTcp, StoredAddress(10, 0, 0, 1), nullptr), "one.lan");
  // A release with nothing held is harmless.
  ReleaseLookups(f.resolver);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 3), nullptr));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 3);
}

// Held requests no thread will take, because none can start or the resolver stopped, do
// not stay pending: a later request tries again.
TEST(NameResolver, HeldRequestsThatNoThreadTakesLeaveNothingPending) {
  ResolverFixture f;
  uint32_t addr = StoredAddress(10, 0, 0, 9);
  f.starter.failing = true;
  HoldLookups(f.resolver);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, addr, nullptr));
  ReleaseLookups(f.resolver);
  // Becoming idle is the real check: the held request found no thread, and a request still marked
  // pending would keep the resolver busy for good.
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.starter.attempts.load(), 1);
  f.starter.failing = false;
  // The same address is asked once more. Were it still marked pending, this would start nothing
  // and the lookup count would stay 0.
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, addr, nullptr));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 1);

  HoldLookups(f.resolver);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 0, 0, 10), nullptr));
  // The resolver stops while a request is held. The request must be given up at once, and the
  // release that follows must not hand it to a thread.
  StopNameResolver(f.resolver);
  ASSERT_TRUE(f.BecomesIdle());
  ReleaseLookups(f.resolver);
  EXPECT_EQ(f.services.LookupCount(), 1);
}

TEST(NameResolver, NamesAreStoredInLowerCase) {
  // Only A to Z change. '@' and '[' are the neighbours of that range, and bytes from 0x80 up must
  // pass through as they are, since they may be halves of double-byte characters.
  const std::pair<const char*, const char*> cases[] = {
      {"Host.EXAMPLE.Test", "host.example.test"},
      {"ABC-123_Z@[]", "abc-123_z@[]"},
      {"already.lower", "already.lower"},
      {"\xC4\xE3\xBA\xC3.LAN", "\xC4\xE3\xBA\xC3.lan"},
  };
  ResolverFixture f;
  uint8_t last = 1;
  for (const auto& c : cases) {
    uint32_t addr = StoredAddress(172, 16, 0, last++);
    f.services.SetHostName4(addr, c.first);
    // The first call asks and its result does not matter; the call after the wait must find the
    // lowered name and report it as final.
    Resolve(f.resolver, KindTcp, addr, nullptr);
    ASSERT_TRUE(f.BecomesIdle());
    std::string text;
    EXPECT_TRUE(Resolve(f.resolver, KindTcp, addr, nullptr, &text));
    EXPECT_EQ(text, c.second);
  }
}

// A PTR answer or a service name may hold any byte: the name is kept, its control bytes are
// '?', by either way a service is asked (the lookup thread, or at once).
TEST(NameResolver, HostileAnswersKeepNoControlByte) {
  ResolverFixture f;
  uint8_t last = 1;
  uint16_t port = 7000;
  for (const HostileName& name : HostileNames()) {
    if (!name.askResolver) continue;
    SCOPED_TRACE(name.what);
    // A new address and a new port for every name, so no answer can come from an entry cached for
    // an earlier one.
    uint32_t addr = StoredAddress(198, 51, 100, last++);
    f.services.SetHostName4(addr, name.text);
    f.services.SetService(port, "TCP", name.text);
    // UDP is registered too but never requested beforehand, so the PortText call below has to ask
    // for the service itself, while the TCP text went through the lookup thread.
    f.services.SetService(port, "UDP", name.text);
    char text[EndpointTextSize];
    Resolve(f.resolver, KindTcp, addr, nullptr);
    ResolvedPortText(f.resolver, StoredPort(port), "TCP", text, sizeof text);
    ASSERT_TRUE(f.BecomesIdle());
    EXPECT_EQ(Cached(f.resolver, KindTcp, addr, nullptr), name.hostName);
    ASSERT_TRUE(ResolvedPortText(f.resolver, StoredPort(port), "TCP", text, sizeof text));
    EXPECT_EQ(std::string(text), name.service);
    EXPECT_EQ(std::string(PortText(f.resolver, true, StoredPort(port), "UDP", text, sizeof text)), name.service);
    ++port;
  }

  // The machine's own name stands for 0.0.0.0 and a local 127.0.0.1.
  f.services.SetOwnName("desk\r\nname");
  char text[EndpointTextSize];
  AddressText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Local, 0, nullptr, text, sizeof text);
  // Two control bytes give two question marks: each byte is replaced, not the pair.
  EXPECT_STREQ(text, "desk??name");
}

// Code page 936: a TAB between two characters goes, the characters stay.
TEST(NameResolver, ControlBytesBetweenDoubleByteCharactersAreMaskedAlone) {
  // This fake answers as a double-byte code page does: 0x81 to 0xFE begin a character. The
  // ready-made fixture brings its own services, so this test builds its resolver by hand and must
  // wait for it and stop it itself.
  struct LeadBytes936 : FakeNameServices {
    bool IsLeadByte(unsigned char byte) override { return byte >= 0x81 && byte <= 0xFE; }
  } services;
  CountingNotifier notifier;
  NameResolver resolver;
  InitNameResolver(resolver, services, notifier);
  uint32_t addr = StoredAddress(198, 51, 100, 200);
  // The last character before the newline is 0x81 0x40, whose second byte alone would read as '@'.
  // It has to stay with its lead byte, while the tab and the newline each become '?'.
  services.SetHostName4(addr, "\xC4\xE3\t\xBA\xC3\x81\x40\n.LAN");
  Resolve(resolver, KindTcp, addr, nullptr);
  WaitForLookupsIdle(resolver);
  EXPECT_EQ(Cached(resolver, KindTcp, addr, nullptr), "\xC4\xE3?\xBA\xC3\x81\x40?.lan");
  // Stopped before the locals go out of scope, because the resolver works with the services and
  // the notifier through references to them.
  StopNameResolver(resolver);
}

TEST(NameResolver, AddressWithoutNameEndsNumericAndFinalAndIsNeverLookedUpAgain) {
  ResolverFixture f;
  uint32_t v4 = StoredAddress(203, 0, 113, 9);
  Ipv6 v6 = MakeIpv6({0x2001, 0xdb8, 0xa, 0, 0, 0, 0xbeef, 0x10});
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, v4, nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp6, 0, v6.bytes));
  ASSERT_TRUE(f.BecomesIdle());
  // A failed lookup is cached as well, with the numeric text as its name. That entry makes later
  // texts final and keeps the address from being asked again.
  EXPECT_EQ(Cached(f.resolver, KindUdp, v4, nullptr), "203.0.113.9");
  EXPECT_EQ(Cached(f.resolver, KindUdp6, 0, v6.bytes), "[2001:db8:a:0:0:0:beef:10]");
  for (int i = 0; i < 3; ++i) {
    std::string text;
    EXPECT_TRUE(Resolve(f.resolver, KindTcp, v4, nullptr, &text));
    EXPECT_EQ(text, "203.0.113.9");
    EXPECT_TRUE(Resolve(f.resolver, KindUdp6, 0, v6.bytes, &text));
    EXPECT_EQ(text, "[2001:db8:a:0:0:0:beef:10]");
    // A direct request for a cached address must also be ignored; the count of 2 below covers the
    // three rounds.
    RequestLookup(f.resolver, KindTcp, v4, nullptr);
  }
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 2);
  EXPECT_EQ(f.notifier.count.load(), 2);
}

TEST(NameResolver, LookupThatCannotStartLeavesNothingPending) {
  ResolverFixture f;
  uint32_t addr = StoredAddress(10, 9, 8, 7);
  f.services.SetHostName4(addr, "late.lan");
  f.starter.failing = true;
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, addr, nullptr));
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, addr, nullptr));
  ASSERT_TRUE(f.BecomesIdle());  // nothing may stay pending
  // Two attempts for two requests show that the first failure cleared its pending mark; otherwise
  // the second request would have been taken for a repeat.
  EXPECT_EQ(f.starter.attempts.load(), 2);
  EXPECT_EQ(f.services.LookupCount(), 0);
  EXPECT_EQ(f.notifier.count.load(), 0);

  f.starter.failing = false;
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, addr, nullptr));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 1);
  EXPECT_EQ(Cached(f.resolver, KindTcp, addr, nullptr), "late.lan");
  // One thread serves every later request.
  for (uint8_t last = 1; last <= 20; ++last) {
    Resolve(f.resolver, KindUdp, StoredAddress(10, 0, 1, last), nullptr);
  }
  ASSERT_TRUE(f.BecomesIdle());
  // Two failed starts and one that worked. The twenty addresses after it use the running thread,
  // giving 21 lookups with the first.
  EXPECT_EQ(f.starter.attempts.load(), 3);
  EXPECT_EQ(f.services.LookupCount(), 21);
}

TEST(NameResolver, ServiceLookupThatCannotStartLeavesNothingPending) {
  ResolverFixture f;
  f.services.SetService(443, "TCP", "https");
  f.starter.failing = true;
  char text[EndpointTextSize];
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(443), "TCP", text, sizeof text));
    EXPECT_STREQ(text, "443");
  }
  EXPECT_FALSE(EndpointText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Local, 0, nullptr, StoredPort(443), text,
                            sizeof text));
  EXPECT_STREQ(text, "workstation:443");
  ASSERT_TRUE(f.BecomesIdle());  // nothing may stay pending
  EXPECT_EQ(f.starter.attempts.load(), 3);
  EXPECT_EQ(f.services.ServiceCallCount(), 0);
  EXPECT_EQ(f.notifier.count.load(), 0);

  f.starter.failing = false;
  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(443), "TCP", text, sizeof text));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(443), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "https");
  EXPECT_EQ(f.services.ServiceCallCount(), 1);
  // The failed attempts sent no notice: the one counted here belongs to the answer that arrived.
  EXPECT_EQ(f.notifier.count.load(), 1);
}

TEST(NameResolver, StoppedResolverKeepsItsCacheAndStartsNothing) {
  ResolverFixture f;
  uint32_t named = StoredAddress(10, 2, 0, 1);
  f.services.SetHostName4(named, "kept.lan");
  Resolve(f.resolver, KindTcp, named, nullptr);
  ASSERT_TRUE(f.BecomesIdle());
  // A request still queued when the resolver stops is dropped, not left pending.
  f.services.Hold();
  Resolve(f.resolver, KindTcp, StoredAddress(10, 2, 0, 2), nullptr);
  f.services.WaitForEntered(2);
  Resolve(f.resolver, KindTcp, StoredAddress(10, 2, 0, 3), nullptr);
  // The test thread is about to be busy stopping the resolver, so another thread has to let the
  // held lookup go.
  std::thread releaser([&f] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.services.Release();
  });
  StopNameResolver(f.resolver);
  releaser.join();
  ASSERT_TRUE(f.BecomesIdle());
  // The lookup under way was completed and the queued one was never begun.
  EXPECT_EQ(f.services.LookupCount(), 2);
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, StoredAddress(10, 2, 0, 4), nullptr));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 2);
  EXPECT_EQ(Cached(f.resolver, KindTcp, named, nullptr), "kept.lan");
  // The lookup that was running during the stop still stored its result, here the number, as the
  // address has no name.
  EXPECT_EQ(Cached(f.resolver, KindTcp, StoredAddress(10, 2, 0, 2), nullptr), "10.2.0.2");
}

// This resolver was never initialised, so it has no services to ask. Requests must be ignored,
// waiting must return at once instead of hanging, and texts must fall back to numbers that are not
// final.
TEST(NameResolver, ResolverOutOfUseAnswersNothing) {
  NameResolver resolver;
  char text[EndpointTextSize] = "untouched";
  EXPECT_FALSE(FindCachedName(resolver, KindTcp, 1, nullptr, text));
  RequestLookup(resolver, KindTcp, 1, nullptr);
  WaitForLookupsIdle(resolver);
  EXPECT_FALSE(AddressText(resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, StoredAddress(10, 0, 0, 1), nullptr, text,
                           sizeof text));
  EXPECT_STREQ(text, "10.0.0.1");
}

// Several threads build texts for the same addresses at once, as the refresh worker and
// the list's thread do; each address must be looked up exactly once.
TEST(NameResolver, ConcurrentRequestsLookEachAddressUpOnce) {
  ResolverFixture f;
  constexpr int Addresses = 64;
  // Even addresses get a name and odd ones none, so both kinds of answer are fought over.
  for (int i = 0; i < Addresses; i += 2) {
    f.services.SetHostName4(StoredAddress(10, 3, 0, static_cast<uint8_t>(i)),
                            "Host" + std::to_string(i));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&f, t] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < Addresses; ++i) {
          // Each thread begins 11 addresses further on than the one before, so different addresses
          // are requested at the same moment and every address is met by several threads.
          int index = (i + t * 11) % Addresses;
          // The protocol changes with address, round and thread, so TCP and UDP requests compete
          // for the same cache entry.
          int32_t kind = (index + round + t) % 2 == 0 ? KindTcp : KindUdp;
          char text[EndpointTextSize];
          uint32_t addr = StoredAddress(10, 3, 0, static_cast<uint8_t>(index));
          EndpointText(f.resolver, kind, TextForm::Resolved, EndpointSide::Remote, addr, nullptr, StoredPort(443), text,
                       sizeof text);
          Ipv6 v6 = MakeIpv6({0xfd00, 0, 0, 0, 0, 0, 0, static_cast<uint16_t>(index)});
          AddressText(f.resolver, KindTcp6, TextForm::Resolved, EndpointSide::Local, 0, v6.bytes, text, sizeof text);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(f.BecomesIdle());
  // 64 IPv4 and 64 IPv6 addresses make 128 lookups, out of 6 * 20 * 64 requests for each family.
  // With the two services, 130 notices are due.
  EXPECT_EQ(f.services.LookupCount(), 2 * Addresses);
  // Port 443 once over "TCP" and once over "UDP", however many rows asked.
  std::vector<std::string> services = f.services.ServiceCalls();
  std::sort(services.begin(), services.end());
  EXPECT_EQ(services, (std::vector<std::string>{"443/TCP", "443/UDP"}));
  EXPECT_EQ(f.notifier.count.load(), 2 * Addresses + 2);
  EXPECT_EQ(f.services.MaxConcurrentHostLookups(), 1);
  std::vector<FakeNameServices::Lookup> lookups = f.services.Lookups();
  std::vector<std::string> keys;
  for (const auto& lookup : lookups) keys.push_back(lookup.addr);
  std::sort(keys.begin(), keys.end());
  // After sorting, unique returns the end only if no two neighbours are equal, so this rules out
  // an address looked up twice while another was missed.
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(Cached(f.resolver, KindUdp, StoredAddress(10, 3, 0, 2), nullptr), "host2");
  EXPECT_EQ(Cached(f.resolver, KindUdp, StoredAddress(10, 3, 0, 3), nullptr), "10.3.0.3");
}

// A list that records what it is asked to do, and whether the row lock was free then.
class RecordingList : public ListControl {
 public:
  explicit RecordingList(RowStore& store) : store_(store) {}
  // Probe threads are detached and use this object and the store, so the list must not go away
  // until the last one has signed off.
  ~RecordingList() {
    std::unique_lock<std::mutex> hold(probesLock_);
    probesDone_.wait(hold, [&] { return probes_ == 0; });
  }
  std::vector<std::pair<int, int>> redraws;
  int sorts = 0;
  bool lockHeldDuringCall = false;

  // The list keeps no items of its own: the store's order stands for them, read under the row
  // lock. Calling this while holding that lock would block.
  int ItemCount() override { return static_cast<int>(RowStore::Locked(store_).Order().size()); }
  bool GetItem(int, EndpointRow**, uint32_t*) override { return false; }
  int InsertItem(EndpointRow*) override { return -1; }
  int InsertItemAt(int, EndpointRow*) override { return -1; }
  bool SetItemTextCallback(int, int) override { return false; }
  bool GetItemText(int, int, char*, int) override { return false; }
  bool DeleteItem(int) override { return false; }
  bool DeleteAllItems() override { return false; }
  bool SetItemState(int, uint32_t, uint32_t) override { return false; }
  int NextSelected(int) override { return -1; }
  int FocusedIndex() override { return -1; }
  bool RedrawItems(int first, int last) override {
    CheckLock();
    redraws.emplace_back(first, last);
    return true;
  }
  bool SortItems(RowComparator, void*) override {
    CheckLock();
    ++sorts;
    return true;
  }
  int TopIndex() override { return 0; }
  bool ScrollBy(int) override { return false; }
  void Invalidate(bool) override {}
  void Update() override {}
  // There is no separate thread here, so the work runs at once on the caller's thread and sees
  // this same object.
  void RunOnListThread(const std::function<void(ListControl& local)>& work) override {
    work(*this);
  }

 private:
  // Whether another thread can take the row lock now: if it cannot within a generous
  // while, this thread holds it. The probe finishes once the lock is let go.
  void CheckLock() {
    // Shared with the probe, because the wait below may give up while the probe is still blocked
    // and will set the promise later.
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> done = taken->get_future();
    {
      std::lock_guard<std::mutex> hold(probesLock_);
      // Counted before the thread exists; counting inside it would let the destructor see zero
      // while a probe is just starting.
      ++probes_;
    }
    std::thread([this, taken] {
      store_.Options();
      taken->set_value();
      // The notice is sent with the mutex held, so the destructor can't wake up and destroy the
      // condition variable while it is still in use.
      std::lock_guard<std::mutex> hold(probesLock_);
      --probes_;
      probesDone_.notify_all();
    }).detach();
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) lockHeldDuringCall = true;
  }
  RowStore& store_;
  std::mutex probesLock_;
  std::condition_variable probesDone_;
  int probes_ = 0;
};

// A resolver, a store and a recording list that belong together, plus the rows' owner. The list
// refers to the store and is declared after it, so it is built later and destroyed first.
struct RowsFixture : ResolverFixture {
  Settings settings{};
  RowStore store;
  std::vector<std::unique_ptr<EndpointRow>> rows;
  RecordingList list{store};

  RowsFixture() {
    Reset(true, 1, 0);
    services.SetService(80, "TCP", "http");
    services.SetService(137, "UDP", "netbios-ns");
  }
  // Sets the view the store reports. Call it before adding rows, as it initialises the store
  // again.
  void Reset(bool ownersAvailable, uint8_t resolve, int32_t sortColumn) {
    ViewOptions options;
    options.resolveAddresses = resolve != 0;
    options.sortColumn = sortColumn;
    options.sortAscending = true;
    store.Init(options, ownersAvailable);
  }
  // Builds a row's texts the way the merge does.
  EndpointRow* AddRow(int32_t kind, uint32_t localAddr, uint16_t localPort, uint32_t remoteAddr,
                      uint16_t remotePort) {
    auto row = std::make_unique<EndpointRow>();
    row->kind = kind;
    row->localAddr = localAddr;
    row->localPort = StoredPort(localPort);
    row->remoteAddr = remoteAddr;
    // A row without a remote address gets remote port 0. A TCP row still asks for the service of
    // port 0, which is why that number turns up in the lookup counts.
    row->remotePort = remoteAddr == 0 ? 0 : StoredPort(remotePort);
    // Building the resolved text is also what requests the missing names, so the order of AddRow
    // calls, local side first, is the order of the lookups.
    row->localNameFinal = EndpointText(resolver, kind, TextForm::Resolved, EndpointSide::Local, row->localAddr, row->localAddr6,
                                       row->localPort, row->localName, sizeof row->localName);
    EndpointText(resolver, kind, TextForm::Numeric, EndpointSide::Local, row->localAddr, row->localAddr6, row->localPort,
                 row->localNumeric, sizeof row->localNumeric);
    if (IsTcpKind(kind)) {
      row->remoteNameFinal =
          EndpointText(resolver, kind, TextForm::Resolved, EndpointSide::Remote, row->remoteAddr, row->remoteAddr6,
                       row->remotePort, row->remoteName, sizeof row->remoteName);
      EndpointText(resolver, kind, TextForm::Numeric, EndpointSide::Remote, row->remoteAddr, row->remoteAddr6,
                   row->remotePort, row->remoteNumeric, sizeof row->remoteNumeric);
    } else {
      // A UDP row has no remote end: its text is fixed, so it is final from the start and never
      // waits.
      row->remoteNameFinal = 1;
      CopyText(row->remoteName, sizeof row->remoteName, "*:*");
      CopyText(row->remoteNumeric, sizeof row->remoteNumeric, "*:*");
    }
    rows.push_back(std::move(row));
    // The store's order holds a plain pointer while the fixture's vector owns the row. Erasing it
    // from the order takes the row off the list without freeing it.
    RowStore::Locked(store).Order().push_back(rows.back().get());
    return rows.back().get();
  }
};

TEST(RefreshNames, CompletesWaitingRowsFromTheCache) {
  RowsFixture f;
  uint32_t server = StoredAddress(10, 4, 0, 1);
  uint32_t unnamed = StoredAddress(10, 4, 0, 2);
  uint32_t later = StoredAddress(10, 4, 0, 3);
  f.services.SetHostName4(server, "Server.LAN");
  f.services.SetHostName4(later, "later.lan");
  f.services.Hold();
  EndpointRow* listener = f.AddRow(KindTcp, 0, 80, 0, 0);
  EndpointRow* first = f.AddRow(KindTcp, StoredAddress(10, 4, 0, 9), 50001, server, 80);
  EndpointRow* second = f.AddRow(KindTcp, StoredAddress(10, 4, 0, 9), 50002, server, 8080);
  EndpointRow* udp = f.AddRow(KindUdp, unnamed, 137, 0, 0);
  EXPECT_EQ(first->remoteNameFinal, 0);
  EXPECT_EQ(udp->localNameFinal, 0);
  EXPECT_EQ(listener->localNameFinal, 0);  // its address is final, its port is not
  EXPECT_EQ(listener->localName, std::string("workstation:80"));
  f.services.WaitForEntered(1);
  // Only numbers while the lookups are held.
  EXPECT_EQ(first->remoteName, std::string("10.4.0.1:80"));
  EXPECT_EQ(second->remoteName, std::string("10.4.0.1:8080"));
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 3);
  EXPECT_EQ(f.services.ServiceCallCount(), 6);  // 80, 0, 50001, 50002, 8080, 137/UDP
  f.services.Hold();  // the next row's lookups stay pending during the refresh
  EndpointRow* waiting = f.AddRow(KindTcp, StoredAddress(10, 4, 0, 9), 50003, later, 80);

  RefreshNames(f.resolver, f.store, f.list);

  EXPECT_EQ(listener->localName, std::string("workstation:http"));
  EXPECT_EQ(listener->remoteName, std::string("workstation:0"));  // no service: the number
  EXPECT_EQ(first->remoteName, std::string("server.lan:http"));
  EXPECT_EQ(second->remoteName, std::string("server.lan:8080"));
  EXPECT_EQ(first->localName, std::string("10.4.0.9:50001"));  // no name: numeric, final
  EXPECT_EQ(udp->localName, std::string("10.4.0.2:netbios-ns"));
  EXPECT_EQ(udp->remoteName, std::string("*:*"));
  for (EndpointRow* row : {listener, first, second, udp}) {
    EXPECT_EQ(row->localNameFinal, 1);
    EXPECT_EQ(row->remoteNameFinal, 1);
  }
  EXPECT_EQ(first->remoteNumeric, std::string("10.4.0.1:80"));
  EXPECT_EQ(listener->localNumeric, std::string("0.0.0.0:80"));
  // Its local address is cached but its port is new; its remote port is known, the
  // address not.
  EXPECT_EQ(waiting->localNameFinal, 0);
  EXPECT_EQ(waiting->localName, std::string("10.4.0.9:50003"));
  EXPECT_EQ(waiting->remoteNameFinal, 0);
  EXPECT_EQ(waiting->remoteName, std::string("10.4.0.3:http"));
  // The waiting row, index 4, is missing because nothing about it changed: port 80 was already
  // cached when the row was built, so its remote text read "http" from the start.
  EXPECT_EQ(f.list.redraws,
            (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  EXPECT_FALSE(f.list.lockHeldDuringCall);

  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  f.list.redraws.clear();
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_EQ(waiting->localName, std::string("10.4.0.9:50003"));
  EXPECT_EQ(waiting->remoteName, std::string("later.lan:http"));
  EXPECT_EQ(waiting->localNameFinal, 1);
  EXPECT_EQ(waiting->remoteNameFinal, 1);
  // Both sides of the row were completed, yet it is redrawn once.
  EXPECT_EQ(f.list.redraws, (std::vector<std::pair<int, int>>{{4, 4}}));
  // Nothing left to complete: a further notice changes nothing.
  f.list.redraws.clear();
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_TRUE(f.list.redraws.empty());
}

// Special addresses need no lookup, so such a side waits for its port alone.
TEST(RefreshNames, SidesWithSpecialAddressesCompleteWhenTheirPortsArrive) {
  RowsFixture f;
  f.services.SetService(135, "TCP", "epmap");
  f.services.Hold();
  uint32_t loopback = StoredAddress(127, 0, 0, 1);
  // Both addresses are zero, so the row waits for ports 135 and 0 alone.
  EndpointRow* listener = f.AddRow(KindTcp, 0, 135, 0, 0);
  EndpointRow* looped = f.AddRow(KindTcp, loopback, 5000, loopback, 5001);
  EndpointRow* udp = f.AddRow(KindUdp, 0, 137, 0, 0);
  for (EndpointRow* row : {listener, looped, udp}) EXPECT_EQ(row->localNameFinal, 0);
  EXPECT_EQ(listener->remoteNameFinal, 0);
  EXPECT_EQ(looped->remoteNameFinal, 0);
  EXPECT_EQ(looped->remoteName, std::string("localhost:5001"));
  EXPECT_EQ(udp->remoteNameFinal, 1);

  // A refresh before anything arrived must leave texts and flags as they are and ask for no
  // redraw.
  RefreshNames(f.resolver, f.store, f.list);  // nothing has arrived yet
  EXPECT_TRUE(f.list.redraws.empty());
  EXPECT_EQ(listener->localName, std::string("workstation:135"));
  EXPECT_EQ(listener->localNameFinal, 0);

  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  RefreshNames(f.resolver, f.store, f.list);
  struct Expected {
    EndpointRow* row;
    const char* localName;
    const char* remoteName;
    const char* localNumeric;
    const char* remoteNumeric;
  };
  const Expected expected[] = {
      {listener, "workstation:epmap", "workstation:0", "0.0.0.0:135", "0.0.0.0:0"},
      {looped, "workstation:5000", "localhost:5001", "127.0.0.1:5000", "127.0.0.1:5001"},
      {udp, "workstation:netbios-ns", "*:*", "0.0.0.0:137", "*:*"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(e.row->localName, std::string(e.localName));
    EXPECT_EQ(e.row->remoteName, std::string(e.remoteName));
    EXPECT_EQ(e.row->localNumeric, std::string(e.localNumeric));
    EXPECT_EQ(e.row->remoteNumeric, std::string(e.remoteNumeric));
    EXPECT_EQ(e.row->localNameFinal, 1) << e.localName;
    EXPECT_EQ(e.row->remoteNameFinal, 1) << e.remoteName;
  }
  // Ports 5000 and 5001 have no service, so the looped row's texts did not change. It is redrawn
  // all the same, because its sides became final.
  EXPECT_EQ(f.list.redraws, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(f.services.LookupCount(), 0);  // special addresses are never looked up
}

// Host lookups that take seconds each: the service names are in the rows' texts at the
// first completion after their own lookups, while the hosts are still numbers; special
// addresses, which need no lookup, are final then too.
TEST(RefreshNames, ServiceNamesArriveWhileHostLookupsAreSlow) {
  RowsFixture f;
  f.services.SetService(443, "TCP", "https");
  f.services.SetService(22, "TCP", "ssh");
  f.services.SetService(5353, "UDP", "mdns");
  uint32_t far = StoredAddress(10, 8, 0, 1);
  f.services.SetHostName4(far, "far.lan");
  f.services.HoldHosts();
  EndpointRow* out = f.AddRow(KindTcp, StoredAddress(10, 8, 0, 9), 50001, far, 443);
  EndpointRow* listener = f.AddRow(KindTcp, 0, 22, 0, 0);
  EndpointRow* udp = f.AddRow(KindUdp, 0, 5353, 0, 0);
  EXPECT_EQ(out->remoteName, std::string("10.8.0.1:443"));
  // Every service lookup is answered; the host lookup is inside (its thread may get there
  // after the services are done).
  for (int i = 0; i < 5000 && (f.notifier.count.load() < 5 || f.services.Sequence("host").empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(f.notifier.count.load(), 5) << "443, 50001, 22 and 0 over TCP, 5353 over UDP";
  EXPECT_EQ(f.services.Sequence("host").size(), 1u);

  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_EQ(out->remoteName, std::string("10.8.0.1:https"));
  // A text may improve before it is final: the row is redrawn now with "https" and again later
  // when the host's name arrives.
  EXPECT_EQ(out->remoteNameFinal, 0) << "the host is still to come";
  EXPECT_EQ(out->localName, std::string("10.8.0.9:50001"));
  EXPECT_EQ(listener->localName, std::string("workstation:ssh"));
  EXPECT_EQ(listener->localNameFinal, 1);
  EXPECT_EQ(listener->remoteNameFinal, 1);
  EXPECT_EQ(udp->localName, std::string("workstation:mdns"));
  EXPECT_EQ(udp->localNameFinal, 1);
  EXPECT_EQ(f.list.redraws, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
  // Nothing new: nothing is redrawn.
  f.list.redraws.clear();
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_TRUE(f.list.redraws.empty());

  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_EQ(out->remoteName, std::string("far.lan:https"));
  EXPECT_EQ(out->remoteNameFinal, 1);
  EXPECT_EQ(out->localNameFinal, 1);
  EXPECT_EQ(f.list.redraws, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST(RefreshNames, RedrawsOnlyWhileResolvingAndSortsOnlyByAddressColumns) {
  struct Case {
    uint8_t resolve;
    bool ownersAvailable;
    int32_t sortColumn;
    bool redraws;
    bool sorts;
  };
  // The address columns are 2 and 3 when owners are available, and 1 and 2 when they are not:
  // column 3 sorts in the first case and not in the second. With resolving off there is neither a
  // redraw nor a sort.
  const Case cases[] = {
      {1, true, 2, true, true},    {1, true, 3, true, true},    {1, true, 0, true, false},
      {1, true, 1, true, false},   {1, true, 4, true, false},   {1, false, 1, true, true},
      {1, false, 2, true, true},   {1, false, 3, true, false},  {1, false, 0, true, false},
      {0, true, 3, false, false},  {0, true, 2, false, false},  {0, false, 1, false, false},
  };
  for (const Case& c : cases) {
    RowsFixture f;
    // The view is set again before the row is added, replacing the defaults from the fixture's
    // constructor.
    f.Reset(c.ownersAvailable, c.resolve, c.sortColumn);
    uint32_t addr = StoredAddress(10, 5, 0, 1);
    f.services.SetHostName4(addr, "peer.lan");
    EndpointRow* row = f.AddRow(KindTcp, 0, 80, addr, 80);
    ASSERT_TRUE(f.BecomesIdle());
    RefreshNames(f.resolver, f.store, f.list);
    std::string label = "resolve " + std::to_string(c.resolve) + " owners " +
                        std::to_string(c.ownersAvailable) + " column " +
                        std::to_string(c.sortColumn);
    // Checked in every case, those with resolving off included: the stored names are completed
    // even when the list does not show them.
    EXPECT_EQ(row->remoteName, std::string("peer.lan:http")) << label;
    EXPECT_EQ(row->remoteNameFinal, 1) << label;
    EXPECT_EQ(f.list.redraws.size(), c.redraws ? 1u : 0u) << label;
    EXPECT_EQ(f.list.sorts, c.sorts ? 1 : 0) << label;
    EXPECT_FALSE(f.list.lockHeldDuringCall) << label;
    // With nothing completed there is neither a redraw nor a sort.
    f.list.redraws.clear();
    // The first refresh made the row final, so a second has nothing to do, and a sort here would
    // be wasted work.
    f.list.sorts = 0;
    RefreshNames(f.resolver, f.store, f.list);
    EXPECT_TRUE(f.list.redraws.empty()) << label;
    EXPECT_EQ(f.list.sorts, 0) << label;
  }
}

TEST(RefreshNames, Ipv6RowsAreCompletedByTheirSixteenBytes) {
  RowsFixture f;
  Ipv6 near = MakeIpv6({0xfe80, 0, 0, 0, 0, 0, 0, 0x10});
  Ipv6 far = MakeIpv6({0xfe80, 0, 0, 0, 0, 0, 0, 0x11});
  f.services.SetHostName6(near.bytes, "near6");
  f.services.Hold();
  // Built by hand because AddRow takes IPv4 addresses. The two addresses differ in their last byte
  // alone, so a key that used fewer bytes would give the remote side the name "near6".
  auto row = std::make_unique<EndpointRow>();
  row->kind = KindTcp6;
  std::memcpy(row->localAddr6, near.bytes, 16);
  std::memcpy(row->remoteAddr6, far.bytes, 16);
  row->localPort = StoredPort(80);
  row->remotePort = StoredPort(1234);
  row->localNameFinal = EndpointText(f.resolver, KindTcp6, TextForm::Resolved, EndpointSide::Local, 0, row->localAddr6,
                                     row->localPort, row->localName, sizeof row->localName);
  row->remoteNameFinal = EndpointText(f.resolver, KindTcp6, TextForm::Resolved, EndpointSide::Remote, 0, row->remoteAddr6,
                                      row->remotePort, row->remoteName, sizeof row->remoteName);
  RowStore::Locked(f.store).Order().push_back(row.get());
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_EQ(row->localName, std::string("near6:80"));  // the database answers "TCP", not "TCPV6"
  // Only the near address has a name; the far one ends as its bracketed number and is final too.
  EXPECT_EQ(row->remoteName, std::string("[fe80:0:0:0:0:0:0:11]:1234"));
  EXPECT_EQ(row->localNameFinal, 1);
  EXPECT_EQ(row->remoteNameFinal, 1);
}

// The distinct loopback peer number i; never 127.0.0.1, which needs no lookup.
uint32_t LoopbackPeer(uint32_t i) {
  return StoredAddress(127, static_cast<uint8_t>(1 + (i >> 16)), static_cast<uint8_t>(i >> 8),
                    static_cast<uint8_t>(i));
}

// A name server that never answers while new addresses keep coming: only the newest
// MaxWaitingLookups wait, besides the one being looked up. Those pushed out are never
// looked up, and asked for again they are looked up like any new address.
TEST(NameResolver, WaitingLookupsStayBoundedWhileTheNameServerNeverAnswers) {
  ResolverFixture f;
  f.services.HoldHosts();
  constexpr uint32_t Requests = 20000;
  EXPECT_FALSE(Resolve(f.resolver, KindTcp, LoopbackPeer(0), nullptr));
  // Peer 0 has to be inside its lookup before the flood begins; while merely waiting it could be
  // pushed out like the others.
  f.services.WaitForEntered(1);
  // The second half arrives as a merge asks: between a hold and its release.
  for (uint32_t i = 1; i < Requests; ++i) {
    // From request 10000 on, lookups are held. The limit has to apply to held requests too, and
    // the checks in the loop go on during the hold.
    if (i == Requests / 2) HoldLookups(f.resolver);
    Resolve(f.resolver, KindTcp, LoopbackPeer(i), nullptr);
    if (i % 1000 == 0) {
      ASSERT_LE(PendingHostLookups(f.resolver), MaxWaitingLookups + LookupThreadCount) << i;
    }
  }
  ReleaseLookups(f.resolver);
  EXPECT_EQ(PendingHostLookups(f.resolver), MaxWaitingLookups + LookupThreadCount);
  EXPECT_TRUE(HostLookupPending(f.resolver, LoopbackPeer(0))) << "the lookup under way";
  EXPECT_TRUE(HostLookupPending(f.resolver, LoopbackPeer(Requests - 1)));
  // This is the oldest request still waiting. The one just before it and the very first of the
  // flood must be gone, which pins the limit to the exact entry.
  EXPECT_TRUE(HostLookupPending(f.resolver, LoopbackPeer(Requests - MaxWaitingLookups)));
  EXPECT_FALSE(HostLookupPending(f.resolver, LoopbackPeer(Requests - MaxWaitingLookups - 1)));
  EXPECT_FALSE(HostLookupPending(f.resolver, LoopbackPeer(1)));

  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  std::vector<FakeNameServices::Lookup> lookups = f.services.Lookups();
  ASSERT_EQ(lookups.size(), 1 + MaxWaitingLookups);
  // The first lookup was peer 0. Those that waited follow from oldest to newest, so pushing out
  // old entries did not disturb the order of the rest.
  EXPECT_EQ(lookups[1].addr, FakeNameServices::Key4(LoopbackPeer(Requests - MaxWaitingLookups)));
  EXPECT_EQ(lookups.back().addr, FakeNameServices::Key4(LoopbackPeer(Requests - 1)));
  EXPECT_EQ(f.notifier.count.load(), static_cast<int>(1 + MaxWaitingLookups));

  EXPECT_EQ(Cached(f.resolver, KindTcp, LoopbackPeer(1), nullptr), "(none)");
  // A request that was pushed out leaves neither a cache entry nor a pending mark, so peer 1 is
  // looked up now and, having no name, ends as its number.
  EXPECT_FALSE(Resolve(f.resolver, KindUdp, LoopbackPeer(1), nullptr));
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(Cached(f.resolver, KindTcp, LoopbackPeer(1), nullptr), "127.1.0.1");
}

// Rows whose lookups newer addresses pushed out still get their names: a completion asks
// again for the rows still shown, into free room only, and the addresses of rows that
// have gone are never looked up.
TEST(RefreshNames, RowsWhoseLookupsWerePushedOutAreAskedAgain) {
  RowsFixture f;
  f.services.HoldHosts();
  constexpr uint32_t Pushed = 10;
  constexpr uint32_t Kept = 5;  // rows 1 to 5 stay, 6 to 10 go
  // Row 0 is under way, the next MaxWaitingLookups rows fill the waiting room, and the last ten
  // push out rows 1 to 10.
  constexpr uint32_t Rows = 1 + static_cast<uint32_t>(MaxWaitingLookups) + Pushed;
  std::vector<EndpointRow*> rows;
  for (uint32_t i = 0; i < Rows; ++i) {
    f.services.SetHostName4(LoopbackPeer(i), "Peer" + std::to_string(i) + ".test");
    rows.push_back(f.AddRow(KindTcp, 0, 80, LoopbackPeer(i), 80));
    if (i == 0) f.services.WaitForEntered(2);  // its service and its host
  }
  {
    // The block ends the row lock before RefreshNames is called, which works on the same store.
    RowStore::Locked locked(f.store);
    std::vector<EndpointRow*>& order = locked.Order();
    // Removes indexes 6 to 10, the end being exclusive: 1 + 5 up to 1 + 10. The rows vector and
    // the fixture still hold these rows, so their pointers stay good.
    order.erase(order.begin() + 1 + Kept, order.begin() + 1 + Pushed);
  }
  for (uint32_t i = 1; i <= Pushed; ++i) EXPECT_FALSE(HostLookupPending(f.resolver, LoopbackPeer(i))) << i;
  // Asking again while the waiting lookups are at their limit pushes out none of them.
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_EQ(PendingHostLookups(f.resolver), MaxWaitingLookups + LookupThreadCount);
  // Row 11 is the oldest one waiting and would be the first to go if a repeated request took its
  // place.
  EXPECT_TRUE(HostLookupPending(f.resolver, LoopbackPeer(1 + Pushed)));
  for (uint32_t i = 1; i <= Kept; ++i) EXPECT_EQ(rows[i]->remoteNameFinal, 0) << i;

  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  // Two refreshes are needed. This one fills in the names that arrived and asks again for rows 1
  // to 5, now that there is room; the one after the wait completes those five.
  RefreshNames(f.resolver, f.store, f.list);
  ASSERT_TRUE(f.BecomesIdle());
  RefreshNames(f.resolver, f.store, f.list);
  for (uint32_t i = 0; i < Rows; ++i) {
    if (i > Kept && i <= Pushed) continue;
    EXPECT_EQ(rows[i]->remoteName, "peer" + std::to_string(i) + ".test:http") << i;
    EXPECT_EQ(rows[i]->remoteNameFinal, 1) << i;
  }
  std::vector<FakeNameServices::Lookup> lookups = f.services.Lookups();
  // The lookup under way, the full waiting room and the five rows asked again. The five rows that
  // have gone must not appear among them.
  EXPECT_EQ(lookups.size(), 1 + MaxWaitingLookups + Kept);
  for (const FakeNameServices::Lookup& lookup : lookups) {
    for (uint32_t gone = Kept + 1; gone <= Pushed; ++gone)
      EXPECT_NE(lookup.addr, FakeNameServices::Key4(LoopbackPeer(gone))) << gone;
  }
}

// With no host thread to be had, one completion tries to start one once, not once for
// every row still waiting; a later completion tries again.
TEST(RefreshNames, AskingAgainStopsWhenNoLookupThreadStarts) {
  RowsFixture f;
  char text[EndpointTextSize];
  // Starts the service thread while starting still works. Afterwards every failed attempt belongs
  // to the host thread, which keeps the count below unambiguous.
  EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(80), "TCP", text, sizeof text));
  ASSERT_TRUE(f.BecomesIdle());  // the service thread runs from now on
  f.starter.failing = true;
  std::vector<EndpointRow*> rows;
  for (uint32_t i = 0; i < 50; ++i) rows.push_back(f.AddRow(KindTcp, 0, 80, LoopbackPeer(i), 80));
  ASSERT_TRUE(f.BecomesIdle());
  // Adding the rows made attempts of its own, so the count is taken here and only what the refresh
  // adds is compared.
  int attempts = f.starter.attempts.load();
  RefreshNames(f.resolver, f.store, f.list);
  EXPECT_EQ(f.starter.attempts.load(), attempts + 1);
  EXPECT_EQ(rows[0]->remoteNameFinal, 0);

  f.starter.failing = false;
  // With a thread to be had, this refresh requests all fifty addresses again, and the next one,
  // after the wait, completes their rows. Fifty lookups in all show that nothing was asked twice.
  RefreshNames(f.resolver, f.store, f.list);
  ASSERT_TRUE(f.BecomesIdle());
  RefreshNames(f.resolver, f.store, f.list);
  for (EndpointRow* row : rows) EXPECT_EQ(row->remoteNameFinal, 1) << row->remoteName;
  EXPECT_EQ(f.services.LookupCount(), 50);
}

}  // namespace
}  // namespace porvane
