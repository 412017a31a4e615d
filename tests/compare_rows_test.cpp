/*
 * Checks how rows of the endpoint list are ordered, first on hand-made pairs with a known result,
 * then on random rows. A RowFields holds plain values, MakeRow turns it into an EndpointRow,
 * Options supplies the sort settings, and CompareRows or SortByColumnKeys is run on the result.
 * The property tests go through the settings of AllOptions and ask for what a sort depends on:
 * antisymmetry, transitivity and ties that carry over. The random rows come from fixed seeds, so a
 * failure can be repeated.
 */
#include "listview/compare_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace porvane {
namespace {

// The tables' network-order words as a little-endian host holds them.
uint32_t StoredIp(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a | (b << 8) | (c << 16) | (static_cast<uint32_t>(d) << 24);
}
// Swaps the two low bytes and drops anything above them: 80 (0x0050) becomes 0x5000, 255 becomes
// 0xFF00 and 256 becomes 0x0001.
uint32_t StoredPort(unsigned port) { return ((port & 0xFFu) << 8) | ((port >> 8) & 0xFFu); }

// Ports are given in host order and swapped by MakeRow, while addresses must already be in stored
// order, as StoredIp returns them. The texts are only pointed to, so they must live until MakeRow
// has copied them.
struct RowFields {
  const char* owner = "";
  int32_t kind = KindTcp;
  int32_t state = TcpStateEstablished;
  const char* localName = "";
  uint32_t localAddr = 0;
  unsigned localPort = 0;
  const char* remoteName = "";
  uint32_t remoteAddr = 0;
  unsigned remotePort = 0;
};

// The row is zeroed first, so fields not set here and the bytes behind each text are the same in
// all rows made. A text too long for its field is cut and still terminated.
EndpointRow MakeRow(const RowFields& fields) {
  EndpointRow row;
  std::memset(&row, 0, sizeof row);
  std::snprintf(row.ownerText, sizeof row.ownerText, "%s", fields.owner);
  row.kind = fields.kind;
  row.state = fields.state;
  std::snprintf(row.localName, sizeof row.localName, "%s", fields.localName);
  row.localAddr = fields.localAddr;
  row.localPort = StoredPort(fields.localPort);
  std::snprintf(row.remoteName, sizeof row.remoteName, "%s", fields.remoteName);
  row.remoteAddr = fields.remoteAddr;
  row.remotePort = StoredPort(fields.remotePort);
  return row;
}

// Only the sign of a comparison has a meaning, not its size. Reducing it to -1, 0 or 1 also makes
// it safe to negate, which INT_MIN itself would not be.
int Sign(int v) { return (v > 0) - (v < 0); }

// The column is a display position, so its meaning depends on owners: position 0 is the owner text
// with owners and the protocol without.
SortOptions Options(int32_t column, bool ascending, bool resolve, bool owners = true) {
  SortOptions o;
  o.sortColumn = column;
  o.sortAscending = ascending ? 1 : 0;
  o.resolveAddresses = resolve ? 1 : 0;
  o.ownersAvailable = owners;
  return o;
}

TEST(CompareTextNoCase, OrdersBytesUnsignedWithLettersFolded) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // "Z" against "_" shows the direction of the folding: as lower case 'z' is 0x7A and lies above
  // '_' (0x5F), while upper case 'Z' (0x5A) would lie below it.
  const Case cases[] = {
      {"Abc:12", "abc:12", 0},
      {"abc", "ABD", -1},
      {"ab", "abc", -1},     // a prefix comes first
      {"", "a", -1},
      {"[", "A", -1},        // letters fold to lower case: '[' is below 'a'
      {"_", "a", -1},
      {"Z", "_", 1},
      {"\xB0", "z", 1},      // bytes above 127 are not negative
      {"svchost.exe:4", "SVCHOST.EXE:4", 0},
      {"\xC4\xE3", "\xC4\xE3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(CompareTextNoCase(c.a, c.b)), c.sign);
    // Swapping the arguments must turn the sign round; for equal texts the expected value stays 0.
    EXPECT_EQ(Sign(CompareTextNoCase(c.b, c.a)), -c.sign);
  }
}

struct OrderCase {
  const char* what;
  int32_t column;  // display position
  // Without owners the columns move up by one, so position n then names what position n + 1 names
  // with them.
  bool owners;
  bool resolve;
  RowFields a;
  RowFields b;
  int ascendingSign;  // where a goes relative to b in an ascending sort
};

// This builder and the four after it set only what their cases are about and leave the other
// fields at equal defaults, so that nothing else can decide the comparison.
RowFields Owner(const char* text) {
  RowFields r;
  r.owner = text;
  return r;
}
RowFields Kind(int32_t kind, int32_t state = TcpStateEstablished) {
  RowFields r;
  r.kind = kind;
  // A state passed along with a UDP kind is ignored, since such rows carry the fixed UdpRowState.
  r.state = kind == KindUdp || kind == KindUdp6 ? UdpRowState : state;
  return r;
}
RowFields Local(uint32_t addr, unsigned port, int32_t kind = KindTcp) {
  RowFields r;
  r.kind = kind;
  r.localAddr = addr;
  r.localPort = port;
  return r;
}
// The kind has no default here because the remote column orders by kind before it looks at address
// and port.
RowFields Remote(int32_t kind, uint32_t addr, unsigned port) {
  RowFields r;
  r.kind = kind;
  r.remoteAddr = addr;
  r.remotePort = port;
  return r;
}
RowFields Names(const char* local, const char* remote) {
  RowFields r;
  r.localName = local;
  r.remoteName = remote;
  return r;
}

const OrderCase kOrderCases[] = {
    {"owner text ignores case", 0, true, true, Owner("Abc:12"), Owner("abc:12"), 0},
    {"owner text order", 0, true, true, Owner("alpha.exe:4"), Owner("Beta.exe:8"), -1},
    {"protocol TCP before UDPV6", 1, true, true, Kind(KindTcp), Kind(KindUdp6), -1},
    {"protocol TCPV6 before UDP", 1, true, false, Kind(KindTcp6), Kind(KindUdp), -1},
    {"protocol equal", 1, true, true, Kind(KindUdp), Kind(KindUdp), 0},
    {"local ports numerically", 2, true, false, Local(StoredIp(10, 0, 0, 1), 80),
     Local(StoredIp(10, 0, 0, 1), 443), -1},
    {"local port bytes swapped", 2, true, false, Local(StoredIp(10, 0, 0, 1), 255),
     Local(StoredIp(10, 0, 0, 1), 256), -1},
    {"local address before port", 2, true, false, Local(StoredIp(10, 0, 0, 1), 443),
     Local(StoredIp(192, 168, 0, 1), 21), -1},
    {"local 9.0.0.1 before 10.0.0.1", 2, true, false, Local(StoredIp(9, 0, 0, 1), 9999),
     Local(StoredIp(10, 0, 0, 1), 1), -1},
    {"local address in host order", 2, true, false, Local(StoredIp(10, 0, 0, 2), 1),
     Local(StoredIp(192, 168, 0, 1), 1), -1},
    {"local last octet counts least", 2, true, false, Local(StoredIp(10, 0, 0, 255), 1),
     Local(StoredIp(10, 0, 1, 0), 1), -1},
    {"local ignores protocol", 2, true, false, Local(StoredIp(10, 0, 0, 1), 80, KindTcp),
     Local(StoredIp(10, 0, 0, 1), 80, KindUdp), 0},
    {"local IPv6 rows by port only", 2, true, false, Local(0, 443, KindTcp6), Local(0, 80, KindUdp6), 1},
    {"remote kind first", 3, true, false, Remote(KindTcp, StoredIp(250, 0, 0, 1), 65535),
     Remote(KindTcp6, 0, 0), -1},
    {"remote TCPV6 before UDP", 3, true, false, Remote(KindTcp6, 0, 9), Remote(KindUdp, 0, 0), -1},
    {"remote address then port", 3, true, false, Remote(KindTcp, StoredIp(10, 0, 0, 1), 443),
     Remote(KindTcp, StoredIp(10, 0, 0, 1), 80), 1},
    {"remote host order", 3, true, false, Remote(KindTcp, StoredIp(192, 168, 0, 1), 1),
     Remote(KindTcp, StoredIp(10, 0, 0, 2), 1), 1},
    {"resolved local is text", 2, true, true, Names("Host-b:80", ""), Names("host-a:443", ""), 1},
    {"resolved local ignores numbers", 2, true, true, Names("b:1", ""), Names("c:0", ""), -1},
    {"resolved remote is text", 3, true, true, Names("", "zeta:http"), Names("", "Alpha:https"), 1},
    {"state LISTENING before ESTABLISHED", 4, true, true, Kind(KindTcp, TcpStateListening),
     Kind(KindTcp, TcpStateEstablished), -1},
    {"state ESTABLISHED before TIME_WAIT", 4, true, true, Kind(KindTcp6, TcpStateEstablished),
     Kind(KindTcp6, TcpStateTimeWait), -1},
    {"state of other kinds by kind", 4, true, true, Kind(KindTcp, TcpStateTimeWait),
     Kind(KindTcp6, TcpStateListening), -1},
    {"state two UDP rows", 4, true, true, Kind(KindUdp), Kind(KindUdp), 0},
    {"no owners: position 0 is protocol", 0, false, true, Kind(KindUdp), Kind(KindTcp), 1},
    {"no owners: position 2 is remote", 2, false, false, Remote(KindTcp, StoredIp(10, 0, 0, 1), 1),
     Remote(KindTcp, StoredIp(10, 0, 0, 1), 2), -1},
    {"no owners: position 3 is state", 3, false, true, Kind(KindTcp, TcpStateTimeWait),
     Kind(KindTcp, TcpStateListening), 1},
    {"no owners: position 4 names nothing", 4, false, true, Kind(KindTcp, TcpStateTimeWait),
     Kind(KindUdp), 0},
    {"position 5 names nothing", 5, true, true, Owner("a"), Owner("b"), 0},
    {"position -1 names nothing", -1, true, true, Owner("a"), Owner("b"), 0},
    {"no owners: position -1 is process", -1, false, true, Owner("a"), Owner("b"), -1},
    {"huge position names nothing", INT_MAX, false, true, Owner("a"), Owner("b"), 0},
};

// Each pair is compared as given, with its arguments swapped, and in descending order. The last
// two must both give the opposite of the first, so a tie has to stay a tie in either direction.
TEST(CompareRows, OrdersEachColumnAndReversesWhenDescending) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.what);
    const EndpointRow a = MakeRow(c.a);
    const EndpointRow b = MakeRow(c.b);
    EXPECT_EQ(Sign(CompareRows(&a, &b, Options(c.column, true, c.resolve, c.owners))), c.ascendingSign);
    EXPECT_EQ(Sign(CompareRows(&b, &a, Options(c.column, true, c.resolve, c.owners))), -c.ascendingSign);
    EXPECT_EQ(Sign(CompareRows(&a, &b, Options(c.column, false, c.resolve, c.owners))), -c.ascendingSign);
  }
}

