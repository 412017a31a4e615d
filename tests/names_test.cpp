/*
 * Checks the texts shown for an endpoint's address and port, as numbers and as names, and how a
 * resolver's pending and finished lookups change them. In resolved form an unknown address or port
 * first comes back as its number with a false result while a background lookup runs; once the
 * fixture is idle, the same request returns the finished text with true. Each fixture pairs one
 * resolver with fake name services whose counters show what was asked, so tests wait for idle
 * before they trust those counts. Addresses and ports are passed in stored form, made by
 * StoredAddress and StoredPort.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "names/name_resolver.h"
#include "tests/fake_name_services.h"

namespace porvane {
namespace {

// Returns the text for comparison and hands the bool result out through final. True means the text
// will not change through a later lookup; numeric form gives false.
std::string Address(ResolverFixture& f, int32_t kind, bool resolve, bool isLocal, uint32_t addr4,
                    const uint8_t* addr6, bool* final = nullptr) {
  char text[EndpointTextSize];
  // Fills the buffer with non-zero bytes, so a text written without its terminator cannot pass the
  // comparison by luck.
  std::memset(text, 'x', sizeof text);
  bool result = AddressText(f.resolver, kind, resolve ? TextForm::Resolved : TextForm::Numeric,
                            isLocal ? EndpointSide::Local : EndpointSide::Remote, addr4, addr6, text, sizeof text);
  if (final != nullptr) *final = result;
  return text;
}

// Same wrapper for the joined address and port. The port must already be in stored form, and the
// result is true only when neither part is still waiting for a lookup.
std::string Endpoint(ResolverFixture& f, int32_t kind, bool resolve, bool isLocal, uint32_t addr4,
                     const uint8_t* addr6, uint32_t port, bool* final = nullptr) {
  char text[EndpointTextSize];
  bool result =
      EndpointText(f.resolver, kind, resolve ? TextForm::Resolved : TextForm::Numeric,
                   isLocal ? EndpointSide::Local : EndpointSide::Remote, addr4, addr6, port, text, sizeof text);
  if (final != nullptr) *final = result;
  return text;
}

TEST(AddressTextNumeric, FormatsBothFamiliesWithoutSpecialCases) {
  struct Case {
    int32_t kind;
    uint32_t addr4;
    // Left empty for IPv4 rows, and for the all-zero IPv6 row, where MakeIpv6 turns an empty list
    // into eight zero groups.
    std::vector<uint16_t> groups;
    const char* expected;
  };
  const Case cases[] = {
      {KindTcp, StoredAddress(10, 0, 0, 1), {}, "10.0.0.1"},
      {KindUdp, StoredAddress(192, 168, 0, 1), {}, "192.168.0.1"},
      {KindTcp, StoredAddress(255, 255, 255, 255), {}, "255.255.255.255"},
      {KindTcp, 0, {}, "0.0.0.0"},
      {KindTcp, StoredAddress(127, 0, 0, 1), {}, "127.0.0.1"},
      {KindTcp6, 0, {0xfe80, 0, 0, 0, 0, 0, 0, 1}, "[fe80:0:0:0:0:0:0:1]"},
      {KindUdp6, 0, {}, "[0:0:0:0:0:0:0:0]"},
      {KindTcp6, 0, {0, 0, 0, 0, 0, 0, 0, 1}, "[0:0:0:0:0:0:0:1]"},
      {KindTcp6, 0, {0xfe80, 0, 0, 0, 0x20c, 0x29ff, 0xfe12, 0x3456},
       "[fe80:0:0:0:20c:29ff:fe12:3456]"},
      {KindTcp6, 0, {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]"},
  };
  ResolverFixture f;
  for (const Case& c : cases) {
    Ipv6 addr6 = MakeIpv6(c.groups);
    for (bool isLocal : {true, false}) {
      bool final = true;
      EXPECT_EQ(Address(f, c.kind, false, isLocal, c.addr4, addr6.bytes, &final), c.expected);
      EXPECT_FALSE(final) << c.expected;
    }
  }
  // A lookup started by mistake would run in the background, so the counts mean something only
  // after the resolver has gone idle.
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 0);
  EXPECT_EQ(f.services.HostNameCallCount(), 0);
}

TEST(AddressTextNumeric, LongestTextsFitAndSmallSlotsAreCut) {
  ResolverFixture f;
  Ipv6 widest = MakeIpv6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff});
  char text[8];
  std::memset(text, 'x', sizeof text);
  AddressText(f.resolver, KindTcp6, TextForm::Numeric, EndpointSide::Local, 0, widest.bytes, text, sizeof text);
  EXPECT_STREQ(text, "[ffff:f");
  AddressText(f.resolver, KindTcp, TextForm::Numeric, EndpointSide::Local, StoredAddress(255, 255, 255, 255), nullptr, text,
              sizeof text);
  EXPECT_STREQ(text, "255.255");
}

TEST(AddressTextResolved, SpecialIpv4AddressesAreFinalAtOnceAndNeverLookedUp) {
  struct Case {
    int32_t kind;
    bool isLocal;
    uint32_t addr4;
    const char* expected;
  };
  const Case cases[] = {
      {KindTcp, true, 0, "workstation"},
      {KindUdp, true, 0, "workstation"},
      {KindTcp, false, 0, "workstation"},
      {KindTcp, true, StoredAddress(127, 0, 0, 1), "workstation"},
      {KindUdp, true, StoredAddress(127, 0, 0, 1), "workstation"},
      {KindTcp, false, StoredAddress(127, 0, 0, 1), "localhost"},
  };
  ResolverFixture f;
  for (const Case& c : cases) {
    bool final = false;
    EXPECT_EQ(Address(f, c.kind, true, c.isLocal, c.addr4, nullptr, &final), c.expected);
    EXPECT_TRUE(final);
  }
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 0);
  char cached[EndpointTextSize];
  EXPECT_FALSE(FindCachedName(f.resolver, KindTcp, 0, nullptr, cached));
  EXPECT_FALSE(FindCachedName(f.resolver, KindTcp, 0x7F000001u, nullptr, cached));
  // Other loopback addresses are ordinary ones.
  bool final = true;
  EXPECT_EQ(Address(f, KindTcp, true, false, StoredAddress(127, 0, 0, 2), nullptr, &final),
            "127.0.0.2");
  EXPECT_FALSE(final);
}

TEST(AddressTextResolved, OwnHostNameFailureShowsTheNumericAddress) {
  ResolverFixture f;
  // Makes the query for the machine's own name fail. The number shown instead still counts as
  // final, because no lookup is pending that could replace it.
  f.services.SetOwnName("", -1);
  bool final = false;
  EXPECT_EQ(Address(f, KindTcp, true, true, 0, nullptr, &final), "0.0.0.0");
  EXPECT_TRUE(final);
  EXPECT_EQ(Address(f, KindTcp, true, true, StoredAddress(127, 0, 0, 1), nullptr, &final),
            "127.0.0.1");
  EXPECT_TRUE(final);
}

// The own-name and "localhost" rules are for IPv4. For IPv6 the zero address and loopback start as
// numbers on either side and go through a lookup, without asking for the machine's name.
TEST(AddressTextResolved, Ipv6UnspecifiedAndLoopbackAreLookedUpLikeAnyOther) {
  ResolverFixture f;
  Ipv6 any = MakeIpv6({});
  Ipv6 loopback = MakeIpv6({0, 0, 0, 0, 0, 0, 0, 1});
  f.services.SetHostName6(loopback.bytes, "ip6-localhost");
  bool final = true;
  EXPECT_EQ(Address(f, KindTcp6, true, true, 0, any.bytes, &final), "[0:0:0:0:0:0:0:0]");
  EXPECT_FALSE(final);
  EXPECT_EQ(Address(f, KindUdp6, true, false, 0, loopback.bytes, &final), "[0:0:0:0:0:0:0:1]");
  EXPECT_FALSE(final);
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 2);
  EXPECT_EQ(f.services.HostNameCallCount(), 0);
  // The lookup was requested for a UDP row and answers a TCP row here, so a finished name is
  // shared by both kinds of the same family.
  EXPECT_EQ(Address(f, KindTcp6, true, false, 0, loopback.bytes, &final), "ip6-localhost");
  EXPECT_TRUE(final);
}

TEST(AddressTextResolved, PendingAddressShowsNumericTwiceAndIsLookedUpOnce) {
  ResolverFixture f;
  uint32_t addr = StoredAddress(192, 168, 0, 10);
  f.services.SetHostName4(addr, "printer.lan");
  // Must come before the first request. Otherwise the lookup could finish early and the second
  // request would already show the name.
  f.services.Hold();
  bool first = true;
  bool second = true;
  EXPECT_EQ(Address(f, KindTcp, true, false, addr, nullptr, &first), "192.168.0.10");
  // Waits until the lookup is inside the fake service, so the second request meets one that is
  // running, not merely queued.
  f.services.WaitForEntered(1);
  EXPECT_EQ(Address(f, KindTcp, true, false, addr, nullptr, &second), "192.168.0.10");
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  // The held lookup has to be let go before waiting for idle, since the resolver cannot become
  // idle while it is blocked.
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 1);
  bool final = false;
  EXPECT_EQ(Address(f, KindTcp, true, false, addr, nullptr, &final), "printer.lan");
  EXPECT_TRUE(final);
  EXPECT_EQ(f.services.LookupCount(), 1);
}

TEST(PortText, ServiceNamePerProtocolNameOrTheNumber) {
  struct Case {
    bool resolve;
    uint16_t port;
    const char* protocol;
    const char* expected;
  };
  // A service name belongs to one port and one protocol string: port 80 is registered for "TCP",
  // so "TCPV6" gets "80". Port 443 has a name too, but numeric form ignores it.
  const Case cases[] = {
      {true, 80, "TCP", "http"},     {true, 80, "TCPV6", "80"},   {true, 53, "UDP", "domain"},
      {true, 53, "UDPV6", "53"},     {true, 135, "TCP", "epmap"}, {true, 1, "TCP", "1"},
      {true, 0, "TCP", "0"},         {true, 65535, "UDP", "65535"},
      {false, 80, "TCP", "80"},      {false, 0, "TCP", "0"},      {false, 65535, "TCP", "65535"},
      {false, 443, "TCP", "443"},
  };
  ResolverFixture f;
  f.services.SetService(80, "TCP", "http");
  f.services.SetService(53, "UDP", "domain");
  f.services.SetService(135, "TCP", "epmap");
  f.services.SetService(443, "TCP", "https");
  for (const Case& c : cases) {
    char text[EndpointTextSize];
    // Compares pointers, not characters: PortText returns the caller's own buffer, which lets
    // other tests use the call directly as a string.
    EXPECT_EQ(PortText(f.resolver, c.resolve, StoredPort(c.port), c.protocol, text, sizeof text),
              text);
    EXPECT_STREQ(text, c.expected) << c.port << " " << c.protocol;
  }
  // The protocol name goes to the database exactly as given; numeric texts ask nothing.
  std::vector<std::string> calls = f.services.ServiceCalls();
  EXPECT_EQ(calls, (std::vector<std::string>{"80/TCP", "80/TCPV6", "53/UDP", "53/UDPV6",
                                             "135/TCP", "1/TCP", "0/TCP", "65535/UDP"}));
}

TEST(PortText, DatabaseAskedOncePerPortAndProtocol) {
  ResolverFixture f;
  f.services.SetService(80, "TCP", "http");
  char text[EndpointTextSize];
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(PortText(f.resolver, true, StoredPort(80), "TCP", text, sizeof text), "http");
    EXPECT_STREQ(PortText(f.resolver, true, StoredPort(81), "TCP", text, sizeof text), "81");
  }
  // Six requests cause two queries. Port 81 has no name, so the answer "none" must be remembered
  // as well as a found name.
  EXPECT_EQ(f.services.ServiceCallCount(), 2);
}

TEST(PortText, HighBitsOfThePortWordAreIgnored) {
  ResolverFixture f;
  char text[EndpointTextSize];
  // Sets the upper half of the word around a valid stored port. The text must come from the low 16
  // bits alone.
  EXPECT_STREQ(PortText(f.resolver, false, StoredPort(8080) | 0xABCD0000u, "TCP", text,
                        sizeof text),
               "8080");
}

TEST(ResolvedPortText, NewPortShowsItsNumberAndIsLookedUpOncePerPortAndProtocol) {
  ResolverFixture f;
  f.services.SetService(8080, "TCP", "http-alt");
  // Keeps the service lookups unfinished through all 50 rows, so each request in the loop meets a
  // port that is still pending.
  f.services.Hold();
  for (int row = 0; row < 50; ++row) {
    for (const char* protocol : {"TCP", "UDP"}) {
      char text[EndpointTextSize];
      EXPECT_FALSE(ResolvedPortText(f.resolver, StoredPort(8080), protocol, text, sizeof text));
      EXPECT_STREQ(text, "8080");
    }
    bool final = true;
    // The address part is already final here, but the pending port keeps the whole text from being
    // final.
    EXPECT_EQ(Endpoint(f, KindTcp, true, true, 0, nullptr, StoredPort(8080), &final),
              "workstation:8080");
    EXPECT_FALSE(final);
  }
  f.services.Release();
  ASSERT_TRUE(f.BecomesIdle());
  // 150 requests end in two queries. The joined text of a TCP row shares the "TCP" lookup with the
  // direct port requests.
  EXPECT_EQ(f.services.ServiceCalls(), (std::vector<std::string>{"8080/TCP", "8080/UDP"}));
  // One notification per finished lookup, including the UDP one that found no name.
  EXPECT_EQ(f.notifier.count.load(), 2);

  // Known now: the name, or the number when the database has none; final, nothing asked.
  char text[EndpointTextSize];
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(8080), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "http-alt");
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(8080), "UDP", text, sizeof text));
  EXPECT_STREQ(text, "8080");
  bool final = false;
  EXPECT_EQ(Endpoint(f, KindTcp, true, true, 0, nullptr, StoredPort(8080), &final),
            "workstation:http-alt");
  EXPECT_TRUE(final);
  EXPECT_STREQ(PortText(f.resolver, true, StoredPort(8080), "TCP", text, sizeof text), "http-alt");
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.ServiceCallCount(), 2);
  EXPECT_EQ(f.notifier.count.load(), 2);
}

// PortText asks the database within the call, and ResolvedPortText reuses its answers. That holds
// for port 23 too, where the remembered answer is that there is no name, so "23" is final.
TEST(ResolvedPortText, ServiceFoundByPortTextIsKnownWithoutALookup) {
  ResolverFixture f;
  f.services.SetService(22, "TCP", "ssh");
  char text[EndpointTextSize];
  EXPECT_STREQ(PortText(f.resolver, true, StoredPort(22), "TCP", text, sizeof text), "ssh");
  EXPECT_STREQ(PortText(f.resolver, true, StoredPort(23), "TCP", text, sizeof text), "23");
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(22), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "ssh");
  EXPECT_TRUE(ResolvedPortText(f.resolver, StoredPort(23), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "23");
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.ServiceCallCount(), 2);
  // Nothing ran in the background, so there was no finished lookup to announce.
  EXPECT_EQ(f.notifier.count.load(), 0);
  // A resolver out of use answers with the number and starts nothing.
  NameResolver idle;
  EXPECT_FALSE(ResolvedPortText(idle, StoredPort(22), "TCP", text, sizeof text));
  EXPECT_STREQ(text, "22");
}

TEST(KnownEndpointText, AnswersFromWhatIsKnownAndRequestsNothing) {
  ResolverFixture f;
  f.services.SetService(80, "TCP", "http");
  uint32_t unnamed = StoredAddress(192, 168, 7, 7);
  struct Case {
    bool isLocal;
    uint32_t addr4;
    uint16_t port;
    // Whole means both parts are known. PortOnly means the address is still a number but the
    // service is known. Nothing means the port is unknown, even if the address is, and the buffer
    // is left as it was.
    KnownText known;
    const char* text;
  };
  // The database has answered for port 80 only; no address has been looked up.
  const Case cases[] = {
      {true, 0, 80, KnownText::Whole, "workstation:http"},
      {false, 0, 80, KnownText::Whole, "workstation:http"},
      {true, StoredAddress(127, 0, 0, 1), 80, KnownText::Whole, "workstation:http"},
      {false, StoredAddress(127, 0, 0, 1), 80, KnownText::Whole, "localhost:http"},
      {false, unnamed, 80, KnownText::PortOnly, "192.168.7.7:http"},
      {true, 0, 81, KnownText::Nothing, "untouched"},
      {false, StoredAddress(127, 0, 0, 1), 81, KnownText::Nothing, "untouched"},
  };
  char text[EndpointTextSize];
  // Puts the answer for port 80 among the known ones before the cases run, since KnownEndpointText
  // itself does not ask the database.
  PortText(f.resolver, true, StoredPort(80), "TCP", text, sizeof text);
  for (const Case& c : cases) {
    // Marks the buffer again for each case, so a Nothing result that wrote to it would show.
    std::strcpy(text, "untouched");
    EXPECT_EQ(KnownEndpointText(f.resolver, KindTcp, c.isLocal ? EndpointSide::Local : EndpointSide::Remote, c.addr4, nullptr,
                                StoredPort(c.port), "TCP", text, sizeof text),
              c.known)
        << c.text;
    EXPECT_STREQ(text, c.text);
  }
  Ipv6 v6 = MakeIpv6({0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(KnownEndpointText(f.resolver, KindTcp6, EndpointSide::Local, 0, v6.bytes, StoredPort(80), "TCP",
                              text, sizeof text),
            KnownText::PortOnly);
  EXPECT_STREQ(text, "[0:0:0:0:0:0:0:1]:http");
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_EQ(f.services.LookupCount(), 0);
  EXPECT_EQ(f.services.ServiceCallCount(), 1);
  // The first three cases show the machine's name. The "localhost" case does not need it, and the
  // port 81 cases end without asking for it.
  EXPECT_EQ(f.services.HostNameCallCount(), 3);  // only for the sides that were complete
}

TEST(EndpointText, FirstTextsAndFinishedTextsOfTypicalRows) {
  ResolverFixture f;
  f.services.SetService(80, "TCP", "http");
  f.services.SetService(135, "TCP", "epmap");
  // No name is set for this address, so its lookup ends without one: the number stays, but becomes
  // final.
  uint32_t unnamed = StoredAddress(192, 168, 0, 10);
  Ipv6 link = MakeIpv6({0xfe80, 0, 0, 0, 0x20c, 0x29ff, 0xfe12, 0x3456});
  struct Case {
    int32_t kind;
    bool isLocal;
    uint32_t addr4;
    const uint8_t* addr6;
    uint16_t port;
    const char* first;  // before any lookup has finished: never final, a port is new
    const char* finished;
    const char* numeric;
  };
  const Case cases[] = {
      {KindTcp, false, unnamed, nullptr, 80, "192.168.0.10:80", "192.168.0.10:http",
       "192.168.0.10:80"},
      {KindTcp, true, 0, nullptr, 135, "workstation:135", "workstation:epmap", "0.0.0.0:135"},
      {KindTcp, false, 0, nullptr, 0, "workstation:0", "workstation:0", "0.0.0.0:0"},
      {KindTcp, false, StoredAddress(127, 0, 0, 1), nullptr, 1025, "localhost:1025",
       "localhost:1025", "127.0.0.1:1025"},
      {KindUdp6, true, 0, link.bytes, 5353, "[fe80:0:0:0:20c:29ff:fe12:3456]:5353",
       "[fe80:0:0:0:20c:29ff:fe12:3456]:5353", "[fe80:0:0:0:20c:29ff:fe12:3456]:5353"},
  };
  // The cases use different ports, so a lookup that finishes during this loop cannot make a later
  // case's first text final.
  for (const Case& c : cases) {
    bool final = true;
    EXPECT_EQ(Endpoint(f, c.kind, true, c.isLocal, c.addr4, c.addr6, StoredPort(c.port), &final),
              c.first);
    EXPECT_FALSE(final) << c.first;
  }
  ASSERT_TRUE(f.BecomesIdle());
  for (const Case& c : cases) {
    bool final = false;
    EXPECT_EQ(Endpoint(f, c.kind, true, c.isLocal, c.addr4, c.addr6, StoredPort(c.port), &final),
              c.finished);
    EXPECT_TRUE(final) << c.finished;
    EXPECT_EQ(Endpoint(f, c.kind, false, c.isLocal, c.addr4, c.addr6, StoredPort(c.port), &final),
              c.numeric);
    EXPECT_FALSE(final);
  }
  // Two address lookups and one service lookup per port and protocol; none for numbers.
  EXPECT_EQ(f.services.LookupCount(), 2);
  EXPECT_EQ(f.services.ServiceCalls(),
            (std::vector<std::string>{"80/TCP", "135/TCP", "0/TCP", "1025/TCP", "5353/UDPV6"}));
}

TEST(EndpointText, LongPartsAreCutSoBothStayWithinTheSlot) {
  struct Case {
    size_t addressLength;
    size_t portLength;
    size_t destSize;
    size_t addressKept;
    size_t portKept;
  };
  // The colon and terminator take two bytes, so 260 leaves 258 for the parts. A part within half
  // of that stays whole and the other gets the rest: 5 and 259 become 5 and 253. If both are
  // longer, each gets half: 259 and 259 become 129 and 129.
  const Case cases[] = {
      {10, 4, 260, 10, 4},     {254, 4, 260, 254, 4},   {255, 4, 260, 254, 4},
      {259, 5, 260, 253, 5},   {259, 259, 260, 129, 129}, {5, 259, 260, 5, 253},
      {0, 0, 260, 0, 0},       {3, 3, 2, 0, 0},         {3, 3, 1, 0, 0},
      {4, 4, 6, 2, 2},
  };
  for (const Case& c : cases) {
    std::string address(c.addressLength, 'a');
    std::string port(c.portLength, 'p');
    // One byte beyond the stated size acts as a guard that must still be '#' afterwards.
    std::vector<char> dest(c.destSize + 1, '#');
    JoinEndpointText(address.c_str(), port.c_str(), dest.data(), c.destSize);
    EXPECT_EQ(dest[c.destSize], '#') << "overrun";
    // Size 2 has room for the colon alone, and size 1 for nothing but the terminator.
    std::string expected =
        c.destSize > 1 ? std::string(c.addressKept, 'a') + ":" + std::string(c.portKept, 'p') : "";
    EXPECT_EQ(std::string(dest.data()), expected)
        << c.addressLength << "+" << c.portLength << " in " << c.destSize;
  }
}

TEST(EndpointText, LongLookedUpNameIsCutWithinTheRowField) {
  ResolverFixture f;
  uint32_t addr = StoredAddress(10, 1, 2, 3);
  std::string longName = std::string(300, 'H') + ".example";
  f.services.SetHostName4(addr, longName);
  f.services.SetService(8080, "TCP", std::string(100, 'S'));
  char unused[EndpointTextSize];
  // Called only to start the lookup; its numeric text is not used.
  AddressText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, addr, nullptr, unused, sizeof unused);
  ASSERT_TRUE(f.BecomesIdle());
  char cached[EndpointTextSize + 8];
  std::memset(cached, '#', sizeof cached);
  ASSERT_TRUE(FindCachedName(f.resolver, KindTcp, HostOrderAddress(addr), nullptr, cached));
  // The host name is cut to the buffer less its terminator and comes back in lower case, while the
  // service name below keeps its capitals.
  EXPECT_EQ(std::string(cached), std::string(EndpointTextSize - 1, 'h'));
  EXPECT_EQ(cached[EndpointTextSize], '#');

  char row[EndpointTextSize + 8];
  std::memset(row, '#', sizeof row);
  EXPECT_FALSE(EndpointText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, addr, nullptr, StoredPort(8080),
                            row, EndpointTextSize));  // the service is new
  ASSERT_TRUE(f.BecomesIdle());
  EXPECT_TRUE(EndpointText(f.resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, addr, nullptr, StoredPort(8080),
                           row, EndpointTextSize));
  EXPECT_EQ(std::strlen(row), EndpointTextSize - 1);
  EXPECT_EQ(row[EndpointTextSize], '#');
  // Of the 258 characters left for both parts, the 100-character service name is under half and
  // stays whole, which leaves 258 - 100 = 158 for the host name.
  EXPECT_EQ(std::string(row), std::string(158, 'h') + ":" + std::string(100, 'S'));
}

}  // namespace
}  // namespace porvane
