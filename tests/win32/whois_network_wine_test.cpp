#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/win32/whois_server_fixture.h"
#include "whois/whois_client.h"
#include "whois/whois_network_win32.h"

namespace porvane {
namespace {

using namespace std::string_literals;
using wintest::Answer;
using wintest::LoopbackResolver;
using wintest::StepOf;
using wintest::WhoisServerFixture;
using wintest::WhoisServerStep;
using Kind = WhoisServerStep::Kind;

// Has to lie between the longest pause in a script that should succeed (400 ms) and the sum of
// that script's four pauses (1600 ms); outside that range the case on pauses adding up fails or
// proves nothing.
constexpr uint32_t ShortTimeoutMs = 1000;
constexpr DWORD GrossBoundMs = 20000;  // only a stall breaks it

struct Conversed {
  uint32_t error;
  std::string answer;
  DWORD elapsedMs;
};

Conversed ConverseWith(WinsockWhoisNetwork& network, const char* server, const char* request) {
  Conversed result;
  DWORD begin = GetTickCount();
  result.error = network.Converse(server, request, result.answer);
  result.elapsedMs = GetTickCount() - begin;
  return result;
}

WinsockWhoisNetwork Aimed(uint16_t port, uint32_t timeoutMs = ShortTimeoutMs,
                          uint32_t conversationMs = WhoisConversationMs) {
  return WinsockWhoisNetwork(LoopbackResolver({{"whois.test", port}}), timeoutMs, conversationMs);
}

TEST(WhoisNetworkWine, TheRequestArrivesExactlyAndTheAnswerWhole) {
  // The s suffix keeps the embedded NUL and the tail behind it; a plain literal would end at the
  // NUL. The NUL and the two bytes above 0x7F show that the network hands bytes on unaltered.
  const std::string answer = "Domain Name: Q.COM\nWhois Server: r.test\n\xc4\xfa\0tail\r\n"s;
  WhoisServerFixture server;
  ASSERT_TRUE(server.Start({Answer({answer})}));
  std::vector<std::string> resolved;
  WinsockWhoisNetwork network(LoopbackResolver({{"whois.test", server.Port()}}, &resolved),
                              ShortTimeoutMs, WhoisConversationMs);
  Conversed got = ConverseWith(network, "whois.test", "=Q.COM\r\n");
  EXPECT_EQ(got.error, 0u);
  EXPECT_EQ(got.answer, answer);
  ASSERT_TRUE(server.Finished(GrossBoundMs));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"=Q.COM\r\n"});
  EXPECT_EQ(resolved, std::vector<std::string>{"whois.test"});
}

TEST(WhoisNetworkWine, AnswersSentInPiecesAreJoined) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    int pauseMs;
  };
  // The first case cuts through markers that WhoisLookup searches for. In the last one the server
  // closes without sending a byte, and the expected result is error 0 with an empty answer.
  const Case cases[] = {
      {"markers split across receives", {"Domain Na", "me: Q.COM\nWhois Ser", "ver: r.test\n", "To single ", "out one record"}, 150},
      {"many small pieces", std::vector<std::string>(40, "ab\n"), 5},
      // Each wait is bounded, not the conversation: together these take longer than one.
      {"pauses that add up past the bound", {"one\n", "two\n", "three\n", "four\n", "five\n"}, 400},
      {"nothing at all", {}, 0},
  };
  for (const Case& c : cases) {
    WhoisServerFixture server;
    ASSERT_TRUE(server.Start({Answer(c.chunks, c.pauseMs)}));
    WinsockWhoisNetwork network = Aimed(server.Port());
    Conversed got = ConverseWith(network, "whois.test", "Q.COM\r\n");
    std::string whole;
    for (const std::string& chunk : c.chunks) whole += chunk;
    EXPECT_EQ(got.error, 0u) << c.what;
    EXPECT_EQ(got.answer, whole) << c.what;
    EXPECT_TRUE(server.Finished(GrossBoundMs)) << c.what;
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"Q.COM\r\n"}) << c.what;
  }
}

