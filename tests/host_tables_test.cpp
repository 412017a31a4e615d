// The host's /proc/net tables as entries, and host mode's refresh cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/columns.h"
#include "engine/cycle_tables.h"
#include "host/host_tables.h"
#include "engine/table_source.h"
#include "names/name_resolver.h"
#include "process/process_identity.h"
#include "tests/engine_rig.h"
#include "tests/fake_host_files.h"

namespace porvane {
namespace {

// Lines as this machine's kernel wrote them for sockets on 127.0.0.1 and ::1 (trailing
// padding as in the files).
const char Tcp4Heading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode                                                     \n";
const char Tcp4Listener[] =
    "   0: 0100007F:B7A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "634724 1 0000000017a471d8 100 0 0 10 0                    \n";
// Port 07E8 is 2024. The all-zero address is the wildcard, which must come through as 0.0.0.0.
const char Tcp4AnyListener[] =
    "   1: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "3174 1 00000000958cb092 100 0 0 10 0                      \n";
// Shares local port 47011 with Tcp4Listener, so tests that use both need the remote port, E06C or
// 57452, to tell the two rows apart.
const char Tcp4Established[] =
    "   2: 0100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000     0        0 "
    "634732 1 00000000f616e02f 20 0 0 10 -1                    \n";
// A TIME_WAIT socket belongs to no process any more, and the kernel writes inode 0 for it. The
// fields after the timeout are therefore inode 0 and then the reference count 3.
const char Tcp4TimeWait[] =
    "   5: 0100007F:E06E 0100007F:B7A3 06 00000000:00000000 03:00001751 00000000     0        0 0 "
    "3 0000000020f31f2a                                      \n";
// An IPv6 address is four 32-bit words, each printed in the machine's byte order. The last word
// 01000000 stands for the bytes 00 00 00 01, which makes the whole ::1. Port B7A4 is 47012.
const char Tcp6Listener[] =
    "   1: 00000000000000000000000001000000:B7A4 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 634725 1 000000007fd32873 100 0 0 10 0\n";
const char Tcp6AnyListener[] =
    "   0: 00000000000000000000000000000000:B7A5 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 634726 1 0000000038c53812 100 0 0 10 0\n";
const char Tcp6Established[] =
    "   2: 00000000000000000000000001000000:B7A4 00000000000000000000000001000000:AE1A 01 "
    "00000000:00000000 00:00000000 00000000     0        0 634730 1 00000000e0ed85a3 20 0 0 10 -1\n";
const char Tcp6Mapped[] =
    "   3: 0000000000000000FFFF00000100007F:B7A5 0000000000000000FFFF00000100007F:ED9E 01 "
    "00000000:00000000 00:00000000 00000000     0        0 634734 1 0000000083dc18d8 20 0 0 10 -1\n";
// An unconnected UDP socket has state 07 in the file, while its entry is expected to carry
// UdpRowState.
const char Udp4Bound[] =
    "   15: 0100007F:B7A6 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 "
    "634737 2 00000000cf722fb3 0        \n";
const char Udp6Bound[] =
    "   16: 00000000000000000000000001000000:B7A7 00000000000000000000000000000000:0000 07 "
    "00000000:00000000 00:00000000 00000000     0        0 634738 2 0000000094e7bb71 0\n";

const uint8_t Loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t Any6[16] = {};
// In network order, unlike the kernel's text, so it can be compared byte for byte with a parsed
// address.
const uint8_t Mapped127[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};

// Runs ParseHostTable on one text and returns the entries. The inodes come back in a list of their
// own, where inodes[i] belongs to entries[i]; a caller that passes no list has them collected in a
// local one and dropped.
std::vector<TableEntry> Parse(const std::string& text, int32_t kind, std::vector<uint64_t>* inodes = nullptr,
                              HostParseCounts* counts = nullptr, bool withListeners = true) {
  std::vector<TableEntry> entries;
  std::vector<uint64_t> own;
  HostParseCounts c = ParseHostTable(text.data(), text.size(), kind, withListeners, entries,
                                     inodes ? *inodes : own);
  if (counts) *counts = c;
  return entries;
}

// Prints one end of an entry through EndpointText, so a test compares the text a user would see
// and not raw fields. The resolver is there because EndpointText takes one; it is built on fakes
// and stopped again in each call.
std::string NumericText(const TableEntry& e, EndpointSide side) {
  FakeNameServices names;
  CountingNotifier notifier;
  NameResolver resolver;
  InitNameResolver(resolver, names, notifier);
  char text[EndpointTextSize];
  bool local = side == EndpointSide::Local;
  // Both the IPv4 and the IPv6 address are handed over, together with the kind that tells them
  // apart.
  EndpointText(resolver, e.kind, TextForm::Numeric, side, local ? e.localAddr : e.remoteAddr,
               local ? e.localAddr6 : e.remoteAddr6, local ? e.localPort : e.remotePort, text,
               sizeof text);
  StopNameResolver(resolver);
  return text;
}

// One kernel line and the entry it must become. The remote text is compared for TCP kinds alone,
// so the UDP cases leave it empty.
struct LineCase {
  const char* name;
  const char* line;
  int32_t kind;
  int32_t state;
  std::string local;   // numeric text, as the rows show it
  std::string remote;  // for TCP kinds
  uint64_t inode;
};

TEST(HostTableLines, RealKernelLinesBecomeTheEntriesTheRowsShow) {
  const LineCase cases[] = {
      {"IPv4 listener", Tcp4Listener, KindTcp, TcpStateListening, "127.0.0.1:47011", "0.0.0.0:0", 634724},
      {"IPv4 listener on any", Tcp4AnyListener, KindTcp, TcpStateListening, "0.0.0.0:2024", "0.0.0.0:0", 3174},
      {"IPv4 established", Tcp4Established, KindTcp, TcpStateEstablished, "127.0.0.1:47011", "127.0.0.1:57452", 634732},
      {"TIME_WAIT, inode 0", Tcp4TimeWait, KindTcp, TcpStateTimeWait, "127.0.0.1:57454", "127.0.0.1:47011", 0},
      {"IPv6 listener", Tcp6Listener, KindTcp6, TcpStateListening, "[0:0:0:0:0:0:0:1]:47012", "[0:0:0:0:0:0:0:0]:0", 634725},
      {"IPv6 established", Tcp6Established, KindTcp6, TcpStateEstablished, "[0:0:0:0:0:0:0:1]:47012", "[0:0:0:0:0:0:0:1]:44570", 634730},
      {"UDP", Udp4Bound, KindUdp, UdpRowState, "127.0.0.1:47014", "", 634737},
      {"UDPv6", Udp6Bound, KindUdp6, UdpRowState, "[0:0:0:0:0:0:0:1]:47015", "", 634738},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> inodes;
    HostParseCounts counts;
    std::vector<TableEntry> entries = Parse(c.line, c.kind, &inodes, &counts);
    // An assertion and not an expectation, because entries[0] and inodes[0] are read below and
    // must exist.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(counts.skipped, 0u);
    const TableEntry& e = entries[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.state, c.state);
    // The file names no process. The parser leaves the pid unknown and hands out the inode, from
    // which ReadCycleTables later gets the owner.
    EXPECT_EQ(e.pid, UnknownPid);
    EXPECT_EQ(inodes[0], c.inode);
    // The numeric texts go through the same printing as the IP Helper rows.
    EXPECT_EQ(NumericText(e, EndpointSide::Local), c.local);
    if (IsTcpKind(c.kind)) EXPECT_EQ(NumericText(e, EndpointSide::Remote), c.remote);
    // UDP rows have no remote end, so address and port must be zero in both address families.
    if (!IsTcpKind(c.kind)) {
      EXPECT_EQ(e.remoteAddr, 0u);
      EXPECT_EQ(e.remotePort, 0u);
      EXPECT_TRUE(IsZeroAddress6(e.remoteAddr6));
    }
  }
}

// Compares raw bytes where the test above compares text, so a swap inside a 32-bit word shows up
// directly.
TEST(HostTableLines, IPv6AddressesAreTheSixteenNetworkOrderBytes) {
  struct Case {
    const char* line;
    const uint8_t* local;
    int localPort;
    const uint8_t* remote;
    int remotePort;
  } cases[] = {
      {Tcp6Listener, Loopback6, 47012, Any6, 0},
      {Tcp6AnyListener, Any6, 47013, Any6, 0},
      {Tcp6Established, Loopback6, 47012, Loopback6, 44570},
      // A dual-stack socket's peer on 127.0.0.1: ::ffff:127.0.0.1, as the IPv6 rows keep it.
      {Tcp6Mapped, Mapped127, 47013, Mapped127, 60830},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<TableEntry> entries = Parse(c.line, KindTcp6);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::memcmp(entries[0].localAddr6, c.local, 16), 0);
    EXPECT_EQ(std::memcmp(entries[0].remoteAddr6, c.remote, 16), 0);
    // Ports are kept in the stored form that StoredPort makes, not as plain numbers, so the
    // expected value has to be converted first.
    EXPECT_EQ(entries[0].localPort, StoredPort(c.localPort));
    EXPECT_EQ(entries[0].remotePort, StoredPort(c.remotePort));
    // An IPv6 entry leaves the IPv4 fields at zero. This holds for the mapped address too,
    // although an IPv4 address is inside it.
    EXPECT_EQ(entries[0].localAddr, 0u);
    EXPECT_EQ(entries[0].remoteAddr, 0u);
  }
  std::vector<TableEntry> mapped = Parse(Tcp6Mapped, KindTcp6);
  ASSERT_EQ(mapped.size(), 1u);
  // The mapped address is printed in groups of 16 bits: 127.0 becomes 7f00 and 0.1 becomes 1, with
  // no dotted form.
  EXPECT_EQ(NumericText(mapped[0], EndpointSide::Local), "[0:0:0:0:0:ffff:7f00:1]:47013");
}

// The same endpoint read from the owner-aware IPv4 table and from /proc/net/tcp.
TEST(HostTableLines, ByteOrdersMatchTheIpHelperReaders) {
  FakeTables tables;
  // The same connection as Tcp4Established, with the same addresses, ports and state. The pid 77
  // has no counterpart in the kernel line and is not compared.
  TableEntry fromTable = TcpEntry(StoredAddress(127, 0, 0, 1), 47011, StoredAddress(127, 0, 0, 1),
                                  57452, TcpStateEstablished, 77);
  TableEntry listener = TcpEntry(StoredAddress(0, 0, 0, 0), 2024, 0, 0, TcpStateListening, 77);
  tables.SetTcp({fromTable, listener});
  std::vector<TableEntry> read;
  ASSERT_TRUE(ReadExtendedTcpTable(tables.source, tables, FamilyIpv4, [] { return true; }, read));
  ASSERT_EQ(read.size(), 2u);

  // The order follows that of SetTcp above, connection first and listener second, because the loop
  // compares the two lists by index.
  std::vector<TableEntry> parsed = Parse(std::string(Tcp4Established) + Tcp4AnyListener, KindTcp);
  ASSERT_EQ(parsed.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed[i].localAddr, read[i].localAddr);
    EXPECT_EQ(parsed[i].localPort, read[i].localPort);
    EXPECT_EQ(parsed[i].remoteAddr, read[i].remoteAddr);
    EXPECT_EQ(parsed[i].remotePort, read[i].remotePort);
    EXPECT_EQ(parsed[i].state, read[i].state);
    // Equal fields could still both be wrong, so the stored values are also turned back into host
    // order and checked against known numbers: port 47011 and 0x7F000001 for the connection, port
    // 2024 and address 0 for the listener.
    EXPECT_EQ(HostOrderPort(parsed[i].localPort), i == 0 ? 47011u : 2024u);
    EXPECT_EQ(HostOrderAddress(parsed[i].localAddr), i == 0 ? 0x7F000001u : 0u);
  }
}

