// The memo of endpoint texts gives what asking the resolver for each endpoint gives, at the
// moment it is asked, with the same requests in the same order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/endpoint_texts.h"
#include "names/name_resolver.h"
#include "tests/fake_name_services.h"

namespace porvane {
namespace {

struct Endpoint {
  int32_t kind;
  EndpointSide side;
  uint32_t addr4;
  std::vector<uint16_t> groups;
  int port;
};

struct Texts {
  std::string resolved;
  std::string numeric;
  bool final;
};

Texts AskedOneByOne(NameResolver& resolver, const Endpoint& e) {
  Ipv6 addr6 = MakeIpv6(e.groups);
  char resolved[EndpointTextSize];
  char numeric[EndpointTextSize];
  bool final = EndpointText(resolver, e.kind, TextForm::Resolved, e.side, e.addr4, addr6.bytes,
                            StoredPort(e.port), resolved, sizeof resolved);
  EndpointText(resolver, e.kind, TextForm::Numeric, e.side, e.addr4, addr6.bytes, StoredPort(e.port),
               numeric, sizeof numeric);
  return Texts{resolved, numeric, final};
}

Texts AskedOfMemo(EndpointTextMemo& memo, NameResolver& resolver, const Endpoint& e) {
  Ipv6 addr6 = MakeIpv6(e.groups);
  char resolved[EndpointTextSize];
  char numeric[EndpointTextSize];
  bool final = memo.Texts(resolver, e.kind, e.side, e.addr4, addr6.bytes, StoredPort(e.port),
                          resolved, numeric);
  return Texts{resolved, numeric, final};
}

void SetUpNames(FakeNameServices& names) {
  names.SetOwnName("testhost");
  names.SetHostName4(StoredAddress(192, 168, 1, 7), "Peer.Example");
  names.SetHostName4(StoredAddress(10, 9, 9, 9), "known.example");
  names.SetService(443, "TCP", "https");
  names.SetService(53, "UDP", "domain");
  names.SetService(443, "TCPV6", "https");
}

const EndpointSide Local = EndpointSide::Local;
const EndpointSide Remote = EndpointSide::Remote;

TEST(EndpointTextMemo, GivesTheTextsAndRequestsOfAskingEachEndpoint) {
  const uint32_t peer = StoredAddress(192, 168, 1, 7);
  const uint32_t known = StoredAddress(10, 9, 9, 9);
  const uint32_t loopback = StoredAddress(127, 0, 0, 1);
  const Endpoint endpoints[] = {
      {KindTcp, Local, StoredAddress(10, 0, 0, 5), {}, 1025},
      {KindTcp, Remote, peer, {}, 443},
      {KindTcp, Local, StoredAddress(10, 0, 0, 5), {}, 1026},
      {KindTcp, Remote, peer, {}, 443},
      {KindTcp, Remote, peer, {}, 80},
      {KindTcp, Local, 0, {}, 443},
      {KindTcp, Local, loopback, {}, 8080},
      {KindTcp, Remote, loopback, {}, 8080},
      {KindTcp, Remote, known, {}, 443},
      {KindUdp, Local, 0, {}, 53},
      {KindUdp, Local, StoredAddress(10, 0, 0, 5), {}, 53},
      {KindTcp6, Local, 0, {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 443},
      {KindTcp6, Remote, 0, {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 443},
      {KindTcp6, Remote, 0, {0xfe80, 0, 0, 0, 0, 0, 0, 2}, 443},
      {KindUdp6, Local, 0, {}, 53},
      {KindTcp, Remote, peer, {}, 443},
      {KindTcp, Local, 0, {}, 443},
  };
  ResolverFixture one, memoed;
  SetUpNames(one.services);
  SetUpNames(memoed.services);
  // One name cached before: a text may be final from the cache.
  for (ResolverFixture* f : {&one, &memoed}) {
    RequestLookup(f->resolver, KindTcp, known, nullptr);
    ASSERT_TRUE(f->BecomesIdle());
  }
  EndpointTextMemo memo;
  HoldLookups(one.resolver);
  HoldLookups(memoed.resolver);
  for (const Endpoint& e : endpoints) {
    SCOPED_TRACE(e.port);
    Texts expected = AskedOneByOne(one.resolver, e);
    Texts got = AskedOfMemo(memo, memoed.resolver, e);
    EXPECT_EQ(got.resolved, expected.resolved);
    EXPECT_EQ(got.numeric, expected.numeric);
    EXPECT_EQ(got.final, expected.final);
  }
  ReleaseLookups(one.resolver);
  ReleaseLookups(memoed.resolver);
  ASSERT_TRUE(one.BecomesIdle());
  ASSERT_TRUE(memoed.BecomesIdle());
  EXPECT_EQ(memoed.services.Sequence("host"), one.services.Sequence("host"));
  EXPECT_EQ(memoed.services.Sequence("service"), one.services.Sequence("service"));
  // Their answers are in: the same memo now gives the final texts, as the resolver does.
  for (const Endpoint& e : endpoints) {
    SCOPED_TRACE(e.port);
    Texts expected = AskedOneByOne(one.resolver, e);
    Texts got = AskedOfMemo(memo, memoed.resolver, e);
    EXPECT_EQ(got.resolved, expected.resolved);
    EXPECT_EQ(got.final, expected.final);
  }
}

// A lookup that ends while a cycle's rows are being made (asked in an earlier cycle) must
// reach the rows made after it, as it did when each row asked the resolver.
TEST(EndpointTextMemo, AnAddressIsAskedAgainOnceALookupHasEnded) {
  ResolverFixture f;
  SetUpNames(f.services);
  f.services.HoldHosts();
  const Endpoint peer{KindTcp, Remote, StoredAddress(192, 168, 1, 7), {}, 443};
  RequestLookup(f.resolver, KindTcp, peer.addr4, nullptr);
  f.services.WaitForEntered(1);
  EndpointTextMemo memo;
  Texts first = AskedOfMemo(memo, f.resolver, peer);
  EXPECT_FALSE(first.final);
  EXPECT_EQ(first.resolved, "192.168.1.7:443");
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  Texts after = AskedOfMemo(memo, f.resolver, peer);
  EXPECT_TRUE(after.final);
  EXPECT_EQ(after.resolved, "peer.example:https");
  EXPECT_EQ(after.numeric, "192.168.1.7:443");
  EXPECT_EQ(f.services.LookupCount(), 1);
}

// The own host name is a name: once names are no longer asked, the memo gives what the
// resolver gives then, and asks nothing.
TEST(EndpointTextMemo, FollowsNamesNoLongerAsked) {
  ResolverFixture f;
  SetUpNames(f.services);
  const Endpoint wildcard{KindTcp, Local, 0, {}, 443};
  const Endpoint peer{KindTcp, Remote, StoredAddress(192, 168, 1, 7), {}, 80};
  EndpointTextMemo memo;
  HoldLookups(f.resolver);
  EXPECT_EQ(AskedOfMemo(memo, f.resolver, wildcard).resolved.rfind("testhost:", 0), 0u);
  SetNamesAsked(f.resolver, false);
  for (const Endpoint& e : {wildcard, peer}) {
    Texts got = AskedOfMemo(memo, f.resolver, e);
    Texts expected = AskedOneByOne(f.resolver, e);
    EXPECT_EQ(got.resolved, expected.resolved);
    EXPECT_EQ(got.final, expected.final);
  }
  ReleaseLookups(f.resolver);
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 0);
}

}  // namespace
}  // namespace porvane