// Both calls get the same rows and differ only in resolveAddresses, so that flag alone must choose
// between the stored numbers and the names.
TEST(CompareRows, ModeSwitchChangesWhatIsCompared) {
  // Numeric order and text order disagree for these two rows.
  RowFields x = Local(StoredIp(10, 0, 0, 1), 80);
  x.localName = "zulu:http";
  RowFields y = Local(StoredIp(192, 168, 0, 1), 80);
  y.localName = "alpha:http";
  const EndpointRow a = MakeRow(x);
  const EndpointRow b = MakeRow(y);
  EXPECT_LT(CompareRows(&a, &b, Options(2, true, false)), 0);
  EXPECT_GT(CompareRows(&a, &b, Options(2, true, true)), 0);
}

TEST(CompareRows, PortUsesOnlyTheLowSixteenBits) {
  EndpointRow a = MakeRow(Local(StoredIp(10, 0, 0, 1), 0));
  EndpointRow b = MakeRow(Local(StoredIp(10, 0, 0, 1), 0));
  // The upper half is set after MakeRow because StoredPort cannot produce it. The field becomes
  // 0xFFFF5000 against 0x5100 for port 81; taken whole it would be the larger, but port 80 must
  // still come first.
  a.localPort = 0xFFFF0000u | StoredPort(80);
  b.localPort = StoredPort(81);
  EXPECT_LT(CompareRows(&a, &b, Options(2, true, false)), 0);
}

