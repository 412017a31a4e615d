// Closing connections and ending processes from the real main window: what reaches the
// system, what the user is asked, and what the list shows afterwards.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shell/app_win32.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/endpoint_actions_support.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace {

using namespace wintest;
using namespace wintest::driven;

using Record = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;

// As a tuple, a record can be compared with == and sorted lists of them checked in one
// expectation, fields and order together.
Record Fields(const TcpRowRecord& r) { return Record(r.state, r.localAddr, r.localPort, r.remoteAddr, r.remotePort); }

// Rows and records carry ports in network byte order: on a little-endian machine 80 (0x0050)
// becomes 0x5000, or 20480. The cast keeps the low 16 bits, so -1 becomes 0xFFFF.
uint32_t Port(int port) { return htons(static_cast<u_short>(port)); }
const uint32_t Loopback = htonl(INADDR_LOOPBACK);

// The question as the user must see it: its text, the caption, Yes and No, the exclamation.
void ExpectQuestion(const SeenWindow& box, const std::string& owner, HWND ownerWindow) {
  EXPECT_EQ(box.caption, "Porvane");
  // The angle brackets belong to the question, so an owner text that has its own, such as
  // "<non-existent>:-1", shows up with two opening ones.
  EXPECT_EQ(box.text, "您确定要终止 <" + owner + ">?");
  EXPECT_EQ(box.buttons, (std::set<int>{IDYES, IDNO}));
  // With a null instance LoadIconA returns a shared system icon, so comparing handles is enough to
  // compare icons.
  EXPECT_EQ(box.icon, LoadIconA(nullptr, IDI_EXCLAMATION));
  EXPECT_EQ(box.owner, ownerWindow);
}

// Starts the main window on tables, processes and a clock that the test controls. The options take
// the addresses of the fixture's members, so these stay in place for the whole test body.
class EndpointActions : public AppTest {
 protected:
  // Refreshing paused, the tables and process services of the test, a clock of its own.
  void StartSteered() {
    StorePausedDefaults();
    AppStartOptions options;
    options.tableCalls = &tables_;
    options.process = &processes_;
    options.clock = &clock_;
    Start(options);
  }

  // The IPv4 TCP rows on this port (as local or remote port), with their phases.
  std::vector<int32_t> PhasesOnPort(int port) {
    std::vector<int32_t> phases;
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    // A loopback connection matches twice, once by remote port at the client end and once by local
    // port at the accepted end. A listener with one connection therefore gives three phases.
    for (const EndpointRow* row : rows)
      if (row->kind == KindTcp && (row->localPort == Port(port) || row->remotePort == Port(port)))
        phases.push_back(row->phase);
    return phases;
  }

  // Returns the position in list order, usable as an item index, or -1 when no IPv6 TCP row has
  // this local port.
  int Tcp6Row(int port) {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->kind == KindTcp6 && rows[i]->localPort == Port(port)) return static_cast<int>(i);
    return -1;
  }

  // The command, and the one refresh it must lead to; nothing else runs a cycle meanwhile.
  void CommandAndItsRefresh(UINT command) {
    // Read before the command is issued, as a cycle that finishes quickly would otherwise already
    // be in the count and the wait below would expect one too many.
    uint32_t cycles = app_->engine.cyclesDone.load();
    Command(*app_, command);
    ASSERT_TRUE(WaitForCycles(cycles + 1, 300000)) << "the action did not wake the refresh";
    // Leaves time for a surplus second cycle to finish, so that the exact count below can catch
    // it.
    PumpFor(300);
    EXPECT_EQ(app_->engine.cyclesDone.load(), cycles + 1);
  }

  SteeredTables tables_;
  WatchedProcesses processes_;
  // Time for the phases moves when a test calls Advance, so a slow run does not use up a row's
  // hold.
  ManualClock clock_{100000};
};