// A line gives an entry or adds one to the skipped count, and a bad line does not stop the ones
// after it. Only a heading at the very start is passed over without being counted.
TEST(HostTableLines, LinesThatDoNotParseAreSkippedAndCounted) {
  // The expected counts are for the whole text. In the garbage case two good lines stand around
  // three bad ones, since the empty line counts as skipped too, which gives 2 and 3.
  struct Case {
    const char* name;
    std::string text;
    int32_t kind;
    size_t entries;
    size_t skipped;
  } cases[] = {
      {"the heading is no line to count", std::string(Tcp4Heading) + Tcp4Listener, KindTcp, 1, 0},
      {"a cut last line", std::string(Tcp4Listener) + std::string(Tcp4Established).substr(0, 60),
       KindTcp, 1, 1},
      {"cut just before its end of line", std::string(Tcp4Listener) +
                                               std::string(Tcp4Established, std::strlen(Tcp4Established) - 1),
       KindTcp, 1, 1},
      {"extra fields after the inode",
       "   2: 0100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  1000  0 99 1 ff x y z\n",
       KindTcp, 1, 0},
      {"nothing after the inode", "   2: 0100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  1000  0 99\n",
       KindTcp, 1, 0},
      {"no inode", "   2: 0100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  1000  0\n",
       KindTcp, 0, 1},
      {"an inode that is not a number", "   2: 0100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  1000  0 12x4\n",
       KindTcp, 0, 1},
      {"a short address", "   2: 100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  0  0 99\n",
       KindTcp, 0, 1},
      {"an IPv4 address in the IPv6 table", Tcp4Established, KindTcp6, 0, 1},
      {"an IPv6 address in the IPv4 table", Tcp6Established, KindTcp, 0, 1},
      {"a port of five digits", "   2: 0100007F:B7A30 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  0  0 99\n",
       KindTcp, 0, 1},
      {"a state of one digit", "   2: 0100007F:B7A3 0100007F:E06C 1 00000000:00000000 00:00000000 00000000  0  0 99\n",
       KindTcp, 0, 1},
      {"an unknown state", "   2: 0100007F:B7A3 0100007F:E06C 0D 00000000:00000000 00:00000000 00000000  0  0 99\n",
       KindTcp, 0, 1},
      {"state 0", "   2: 0100007F:B7A3 0100007F:E06C 00 00000000:00000000 00:00000000 00000000  0  0 99\n",
       KindTcp, 0, 1},
      {"an inode too big for 64 bits", "   2: 0100007F:B7A3 0100007F:E06C 01 00000000:00000000 00:00000000 00000000  0  0 99999999999999999999\n",
       KindTcp, 0, 1},
      {"garbage among good lines", std::string(Tcp4Listener) + "hello world\n\n\x01\x02\xff\n" + Tcp4Established,
       KindTcp, 2, 3},
      {"a heading further down is garbage", std::string(Tcp4Listener) + Tcp4Heading, KindTcp, 1, 1},
      {"no end of line at all", "   0: 0100007F", KindTcp, 0, 1},
      {"empty", "", KindTcp, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostParseCounts counts;
    std::vector<uint64_t> inodes;
    // A last line without its end of line is dropped even if all its fields are there: the
    // kernel's text may have been cut inside a number, and a shortened inode would still look
    // valid.
    std::vector<TableEntry> entries = Parse(c.text, c.kind, &inodes, &counts);
    EXPECT_EQ(entries.size(), c.entries);
    // The two lists must stay in step even when lines are skipped; one inode left behind by a
    // rejected line would give each later entry its neighbour's owner.
    EXPECT_EQ(inodes.size(), entries.size());
    EXPECT_EQ(counts.entries, c.entries);
    EXPECT_EQ(counts.skipped, c.skipped);
  }
}

// Checks the mapping twice, by calling the function and by parsing a line that carries the state.
// The numbers differ between the two systems: Linux 10 is listening, and 12, a second form of SYN
// received, maps to the same state as 3.
TEST(HostTableLines, LinuxTcpStatesMapOntoTheMibStates) {
  const std::pair<uint32_t, int32_t> map[] = {
      {1, TcpStateEstablished}, {2, TcpStateSynSent},    {3, TcpStateSynRcvd},
      {4, TcpStateFinWait1},    {5, TcpStateFinWait2},   {6, TcpStateTimeWait},
      {7, TcpStateClosed},      {8, TcpStateCloseWait},  {9, TcpStateLastAck},
      {10, TcpStateListening},  {11, TcpStateClosing},   {12, TcpStateSynRcvd},
      {0, TcpStateUnknown},     {13, TcpStateUnknown},   {255, TcpStateUnknown},
  };
  for (const auto& [linuxState, mib] : map) {
    SCOPED_TRACE(linuxState);
    EXPECT_EQ(MibStateOfLinuxTcp(linuxState), mib);
    char line[200];
    // The state must have exactly two hex digits, hence %02X: 1 is written 01, 10 is 0A and 255 is
    // FF.
    std::snprintf(line, sizeof line,
                  "   2: 0100007F:B7A3 0100007F:E06C %02X 00000000:00000000 00:00000000 00000000  0  0 99\n",
                  linuxState);
    std::vector<TableEntry> entries = Parse(line, KindTcp);
    // A state without a counterpart costs the whole line; no entry with an unknown state is made.
    if (mib == TcpStateUnknown) {
      EXPECT_TRUE(entries.empty());
    } else {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].state, mib);
    }
  }
  // Whatever state a UDP line has, the row's is 2.
  std::vector<TableEntry> udp = Parse(
      "   15: 0100007F:B7A6 0100007F:0035 01 00000000:00000000 00:00000000 00000000  0  0 5 2 0 0\n", KindUdp);
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(udp[0].state, UdpRowState);
  // The line names a peer, port 0035 or 53, and the entry still has no remote port.
  EXPECT_EQ(udp[0].remotePort, 0u);
}