// The extremes catch a comparison done by subtraction: INT_MIN minus INT_MAX does not fit an int
// and would wrap to 1, the wrong sign. Columns 1, 3 and 4 are the protocol, remote and state
// columns, in which the kind takes part.
TEST(CompareRows, KindsAndStatesOutsideTheirRangeStayConsistent) {
  EndpointRow low = MakeRow(Kind(KindTcp));
  EndpointRow high = MakeRow(Kind(KindTcp));
  low.kind = INT_MIN;
  high.kind = INT_MAX;
  for (int32_t column : {1, 3, 4}) {
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(column);
      const int ab = CompareRows(&low, &high, Options(column, ascending, false));
      const int ba = CompareRows(&high, &low, Options(column, ascending, false));
      EXPECT_EQ(Sign(ab), ascending ? -1 : 1);
      EXPECT_EQ(Sign(ba), -Sign(ab));
    }
  }
  // With both kinds equal and TCP again, the state column has to decide by the state itself.
  low.kind = high.kind = KindTcp;
  low.state = INT_MIN;
  high.state = INT_MAX;
  EXPECT_LT(CompareRows(&low, &high, Options(4, true, false)), 0);
  EXPECT_GT(CompareRows(&low, &high, Options(4, false, false)), 0);
}

// The list's sort needs a consistent order in every column and mode.
class CompareRowsProperty : public ::testing::Test {
 protected:
  // The pools are small and hold texts that differ only in case, so ties and near ties are
  // frequent. The same seed gives the same rows on each run, because the sequence of mt19937 is
  // fixed by the standard.
  static std::vector<EndpointRow> RandomRows(size_t count, uint32_t seed) {
    static const char* const owners[] = {"", "a.exe:1", "A.EXE:1", "b.exe:2", "svchost.exe:44", "[System]"};
    static const char* const names[] = {"", "host-a:443", "Host-b:80", "host-A:443", "*:*", "10.0.0.1:80"};
    static const uint32_t addrs[] = {0, StoredIp(10, 0, 0, 1), StoredIp(10, 0, 0, 2), StoredIp(192, 168, 0, 1),
                                     StoredIp(127, 0, 0, 1), StoredIp(255, 255, 255, 255)};
    static const unsigned ports[] = {0, 21, 80, 255, 256, 443, 65535};
    std::mt19937 rng(seed);
    // Gives an index from 0 to n - 1. The 6 and 7 passed below must match the lengths of the
    // pools: a larger number would read past the array, a smaller one would never pick the last
    // entries.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<EndpointRow> rows;
    for (size_t i = 0; i < count; ++i) {
      RowFields s;
      s.owner = owners[pick(6)];
      s.kind = static_cast<int32_t>(pick(4));
      // A TCP row gets a state from 0 to TcpStateCount - 1, and other kinds get UdpRowState, so
      // these rows stay within the ranges; odd values are put in by the key sort test.
      s.state = IsTcpKind(s.kind) ? static_cast<int32_t>(pick(TcpStateCount)) : UdpRowState;
      s.localName = names[pick(6)];
      s.remoteName = names[pick(6)];
      s.localAddr = addrs[pick(6)];
      s.remoteAddr = addrs[pick(6)];
      s.localPort = ports[pick(7)];
      s.remotePort = ports[pick(7)];
      rows.push_back(MakeRow(s));
    }
    return rows;
  }