TEST_F(EndpointActions, CloseSendsEverySelectedIpv4TcpRowAndNothingElseThenRefreshes) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  LoopbackUdp udp;
  Socket listener6(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in6 loopback6 = {};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr.s6_addr[15] = 1;
  // Stays -1 when no IPv6 listener could be set up; the rest of the test then still runs, though
  // it is reported as failed.
  int port6 = -1;
  if (listener6.Valid() && bind(listener6.Get(), reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6) == 0 &&
      listen(listener6.Get(), 1) == 0) {
    int length = sizeof loopback6;
    // The socket was bound with port 0, which lets the system pick a free one; the chosen port has
    // to be read back.
    getsockname(listener6.Get(), reinterpret_cast<sockaddr*>(&loopback6), &length);
    port6 = ntohs(loopback6.sin6_port);
  }
  OwnPort own6(true, port6);
  StartSteered();
  const int server = listener.port();
  const int client = connection.clientPort();

  // Each selected row with what must be sent for it (nothing for UDP and IPv6).
  struct Selected {
    const char* what;
    int index;
    bool sent;
    Record record;
  };
  // The first field is 12 for the listener and for both connection ends alike, so it does not
  // follow the row's own state. The two ends of the connection are mirror images: local and remote
  // swap places.
  std::vector<Selected> selected = {
      {"listener", Find(KindTcp, server).index, true, Record(12, Loopback, Port(server), 0, 0)},
      {"client end", Find(KindTcp, client, server).index, true,
       Record(12, Loopback, Port(client), Loopback, Port(server))},
      {"accepted end", Find(KindTcp, server, client).index, true,
       Record(12, Loopback, Port(server), Loopback, Port(client))},
      {"UDP socket", Find(KindUdp, udp.port()).index, false, Record()},
  };
  if (port6 > 0) selected.push_back({"IPv6 listener", Tcp6Row(port6), false, Record()});
  else ADD_FAILURE() << "no IPv6 loopback listener here: the IPv6 row goes untried";
  std::vector<int> indexes;
  for (const Selected& s : selected) {
    ASSERT_GE(s.index, 0) << s.what << " is not listed";
    indexes.push_back(s.index);
  }
  SelectItems(app_->endpointList, indexes);
  // Where each row stands in the list is not known beforehand, so the expectation is put in list
  // order. With listener, client end and accepted end at 3, 0 and 2, the records must come as
  // client end, accepted end, listener.
  std::sort(selected.begin(), selected.end(), [](const Selected& a, const Selected& b) { return a.index < b.index; });
  std::vector<Record> expected;
  for (const Selected& s : selected)
    if (s.sent) expected.push_back(s.record);

  // Drops what the start-up logged, so that the first entries below come from the command.
  tables_.ClearLog();
  CommandAndItsRefresh(IDM_CLOSE_CONNECTION);
  std::vector<Record> sent;
  for (const TcpRowRecord& r : tables_.Sets()) sent.push_back(Fields(r));
  EXPECT_EQ(sent, expected) << "one record per selected IPv4 TCP row, in list order";
  std::vector<std::string> log = tables_.Log();
  // Guards the begin() + 4 below, which would run past the end of a shorter log.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
            (std::vector<std::string>{"set", "set", "set", "read"}))
      << "the refresh must read the tables after the connections were closed";
}

TEST_F(EndpointActions, CloseWithNothingSelectedOnlyRefreshes) {
  StartSteered();
  SelectItems(app_->endpointList, {});
  tables_.ClearLog();
  CommandAndItsRefresh(IDM_CLOSE_CONNECTION);
  EXPECT_TRUE(tables_.Sets().empty());
}

class EndProcess : public EndpointActions {
 protected:
  // A second process of this program holding a listener and a connection, named as their owner.
  void StartWithHolder() {
    ASSERT_TRUE(holder_.Start(2, 60000)) << holder_.Output();
    // Must come before the start, so that the rows already carry this owner when they are looked
    // up.
    tables_.NameOwner(holder_.ListenerPort(), holder_.Pid());
    StartSteered();
    RowSnapshot row = Find(KindTcp, holder_.ListenerPort());
    ASSERT_GE(row.index, 0) << "the holder's listener is not listed";
    ASSERT_EQ(row.fields.pid, holder_.Pid());
    owner_ = row.fields.ownerText;
    // The owner text ends in a colon and the process id; the search runs from the right, as only
    // the last colon counts.
    ASSERT_EQ(owner_.substr(owner_.rfind(':') + 1), std::to_string(holder_.Pid())) << owner_;
    ASSERT_EQ(PhasesOnPort(holder_.ListenerPort()).size(), 3u) << "listener, client end, accepted end";
    SelectItems(app_->endpointList, {row.index});
  }

  SocketHolderProcess holder_;
  std::string owner_;
};

TEST_F(EndProcess, YesEndsTheOwnerAndItsRowsCloseThenGo) {
  StartWithHolder();
  ProcessWatch watch(holder_.Pid());
  ASSERT_TRUE(watch.Valid());
  // In place before the command, because the question is modal and has to be answered while the
  // command is still running.
  ModalWatch driver(AnswerWith(IDYES));
  CommandAndItsRefresh(IDM_END_PROCESS);
  ASSERT_EQ(driver.Seen().size(), 1u);
  ExpectQuestion(driver.Seen()[0], owner_, app_->mainWindow);
  EXPECT_TRUE(watch.WaitForEnd(30000)) << "the process still runs";
  WatchedProcesses::Counts seen = processes_.Seen();
  EXPECT_EQ(seen.terminateOpens, std::vector<uint32_t>{holder_.Pid()});
  EXPECT_EQ(seen.terminations, 1);
  EXPECT_EQ(seen.terminateHandlesClosed, 1);

  // Its endpoints vanish from the tables: red for the hold, then gone.
  const int port = holder_.ListenerPort();
  // The test for empty is needed because all_of is true for no rows at all, which would pass rows
  // that vanished without their closing phase.
  auto allClosing = [&] {
    std::vector<int32_t> phases = PhasesOnPort(port);
    return !phases.empty() && std::all_of(phases.begin(), phases.end(), [](int32_t p) { return p == PhaseClosing; });
  };
  // The endpoints may outlast the process for a moment, so a few refreshes are allowed. The clock
  // stands still meanwhile, so rows already closing cannot reach the end of their hold.
  for (int cycle = 0; cycle < 5 && !allClosing(); ++cycle) RefreshNow();
  EXPECT_TRUE(allClosing());
  EXPECT_EQ(PhasesOnPort(port).size(), 3u);
  // Advances by exactly the hold, so a row must go once its full hold has passed, not only later.
  clock_.Advance(PhaseHoldMs);
  RefreshNow();
  EXPECT_TRUE(PhasesOnPort(port).empty()) << "rows left after their hold";
}

