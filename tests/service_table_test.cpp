/*
 * Parses small service files with ServiceTable::Parse and checks which name Find gives for a port
 * and protocol. The first test walks a table of cases, each with a freshly parsed table and a
 * single lookup, so no case can lean on another's lines. The second fixes where the text ends. A
 * lookup without a match must give a null pointer, which the cases write as nullptr.
 */
#include <gtest/gtest.h>

#include <string>

#include "names/service_table.h"

namespace porvane {
namespace {

struct ServiceCase {
  const char* what;
  const char* text;
  // Port 65536 does not fit here, so that case asks for 0, the value it would wrap to: a parser
  // that cut it to 16 bits would answer "big" instead of "ok".
  uint16_t port;
  const char* protocol;
  const char* expected;  // nullptr: no name
};

TEST(ServiceTable, ParsesTheServicesFileAsGetservbyportWalksIt) {
  const ServiceCase cases[] = {
      {"plain line", "http 80/tcp\n", 80, "tcp", "http"},
      {"protocol without case", "http 80/tcp\n", 80, "TCP", "http"},
      {"other protocol", "http 80/tcp\n", 80, "udp", nullptr},
      {"other port", "http 80/tcp\n", 81, "tcp", nullptr},
      {"a v6 kind's protocol is not the file's", "http 80/tcp\n", 80, "TCPV6", nullptr},
      {"aliases and a comment", "qotd\t17/tcp  quote   #Quote of the day\n", 17, "tcp", "qotd"},
      {"comment glued to the port", "ftp 21/tcp#FTP, control\n", 21, "tcp", "ftp"},
      {"whole-line comment", "# http 80/tcp\n", 80, "tcp", nullptr},
      {"the line after a comment", "#x\nhttp 80/tcp\n", 80, "tcp", "http"},
      {"CRLF lines", "echo 7/tcp\r\necho 7/udp\r\n", 7, "udp", "echo"},
      {"no final newline", "domain 53/udp", 53, "udp", "domain"},
      {"first line of a port wins", "www 80/tcp\nhttp 80/tcp\n", 80, "tcp", "www"},
      {"first of each protocol", "a 9/udp\nb 9/tcp\nc 9/udp\n", 9, "tcp", "b"},
      {"ports out of file order", "z 900/tcp\na 20/tcp\n", 20, "tcp", "a"},
      {"highest port", "top 65535/udp\n", 65535, "udp", "top"},
      {"port 0", "zero 0/tcp\n", 0, "tcp", "zero"},
      {"port too large skipped", "big 65536/tcp\nok 0/tcp\n", 0, "tcp", "ok"},
      {"port not a number", "bad 8x/tcp\nok 8/tcp\n", 8, "tcp", "ok"},
      {"signed port", "bad -8/tcp\n", 8, "tcp", nullptr},
      {"no port", "lonely\nok 8/tcp\n", 8, "tcp", "ok"},
      {"no slash", "bad 8 tcp\n", 8, "tcp", nullptr},
      {"no protocol", "bad 8/\n", 8, "tcp", nullptr},
      {"no protocol, nothing asked", "bad 8/\n", 8, "", nullptr},
      {"empty port", "bad /tcp\n", 0, "tcp", nullptr},
      {"blank lines and indent", "\n\n   \t  \n  smtp   25/tcp  mail\n", 25, "tcp", "smtp"},
      {"no protocol asked", "http 80/tcp\n", 80, nullptr, nullptr},
      {"empty file", "", 80, "tcp", nullptr},
  };
  for (const ServiceCase& c : cases) {
    // The length leaves out the terminating NUL: "http 80/tcp\n" is passed as 12 bytes.
    ServiceTable table = ServiceTable::Parse(c.text, std::string(c.text).size());
    const char* found = table.Find(c.port, c.protocol);
    // A null result is handled before the string comparison, so an unexpected miss gets its own
    // message and the remaining cases still run.
    if (c.expected == nullptr)
      EXPECT_EQ(found, nullptr) << c.what;
    else if (found == nullptr)
      ADD_FAILURE() << c.what << ": no name";
    else
      EXPECT_STREQ(found, c.expected) << c.what;
  }
}

// Only the given length is the file: a buffer need not end in a NUL, and what follows it
// is not read.
TEST(ServiceTable, ReadsOnlyTheGivenLength) {
  const char text[] = "a 1/tcp\nb 2/tcp\n";
  // Eight bytes are exactly "a 1/tcp" and its newline. The second line follows in the same array,
  // so a parser running on to the NUL would find port 2 and count two entries.
  ServiceTable table = ServiceTable::Parse(text, 8);
  EXPECT_STREQ(table.Find(1, "tcp"), "a");
  EXPECT_EQ(table.Find(2, "tcp"), nullptr);
  EXPECT_EQ(table.Size(), 1u);
}

}  // namespace
}  // namespace porvane