  // Columns -1 to 5 reach one position beyond each end of the five columns. With two directions,
  // two text modes and owners on or off this makes 7 * 8 = 56 settings.
  static std::vector<SortOptions> AllOptions() {
    std::vector<SortOptions> all;
    for (int32_t column = -1; column <= 5; ++column)
      for (bool ascending : {true, false})
        for (bool resolve : {true, false})
          for (bool owners : {true, false}) all.push_back(Options(column, ascending, resolve, owners));
    return all;
  }
};

TEST_F(CompareRowsProperty, AntisymmetricAndReversedByDirection) {
  const std::vector<EndpointRow> rows = RandomRows(60, 7);
  for (const SortOptions& o : AllOptions()) {
    SortOptions reversed = o;
    reversed.sortAscending = o.sortAscending ? 0 : 1;
    for (const EndpointRow& a : rows) {
      // A row must tie with itself, or the order would not be one that std::sort accepts.
      ASSERT_EQ(CompareRows(&a, &a, o), 0);
      for (const EndpointRow& b : rows) {
        const int ab = Sign(CompareRows(&a, &b, o));
        ASSERT_EQ(ab, -Sign(CompareRows(&b, &a, o))) << "column " << o.sortColumn;
        // Only the direction differs in reversed, so descending must mirror ascending pair by
        // pair, ties included.
        ASSERT_EQ(ab, -Sign(CompareRows(&a, &b, reversed))) << "column " << o.sortColumn;
      }
    }
  }
}

TEST_F(CompareRowsProperty, Transitive) {
  // Few rows are enough and keep the cost down, as the work grows with the cube: 18 rows make 5832
  // triples for each setting.
  const std::vector<EndpointRow> rows = RandomRows(18, 11);
  for (const SortOptions& o : AllOptions()) {
    for (const EndpointRow& a : rows)
      for (const EndpointRow& b : rows)
        for (const EndpointRow& c : rows) {
          const int ab = Sign(CompareRows(&a, &b, o));
          const int bc = Sign(CompareRows(&b, &c, o));
          const int ac = Sign(CompareRows(&a, &c, o));
          if (ab < 0 && bc < 0) ASSERT_LT(ac, 0) << "column " << o.sortColumn;
          if (ab <= 0 && bc <= 0) ASSERT_LE(ac, 0) << "column " << o.sortColumn;
          // Ties must carry over as well: if a ties with b and b with c but a does not tie with c,
          // the result of a sort is not defined.
          if (ab == 0 && bc == 0) ASSERT_EQ(ac, 0) << "column " << o.sortColumn;
        }
  }
}