// A listener left out on request is not a parse failure. Skipped stays 0, so the count keeps its
// meaning of lines that could not be read.
TEST(HostTableLines, ListenersAreLeftOutWhenAskedButNotCounted) {
  HostParseCounts counts;
  std::vector<TableEntry> entries =
      Parse(std::string(Tcp4Listener) + Tcp4Established + Tcp4TimeWait, KindTcp, nullptr, &counts, false);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].state, TcpStateEstablished);
  EXPECT_EQ(entries[1].state, TcpStateTimeWait);
  EXPECT_EQ(counts.skipped, 0u);
}

// Owners by inode, as a scan that has found them so far.
class FakeHostOwners : public HostOwners {
 public:
  // Calling this again for the same inode replaces its pid, which is how a test makes a socket
  // change hands.
  void Own(uint64_t inode, uint32_t pid, const std::string& name) {
    owners_[inode] = pid;
    names_[pid] = name;
  }
  // Drops the socket's owner but keeps the process name, so OwnerText still answers for that pid.
  // A row that loses its text therefore does so because its pid became unknown.
  void Forget(uint64_t inode) { owners_.erase(inode); }
  // Answers by position: pids[i] is the owner of inodes[i]. The call count and the last list are
  // kept so that tests can check how often and for which sockets the engine asked.
  void OwnersOf(const std::vector<uint64_t>& inodes, std::vector<uint32_t>& pids) override {
    ++calls;
    lastInodes = inodes;
    // Resizes and resets the output in one step, so a socket without an owner gets UnknownPid and
    // not a value left from an earlier cycle.
    pids.assign(inodes.size(), UnknownPid);
    for (size_t i = 0; i < inodes.size(); ++i) {
      auto found = owners_.find(inodes[i]);
      // Inode 0 means that there is no socket to look up. Many TIME_WAIT lines can share it, so it
      // must not match an owner even if one were stored under 0.
      if (inodes[i] != 0 && found != owners_.end()) pids[i] = found->second;
    }
  }
  // The text is name:pid, for example python3:4242. False means that this source has no name for
  // the pid, and the buffer is left untouched.
  bool OwnerText(uint32_t pid, char* out, size_t outSize, uint64_t*) override {
    auto found = names_.find(pid);
    if (found == names_.end()) return false;
    std::snprintf(out, outSize, "%s:%u", found->second.c_str(), pid);
    return true;
  }
  int calls = 0;
  std::vector<uint64_t> lastInodes;

