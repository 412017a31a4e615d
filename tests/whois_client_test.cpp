/*
 * Checks whole whois lookups against a scripted network: the request sent first, the further
 * requests an answer leads to, and the text shown in the end. A test scripts the replies of each
 * server, calls WhoisLookup with a host name, and compares both the outcome and the list of
 * requests the network recorded. The earlier tests need at most one request for a lookup; most
 * conversations of several rounds are written as Flow rows, which ExpectFlow runs. Each lookup
 * gets a network of its own, because the network keeps its record of what was asked.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fake_whois_network.h"
#include "whois/whois_client.h"

namespace porvane {

// Stands outside the unnamed namespace so that GoogleTest's printer finds it by argument-dependent
// lookup; a failed comparison then lists servers and requests in readable form.
std::ostream& operator<<(std::ostream& out, const WhoisAsked& asked) {
  return out << "{" << asked.server << ", \"" << asked.request << "\"}";
}

namespace {

using namespace std::string_literals;

// Computed with DirectoryServer instead of spelled out, so the scripts and the expected requests
// follow whatever name that function builds.
const std::string Com = DirectoryServer("COM");
constexpr char PlainRecord[] = "Record\n";
constexpr uint32_t ConnectionReset = 10054;  // WSAECONNRESET

// A name of the given length ending in ".<topLevel>".
std::string LongName(size_t length, const std::string& topLevel) {
  // The name is filled up to the given length with labels of seven letters, each followed by a
  // dot. For 99 and "com" that is 95 characters and ".com", ending in "aaaaaaa.com", so a name at
  // the limit still has a short registered domain.
  std::string tail = "." + topLevel;
  std::string name;
  while (name.size() + tail.size() < length) name += (name.size() % 8 == 7) ? '.' : 'a';
  return name + tail;
}

// The inner search finds the last dot, the outer one the dot before it: in "mail.example.com"
// these are at 12 and 4, and the text from 5 on is "example.com". With a single dot the outer
// search gives npos, and npos + 1 wraps to 0, so the whole name is returned. The name must contain
// a dot.
std::string LastTwoLabels(const std::string& name) {
  return name.substr(name.rfind('.', name.rfind('.') - 1) + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The match is exact in case and length, which is why "INF" and "COMX" are refused along with
// "com". Hosts in lower case are still reduced to their domain by the lookup, as "x.y.biz" in the
// next test shows.
TEST(WhoisGenericTld, OnlyTheSevenUpperCaseNamesAreGeneric) {
  for (const char* generic : {"COM", "ORG", "NET", "BIZ", "GOV", "EDU", "INFO"})
    EXPECT_TRUE(IsGenericTld(generic)) << generic;
  for (const char* other : {"com", "Com", "CO", "COMX", "INF", "JP", "UK", "1", ""})
    EXPECT_FALSE(IsGenericTld(other)) << other;
}

// A generic top-level domain reduces the host to its last two labels; any other name here is asked
// whole. Only a top level of exactly JP adds "/e" to the request, so "JPX" goes without it. The
// request is in upper case and ends in CR LF.
TEST(WhoisFirstRequest, DomainServerAndRequestFollowFromTheHostName) {
  struct Case {
    std::string host;
    std::string topLevel;  // names the directory server
    std::string request;
  };
  // The limit of 99 applies to the host name and to the request separately. A "com" name of 99
  // characters asks only for "AAAAAAA.COM", while a "uk" name is asked whole and must leave 2
  // characters for the line end: 97 + 2 = 99. For "jp" the "/e" takes 2 more, 95 + 4 = 99.
  const Case cases[] = {
      {"P.Q.COM", "COM", "Q.COM\r\n"},
      {"A.B.C.D.ORG", "ORG", "D.ORG\r\n"},
      {"R.NET", "NET", "R.NET\r\n"},
      {"P.Q.INFO", "INFO", "Q.INFO\r\n"},
      {"x.y.biz", "BIZ", "Y.BIZ\r\n"},
      {"P.Q.R.UK", "UK", "P.Q.R.UK\r\n"},
      {"P.Q.JP", "JP", "P.Q.JP/e\r\n"},
      {"www.example.co.jp", "JP", "WWW.EXAMPLE.CO.JP/e\r\n"},
      {"P.Q.JPX", "JPX", "P.Q.JPX\r\n"},
      {"P.Q.COMX", "COMX", "P.Q.COMX\r\n"},
      {"mail.example.com", "COM", "EXAMPLE.COM\r\n"},
      {"Mail.Example.Com", "COM", "EXAMPLE.COM\r\n"},
      {"192.168.0.1", "1", "192.168.0.1\r\n"},
      // The longest names that fit: 99 characters, and a request of 99 with its line end.
      {LongName(99, "com"), "COM", Upper(LastTwoLabels(LongName(99, "com"))) + "\r\n"},
      {LongName(97, "uk"), "UK", Upper(LongName(97, "uk")) + "\r\n"},
      {LongName(95, "jp"), "JP", Upper(LongName(95, "jp")) + "/e\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedWhoisNetwork network({{DirectoryServer(c.topLevel), {{0, PlainRecord}}}});
    WhoisOutcome outcome = WhoisLookup(network, c.host.c_str());
    EXPECT_EQ(outcome.error, 0u) << c.host;
    EXPECT_TRUE(outcome.shown) << c.host;
    // Comparing the whole list also proves that one connection was made and no more.
    EXPECT_EQ(network.Asked(), (std::vector<WhoisAsked>{{DirectoryServer(c.topLevel), c.request}}))
        << c.host;
  }
}

TEST(WhoisFirstRequest, NamesThatCannotBeAskedAreRefusedBeforeAnyConnection) {
  struct Case {
    std::string host;
    uint32_t error;
  };
  // The lengths lie one past those accepted above: 98 + 2 and 96 + 4 both give 100. The name with
  // 82 letters after the dot is only 84 long, so neither the host nor its request breaks the limit
  // there; the server's name does. The rows with control characters do have dots and a top level,
  // yet get the same error as a name without a dot.
  const Case cases[] = {
      {"LOCALHOST", WhoisErrorHostNotFound},
      {"", WhoisErrorHostNotFound},
      {"P.Q.", WhoisErrorHostNotFound},  // nothing after the last dot
      {LongName(100, "com"), WhoisErrorNameTooLong},
      {LongName(120, "com"), WhoisErrorNameTooLong},
      // The whole name is the domain: its request would need 100 characters.
      {LongName(98, "uk"), WhoisErrorNameTooLong},
      {LongName(96, "jp"), WhoisErrorNameTooLong},
      // A top-level domain too long for the server's name.
      {"P." + std::string(82, 'T'), WhoisErrorNameTooLong},
      // A reverse lookup may give any bytes: a control character would reach the request
      // line, a line end making it two requests.
      {"www.example.com\r\nother.com", WhoisErrorHostNotFound},
      {"www.example.com\n", WhoisErrorHostNotFound},
      {"www\texample.com", WhoisErrorHostNotFound},
      {"www.exa\x7Fmple.com", WhoisErrorHostNotFound},
  };
  for (const Case& c : cases) {
    // Nothing is scripted, and the empty list of requests shows that the refusal comes before the
    // network is used.
    ScriptedWhoisNetwork network;
    WhoisOutcome outcome = WhoisLookup(network, c.host.c_str());
    EXPECT_EQ(outcome.error, c.error) << c.host;
    EXPECT_FALSE(outcome.shown) << c.host;
    EXPECT_TRUE(outcome.text.empty()) << c.host;
    EXPECT_TRUE(network.Asked().empty()) << c.host;
  }
  ScriptedWhoisNetwork network;
  EXPECT_EQ(WhoisLookup(network, nullptr).error, WhoisErrorHostNotFound);
  EXPECT_TRUE(network.Asked().empty());
}

// A marker decides where the shown text starts, and its rank counts, not its position: "domain:"
// wins over "Domain ID:", which wins over "Registrant:". The first two stay in the text, while
// "Registrant:" counts only with a bare line feed right behind it and the text starts on the
// following line. Without a marker the answer is shown from its beginning.
TEST(WhoisShownText, StartsAtTheRecordWithCarriageReturnsBeforeLineFeeds) {
  struct Case {
    const char* what;
    std::string answer;
    std::string shown;
  };
  // NUL bytes go first, so a marker or a line end split by one is still recognized. A line feed
  // gets a CR only if a character stands before it that is not a CR; one at the very start of the
  // shown text stays bare, also after a "Registrant:" cut. The s suffix on some literals keeps the
  // bytes behind an embedded NUL, where a plain literal would end.
  const Case cases[] = {
      {"no marker, bare line feeds", "Record of Q.COM\nline two\n", "Record of Q.COM\r\nline two\r\n"},
      {"no marker, CR LF", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"mixed line ends", "a\r\nb\nc", "a\r\nb\r\nc"},
      {"blank lines", "a\n\n\nb\n", "a\r\n\r\n\r\nb\r\n"},
      {"a lone CR stays", "a\rb\n", "a\rb\r\n"},
      {"line feed at the very start", "\nabc\n", "\nabc\r\n"},
      {"Registrant: and a line feed", "Header\nRegistrant:\nName X\nStreet\n", "Name X\r\nStreet\r\n"},
      {"Registrant: with text after it", "Header\nRegistrant: Name X\n", "Header\r\nRegistrant: Name X\r\n"},
      {"Registrant: with CR LF", "Header\r\nRegistrant:\r\nName\r\n", "Header\r\nRegistrant:\r\nName\r\n"},
      {"Registrant: at the end", "Header\nRegistrant:\n", ""},
      {"Registrant: before a blank line", "Registrant:\n\nName\n", "\nName\r\n"},
      {"Domain ID:", "Header\nDomain ID: 7\nrest\n", "Domain ID: 7\r\nrest\r\n"},
      {"Domain ID: before Registrant:", "Registrant:\nA\nDomain ID: 7\n", "Domain ID: 7\r\n"},
      {"domain: after Domain ID:", "x\nDomain ID: 7\nmore\ndomain: Q.T\nend\n", "domain: Q.T\r\nend\r\n"},
      {"domain: before Domain ID:", "domain: Q.T\nDomain ID: 7\n", "domain: Q.T\r\nDomain ID: 7\r\n"},
      {"domain: inside a word", "Subdomain: none\n", "domain: none\r\n"},
      {"markers are case-sensitive", "DOMAIN: x\nDomain id: 7\nregistrant:\nz\n",
       "DOMAIN: x\r\nDomain id: 7\r\nregistrant:\r\nz\r\n"},
      {"NUL bytes are dropped", "abc\0def\n"s, "abcdef\r\n"},
      {"a marker across a NUL", "Head\nReg\0istrant:\nName\n"s, "Name\r\n"},
      {"NUL before the line feed", "a\0\nb\n"s, "a\r\nb\r\n"},
      {"bytes above 127 pass", "\xc4\xfa\xba\xc3\n", "\xc4\xfa\xba\xc3\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedWhoisNetwork network({{Com, {{0, c.answer}}}});
    WhoisOutcome outcome = WhoisLookup(network, "P.Q.COM");
    EXPECT_EQ(outcome.error, 0u) << c.what;
    // This holds even for "Registrant:" at the end, where the text is empty: shown tells that an
    // answer came, not that some text is left to display.
    EXPECT_TRUE(outcome.shown) << c.what;
    EXPECT_EQ(outcome.text, c.shown) << c.what;
  }
}

TEST(WhoisShownText, AnswersPastTheCapAreCutThere) {
  // The filler takes up the cap exactly, so the marker behind it must not be seen. If it were, the
  // text would start at "domain:" instead of being the filler alone.
  std::string answer(WhoisAnswerCap, 'x');
  answer += "\ndomain: beyond the cap\n";
  ScriptedWhoisNetwork network({{Com, {{0, answer}}}});
  WhoisOutcome outcome = WhoisLookup(network, "P.Q.COM");
  ASSERT_TRUE(outcome.shown);
  EXPECT_EQ(outcome.text, std::string(WhoisAnswerCap, 'x'));
}

struct Flow {
  const char* what;
  const char* host;
  // Replies by server name, used up in order, one for each conversation. A reply pairs the error
  // that ended the conversation with the bytes that arrived before it, so it can carry both. A
  // server without an entry answers as an unknown host.
  std::map<std::string, std::vector<WhoisReply>> script;
  // The complete list in order: an extra, missing or swapped request fails the flow.
  std::vector<WhoisAsked> asked;
  uint32_t error;
  bool shown;
  std::string text;
};

// The four checks are EXPECTs, so one wrong flow reports all its differences and the rows after it
// still run.
void ExpectFlow(const Flow& flow) {
  ScriptedWhoisNetwork network(flow.script);
  WhoisOutcome outcome = WhoisLookup(network, flow.host);
  EXPECT_EQ(network.Asked(), flow.asked) << flow.what;
  EXPECT_EQ(outcome.error, flow.error) << flow.what;
  EXPECT_EQ(outcome.shown, flow.shown) << flow.what;
  EXPECT_EQ(outcome.text, flow.text) << flow.what;
}

// The phrase "To single out one record" is what causes the second request; other replies below use
// it alone to the same effect.
const char SingleOut[] = "Q.COM.EXAMPLE\nQ.COM\nTo single out one record, look it up with \"xxx\".\n";
// Refers because the domain line holds exactly the domain asked for, in upper case and followed by
// a bare line feed, with a server line somewhere after it. The indentation and the line between
// the two do not matter.
const char ReferToRegistrar[] =
    "   Domain Name: Q.COM\n   Registrar: R\n   Whois Server: whois.registrar.test\n   Updated: 1\n";

// There are two ways to go on. A list of matches is asked again on the same server with "=" before
// the domain, and for JP without the "/e". A referral sends the plain domain to the named server,
// dropping any "=" from the round before. Both can follow each other in one lookup, and only the
// last answer is shown.
TEST(WhoisConversation, ReQueriesAndReferralsAreFollowed) {
  // The rows with an error code besides data show that a broken connection does not spoil what
  // arrived: the bytes are judged like a complete answer and the outcome's error is 0. In the last
  // row the text after "Registrant:" is just "Own", the part received before the reset.
  const Flow flows[] = {
      {"one record among several, on the same server", "P.Q.COM",
       {{Com, {{0, SingleOut}, {0, "Domain ID: 9\nowner\n"}}}},
       {{Com, "Q.COM\r\n"}, {Com, "=Q.COM\r\n"}}, 0, true, "Domain ID: 9\r\nowner\r\n"},
      {"the exact record of a JP name", "P.Q.JP",
       {{DirectoryServer("JP"), {{0, "To single out one record"}, {0, "record\n"}}}},
       {{DirectoryServer("JP"), "P.Q.JP/e\r\n"}, {DirectoryServer("JP"), "=P.Q.JP\r\n"}}, 0, true,
       "record\r\n"},
      {"referral to the registrar", "www.q.com",
       {{Com, {{0, ReferToRegistrar}}}, {"whois.registrar.test", {{0, "x\ndomain: q.com\nowner\n"}}}},
       {{Com, "Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}}, 0, true, "domain: q.com\r\nowner\r\n"},
      {"referral for a name of another top-level domain", "P.Q.R.UK",
       {{DirectoryServer("UK"), {{0, "Domain Name: P.Q.R.UK\nWhois Server: w.test\n"}}},
        {"w.test", {{0, "full\n"}}}},
       {{DirectoryServer("UK"), "P.Q.R.UK\r\n"}, {"w.test", "P.Q.R.UK\r\n"}}, 0, true, "full\r\n"},
      {"the server's name runs to the end of the answer", "P.Q.COM",
       {{Com, {{0, "Domain Name: Q.COM\nWhois Server: whois.end.test"}}}, {"whois.end.test", {{0, "r\n"}}}},
       {{Com, "Q.COM\r\n"}, {"whois.end.test", "Q.COM\r\n"}}, 0, true, "r\r\n"},
      {"a CR after the server's name is not part of it", "P.Q.COM",
       {{Com, {{0, "Domain Name: Q.COM\nWhois Server: whois.x.test \r\n"}}}, {"whois.x.test", {{0, "r\n"}}}},
       {{Com, "Q.COM\r\n"}, {"whois.x.test", "Q.COM\r\n"}}, 0, true, "r\r\n"},
      {"re-query, then referral, then the record", "P.Q.COM",
       {{Com, {{0, SingleOut}, {0, ReferToRegistrar}}}, {"whois.registrar.test", {{0, "domain: ok\n"}}}},
       {{Com, "Q.COM\r\n"}, {Com, "=Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}}, 0, true,
       "domain: ok\r\n"},
      {"a referred server may re-query too", "P.Q.COM",
       {{Com, {{0, ReferToRegistrar}}},
        {"whois.registrar.test", {{0, "To single out one record"}, {0, "exact\n"}}}},
       {{Com, "Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}, {"whois.registrar.test", "=Q.COM\r\n"}},
       0, true, "exact\r\n"},
      // Servers that keep the connection open after their answer: it still counts whole.
      {"a list of matches cut by a time-out still asks for the one record", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, SingleOut}, {WhoisErrorTimedOut, "Domain ID: 9\nowner\n"}}}},
       {{Com, "Q.COM\r\n"}, {Com, "=Q.COM\r\n"}}, 0, true, "Domain ID: 9\r\nowner\r\n"},
      {"a referral cut by a time-out still refers", "www.q.com",
       {{Com, {{WhoisErrorTimedOut, "   Domain Name: Q.COM\n   Whois Server: whois.registrar.test"}}},
        {"whois.registrar.test", {{0, "x\ndomain: q.com\nowner\n"}}}},
       {{Com, "Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}}, 0, true, "domain: q.com\r\nowner\r\n"},
      {"the registrar's record cut by a reset", "P.Q.COM",
       {{Com, {{0, ReferToRegistrar}}}, {"whois.registrar.test", {{ConnectionReset, "head\nRegistrant:\nOwn"}}}},
       {{Com, "Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}}, 0, true, "Own"},
  };
  for (const Flow& flow : flows) ExpectFlow(flow);
}

// A referral needs the domain directly after "Domain Name: ", in the same case and with a bare
// line feed behind it, and then a server line that names something. Missing one of these makes the
// answer an ordinary one to show. The phrases are tested in a fixed order: the list of matches
// first, then "No match", then the referral, so an answer containing two of them follows the
// earlier rule.
TEST(WhoisConversation, AnswersThatAreNoReferralAreShown) {
  const Flow flows[] = {
      {"CR LF after the domain defeats the referral", "P.Q.COM",
       {{Com, {{0, "Domain Name: Q.COM\r\nWhois Server: whois.registrar.test\r\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Domain Name: Q.COM\r\nWhois Server: whois.registrar.test\r\n"},
      {"the server's line before the domain's", "P.Q.COM",
       {{Com, {{0, "Whois Server: other.test\nDomain Name: Q.COM\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Whois Server: other.test\r\nDomain Name: Q.COM\r\n"},
      {"another domain's record", "P.Q.COM",
       {{Com, {{0, "Domain Name: X.Q.COM\nWhois Server: w.test\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Domain Name: X.Q.COM\r\nWhois Server: w.test\r\n"},
      {"the domain in lower case", "P.Q.COM",
       {{Com, {{0, "Domain Name: q.com\nWhois Server: w.test\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Domain Name: q.com\r\nWhois Server: w.test\r\n"},
      {"no server named", "P.Q.COM",
       {{Com, {{0, "Domain Name: Q.COM\nWhois Server: \nend\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Domain Name: Q.COM\r\nWhois Server: \r\nend\r\n"},
      {"no match", "P.Q.COM",
       {{Com, {{0, "No match for \"Q.COM\".\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "No match for \"Q.COM\".\r\n"},
      {"no match comes before a referral", "P.Q.COM",
       {{Com, {{0, "No match\nDomain Name: Q.COM\nWhois Server: w.test\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "No match\r\nDomain Name: Q.COM\r\nWhois Server: w.test\r\n"},
      {"one record among several comes before no match", "P.Q.COM",
       {{Com, {{0, "No match? To single out one record"}, {0, "exact\n"}}}},
       {{Com, "Q.COM\r\n"}, {Com, "=Q.COM\r\n"}}, 0, true, "exact\r\n"},
      // A failure after some data only ends the answer; it is judged as any answer.
      {"a record, then a time-out", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, "Header\nDomain ID: 7\nowner\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Domain ID: 7\r\nowner\r\n"},
      {"half a record, then a reset", "P.Q.COM",
       {{Com, {{ConnectionReset, "domain: half a rec"}}}}, {{Com, "Q.COM\r\n"}}, 0, true, "domain: half a rec"},
      {"no match, then a time-out", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, "No match for \"Q.COM\".\n"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "No match for \"Q.COM\".\r\n"},
      {"a referral cut before the server's name", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, "Domain Name: Q.COM\nWhois Ser"}}}},
       {{Com, "Q.COM\r\n"}}, 0, true, "Domain Name: Q.COM\r\nWhois Ser"},
  };
  for (const Flow& flow : flows) ExpectFlow(flow);
}

// An error is reported only if the last conversation brought no bytes at all. An answer that is
// empty, or empty once its NUL bytes are dropped, gives error 0 but still shows nothing. Once a
// second request is sent, the first answer is gone: if the second fails or comes back empty, the
// lookup does not fall back on the list or the referral it already had.
TEST(WhoisConversation, FailuresAndEmptyAnswersShowNothing) {
  const Flow flows[] = {
      {"refused", "P.Q.COM", {{Com, {{10061, ""}}}}, {{Com, "Q.COM\r\n"}}, 10061, false, ""},
      {"unknown server", "P.Q.COM", {}, {{Com, "Q.COM\r\n"}}, WhoisErrorHostNotFound, false, ""},
      {"a time-out before any data", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, ""}}}}, {{Com, "Q.COM\r\n"}}, WhoisErrorTimedOut, false, ""},
      {"a reset before any data", "P.Q.COM",
       {{Com, {{ConnectionReset, ""}}}}, {{Com, "Q.COM\r\n"}}, ConnectionReset, false, ""},
      {"a referred server that times out before any data discards the first answer", "P.Q.COM",
       {{Com, {{0, ReferToRegistrar}}}, {"whois.registrar.test", {{WhoisErrorTimedOut, ""}}}},
       {{Com, "Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}}, WhoisErrorTimedOut, false, ""},
      {"the exact request timing out before any data discards the list", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, SingleOut}, {WhoisErrorTimedOut, ""}}}},
       {{Com, "Q.COM\r\n"}, {Com, "=Q.COM\r\n"}}, WhoisErrorTimedOut, false, ""},
      {"empty answer", "P.Q.COM", {{Com, {{0, ""}}}}, {{Com, "Q.COM\r\n"}}, 0, false, ""},
      {"nothing but NUL bytes", "P.Q.COM", {{Com, {{0, "\0\0\0"s}}}}, {{Com, "Q.COM\r\n"}}, 0, false, ""},
      // Bytes did arrive: the network would have said 0, so the lookup says so too.
      {"nothing but NUL bytes, then a time-out", "P.Q.COM",
       {{Com, {{WhoisErrorTimedOut, "\0\0"s}}}}, {{Com, "Q.COM\r\n"}}, 0, false, ""},
      {"empty answer to the exact request", "P.Q.COM", {{Com, {{0, SingleOut}, {0, ""}}}},
       {{Com, "Q.COM\r\n"}, {Com, "=Q.COM\r\n"}}, 0, false, ""},
      {"empty answer from the registrar", "P.Q.COM",
       {{Com, {{0, ReferToRegistrar}}}, {"whois.registrar.test", {{0, ""}}}},
       {{Com, "Q.COM\r\n"}, {"whois.registrar.test", "Q.COM\r\n"}}, 0, false, ""},
  };
  for (const Flow& flow : flows) ExpectFlow(flow);
}

TEST(WhoisConversation, TextsThatWouldNotFitEndTheLookupBeforeTheyAreSent) {
  const std::string longest(99, 'w');
  const std::string tooLong(100, 'w');
  // In upper case because it must equal both the request sent and the domain line of the referral
  // below, which is compared by case.
  const std::string uk97 = Upper(LongName(97, "uk"));
  const std::string uk97Server = DirectoryServer("UK");
  const Flow flows[] = {
      {"a referred name of 99 characters is asked", "P.Q.COM",
       {{Com, {{0, "Domain Name: Q.COM\nWhois Server: " + longest + "\n"}}}, {longest, {{0, "r\n"}}}},
       {{Com, "Q.COM\r\n"}, {longest, "Q.COM\r\n"}}, 0, true, "r\r\n"},
      {"a referred name of 100 characters is not", "P.Q.COM",
       {{Com, {{0, "Domain Name: Q.COM\nWhois Server: " + tooLong + "\n"}}}, {tooLong, {{0, "r\n"}}}},
       {{Com, "Q.COM\r\n"}}, WhoisErrorNameTooLong, false, ""},
  };
  for (const Flow& flow : flows) ExpectFlow(flow);

  // The first request just fits; the exact-record one, one character longer, does not.
  ScriptedWhoisNetwork network({{uk97Server, {{0, "To single out one record"}}}});
  // The first request takes 97 + 2 = 99 characters. The "=" of the exact one would make it 100, so
  // it is never sent, and the list already received is not shown in its place.
  WhoisOutcome outcome = WhoisLookup(network, uk97.c_str());
  EXPECT_EQ(network.Asked(), (std::vector<WhoisAsked>{{uk97Server, uk97 + "\r\n"}}));
  EXPECT_EQ(outcome.error, WhoisErrorNameTooLong);
  EXPECT_FALSE(outcome.shown);

  // A referral of that name: its request would be the same 99 characters, and fits.
  ScriptedWhoisNetwork referred(
      {{uk97Server, {{0, "Domain Name: " + uk97 + "\nWhois Server: w.test\n"}}}, {"w.test", {{0, "r\n"}}}});
  // The referred server gets the domain without "=", so the length stays at 99.
  outcome = WhoisLookup(referred, uk97.c_str());
  EXPECT_EQ(referred.Asked(),
            (std::vector<WhoisAsked>{{uk97Server, uk97 + "\r\n"}, {"w.test", uk97 + "\r\n"}}));
  EXPECT_EQ(outcome.text, "r\r\n");
}

TEST(WhoisConversation, ALookupAsksAtMostTheCapAndShowsTheLastAnswer) {
  // The single scripted reply serves every request, so each answer asks for another round and only
  // the cap ends the lookup.
  ScriptedWhoisNetwork forever({{Com, {{0, SingleOut}}}});
  WhoisOutcome outcome = WhoisLookup(forever, "P.Q.COM");
  // The requests after the first are alike: "=" is put before the domain, not before the previous
  // request, so it does not pile up to "==Q.COM". At the cap the last answer is shown as it
  // stands, although it asks for one more round.
  std::vector<WhoisAsked> expected(WhoisRequestCap, WhoisAsked{Com, "=Q.COM\r\n"});
  expected[0].request = "Q.COM\r\n";
  EXPECT_EQ(forever.Asked(), expected);
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_TRUE(outcome.shown);
  EXPECT_EQ(outcome.text, "Q.COM.EXAMPLE\r\nQ.COM\r\nTo single out one record, look it up with \"xxx\".\r\n");

  const std::string toA = "Domain Name: Q.COM\nWhois Server: A.TEST\n";
  const std::string toB = "Domain Name: Q.COM\nWhois Server: B.TEST\n";
  // Two servers that name each other; the lookup does not notice the circle and relies on the cap
  // alone.
  ScriptedWhoisNetwork circle({{Com, {{0, toA}}}, {"A.TEST", {{0, toB}}}, {"B.TEST", {{0, toA}}}});
  outcome = WhoisLookup(circle, "P.Q.COM");
  std::vector<WhoisAsked> asked = circle.Asked();
  // An ASSERT, because the lines below index the list and the final text depends on where the cap
  // falls.
  ASSERT_EQ(asked.size(), static_cast<size_t>(WhoisRequestCap));
  EXPECT_EQ(asked[0].server, Com);
  for (size_t i = 1; i < asked.size(); ++i) {
    // The directory server takes index 0, so odd indexes are A.TEST and even ones B.TEST.
    EXPECT_EQ(asked[i].server, i % 2 == 1 ? "A.TEST" : "B.TEST") << i;
    EXPECT_EQ(asked[i].request, "Q.COM\r\n") << i;
  }
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_TRUE(outcome.shown);
  // The eighth answer came from A.TEST, naming B.TEST.
  EXPECT_EQ(outcome.text, "Domain Name: Q.COM\r\nWhois Server: B.TEST\r\n");
}

TEST(WhoisConversation, DiagnosticsGoToStandardOutput) {
  ScriptedWhoisNetwork network({{Com, {{0, ReferToRegistrar}}}, {"whois.registrar.test", {{0, "No match\n"}}}});
  // Standard output stays redirected until GetCapturedStdout is called, so nothing between the two
  // may leave the test early.
  testing::internal::CaptureStdout();
  WhoisLookup(network, "P.Q.COM");
  // One "Connecting" line appears for each conversation, in order, and the remark about the
  // missing record comes once, after the last of them.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Connecting to " + Com + "...\nConnecting to whois.registrar.test...\nNo whois information found.\n\n");
}

}  // namespace
}  // namespace porvane