// Opened before the question, as the process asked about must be the one ended; after No
// that handle is closed again and nothing is ended.
TEST_F(EndProcess, NoLeavesTheProcessAndItsRows) {
  StartWithHolder();
  ProcessWatch watch(holder_.Pid());
  ModalWatch driver(AnswerWith(IDNO));
  CommandAndItsRefresh(IDM_END_PROCESS);
  ASSERT_EQ(driver.Seen().size(), 1u);
  ExpectQuestion(driver.Seen()[0], owner_, app_->mainWindow);
  EXPECT_FALSE(watch.WaitForEnd(500));
  WatchedProcesses::Counts seen = processes_.Seen();
  EXPECT_EQ(seen.terminations, 0);
  // Holds for no open as well as for one: what counts is that no handle opened for ending is left
  // behind.
  EXPECT_EQ(seen.terminateHandlesClosed, static_cast<int>(seen.terminateOpens.size()));
  EXPECT_LE(seen.terminateOpens.size(), 1u);
  std::vector<int32_t> phases = PhasesOnPort(holder_.ListenerPort());
  EXPECT_EQ(phases.size(), 3u);
  for (int32_t phase : phases) EXPECT_NE(phase, PhaseClosing);
}

TEST_F(EndProcess, AnIdGivenToAnotherProcessWhileAskingLeavesThatOneRunning) {
  StartWithHolder();
  const uint32_t first = holder_.Pid();
  // Taken while the id still belongs to the holder. The handle keeps pointing at that process
  // whatever the id is made to name later, and it needs both rights, to end it and to wait for it.
  HANDLE firstProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
  ASSERT_NE(firstProcess, nullptr);
  ChildProcess second;
  ModalWatch driver([&](const SeenWindow& box) {
    // The process the user is asked about exits; its id now names a new process.
    TerminateProcess(firstProcess, 3);
    // TerminateProcess only starts the end of the process, so the wait makes sure it is gone
    // before the id changes hands.
    WaitForSingleObject(firstProcess, 10000);
    if (!second.Start("version_sample_plain.exe")) return ADD_FAILURE() << "no second process", false;
    // From here the process services take the first id for the second process, so looking the id
    // up again after Yes would reach the wrong one.
    processes_.Reassign(first, second.Pid());
    Press(box.window, IDYES);
    return true;
  });
  CommandAndItsRefresh(IDM_END_PROCESS);
  CloseHandle(firstProcess);
  ASSERT_EQ(driver.Seen().size(), 1u);
  // Gives a mistaken termination time to take effect before the check that the second process
  // runs.
  PumpFor(500);
  EXPECT_TRUE(second.Running()) << "the process that took over the id was ended";
  EXPECT_EQ(processes_.Seen().terminateHandlesClosed, 1);
}

TEST_F(EndProcess, AnUnknownOwnerIsAskedAboutAndNothingElseHappens) {
  LoopbackListener listener;
  tables_.NameOwner(listener.port(), UnknownPid);
  StartSteered();
  RowSnapshot row = Find(KindTcp, listener.port());
  ASSERT_GE(row.index, 0);
  ASSERT_EQ(row.fields.pid, UnknownPid);
  SelectItems(app_->endpointList, {row.index});
  // Answered with Yes on purpose: even then no process may be opened, as the row has no known
  // owner.
  ModalWatch driver(AnswerWith(IDYES));
  CommandAndItsRefresh(IDM_END_PROCESS);
  ASSERT_EQ(driver.Seen().size(), 1u) << "something besides the question was shown";
  ExpectQuestion(driver.Seen()[0], "<non-existent>:-1", app_->mainWindow);
  WatchedProcesses::Counts seen = processes_.Seen();
  EXPECT_TRUE(seen.terminateOpens.empty());
  EXPECT_EQ(seen.terminations, 0);
}

TEST_F(EndProcess, NothingSelectedAsksNothingAndRefreshes) {
  StartSteered();
  SelectItems(app_->endpointList, {});
  // Has no answer prepared; it is there to record any window that opens, and none may.
  ModalWatch driver;
  CommandAndItsRefresh(IDM_END_PROCESS);
  EXPECT_TRUE(driver.Seen().empty());
  EXPECT_TRUE(processes_.Seen().terminateOpens.empty());
}

}  // namespace
}  // namespace porvane