 private:
  std::map<uint64_t, uint32_t> owners_;
  std::map<uint32_t, std::string> names_;
};

TEST(HostCycleTables, FourTablesInMergeOrderWithTheirOwners) {
  FakeHostFiles files;
  // The junk line is the single skipped line expected below; the count is summed over the four
  // tables. The other three files have no heading, which the parser accepts.
  files.Put("/proc/net/tcp", std::string(Tcp4Heading) + Tcp4Listener + Tcp4TimeWait + "junk\n");
  files.Put("/proc/net/tcp6", Tcp6Established);
  files.Put("/proc/net/udp", Udp4Bound);
  files.Put("/proc/net/udp6", Udp6Bound);
  FakeHostOwners owners;
  owners.Own(634724, 4242, "python3");
  owners.Own(634738, 4343, "dnsmasq");
  FakeTables calls;
  FakeProcesses processes;
  HostTableBuffers buffers;
  // Holds plain pointers, so the files, the owners and the buffers must outlive each
  // ReadCycleTables call.
  HostSources host{&files, &owners, &buffers};

  // The three lists run in parallel, one element per entry, in the order TCP, TCP6, UDP, UDP6.
  struct Case {
    bool showUnconnected;
    std::vector<int32_t> kinds;
    std::vector<uint32_t> pids;
    std::vector<uint64_t> inodes;
  } cases[] = {
      {true, {KindTcp, KindTcp, KindTcp6, KindUdp, KindUdp6}, {4242, UnknownPid, UnknownPid, UnknownPid, 4343},
       {634724, 0, 634730, 634737, 634738}},
      // As the extended mode asks: no listeners, no UDP.
      {false, {KindTcp, KindTcp6}, {UnknownPid, UnknownPid}, {0, 634730}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.showUnconnected);
    std::vector<TableEntry> store;
    CycleTables tables(processes, store);
    // With showUnconnected false the listener and both UDP sockets go, and two entries remain: the
    // TIME_WAIT socket and the IPv6 connection.
    ReadCycleTables(TableMode::Host, c.showUnconnected, calls.source, calls, nullptr, host, tables);
    std::vector<int32_t> kinds;
    std::vector<uint32_t> pids;
    for (const TableEntry& e : tables.entries) {
      kinds.push_back(e.kind);
      pids.push_back(e.pid);
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(pids, c.pids);
    // Owners are asked for the entries that were kept and no others, in the same order. The
    // TIME_WAIT socket takes its place in the list with inode 0, so positions still match.
    EXPECT_EQ(owners.lastInodes, c.inodes);
    // The junk line counts in both cases, because leaving out listeners does not change what can
    // be parsed.
    EXPECT_EQ(tables.skippedLines, 1u);
    // The tables must name their owners through the host source itself, so the object's identity
    // is compared.
    EXPECT_EQ(&tables.Owners(), static_cast<OwnerSource*>(&owners));
  }
  EXPECT_EQ(calls.TcpReads(), 0) << "host mode never reads the IP Helper tables";
  EXPECT_EQ(processes.SnapshotsOpen(), 0);
}

// Host mode's cycle: the rig with host files and owners of its own.
class HostCycle : public ::testing::Test {
 protected:
  // Switches the rig to host mode and gives it all four tables, so that a test only replaces the
  // ones it is about. The seams hold addresses of the fixture's members.
  HostCycle() {
    rig.engine.seams.mode = RunMode::Host;
    rig.engine.seams.hostFiles = &files;
    rig.engine.seams.hostOwners = &owners;
    files.Put("/proc/net/tcp", Tcp4Heading);
    files.Put("/proc/net/tcp6", "");
    files.Put("/proc/net/udp", "");
    files.Put("/proc/net/udp6", "");
    // A Windows process sharing a number with a host process must never be asked.
    rig.processes.AddProcess(4242, "windows.exe");
    // The .exe ending is the marker that ExpectNoWindowsProcessAsked looks for in the owner texts.
    rig.processes.SetImagePath(4242, "C:\\windows.exe");
    rig.processes.AddProcess(4343, "other.exe");
    rig.processes.SetImagePath(4343, "C:\\other.exe");
  }
  // Replaces the whole table, heading included. Lines from an earlier call are gone unless they
  // are passed again.
  void Tcp(const std::string& lines) { files.Put("/proc/net/tcp", std::string(Tcp4Heading) + lines); }
  // Past the highlight of rows that appeared or changed.
  void CycleAfterHold() {
    rig.clock.Advance(PhaseHoldMs);
    rig.Cycle();
  }
  // The expected text comes from the same owners object the engine uses, so the tests compare the
  // row with its source and do not repeat the format.
  std::string OwnerTextOf(uint32_t pid) {
    char text[OwnerTextSize];
    owners.NameOwner(pid, text, sizeof text, nullptr);
    return text;
  }
  // Pids 4242 and 4343 exist on both sides. Had the engine looked one up among the Windows
  // processes, it would show as an icon request, an open snapshot, an icon on a row or a name with
  // .exe.
  void ExpectNoWindowsProcessAsked() {
    EXPECT_EQ(rig.processes.IconRequests(), 0);
    EXPECT_EQ(rig.processes.SnapshotsOpen(), 0);
    for (EndpointRow* row : rig.Rows()) {
      EXPECT_EQ(row->icon, nullptr);
      EXPECT_EQ(std::string(row->ownerText).find(".exe"), std::string::npos) << row->ownerText;
    }
  }

  EngineRig<> rig;
  FakeHostFiles files;
  FakeHostOwners owners;
};

// Five sockets in three files become five rows after one cycle, with owners already filled in
// where the scan knows them.
TEST_F(HostCycle, RowsAppearWithTheirOwners) {
  owners.Own(634724, 4242, "python3");
  owners.Own(634732, 4242, "python3");
  Tcp(std::string(Tcp4Listener) + Tcp4Established + Tcp4TimeWait);
  files.Put("/proc/net/tcp6", Tcp6Established);
  files.Put("/proc/net/udp", Udp4Bound);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 5);
  // The listener and the connection both have local port 47011, so remote port 0 picks the
  // listener.
  EndpointRow* listener = rig.Row(47011, KindTcp, 0);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->pid, 4242u);
  EXPECT_EQ(std::string(listener->ownerText), OwnerTextOf(4242));
  EXPECT_STREQ(listener->ownerText, "python3:4242");
  EndpointRow* timeWait = rig.Row(57454, KindTcp);
  ASSERT_NE(timeWait, nullptr);
  EXPECT_EQ(timeWait->pid, UnknownPid);
  EXPECT_EQ(rig.StateCount(TcpStateListening), 1);
  // One from the IPv4 table and one from the IPv6 table; the counts are per state, across both
  // families.
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 2);
  EXPECT_EQ(rig.StateCount(TcpStateTimeWait), 1);
  // One call serves all four tables of a cycle. Asking per table or per row would raise this
  // number.
  EXPECT_EQ(owners.calls, 1);
  EXPECT_EQ(rig.tables.TcpReads(), 0);
  ExpectNoWindowsProcessAsked();
}