TEST(WhoisNetworkWine, AServerThatNeverAnswersEndsInATimeOut) {
  WhoisServerFixture server;
  ASSERT_TRUE(server.Start({StepOf(Kind::Silent)}));
  WinsockWhoisNetwork network = Aimed(server.Port());
  Conversed got = ConverseWith(network, "whois.test", "Q.COM\r\n");
  EXPECT_EQ(got.error, static_cast<uint32_t>(WSAETIMEDOUT));
  // Ties the constant in whois_client.h, which is written out as a number, to Winsock's own value.
  EXPECT_EQ(got.error, WhoisErrorTimedOut);
  EXPECT_TRUE(got.answer.empty());
  // Half the bound, not the whole: GetTickCount moves in coarse steps, so an exact limit could
  // fail on a correct wait.
  EXPECT_GE(got.elapsedMs, ShortTimeoutMs / 2);
  EXPECT_LT(got.elapsedMs, GrossBoundMs);
  // The client let the connection go: the server saw it close.
  EXPECT_TRUE(server.Finished(GrossBoundMs));
}

// What arrived by the conversation's bound is the answer.
TEST(WhoisNetworkWine, AServerThatTricklesIsCutOffByTheConversationBound) {
  WhoisServerFixture server;
  // A byte every 100 ms does not let the 1000 ms step bound run out, so the 2500 ms conversation
  // bound has to end this, after roughly 25 bytes.
  ASSERT_TRUE(server.Start({StepOf(Kind::Trickle, 100)}));
  WinsockWhoisNetwork network = Aimed(server.Port(), ShortTimeoutMs, 2500);
  Conversed got = ConverseWith(network, "whois.test", "Q.COM\r\n");
  EXPECT_EQ(got.error, 0u);
  ASSERT_FALSE(got.answer.empty());
  size_t wrong = 0;
  for (size_t i = 0; i < got.answer.size(); ++i) wrong += got.answer[i] != wintest::FloodByte(i);
  EXPECT_EQ(wrong, 0u) << got.answer;
  EXPECT_GE(got.elapsedMs, 2500u / 2);
  EXPECT_LT(got.elapsedMs, GrossBoundMs);
  EXPECT_TRUE(server.Finished(GrossBoundMs));
}

// Many servers keep the connection open after the record: the step bound that runs out
// then ends the answer, and the conversation succeeds with all of it.
TEST(WhoisNetworkWine, ARecordFollowedBySilenceIsTheWholeAnswer) {
  const std::vector<std::string> chunks = {"Domain Name: Q.COM\r\n", std::string(6000, 'r'), "\nRegistrant:\nOwner\n"};
  WhoisServerFixture server;
  // The 50 ms pauses stay far below the step bound, so it should run out only in the silence after
  // the last chunk.
  ASSERT_TRUE(server.Start({wintest::AnswerAndLinger(chunks, 50)}));
  WinsockWhoisNetwork network = Aimed(server.Port());
  Conversed got = ConverseWith(network, "whois.test", "Q.COM\r\n");
  std::printf("a record, then silence: %lu ms\n", static_cast<unsigned long>(got.elapsedMs));
  EXPECT_EQ(got.error, 0u);
  EXPECT_EQ(got.answer, chunks[0] + chunks[1] + chunks[2]);
  // It ended on the bound, not at the last byte.
  EXPECT_GE(got.elapsedMs, ShortTimeoutMs / 2);
  EXPECT_LT(got.elapsedMs, GrossBoundMs);
  // The client let the connection go.
  EXPECT_TRUE(server.Finished(GrossBoundMs));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"Q.COM\r\n"});
}

