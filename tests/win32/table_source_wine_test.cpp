/*
 * Checks the connection table readers against the real system: each test opens loopback sockets,
 * asks Winsock for their addresses, and looks for rows with exactly those endpoints in the tables
 * read afterwards. Addresses and ports stay in network order throughout, so socket and table
 * values compare without conversion. The fixture starts Winsock and binds the table source that
 * the extended reads use; the stack table test fills a source of its own. The sockets must stay
 * open until the tables are read, or their rows would be gone or in another state.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/endpoint_row.h"
#include "engine/table_platform.h"
#include "engine/table_source.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace {

using wintest::Socket;

// One endpoint as the tables give it: address as stored, port in network order in the low 16 bits.
struct Endpoint4 {
  // The zero defaults serve as "no remote end": a default Endpoint4 is what listener and UDP rows
  // are matched against.
  uint32_t addr = 0;
  uint32_t port = 0;
};

struct Endpoint6 {
  uint8_t addr[16] = {};
  uint32_t port = 0;
};

// Reads back the port the system picked, as the tests bind to port 0. It is left in network order:
// on a little-endian machine port 5000 (0x1388) comes back as 0x8813, the form the table rows are
// compared in.
Endpoint4 LocalOf4(SOCKET s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  return {sa.sin_addr.s_addr, sa.sin_port};
}

Endpoint6 LocalOf6(SOCKET s) {
  sockaddr_in6 sa{};
  int len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  Endpoint6 e;
  std::memcpy(e.addr, &sa.sin6_addr, 16);
  e.port = sa.sin6_port;
  return e;
}

// ::1 is fifteen zero bytes and a final 1; the port stays 0, so bind picks a free one.
sockaddr_in6 Loopback6() {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr.s6_addr[15] = 1;
  return sa;
}

// All four endpoint values must match, because a listener and the accepted end of its connection
// share the local address and port and differ in the remote end. The result points into entries,
// so it is good until that vector changes or goes; null means no such row.
const TableEntry* Find4(const std::vector<TableEntry>& entries, int32_t kind, Endpoint4 local, Endpoint4 remote) {
  for (const TableEntry& e : entries) {
    if (e.kind == kind && e.localAddr == local.addr && e.localPort == local.port && e.remoteAddr == remote.addr &&
        e.remotePort == remote.port) {
      return &e;
    }
  }
  return nullptr;
}

// Besides the 16-byte addresses this requires the IPv4 address fields to be zero, so an IPv6 row
// with anything left in them counts as not found.
const TableEntry* Find6(const std::vector<TableEntry>& entries, int32_t kind, const Endpoint6& local,
                        const Endpoint6& remote) {
  for (const TableEntry& e : entries) {
    if (e.kind == kind && std::memcmp(e.localAddr6, local.addr, 16) == 0 && e.localPort == local.port &&
        std::memcmp(e.remoteAddr6, remote.addr, 16) == 0 && e.remotePort == remote.port && e.localAddr == 0 &&
        e.remoteAddr == 0) {
      return &e;
    }
  }
  return nullptr;
}

// Owners are printed for the reader of the log and not checked, since the platform may not know
// them; a missing row prints nothing.
void NotePid(const char* what, const TableEntry* e) {
  if (e == nullptr) return;
  std::printf("  pid of %s: %lu (this process %lu)\n", what, static_cast<unsigned long>(e->pid),
              static_cast<unsigned long>(GetCurrentProcessId()));
}

// Puts one byte through the connection, which is when the platform may learn the owner.
void Exchange(SOCKET a, SOCKET b) {
  char byte = 'x';
  send(a, &byte, 1, 0);
  // Blocks until the byte has arrived, so the transfer is over before any table is read.
  recv(b, &byte, 1, 0);
}

class TableSourceWine : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running. The mode is checked because the
  // tests call the extended readers directly, whatever mode the source would select.
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    ASSERT_TRUE(BindConnectionTableSource(source_, SystemModuleServices()));
    ASSERT_EQ(CurrentTableMode(source_, true), TableMode::Extended);
  }
  // The sockets are locals of the test bodies, so they are closed before Winsock is shut down
  // here.
  void TearDown() override { WSACleanup(); }

  ConnectionTableSource source_;
};

TEST_F(TableSourceWine, Ipv4TcpTablesShowALoopbackListenerAndBothEndsOfItsConnection) {
  Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(listener.Valid());
  sockaddr_in bindTo = wintest::LoopbackAddress();
  ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo), 0);
  ASSERT_EQ(listen(listener.Get(), 1), 0);
  Endpoint4 listening = LocalOf4(listener.Get());

  Socket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(client.Valid());
  sockaddr_in target = wintest::LoopbackAddress();
  // The port is already in network order; passing it to LoopbackAddress would swap its bytes a
  // second time.
  target.sin_port = static_cast<u_short>(listening.port);
  ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  Socket server(accept(listener.Get(), nullptr, nullptr));
  ASSERT_TRUE(server.Valid());
  Endpoint4 clientEnd = LocalOf4(client.Get());
  // One byte each way, so that both ends have sent and received before their owners are looked up.
  Exchange(client.Get(), server.Get());
  Exchange(server.Get(), client.Get());

  std::vector<TableEntry> all;
  ASSERT_TRUE(ReadExtendedTcpTable(source_, SystemTableCalls(), FamilyIpv4, [] { return true; }, all));
  const TableEntry* listenerRow = Find4(all, KindTcp, listening, Endpoint4{});
  const TableEntry* clientRow = Find4(all, KindTcp, clientEnd, listening);
  // The accepted socket keeps the listener's local port, so this search mirrors the client's, with
  // local and remote exchanged.
  const TableEntry* serverRow = Find4(all, KindTcp, listening, clientEnd);
  ASSERT_NE(listenerRow, nullptr);
  ASSERT_NE(clientRow, nullptr);
  ASSERT_NE(serverRow, nullptr);
  EXPECT_EQ(listenerRow->state, TcpStateListening);
  EXPECT_EQ(clientRow->state, TcpStateEstablished);
  EXPECT_EQ(serverRow->state, TcpStateEstablished);
  std::printf("IPv4 TCP, extended table:\n");
  NotePid("listener", listenerRow);
  NotePid("client end", clientRow);
  NotePid("server end", serverRow);

  // Without listeners the connection is still there.
  std::vector<TableEntry> connections;
  ASSERT_TRUE(ReadExtendedTcpTable(source_, SystemTableCalls(), FamilyIpv4, [] { return false; }, connections));
  EXPECT_EQ(Find4(connections, KindTcp, listening, Endpoint4{}), nullptr);
  EXPECT_NE(Find4(connections, KindTcp, clientEnd, listening), nullptr);
  EXPECT_NE(Find4(connections, KindTcp, listening, clientEnd), nullptr);

  std::vector<TableEntry> legacy;
  ASSERT_TRUE(ReadLegacyTcpTable(SystemTableCalls(), legacy));
  const TableEntry* legacyListener = Find4(legacy, KindTcp, listening, Endpoint4{});
  const TableEntry* legacyClient = Find4(legacy, KindTcp, clientEnd, listening);
  ASSERT_NE(legacyListener, nullptr);
  ASSERT_NE(legacyClient, nullptr);
  EXPECT_EQ(legacyListener->state, TcpStateListening);
  EXPECT_EQ(legacyClient->state, TcpStateEstablished);
  // The legacy read supplies no owner, so the row must say so rather than carry a stray number.
  EXPECT_EQ(legacyClient->pid, UnknownPid);
}

TEST_F(TableSourceWine, StackTcpTableWhereThePlatformExportsIt) {
  // A separate source holding just the stack function, so the fixture's source_ has no part in
  // this read.
  ConnectionTableSource stack;
  ModuleServices& modules = SystemModuleServices();
  stack.allocateAndGetTcpExTableFromStack =
      modules.ProcAddress(modules.LoadModule("iphlpapi.dll"), "AllocateAndGetTcpExTableFromStack");
  // Not every system exports this function; its absence skips the test instead of failing it.
  if (stack.allocateAndGetTcpExTableFromStack == nullptr) GTEST_SKIP() << "AllocateAndGetTcpExTableFromStack missing";

  Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(listener.Valid());
  sockaddr_in bindTo = wintest::LoopbackAddress();
  ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo), 0);
  ASSERT_EQ(listen(listener.Get(), 1), 0);
  Endpoint4 listening = LocalOf4(listener.Get());
  Socket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in target = wintest::LoopbackAddress();
  target.sin_port = static_cast<u_short>(listening.port);
  ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  Socket server(accept(listener.Get(), nullptr, nullptr));
  Endpoint4 clientEnd = LocalOf4(client.Get());

  std::vector<TableEntry> entries;
  ASSERT_TRUE(ReadStackTcpTable(stack, SystemTableCalls(), entries));
  const TableEntry* listenerRow = Find4(entries, KindTcp, listening, Endpoint4{});
  const TableEntry* clientRow = Find4(entries, KindTcp, clientEnd, listening);
  ASSERT_NE(listenerRow, nullptr);
  ASSERT_NE(clientRow, nullptr);
  EXPECT_EQ(listenerRow->state, TcpStateListening);
  EXPECT_EQ(clientRow->state, TcpStateEstablished);
  std::printf("IPv4 TCP, stack table:\n");
  NotePid("listener", listenerRow);
  NotePid("client end", clientRow);
}

TEST_F(TableSourceWine, Ipv6TcpTableShowsALoopbackListenerAndBothEnds) {
  Socket listener(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
  // A machine without IPv6, or without ::1 to bind, skips the test. Once the bind succeeds,
  // anything that goes wrong is a failure.
  if (!listener.Valid()) GTEST_SKIP() << "no IPv6 sockets here (error " << WSAGetLastError() << ")";
  sockaddr_in6 bindTo = Loopback6();
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo) != 0) {
    GTEST_SKIP() << "cannot bind ::1 (error " << WSAGetLastError() << ")";
  }
  ASSERT_EQ(listen(listener.Get(), 1), 0);
  Endpoint6 listening = LocalOf6(listener.Get());

  Socket client(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(client.Valid());
  sockaddr_in6 target = Loopback6();
  target.sin6_port = static_cast<u_short>(listening.port);
  ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  Socket server(accept(listener.Get(), nullptr, nullptr));
  ASSERT_TRUE(server.Valid());
  Endpoint6 clientEnd = LocalOf6(client.Get());
  Exchange(client.Get(), server.Get());

  std::vector<TableEntry> all;
  ASSERT_TRUE(ReadExtendedTcpTable(source_, SystemTableCalls(), FamilyIpv6, [] { return true; }, all));
  const TableEntry* listenerRow = Find6(all, KindTcp6, listening, Endpoint6{});
  const TableEntry* clientRow = Find6(all, KindTcp6, clientEnd, listening);
  // As with IPv4, the listener's endpoint is local here and the client's is remote.
  const TableEntry* serverRow = Find6(all, KindTcp6, listening, clientEnd);
  ASSERT_NE(listenerRow, nullptr);
  ASSERT_NE(clientRow, nullptr);
  ASSERT_NE(serverRow, nullptr);
  EXPECT_EQ(listenerRow->state, TcpStateListening);
  EXPECT_EQ(clientRow->state, TcpStateEstablished);
  EXPECT_EQ(serverRow->state, TcpStateEstablished);
  std::printf("IPv6 TCP, extended table:\n");
  NotePid("listener", listenerRow);
  NotePid("client end", clientRow);
  NotePid("server end", serverRow);
}

TEST_F(TableSourceWine, UdpTablesShowBoundLoopbackSockets) {
  Socket udp(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  ASSERT_TRUE(udp.Valid());
  sockaddr_in bindTo = wintest::LoopbackAddress();
  ASSERT_EQ(bind(udp.Get(), reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo), 0);
  Endpoint4 bound = LocalOf4(udp.Get());
  sockaddr_in self = wintest::LoopbackAddress();
  self.sin_port = static_cast<u_short>(bound.port);
  char byte = 'x';
  // The socket sends to its own port and then receives, so a single socket has traffic both ways.
  sendto(udp.Get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
  recv(udp.Get(), &byte, 1, 0);

  std::vector<TableEntry> entries;
  ASSERT_TRUE(ReadExtendedUdpTable(source_, SystemTableCalls(), FamilyIpv4, entries));
  // UDP rows have no remote end, hence the zero endpoint.
  const TableEntry* row = Find4(entries, KindUdp, bound, Endpoint4{});
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, UdpRowState);
  std::printf("IPv4 UDP, extended table:\n");
  NotePid("socket", row);

  std::vector<TableEntry> legacy;
  ASSERT_TRUE(ReadLegacyUdpTable(SystemTableCalls(), legacy));
  const TableEntry* legacyRow = Find4(legacy, KindUdp, bound, Endpoint4{});
  ASSERT_NE(legacyRow, nullptr);
  EXPECT_EQ(legacyRow->pid, UnknownPid);

  Socket udp6(socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
  // The IPv4 checks have run by now, so a skip here leaves out just the IPv6 half.
  if (!udp6.Valid()) GTEST_SKIP() << "no IPv6 sockets here (error " << WSAGetLastError() << ")";
  sockaddr_in6 bindTo6 = Loopback6();
  if (bind(udp6.Get(), reinterpret_cast<sockaddr*>(&bindTo6), sizeof bindTo6) != 0) {
    GTEST_SKIP() << "cannot bind ::1 (error " << WSAGetLastError() << ")";
  }
  Endpoint6 bound6 = LocalOf6(udp6.Get());
  std::vector<TableEntry> entries6;
  ASSERT_TRUE(ReadExtendedUdpTable(source_, SystemTableCalls(), FamilyIpv6, entries6));
  const TableEntry* row6 = Find6(entries6, KindUdp6, bound6, Endpoint6{});
  ASSERT_NE(row6, nullptr);
  EXPECT_EQ(row6->state, UdpRowState);
  std::printf("IPv6 UDP, extended table:\n");
  NotePid("socket", row6);
}

}  // namespace
}  // namespace porvane