TEST_F(HostCycle, AnOwnerFoundLaterFillsTheTextWithoutChangingTheRow) {
  // The sockets have to appear in a later pass for their rows to be in PhaseNew, the phase the
  // next checks start from.
  rig.Cycle();  // the first pass, empty
  Tcp(std::string(Tcp4Listener) + Tcp4Established);
  rig.Cycle();
  EndpointRow* established = rig.Row(47011, KindTcp, 57452);
  ASSERT_NE(established, nullptr);
  EXPECT_EQ(established->phase, PhaseNew);
  EXPECT_EQ(established->pid, UnknownPid);

  // Found while the row is still new: it stays new.
  owners.Own(634732, 4242, "python3");
  rig.Cycle();
  // The pointer from before the cycle is still used: the row is filled in place and not replaced.
  EXPECT_EQ(established->phase, PhaseNew);
  EXPECT_EQ(established->pid, 4242u);
  EXPECT_EQ(std::string(established->ownerText), OwnerTextOf(4242));

  // Found once the row has settled: it stays settled.
  CycleAfterHold();
  EndpointRow* listener = rig.Row(47011, KindTcp, 0);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->phase, PhaseStable);
  // The listener had no owner until now, so this is a first owner and not a change. Going from
  // 4242 to another pid would highlight the row, as ARealChangeOfOwnerStillChangesTheRow checks.
  owners.Own(634724, 4343, "nginx");
  rig.Cycle();
  EXPECT_EQ(listener->phase, PhaseStable);
  EXPECT_EQ(listener->pid, 4343u);
  EXPECT_EQ(std::string(listener->ownerText), OwnerTextOf(4343));
  // Filling an owner must not add a second row for the same socket.
  EXPECT_EQ(rig.Count(), 2);
  EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);
  ExpectNoWindowsProcessAsked();
}