TEST(WhoisNetworkWine, AFloodStopsAtTheCapWithWhatArrivedKept) {
  WhoisServerFixture server;
  // The server would go on sending for 30 s, so an answer of exactly WhoisAnswerCap bytes means
  // the client stopped by itself.
  ASSERT_TRUE(server.Start({StepOf(Kind::Flood)}));
  WinsockWhoisNetwork network = Aimed(server.Port());
  Conversed got = ConverseWith(network, "whois.test", "Q.COM\r\n");
  EXPECT_EQ(got.error, 0u);
  ASSERT_EQ(got.answer.size(), WhoisAnswerCap);
  size_t wrong = 0;
  for (size_t i = 0; i < got.answer.size(); ++i) wrong += got.answer[i] != wintest::FloodByte(i);
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(server.Finished(GrossBoundMs));
}

TEST(WhoisNetworkWine, ConnectionsThatCannotBeMadeGiveTheirErrorCodes) {
  uint16_t closed = wintest::ClosedLoopbackPort();
  ASSERT_NE(closed, 0);
  WinsockWhoisNetwork refused = Aimed(closed);
  Conversed got = ConverseWith(refused, "whois.test", "Q.COM\r\n");
  EXPECT_EQ(got.error, static_cast<uint32_t>(WSAECONNREFUSED));
  EXPECT_TRUE(got.answer.empty());
  EXPECT_LT(got.elapsedMs, GrossBoundMs);

  // A name the resolver does not know is never connected to.
  got = ConverseWith(refused, "unknown.test", "Q.COM\r\n");
  EXPECT_EQ(got.error, static_cast<uint32_t>(WSAHOST_NOT_FOUND));

  // The resolver's own error code has to come back unchanged, not folded into WSAHOST_NOT_FOUND.
  WinsockWhoisNetwork unresolved([](const char*, WhoisServerAddress&) -> uint32_t { return WSANO_DATA; },
                                 ShortTimeoutMs, WhoisConversationMs);
  EXPECT_EQ(ConverseWith(unresolved, "whois.test", "Q.COM\r\n").error, static_cast<uint32_t>(WSANO_DATA));
}

TEST(WhoisNetworkWine, TheSystemResolverGivesTheWhoisPort) {
  WhoisServerAddress address;
  ASSERT_EQ(ResolveWhoisServer("127.0.0.1", address), 0u);
  // The address is in network byte order while the port is in host order, hence htonl here and a
  // plain 43 below.
  EXPECT_EQ(address.ipv4, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(address.port, 43);
}

TEST(WhoisNetworkWine, ALookupReQueriesAndFollowsAReferralOverTheWire) {
  WhoisServerFixture registry;
  WhoisServerFixture registrar;
  // Two steps, because each request is a new connection and each connection takes one step.
  ASSERT_TRUE(registry.Start({Answer({"Q.COM.X\nQ.COM\nTo single out one record, look it up with \"xxx\".\n"}),
                              Answer({"   Domain Name: Q.COM\n", "   Whois Server: whois.registrar.test\n"}, 50)}));
  ASSERT_TRUE(registrar.Start({Answer({"Registrar header\r\n", "Domain Name: q.com\r\nRegistrant:\nOwner\n"})}));
  // COM is in capitals because the lookup upper-cases the host name and LoopbackResolver compares
  // names exactly.
  std::string directory = std::string("COM.") + WhoisDirectorySuffix;
  WinsockWhoisNetwork network(
      LoopbackResolver({{directory, registry.Port()}, {"whois.registrar.test", registrar.Port()}}),
      ShortTimeoutMs, WhoisConversationMs);
  WhoisOutcome outcome = WhoisLookup(network, "www.q.com");
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_TRUE(outcome.shown);
  EXPECT_EQ(outcome.text, "Owner\r\n");
  ASSERT_TRUE(registry.Finished(GrossBoundMs));
  ASSERT_TRUE(registrar.Finished(GrossBoundMs));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(registry.Requests(), (std::vector<std::string>{"Q.COM\r\n", "=Q.COM\r\n"}));
  EXPECT_EQ(registrar.Requests(), std::vector<std::string>{"Q.COM\r\n"});
}

}  // namespace
}  // namespace porvane
