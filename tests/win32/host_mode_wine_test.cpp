// Host mode under Wine, for real: the host's /proc read through the DOS drive that maps "/",
// the app listing this test's own loopback sockets from it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_tables.h"
#include "host/host_files.h"
#include "shell/host_mode.h"
#include "shell/maker.h"
#include "tests/win32/host_mode_support.h"

namespace porvane {
namespace wintest {
namespace {

TEST(HostFilesUnderWine, FindsTheHostsProcAndReadsItBounded) {
  HostFiles* files = SystemHostFiles();
  ASSERT_NE(files, nullptr) << "under Wine the host's /proc/net/tcp must be found";
  EXPECT_EQ(SystemHostFiles(), files) << "decided once";

  std::string text;
  ASSERT_TRUE(files->ReadHostFile("/proc/net/tcp", HostTableMaxBytes, text));
  EXPECT_NE(text.find("local_address"), std::string::npos);
  ASSERT_TRUE(files->ReadHostFile("/proc/net/tcp", 10, text));
  EXPECT_EQ(text.size(), 10u);
  EXPECT_FALSE(files->ReadHostFile("/proc/net/no-such-table", 100, text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(files->ReadHostFile("proc/net/tcp", 100, text)) << "host paths are absolute";
  EXPECT_FALSE(files->ReadHostFile("/proc/net/../net/tcp", 100, text)) << "nor do they climb";

  std::vector<std::string> names;
  ASSERT_TRUE(files->ListHostFolder("/proc", names));
  bool numeric = false;
  for (const std::string& name : names) {
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    numeric = numeric || (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos);
  }
  EXPECT_TRUE(numeric) << "the host's processes are listed";
  EXPECT_FALSE(files->ListHostFolder("/proc/no-such-folder", names));
}

// The kernel writes whole lines, whatever comes and goes while a table is read, so every
// line parses; only a table beyond the bound ends in a cut one. The machine's sockets are
// not counted: this test's own are looked for. What the read costs is printed for the record.
TEST(HostFilesUnderWine, TheFourTablesParseWithoutSkippedLines) {
  HostFiles* files = SystemHostFiles();
  ASSERT_NE(files, nullptr);
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  LoopbackUdp udp;
  HostTableBuffers buffers;
  std::vector<TableEntry> entries;
  size_t bytes = 0;
  auto began = std::chrono::steady_clock::now();
  for (const HostTable& table : HostTables) {
    HostParseCounts counts;
    ASSERT_TRUE(ReadHostTable(*files, table, true, buffers, entries, counts)) << table.path;
    const bool cut = buffers.text.size() >= HostTableMaxBytes && buffers.text.back() != '\n';
    EXPECT_EQ(counts.skipped, cut ? 1u : 0u) << table.path;
    bytes += buffers.text.size();
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  std::printf("four host tables: %zu entries, %zu bytes, read and parsed in %.2f ms\n",
              entries.size(), bytes, ms);
  ASSERT_EQ(buffers.inodes.size(), entries.size());

  struct Own {
    const char* what;
    int32_t kind, state;
    int localPort, remotePort;
  };
  const Own own[] = {{"the listener", KindTcp, TcpStateListening, listener.port(), 0},
                     {"the client end", KindTcp, TcpStateEstablished, connection.clientPort(), listener.port()},
                     {"the accepted end", KindTcp, TcpStateEstablished, listener.port(), connection.clientPort()},
                     {"the UDP socket", KindUdp, UdpRowState, udp.port(), 0}};
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  for (const Own& socket : own) {
    bool found = false;
    for (size_t i = 0; i < entries.size() && !found; ++i) {
      const TableEntry& entry = entries[i];
      if (entry.kind != socket.kind || entry.localAddr != loopback ||
          entry.localPort != htons(u_short(socket.localPort)) ||
          entry.remoteAddr != (socket.remotePort ? loopback : 0u) ||
          entry.remotePort != htons(u_short(socket.remotePort)))
        continue;
      found = true;
      EXPECT_EQ(entry.state, socket.state) << socket.what;
      EXPECT_NE(buffers.inodes[i], 0u) << socket.what << ": a live socket has its inode";
    }
    EXPECT_TRUE(found) << socket.what << " on port " << socket.localPort;
  }
}

class HostModeApp : public AppTest {
 protected:
  static bool Loopback(const EndpointRow& row, int32_t kind, int localPort, int remotePort) {
    uint32_t loopback = htonl(INADDR_LOOPBACK);
    return row.kind == kind && row.localAddr == loopback &&
           row.localPort == htons(u_short(localPort)) &&
           (kind != KindTcp || row.remotePort == htons(u_short(remotePort)));
  }
};

TEST_F(HostModeApp, ListsTheTestsOwnLoopbackSocketsFromTheHostsTables) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  LoopbackUdp udp;
  StorePausedDefaults();
  Start(HostModeOptions());
  ASSERT_TRUE(app_->hostMode);
  EXPECT_TRUE(app_->ownersAvailable);
  EXPECT_EQ(ColumnCountOf(app_->endpointList), 5) << "the Process column is there";
  EXPECT_EQ(WindowTitle(app_->mainWindow), std::string(MainWindowTitle) + HostModeTitleSuffix);

  const int timeout = 60000;
  RowSnapshot row;
  EXPECT_TRUE(WaitForLoopbackRow(*app_, KindTcp, listener.port(), 0, timeout, &row)) << "the listener";
  EXPECT_EQ(row.fields.state, TcpStateListening);
  EXPECT_TRUE(WaitForLoopbackRow(*app_, KindTcp, connection.clientPort(), listener.port(), timeout, &row));
  EXPECT_EQ(row.fields.state, TcpStateEstablished);
  EXPECT_TRUE(WaitForLoopbackRow(*app_, KindTcp, listener.port(), connection.clientPort(), timeout, &row));
  EXPECT_TRUE(WaitForLoopbackRow(*app_, KindUdp, udp.port(), 0, timeout, &row)) << "the UDP socket";
  EXPECT_STREQ(row.fields.localNumeric, ("127.0.0.1:" + std::to_string(udp.port())).c_str());
  EXPECT_EQ(app_->engine.lastSkippedLines.load(), 0u);
  {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (EndpointRow* listed : rows)
      EXPECT_EQ(listed->icon, nullptr) << "no Windows process is asked for a host pid";
  }

  // A connection opened now is a new row; one closed goes red, then away. A row's identity
  // leaves the remote port out, and another process may have held the same client port
  // towards another loopback port a moment ago: its listed row is then this one, changed.
  LoopbackConnection second(listener);
  ASSERT_TRUE(second.Valid());
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  const u_short secondPort = htons(u_short(second.clientPort()));
  bool identityListed = false;
  {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (EndpointRow* listed : rows)
      identityListed = identityListed || (listed && listed->kind == KindTcp && listed->localAddr == loopback &&
                                          listed->localPort == secondPort && listed->remoteAddr == loopback);
  }
  RefreshNow();
  EXPECT_TRUE(WaitForLoopbackRow(*app_, KindTcp, second.clientPort(), listener.port(), 0, &row));
  if (identityListed)
    EXPECT_TRUE(row.fields.phase == PhaseNew || row.fields.phase == PhaseChanged) << row.fields.phase;
  else
    EXPECT_EQ(row.fields.phase, PhaseNew);
  std::printf("host mode cycle with the test's sockets: %u ms (tables %u ms), %d rows\n",
              app_->engine.lastCycleMs.load(), app_->engine.lastTableReadMs.load(),
              ItemCount(app_->endpointList));
  RefreshNow();
  std::printf("host mode steady cycle: %u ms (tables %u ms)\n", app_->engine.lastCycleMs.load(),
              app_->engine.lastTableReadMs.load());
  int serverPort = listener.port(), clientPort = second.clientPort();
  second.CloseServer();
  second.CloseClient();
  RefreshNow();
  // The closed ends may linger in TIME_WAIT or FIN states; whatever the kernel still shows
  // is listed, so only the established row must have gone red.
  RowSnapshot closed = FindRow(*app_, KindTcp, clientPort, serverPort);
  if (closed.index >= 0 && closed.fields.state == TcpStateEstablished)
    EXPECT_EQ(closed.fields.phase, PhaseClosing);
}

TEST_F(HostModeApp, ForcedOffTheProgramReadsTheIpHelperTablesAsBefore) {
  LoopbackListener listener;
  StorePausedDefaults();
  Start(AppStartOptions());
  EXPECT_FALSE(app_->hostMode);
  EXPECT_EQ(WindowTitle(app_->mainWindow), std::string(MainWindowTitle));
  EXPECT_TRUE(WaitForLoopbackRow(*app_, KindTcp, listener.port(), 0, 60000)) << "the listener";
  EXPECT_EQ(app_->engine.seams.hostFiles, nullptr);
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