TEST_F(HostCycle, UdpRowsTakeTheirFirstOwnerToo) {
  rig.Cycle();
  files.Put("/proc/net/udp", Udp4Bound);
  rig.Cycle();
  // The row was new one cycle ago and has to settle first; otherwise a highlight caused by the
  // owner could not be told from the one it got for appearing.
  CycleAfterHold();
  EndpointRow* udp = rig.Row(47014, KindUdp);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->phase, PhaseStable);
  owners.Own(634737, 4242, "python3");
  rig.Cycle();
  EXPECT_EQ(udp->phase, PhaseStable);
  EXPECT_EQ(udp->pid, 4242u);
}

// Two sockets of two processes bound to one UDP port: each row ends with its own owner,
// whatever order the table lists them in once their owners are known.
TEST_F(HostCycle, TwinUdpSocketsEachKeepTheirOwnOwner) {
  const std::string first = Udp4Bound;
  std::string second = first;
  second.replace(second.find("634737"), 6, "634799");
  files.Put("/proc/net/udp", first + second);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 2);
  owners.Own(634799, 4343, "nginx");
  rig.Cycle();
  owners.Own(634737, 4242, "python3");
  // The table order flips in the same cycle in which the first socket gets its owner. Matching by
  // position would now pair the row that holds 4343 with the entry for 4242.
  files.Put("/proc/net/udp", second + first);
  rig.Cycle();
  std::vector<uint32_t> pids;
  for (EndpointRow* row : rig.Rows()) pids.push_back(row->pid);
  // The order of the rows does not matter here, only that each owner appears exactly once.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<uint32_t>{4242, 4343}));
}