TEST_F(CompareRowsProperty, SortedListIsInOrder) {
  const std::vector<EndpointRow> rows = RandomRows(300, 3);
  for (const SortOptions& o : AllOptions()) {
    std::vector<const EndpointRow*> order;
    for (const EndpointRow& r : rows) order.push_back(&r);
    // std::sort is free to reorder ties, so the check below asks only that no neighbour is greater
    // than the next.
    std::sort(order.begin(), order.end(),
              [&](const EndpointRow* a, const EndpointRow* b) { return CompareRows(a, b, o) < 0; });
    for (size_t i = 1; i < order.size(); ++i)
      ASSERT_LE(CompareRows(order[i - 1], order[i], o), 0) << "column " << o.sortColumn;
  }
}

// The key sort must give exactly what a stable sort by CompareRows gives, ties in their
// first order included: texts that differ only past the 16 or 32 bytes of their keys, or in
// case, bytes above 0x7F, kinds and states outside their range.
TEST_F(CompareRowsProperty, KeySortIsTheStableSortByCompareRows) {
  std::vector<EndpointRow> rows = RandomRows(400, 5);
  // The lengths lie around the key sizes. "peer17.example." has 15 bytes, and the texts ending in
  // n and ne have 16 and 17. The long service names agree, apart from case, in their first 32
  // bytes, up to the colon, and differ only in the digits after it.
  static const char* const longTexts[] = {
      "peer17.example.net:https", "peer17.example.net:http", "PEER17.example.net:https",
      "peer17.example.ne", "peer17.example.n", "peer17.example.", "peer17.example.net",
      "\xc4\xe3\xba\xc3.exe:12", "\xc4\xe3\xba\xc3.exe:120", "service12.exe:1012",
      "service12.exe:1012x", "Service12.exe:1012", "a-service-of-a-long-name-12.exe:1012",
      "A-service-of-a-long-name-12.exe:1013", "a-service-of-a-long-name-12.exe:10"};
  static const int32_t oddValues[] = {INT_MIN, -1, 4, 13, INT_MAX};
  std::mt19937 rng(9);
  for (size_t i = 0; i < rows.size(); ++i) {
    EndpointRow& row = rows[i];
    // The strides share no common factor, so the changes meet in many combinations: row 0 gets all
    // of them, row 12 an owner and a local name, row 17 only the port bits. The 15 and 5 must stay
    // the lengths of the two arrays.
    if (i % 3 == 0) CopyText(row.ownerText, OwnerTextSize, longTexts[rng() % 15]);
    if (i % 4 == 0) CopyText(row.localName, EndpointTextSize, longTexts[rng() % 15]);
    if (i % 5 == 0) CopyText(row.remoteName, EndpointTextSize, longTexts[rng() % 15]);
    if (i % 11 == 0) row.kind = oddValues[rng() % 5];
    if (i % 13 == 0) row.state = oddValues[rng() % 5];
    // Sets bits above the 16 of the port, which neither sort may take into account.
    if (i % 17 == 0) row.localPort |= 0xABCD0000u;
  }
  for (const SortOptions& o : AllOptions()) {
    std::vector<EndpointRow*> expected;
    for (EndpointRow& r : rows) expected.push_back(&r);
    // The copy has to be taken before the stable sort, so that both sorts start from the same
    // order; otherwise their ties could differ without any error in the keys.
    std::vector<EndpointRow*> keyed = expected;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const EndpointRow* a, const EndpointRow* b) { return CompareRows(a, b, o) < 0; });
    SortByColumnKeys(keyed.data(), keyed.data() + keyed.size(), o);
    // The vectors hold pointers, so this compares which row stands where. Two tied rows that
    // changed places are noticed even if their contents are equal.
    ASSERT_EQ(keyed, expected) << "column " << o.sortColumn << " ascending "
                               << int(o.sortAscending) << " resolve " << int(o.resolveAddresses)
                               << " owners " << o.ownersAvailable;
  }
}

}  // namespace
}  // namespace porvane