// Two sockets on one endpoint (listeners sharing a port, twin UDP sockets), one of them no
// longer owned, listed first: the other's row keeps its owner, and only the row of the
// socket that lost its own goes without one.
TEST_F(HostCycle, OfSocketsSharingAnEndpointOnlyTheOneThatLostItsOwnerShowsNone) {
  struct Case {
    const char* what;
    const char* table;
    const char* line;
    uint64_t inode;
    uint32_t lost;  // which of the two owners no longer holds its socket
  };
  const Case cases[] = {
      {"TCP listeners, the first row's owner lost", "/proc/net/tcp", Tcp4Listener, 634724, 4343},
      {"TCP listeners, the second row's owner lost", "/proc/net/tcp", Tcp4Listener, 634724, 4242},
      {"UDP sockets, the first row's owner lost", "/proc/net/udp", Udp4Bound, 634737, 4343},
      {"UDP sockets, the second row's owner lost", "/proc/net/udp", Udp4Bound, 634737, 4242},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own rig, files and owners, which hide the fixture's members of the
    // same names, so no rows carry over from the case before.
    EngineRig<> rig;
    FakeHostFiles files;
    FakeHostOwners owners;
    rig.engine.seams.mode = RunMode::Host;
    rig.engine.seams.hostFiles = &files;
    rig.engine.seams.hostOwners = &owners;
    for (const HostTable& t : HostTables) files.Put(t.path, Tcp4Heading);
    const std::string one = c.line;
    std::string other = one;
    // Inode c.inode belongs to 4242 and 634799 to 4343. The two lines share one endpoint, so the
    // endpoint alone cannot tell the rows apart.
    other.replace(other.find(std::to_string(c.inode)), 6, "634799");
    owners.Own(c.inode, 4242, "python3");
    owners.Own(634799, 4343, "nginx");
    files.Put(c.table, std::string(Tcp4Heading) + one + other);
    rig.Cycle();
    rig.clock.Advance(PhaseHoldMs);
    rig.Cycle();
    ASSERT_EQ(rig.Count(), 2);
    // The row pointers are remembered by owner before the loss. Two distinct keys also prove that
    // each row started with an owner of its own.
    std::map<uint32_t, EndpointRow*> rowOf;
    for (EndpointRow* row : rig.Rows()) rowOf[row->pid] = row;
    ASSERT_EQ(rowOf.size(), 2u);

    // The socket without an owner listed first.
    const uint32_t kept = c.lost == 4242 ? 4343 : 4242;
    owners.Forget(c.lost == 4242 ? c.inode : 634799);
    // If 4242 is lost, its line comes first as one + other; if 4343 is lost, other + one puts its
    // line first. A match by endpoint in table order would give the ownerless entry to whichever
    // row came first.
    files.Put(c.table, std::string(Tcp4Heading) + (c.lost == 4242 ? one + other : other + one));
    rig.Cycle();
    ASSERT_EQ(rig.Count(), 2);
    // Looked up through the old pointers, so this checks that the owner stayed on the same row and
    // did not merely survive on one of the two.
    EXPECT_EQ(rowOf[kept]->pid, kept);
    EXPECT_EQ(rowOf[c.lost]->pid, UnknownPid);
    // Neither the lost owner nor the changed order may highlight a row.
    for (EndpointRow* row : rig.Rows()) EXPECT_EQ(row->phase, PhaseStable);
    rig.engine.seams.mode = RunMode::IpHelper;
    // The local files object is destroyed before the rig, which was declared first, so the rig's
    // pointer to it is cleared while the object still exists.
    rig.engine.seams.hostFiles = nullptr;
  }
}

TEST_F(HostCycle, ARealChangeOfOwnerStillChangesTheRow) {
  owners.Own(634732, 4242, "python3");
  Tcp(Tcp4Established);
  rig.Cycle();
  CycleAfterHold();
  EndpointRow* row = rig.Row(47011, KindTcp, 57452);
  ASSERT_NE(row, nullptr);
  owners.Own(634732, 4343, "nginx");
  rig.Cycle();
  // A known owner replaced by another known one is a real change and gets the highlight. Going to
  // or from an unknown owner does not.
  EXPECT_EQ(row->phase, PhaseChanged);
  EXPECT_EQ(row->pid, 4343u);
  EXPECT_EQ(std::string(row->ownerText), OwnerTextOf(4343));
  ExpectNoWindowsProcessAsked();
}

// The rows show what the scan gives for each entry's socket (the scan alone keeps an owner
// it has lost sight of, for that socket while it is the same process): an owner it no longer
// gives leaves the row quietly, as one found fills it, and a state change leaves none either.
TEST_F(HostCycle, AnOwnerTheScanNoLongerGivesLeavesTheRowQuietly) {
  owners.Own(634732, 4242, "python3");
  Tcp(Tcp4Established);
  rig.Cycle();
  CycleAfterHold();
  EndpointRow* row = rig.Row(47011, KindTcp, 57452);
  ASSERT_NE(row, nullptr);
  // A copy, because the row's text is rewritten in the cycles that follow.
  std::string text = row->ownerText;
  owners.Forget(634732);
  rig.Cycle();
  EXPECT_EQ(row->phase, PhaseStable);
  EXPECT_EQ(row->pid, UnknownPid);
  // The text shown for an unknown pid when an owner source is present. Without any source the text
  // is empty, as WithoutOwnersEveryRowIsUnknown expects.
  EXPECT_STREQ(row->ownerText, "<non-existent>:-1");
  owners.Own(634732, 4242, "python3");
  rig.Cycle();
  EXPECT_EQ(row->phase, PhaseStable);
  EXPECT_EQ(row->pid, 4242u);
  EXPECT_EQ(std::string(row->ownerText), text);
  owners.Forget(634732);
  // The same endpoints and inode with state 08, close wait. The phase changes because of the
  // state, and the row must not bring back the earlier owner along with it.
  Tcp("   2: 0100007F:B7A3 0100007F:E06C 08 00000000:00000000 00:00000000 00000000     0        0 634732 1 0\n");
  rig.Cycle();
  EXPECT_EQ(row->phase, PhaseChanged);
  EXPECT_EQ(row->state, TcpStateCloseWait);
  EXPECT_EQ(row->pid, UnknownPid);
  EXPECT_STREQ(row->ownerText, "<non-existent>:-1");
}

TEST_F(HostCycle, FilledOwnersKeepAListSortedByProcessInOrder) {
  rig.ChangeOptions([](ViewOptions& o) {
    o.sortColumn = 0;  // Process
    o.sortAscending = true;
  });
  rig.Cycle();
  // Only the listener has an owner at first, so the connection sorts above it as unknown.
  owners.Own(634724, 4242, "alpha");
  Tcp(std::string(Tcp4Listener) + Tcp4Established);
  rig.Cycle();
  CycleAfterHold();
  // The connection's owner is not known yet, and an unknown owner sorts first.
  std::vector<EndpointRow*> rows = rig.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->pid, UnknownPid);
  owners.Own(634732, 4343, "omega");
  rig.Cycle();
  rows = rig.Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The connection was first while unknown and must move below once it is omega, after alpha. A
  // fill that changed only the text would leave the list out of order.
  EXPECT_EQ(rows[0]->pid, 4242u);
  EXPECT_EQ(rows[1]->pid, 4343u);
  // The row changes its place without being highlighted.
  for (EndpointRow* row : rows) EXPECT_EQ(row->phase, PhaseStable);
}

// Damages the tables, checks which rows start closing, then restores them and expects the four
// rows back as they were after a single cycle.
TEST_F(HostCycle, TablesThatVanishOrComeCutGiveTheTruthAgainNextCycle) {
  owners.Own(634732, 4242, "python3");
  const std::string good = std::string(Tcp4Listener) + Tcp4Established + Tcp4TimeWait;
  Tcp(good);
  files.Put("/proc/net/udp", Udp4Bound);
  rig.Cycle();
  CycleAfterHold();
  ASSERT_EQ(rig.Count(), 4);

  // The closing number is the count of rows whose lines can no longer be read. A cut 40 characters
  // into the second line keeps the listener and loses the connection and the TIME_WAIT socket,
  // hence 2; the UDP row stays in the three cases that touch only the TCP table.
  struct Case {
    const char* name;
    std::function<void()> damage;
    int closing;
  } cases[] = {
      {"the TCP table vanishes", [&] { files.Remove("/proc/net/tcp"); }, 3},
      {"every table vanishes", [&] {
         for (const HostTable& t : HostTables) files.Remove(t.path);
       }, 4},
      {"the TCP table is cut in its second line",
       [&] { files.CutAt("/proc/net/tcp", std::strlen(Tcp4Heading) + std::strlen(Tcp4Listener) + 40); }, 2},
      {"the TCP table is cut in its heading", [&] { files.CutAt("/proc/net/tcp", 10); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    rig.Cycle();
    int closing = 0;
    // The comparison counts as 0 or 1, so the sum is the number of closing rows.
    for (EndpointRow* row : rig.Rows()) closing += row->phase == PhaseClosing;
    EXPECT_EQ(closing, c.closing);

    // Lifts the cut and writes both tables again, which covers each kind of damage and lets the
    // next case start from the same state.
    files.Uncut();
    Tcp(good);
    files.Put("/proc/net/udp", Udp4Bound);
    rig.Cycle();
    EXPECT_EQ(rig.Count(), 4);
    // Rows that were closing return straight to stable. They are neither removed and added again
    // nor shown as new.
    for (EndpointRow* row : rig.Rows()) EXPECT_EQ(row->phase, PhaseStable) << row->localNumeric;
    // The value describes the last cycle and is not a running total, so the line lost to a cut no
    // longer counts.
    EXPECT_EQ(rig.engine.lastSkippedLines.load(), 0u);
    EXPECT_EQ(rig.StateCount(TcpStateEstablished), 1);
    EXPECT_EQ(rig.Row(47011, KindTcp, 57452)->pid, 4242u);
  }
}

TEST_F(HostCycle, WithoutOwnersEveryRowIsUnknown) {
  // Host mode also works with no owner source: the rows appear, their pids stay unknown and their
  // texts empty.
  rig.engine.seams.hostOwners = nullptr;
  Tcp(std::string(Tcp4Listener) + Tcp4Established);
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 2);
  for (EndpointRow* row : rig.Rows()) {
    EXPECT_EQ(row->pid, UnknownPid);
    EXPECT_STREQ(row->ownerText, "");
  }
  ExpectNoWindowsProcessAsked();
}

// Many lines, as a busy host has them, parsed in one go (the figure is printed).
TEST(HostTableSpeed, TenThousandLines) {
  std::string text = Tcp4Heading;
  char line[200];
  // Each line gets its own port and inode: ports run from 10000 to 19999 and inodes from 700000 to
  // 709999, so both fields keep their width throughout.
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(line, sizeof line,
                  "%5d: 0100007F:%04X 0100007F:B7A3 01 00000000:00000000 00:00000000 00000000  1000        0 %d 1 "
                  "00000000f616e02f 20 0 0 10 -1                    \n",
                  i, 10000 + i, 700000 + i);
    text += line;
  }
  std::vector<TableEntry> entries;
  std::vector<uint64_t> inodes;
  // The room is set aside before the clock starts, so the figure is for parsing and not for
  // growing the lists.
  entries.reserve(10000);
  inodes.reserve(10000);
  auto began = std::chrono::steady_clock::now();
  HostParseCounts counts = ParseHostTable(text.data(), text.size(), KindTcp, true, entries, inodes);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(counts.entries, 10000u);
  EXPECT_EQ(counts.skipped, 0u);
  // The last line, 700000 + 9999, shows that the inodes kept their order to the end.
  EXPECT_EQ(inodes[9999], 709999u);
  std::printf("10,000 lines (%zu bytes) parsed in %.2f ms\n", text.size(), ms);
  EXPECT_LT(ms, 2000.0) << "a stall, not a slow machine";
}

}  // namespace
}  // namespace porvane
