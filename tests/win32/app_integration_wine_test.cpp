// The real main window against the system's tables, kept to the test's own sockets: what
// the user sees in the list, the status bar, the header and the menus, and what is stored
// when the window closes.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/little_endian.h"
#include "listview/compare_rows.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/view_options_win32.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

// The status texts as code page 936 bytes: 端口, 已经连接, 监听, 等待, 结束等待.
const char* const StatusLabels[5] = {
    "\xb6\xcb\xbf\xda: ",
    "\xd2\xd1\xbe\xad\xc1\xac\xbd\xd3: ",
    "\xbc\xe0\xcc\xfd: ",
    "\xb5\xc8\xb4\xfd: ",
    "\xbd\xe1\xca\xf8\xb5\xc8\xb4\xfd: ",
};

// Index 0 lines up with the status bar's first part, the total, so one index serves the counts,
// the labels and the parts.
struct ShownCounts {
  int rows = 0;
  int perStatus[5] = {};  // established, listening, time wait, close wait in parts 1..4
};

// Counts the rows as the user reads them: the protocol and state columns of every item.
ShownCounts CountShownRows(HWND list, bool ownersAvailable) {
  // Without owner information the first column is missing and the others move one to the left:
  // protocol from 1 to 0, state from 4 to 3.
  int protocolColumn = ownersAvailable ? 1 : 0;
  int stateColumn = ownersAvailable ? 4 : 3;
  ShownCounts counts;
  counts.rows = ItemCount(list);
  const char* states[5] = {"", "ESTABLISHED", "LISTENING", "TIME_WAIT", "CLOSE_WAIT"};
  for (int i = 0; i < counts.rows; ++i) {
    std::string protocol = CellText(list, i, protocolColumn);
    // Rows of other protocols, such as UDP, count in the total only.
    if (protocol != "TCP" && protocol != "TCPV6") continue;
    std::string state = CellText(list, i, stateColumn);
    // Starts at 1 because the empty entry 0 would match a row without a state. A TCP row in a
    // state not named here also counts in the total only, so parts 1 to 4 need not add up to part
    // 0.
    for (int part = 1; part < 5; ++part)
      if (state == states[part]) ++counts.perStatus[part];
  }
  counts.perStatus[0] = counts.rows;
  return counts;
}

// Recounts from the visible cells instead of asking the program for its counters. List and status
// bar are read one after the other, so the callers pause refreshing first; a cycle in between
// could make the two disagree.
void ExpectStatusMatchesList(const App& app) {
  ShownCounts counts = CountShownRows(app.endpointList, app.ownersAvailable);
  for (int part = 0; part < 5; ++part)
    EXPECT_EQ(StatusText(app.statusBar, part), StatusLabels[part] + std::to_string(counts.perStatus[part]))
        << "status part " << part;
}

// The port part of a resolved endpoint text, as the service database gives it.
std::string ServiceText(int port) {
  // The lookup takes the port in network byte order. The entry belongs to Winsock and may be
  // overwritten by the next lookup, so the name is copied on return; a port without a service
  // gives its decimal number.
  servent* entry = getservbyport(htons(static_cast<u_short>(port)), "TCP");
  return entry ? entry->s_name : std::to_string(port);
}

std::string OwnHostName() {
  // Zeroed, so a failed gethostname leaves an empty string instead of random bytes.
  char name[256] = {};
  gethostname(name, sizeof name);
  return name;
}

// Adjacent items in the order CompareRows gives under the current options.
void ExpectListInSortOrder(App& app) {
  std::vector<EndpointRow*> rows = ListedRows(app.endpointList);
  // With fewer than two rows there is no pair to compare and the check would pass without testing
  // anything.
  ASSERT_GE(rows.size(), 2u);
  // Built from the live settings, so the helper checks whatever order is in force when it is
  // called.
  SortOptions options;
  options.sortColumn = app.settings.SortColumn;
  options.sortAscending = app.settings.SortAscending;
  options.resolveAddresses = app.settings.ResolveAddresses;
  options.ownersAvailable = app.ownersAvailable;
  // The worker may rewrite rows during a cycle, so their fields are compared only under the
  // store's lock. The list control has been read before the lock is taken.
  RowStore::Locked locked(app.engine.store);
  int faults = 0;
  // Writing the bound as i + 1 avoids subtracting from an unsigned size. Five faults are enough to
  // show a broken order without flooding the log.
  for (size_t i = 0; i + 1 < rows.size() && faults < 5; ++i) {
    // Equal neighbours are accepted, as the comparison does not say which of them comes first.
    // Checking neighbours is enough because the order is transitive.
    if (CompareRows(rows[i], rows[i + 1], options) <= 0) continue;
    ++faults;
    ADD_FAILURE() << "items " << i << " and " << i + 1 << " out of order for column "
                  << options.sortColumn << (options.sortAscending ? " ascending" : " descending")
                  << ": " << rows[i]->ownerText << " " << rows[i]->localNumeric << " / "
                  << rows[i + 1]->ownerText << " " << rows[i + 1]->localNumeric;
  }
}

// Every shown endpoint by identity: kind, local address, local port, remote address.
using Identity = std::tuple<int32_t, uint32_t, uint32_t, uint32_t>;

// The test's own IPv4 endpoints as the tables give them now.
std::set<Identity> OwnSystemEndpoints() {
  std::set<Identity> endpoints;
  OwnSocketTables tables;
  // Other kinds are skipped because an identity holds IPv4 addresses only. The mask keeps the 16
  // port bits, still in network order: port 80 appears as 0x5000. The rows are masked in the same
  // way, so both sides build equal keys.
  for (const TableEntry& entry : tables.OwnEntries())
    if (entry.kind == KindTcp || entry.kind == KindUdp)
      endpoints.emplace(entry.kind, entry.localAddr, entry.localPort & 0xFFFF, entry.remoteAddr);
  return endpoints;
}

class AppIntegration : public AppTest {
 protected:
  // A row's phase and the colour painted for it, both from the same moment: the worker may
  // change the phase between cycles' steps, so a reading that straddles a change is retaken.
  struct Look {
    // False means the row was not found or never held still; row and colour then keep their
    // initial values.
    bool listed = false;
    RowSnapshot row;
    COLORREF colour = CLR_INVALID;
  };
  // Reads the row, then the screen, then the row again, and accepts the colour only if index and
  // phase are the same on both sides of it. Otherwise the colour could belong to another phase, or
  // to another row that moved into this place.
  Look LookAt(int32_t kind, int localPort, int remotePort) {
    Look look;
    for (int attempt = 0; attempt < 50; ++attempt) {
      RowSnapshot before = Find(kind, localPort, remotePort);
      // A row that is not there is a valid answer and no failure; callers that need the row check
      // listed themselves.
      if (before.index < 0) return look;
      COLORREF colour = RowBackgroundOnScreen(*app_, before.index);
      RowSnapshot after = Find(kind, localPort, remotePort);
      if (after.index == before.index && after.fields.phase == before.fields.phase) {
        look.listed = true;
        look.row = after;
        look.colour = colour;
        return look;
      }
    }
    ADD_FAILURE() << "the row never held still";
    return look;
  }

  // Pumps until the row's look satisfies done; fails once `cycles` more cycles have
  // finished without it (counted in cycles, so a machine with slow tables only takes longer).
  Look WaitForLook(int32_t kind, int localPort, int remotePort,
                   const std::function<bool(const Look&)>& done, uint32_t cycles,
                   const std::function<void(const Look&)>& onEach = nullptr) {
    Look look;
    // Counted from the cycles already done: with 7 done and 2 allowed, the wait ends at 9.
    const uint32_t last = app_->engine.cyclesDone.load() + cycles;
    const DWORD begin = GetTickCount();
    while (true) {
      // Read before the look is taken. If the last cycle finished just after the look, testing the
      // count afterwards would give up on a view older than that cycle; this way one more look
      // follows it.
      bool lastChance = app_->engine.cyclesDone.load() >= last;
      look = LookAt(kind, localPort, remotePort);
      if (done(look)) return look;
      // Called only for looks that do not satisfy done, so callers can state what must hold during
      // the whole wait.
      if (onEach) onEach(look);
      // The ten-minute limit only catches a worker that has stopped. The unsigned difference stays
      // right when the tick counter wraps.
      if (lastChance || GetTickCount() - begin > 600000) {
        ADD_FAILURE() << "not seen within " << cycles << " cycles; last phase "
                      << look.row.fields.phase << ", listed " << look.listed;
        return look;
      }
      // Lets this thread's windows handle their messages between looks; a plain sleep would hold
      // them up.
      PumpFor(10);
    }
  }

  // The ASSERT leaves only this helper, so the calling test goes on to its next check.
  void ExpectPhaseShown(int32_t kind, int localPort, int remotePort, int32_t phase, const char* what) {
    Look look = LookAt(kind, localPort, remotePort);
    ASSERT_TRUE(look.listed) << what << " is not listed";
    EXPECT_EQ(look.row.fields.phase, phase) << what;
    EXPECT_TRUE(SameColour(look.colour, PhaseBackground(phase)))
        << what << ": shown colour " << std::hex << look.colour;
  }
};

TEST_F(AppIntegration, FirstPassListsTheTablesAndHighlightsNothing) {
  // The sockets are opened before the window starts, so they belong to the first pass and have to
  // appear without the colour of new rows.
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  LoopbackUdp udp;
  // Has to come before Start, which reads the stored settings. With refreshing paused no further
  // cycle disturbs the checks below.
  StorePausedDefaults();
  std::set<Identity> before = OwnSystemEndpoints();
  Start(AppStartOptions());
  std::set<Identity> after = OwnSystemEndpoints();

  HWND list = app_->endpointList;
  std::vector<EndpointRow*> rows = ListedRows(list);
  ASSERT_FALSE(rows.empty());
  std::set<Identity> listed;
  {
    // The block limits the lock to reading the rows; the lookups and screen checks further down
    // run without it.
    RowStore::Locked locked(app_->engine.store);
    for (const EndpointRow* row : rows) {
      EXPECT_EQ(row->phase, PhaseStable) << row->localNumeric << " " << row->remoteNumeric;
      if (row->kind == KindTcp || row->kind == KindUdp)
        listed.emplace(row->kind, row->localAddr, row->localPort & 0xFFFF, row->remoteAddr);
    }
  }
  // What the tables reported both before and after the first cycle must be in the list.
  int missing = 0;
  for (const Identity& endpoint : before) {
    // An endpoint that closed during the start is excused, and one that opened meanwhile is never
    // asked for, so changes at the edges cause no false failure.
    if (!after.count(endpoint) || listed.count(endpoint)) continue;
    // Only the first five are described, but the counter takes in all of them for the total below.
    if (++missing <= 5)
      ADD_FAILURE() << "not listed: kind " << std::get<0>(endpoint) << " port "
                    << ntohs(static_cast<u_short>(std::get<2>(endpoint)));
  }
  EXPECT_EQ(missing, 0);
  ASSERT_GE(Find(KindTcp, listener.port()).index, 0);
  // Both ends of the connection belong to this process, so it shows as two rows with the ports
  // exchanged.
  ASSERT_GE(Find(KindTcp, connection.clientPort(), listener.port()).index, 0);
  ASSERT_GE(Find(KindTcp, listener.port(), connection.clientPort()).index, 0);
  ASSERT_GE(Find(KindUdp, udp.port()).index, 0);

  ExpectPhaseShown(KindTcp, listener.port(), 0, PhaseStable, "the listener");
  ExpectPhaseShown(KindTcp, connection.clientPort(), listener.port(), PhaseStable, "the connection");
  // Compares directly with the system's window colour, so a wrong colour from PhaseBackground
  // cannot hide behind itself.
  EXPECT_TRUE(SameColour(RowBackgroundOnScreen(*app_, 0), GetSysColor(COLOR_WINDOW)));

  ExpectStatusMatchesList(*app_);
  // Spells out the label once more, independently of the byte table used by the helper.
  EXPECT_EQ(StatusText(app_->statusBar, 0), "端口: " + std::to_string(ItemCount(list)));
}

TEST_F(AppIntegration, RoadOfOneConnectionAtTheRealRefreshRate) {
  LoopbackListener listener;
  Start(AppStartOptions());  // every second, by the real clock
  ASSERT_TRUE(Find(KindTcp, listener.port()).index >= 0);
  const int server = listener.port();

  // Taken before the connection exists, so it is a lower bound for the time the row is created.
  const uint32_t connected = SystemTickClock().Now();
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  const int client = connection.clientPort();
  auto listed = [](const Look& look) { return look.listed; };
  // Two cycles, because one already running may have read the tables before the connection was
  // made; the next one must find it.
  Look appeared = WaitForLook(KindTcp, client, server, listed, 2);
  ASSERT_TRUE(appeared.listed);
  EXPECT_EQ(appeared.row.fields.phase, PhaseNew);
  EXPECT_TRUE(SameColour(appeared.colour, Green)) << std::hex << appeared.colour;
  ExpectPhaseShown(KindTcp, server, client, PhaseNew, "the accepted end");

  // Its texts: names shown, the numeric form kept alongside.
  const EndpointRow& fields = appeared.row.fields;
  EXPECT_STREQ(fields.remoteNumeric, ("127.0.0.1:" + std::to_string(server)).c_str());
  EXPECT_STREQ(fields.remoteName, ("localhost:" + ServiceText(server)).c_str());
  EXPECT_STREQ(fields.localNumeric, ("127.0.0.1:" + std::to_string(client)).c_str());
  // Columns 3 and 4 are remote address and state when the owner column is present; the cell has to
  // show the name form, not the numeric one.
  EXPECT_EQ(CellText(app_->endpointList, appeared.row.index, 3), fields.remoteName);
  EXPECT_EQ(CellText(app_->endpointList, appeared.row.index, 4), "ESTABLISHED");

  // Green while fresh, then the window's colour once its hold is over.
  EXPECT_LT(fields.phaseTime - connected, 0x80000000u) << "created before the connection";
  // A new row has to go straight to stable. Each look on the way must still be green if new, and
  // must never show the changed phase.
  Look settled = WaitForLook(
      KindTcp, client, server, [](const Look& look) { return look.row.fields.phase == PhaseStable; },
      5, [](const Look& look) {
        if (look.row.fields.phase == PhaseNew) EXPECT_TRUE(SameColour(look.colour, Green));
        EXPECT_NE(look.row.fields.phase, PhaseChanged);
      });
  // The start mark is older than the row's own time, so a row that kept its full hold cannot
  // settle before this much has passed.
  EXPECT_GE(SystemTickClock().Now() - connected, PhaseHoldMs);
  EXPECT_TRUE(SameColour(settled.colour, GetSysColor(COLOR_WINDOW))) << std::hex << settled.colour;

  // The client closes: the accepted end turns CLOSE_WAIT, yellow for the one cycle.
  connection.CloseClient();
  Look changed = WaitForLook(
      KindTcp, server, client, [](const Look& look) { return look.row.fields.phase == PhaseChanged; },
      2);
  // Only the accepted end is followed here; closing the client leaves it half closed, which the
  // system reports as CLOSE_WAIT.
  EXPECT_EQ(changed.row.fields.state, TcpStateCloseWait);
  EXPECT_TRUE(SameColour(changed.colour, Yellow)) << std::hex << changed.colour;
  uint32_t cycles = app_->engine.cyclesDone.load();
  // The count is read after the yellow look, and two further cycles make sure that at least one
  // has run entirely after it.
  ASSERT_TRUE(WaitForCycles(cycles + 2, 600000));
  ExpectPhaseShown(KindTcp, server, client, PhaseStable, "the accepted end after its change");

  // The accepted end closes too: it vanishes from the tables, red for at least the hold.
  const uint32_t closed = SystemTickClock().Now();
  connection.CloseServer();
  // The row stays in the list although the tables no longer contain it, so the phase can be
  // observed before the row goes.
  Look closing = WaitForLook(
      KindTcp, server, client, [](const Look& look) { return look.row.fields.phase == PhaseClosing; },
      2);
  EXPECT_TRUE(SameColour(closing.colour, Red)) << std::hex << closing.colour;
  EXPECT_LT(closing.row.fields.phaseTime - closed, 0x80000000u) << "closing before the close";
  // Waits for the row to leave the list. Every look before that must still be Closing and red, so
  // it may not fall back to another phase first.
  WaitForLook(
      KindTcp, server, client, [](const Look& look) { return !look.listed; }, 5,
      [](const Look& look) {
        EXPECT_EQ(look.row.fields.phase, PhaseClosing);
        EXPECT_TRUE(SameColour(look.colour, Red));
      });
  // Measured from before the close, hence a lower bound again: the red row must have stayed for
  // the whole hold.
  EXPECT_GE(SystemTickClock().Now() - closed, PhaseHoldMs);
}

// Refreshing paused, cycles driven with F5 and a clock of the test's, so that the hold is
// exact; the clock starts just before the 32-bit tick counter wraps.
TEST_F(AppIntegration, CyclesAgainstTheSystemTablesFollowOneConnection) {
  // The advances below add up to 2500 before the accepted end closes, so the row turns Closing at
  // exactly 0xFFFFFFFF. The next 1999 ms lead to 1998, past the wrap; a plain comparison of the
  // two times would go wrong there.
  ManualClock clock(0xFFFFFFFFu - 2500);
  AppStartOptions options;
  options.clock = &clock;
  StorePausedDefaults();
  LoopbackListener listener;
  Start(options);
  const int server = listener.port();
  ExpectPhaseShown(KindTcp, server, 0, PhaseStable, "the listener");

  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  const int client = connection.clientPort();
  // With refreshing paused the list may change only through RefreshNow, so the connection must not
  // be there yet.
  ASSERT_EQ(Find(KindTcp, client, server).index, -1) << "listed before any cycle";
  RefreshNow();
  ExpectPhaseShown(KindTcp, client, server, PhaseNew, "the new connection");
  ExpectPhaseShown(KindTcp, server, client, PhaseNew, "its accepted end");
  RowSnapshot fresh = Find(KindTcp, client, server);
  EXPECT_EQ(CellText(app_->endpointList, fresh.index, 3), "localhost:" + ServiceText(server));
  EXPECT_STREQ(fresh.fields.remoteNumeric, ("127.0.0.1:" + std::to_string(server)).c_str());
  ExpectPhaseShown(KindTcp, server, 0, PhaseStable, "the listener");
  ExpectStatusMatchesList(*app_);

  // One millisecond short of the hold, then exactly the hold: a row is new while its age is below
  // PhaseHoldMs and stable once the age reaches it.
  clock.Advance(PhaseHoldMs - 1);
  RefreshNow();
  ExpectPhaseShown(KindTcp, client, server, PhaseNew, "the connection at 1999 ms");
  clock.Advance(1);
  RefreshNow();
  ExpectPhaseShown(KindTcp, client, server, PhaseStable, "the connection at 2000 ms");
  ExpectPhaseShown(KindTcp, server, client, PhaseStable, "its accepted end at 2000 ms");

  connection.CloseClient();
  // Gives the system time to move the other end to its new state before the cycle reads the
  // tables.
  PumpFor(200);
  RefreshNow();
  ExpectPhaseShown(KindTcp, server, client, PhaseChanged, "the accepted end in CLOSE_WAIT");
  EXPECT_EQ(CellText(app_->endpointList, Find(KindTcp, server, client).index, 4), "CLOSE_WAIT");
  ExpectStatusMatchesList(*app_);
  // The clock has not moved since the last cycle, which shows that the changed phase ends with the
  // next cycle and not after a time.
  RefreshNow();
  ExpectPhaseShown(KindTcp, server, client, PhaseStable, "the accepted end a cycle later");

  // The hold counts from the moment the row turns Closing, not from its last change.
  clock.Advance(500);
  connection.CloseServer();
  PumpFor(200);
  RefreshNow();
  ExpectPhaseShown(KindTcp, server, client, PhaseClosing, "the vanished end");
  clock.Advance(PhaseHoldMs - 1);
  RefreshNow();
  ExpectPhaseShown(KindTcp, server, client, PhaseClosing, "the vanished end at 1999 ms");
  clock.Advance(1);
  RefreshNow();
  EXPECT_EQ(Find(KindTcp, server, client).index, -1) << "still listed after its hold";
  ExpectStatusMatchesList(*app_);
}

// A server's connections from one host share an identity (the remote port is not part of
// it); each row must still show the connection the system has. They are opened before the
// first pass, which gives each its own row.
TEST_F(AppIntegration, ConnectionsFromOneHostToOnePortKeepTheirOwnTexts) {
  ManualClock clock(1000);
  AppStartOptions options;
  options.clock = &clock;
  StorePausedDefaults();
  LoopbackListener listener;
  const int server = listener.port();
  // All three lead to the same port from the same address, so their accepted ends differ in the
  // remote port only.
  LoopbackConnection a(listener), b(listener), c(listener);
  ASSERT_TRUE(a.Valid() && b.Valid() && c.Valid());
  Start(options);

  // The accepted ends, by remote port, with the state each row shows.
  auto acceptedEnds = [&] {
    std::vector<std::pair<int, std::string>> shown;
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    // Indexes are gathered under the lock and the cells read after it is released, so the list
    // control is never queried while the lock is held.
    std::vector<int> indexes;
    {
      RowStore::Locked locked(app_->engine.store);
      for (size_t i = 0; i < rows.size(); ++i) {
        const EndpointRow* row = rows[i];
        // The port is compared in network order. The local port leaves out the client ends, and
        // the loopback remote address leaves out the listener, which has no peer.
        if (row->kind == KindTcp && row->localPort == htons(static_cast<u_short>(server)) &&
            row->remoteAddr == htonl(INADDR_LOOPBACK)) {
          shown.emplace_back(ntohs(static_cast<u_short>(row->remotePort)), "");
          indexes.push_back(static_cast<int>(i));
        }
      }
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
      shown[i].second = CellText(app_->endpointList, indexes[i], 4);
      // The resolved text has to carry this row's own remote port; rows mixed up by their common
      // identity would show a neighbour's.
      EXPECT_EQ(CellText(app_->endpointList, indexes[i], 3), "localhost:" + ServiceText(shown[i].first));
    }
    // The system hands out client ports in no promised order, and the list has an order of its
    // own, so both sides are sorted by port before comparing.
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  auto expected = [](std::vector<std::pair<int, std::string>> ends) {
    std::sort(ends.begin(), ends.end());
    return ends;
  };
  EXPECT_EQ(acceptedEnds(), expected({{a.clientPort(), "ESTABLISHED"},
                                      {b.clientPort(), "ESTABLISHED"},
                                      {c.clientPort(), "ESTABLISHED"}}));
  // Goes through pointers, so the connections that own the sockets are not copied.
  for (const LoopbackConnection* each : {&a, &b, &c})
    ExpectPhaseShown(KindTcp, server, each->clientPort(), PhaseStable, "an accepted end");

  b.CloseClient();
  PumpFor(200);
  RefreshNow();
  // Only the row of the closed peer may change, although the other two have the same identity.
  EXPECT_EQ(acceptedEnds(), expected({{a.clientPort(), "ESTABLISHED"},
                                      {b.clientPort(), "CLOSE_WAIT"},
                                      {c.clientPort(), "ESTABLISHED"}}));
  ExpectPhaseShown(KindTcp, server, b.clientPort(), PhaseChanged, "the end whose peer closed");
  ExpectStatusMatchesList(*app_);
  RefreshNow();
  for (const LoopbackConnection* each : {&a, &b, &c})
    ExpectPhaseShown(KindTcp, server, each->clientPort(), PhaseStable, "an accepted end a cycle later");

  b.CloseServer();
  PumpFor(200);
  RefreshNow();
  ExpectPhaseShown(KindTcp, server, b.clientPort(), PhaseClosing, "the closed end");
  ExpectPhaseShown(KindTcp, server, a.clientPort(), PhaseStable, "an open end");
  ExpectPhaseShown(KindTcp, server, c.clientPort(), PhaseStable, "the other open end");
  // The whole hold in one step: the closed row goes, and the two open ones must stay with their
  // own ports.
  clock.Advance(PhaseHoldMs);
  RefreshNow();
  EXPECT_EQ(acceptedEnds(), expected({{a.clientPort(), "ESTABLISHED"}, {c.clientPort(), "ESTABLISHED"}}));
}

TEST_F(AppIntegration, UnconnectedEndpointsLeaveAndComeBackUnhighlighted) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  LoopbackUdp udp;
  StorePausedDefaults();
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  ASSERT_GE(Find(KindUdp, udp.port()).index, 0);

  // Read before the command, so the wait below cannot miss a cycle that finishes quickly.
  // Refreshing is paused, so that cycle has to come from the toggle itself.
  uint32_t cycles = app_->engine.cyclesDone.load();
  Command(*app_, IDM_SHOW_UNCONNECTED);
  ASSERT_TRUE(WaitForCycles(cycles + 1, 300000));
  EXPECT_FALSE(MenuChecked(app_->mainWindow, IDM_SHOW_UNCONNECTED));
  // The button changes its picture with the option: image 5 while unconnected endpoints are
  // hidden, image 4 while they are shown.
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_SHOW_UNCONNECTED), 5);
  EXPECT_EQ(Find(KindTcp, listener.port()).index, -1);
  EXPECT_EQ(Find(KindUdp, udp.port()).index, -1);
  EXPECT_GE(Find(KindTcp, connection.clientPort(), listener.port()).index, 0);
  for (int i = 0; i < ItemCount(list); ++i) {
    // Goes through every item, as endpoints of other programs have to be filtered as well.
    EXPECT_NE(CellText(list, i, 4), "LISTENING") << i;
    std::string protocol = CellText(list, i, 1);
    EXPECT_TRUE(protocol == "TCP" || protocol == "TCPV6") << i << ": " << protocol;
  }
  // The listening count must be 0 too, so hidden rows do not linger in the status bar.
  EXPECT_EQ(StatusText(app_->statusBar, 2), StatusLabels[2] + std::string("0"));
  ExpectStatusMatchesList(*app_);
  ExpectPhaseShown(KindTcp, connection.clientPort(), listener.port(), PhaseStable, "the connection");

  cycles = app_->engine.cyclesDone.load();
  Command(*app_, IDM_SHOW_UNCONNECTED);
  ASSERT_TRUE(WaitForCycles(cycles + 1, 300000));
  EXPECT_TRUE(MenuChecked(app_->mainWindow, IDM_SHOW_UNCONNECTED));
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_SHOW_UNCONNECTED), 4);
  // Stable and not new: rows brought back by the option existed before, so they must not light up
  // as if just opened.
  ExpectPhaseShown(KindTcp, listener.port(), 0, PhaseStable, "the listener, back");
  ExpectPhaseShown(KindUdp, udp.port(), 0, PhaseStable, "the UDP socket, back");
  {
    // Extends the check to all rows, including those that do not belong to the test.
    std::vector<EndpointRow*> rows = ListedRows(list);
    RowStore::Locked locked(app_->engine.store);
    for (const EndpointRow* row : rows) EXPECT_EQ(row->phase, PhaseStable) << row->localNumeric;
  }
  ExpectStatusMatchesList(*app_);
}

TEST_F(AppIntegration, ResolveToggleSwitchesEveryAddressCellWithoutARefresh) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  StorePausedDefaults();
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  const int server = listener.port();
  const int client = connection.clientPort();

  // Each row holds both the name and the numeric form of its addresses, so the toggle only selects
  // which one is drawn. The cells are collected first and compared with the stored texts under the
  // lock.
  auto expectCells = [&](bool names) {
    std::vector<EndpointRow*> rows = ListedRows(list);
    std::vector<std::string> local, remote;
    for (size_t i = 0; i < rows.size(); ++i) {
      local.push_back(CellText(list, static_cast<int>(i), 2));
      remote.push_back(CellText(list, static_cast<int>(i), 3));
    }
    RowStore::Locked locked(app_->engine.store);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(local[i], names ? rows[i]->localName : rows[i]->localNumeric) << i;
      EXPECT_EQ(remote[i], names ? rows[i]->remoteName : rows[i]->remoteNumeric) << i;
    }
  };
  int row = Find(KindTcp, client, server).index;
  ASSERT_GE(row, 0);
  expectCells(true);
  // The local end shows this machine's own name while the remote end shows localhost, although
  // both have the same loopback address.
  EXPECT_EQ(CellText(list, row, 2), OwnHostName() + ":" + ServiceText(client));
  EXPECT_EQ(CellText(list, row, 3), "localhost:" + ServiceText(server));

  const uint32_t cycles = app_->engine.cyclesDone.load();
  // Paints everything pending, so an update region found after the command was caused by the
  // command. The assertion below confirms the clean start.
  UpdateWindow(list);
  RECT pending = {};
  ASSERT_FALSE(GetUpdateRect(list, &pending, FALSE));
  Command(*app_, IDM_RESOLVE_ADDRESSES);
  EXPECT_TRUE(GetUpdateRect(list, &pending, FALSE)) << "the list was not invalidated";
  EXPECT_FALSE(MenuChecked(app_->mainWindow, IDM_RESOLVE_ADDRESSES));
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_RESOLVE_ADDRESSES), 3);
  expectCells(false);
  // Reuses the index found before the command; the toggle has to leave this row where it was.
  EXPECT_EQ(CellText(list, row, 2), "127.0.0.1:" + std::to_string(client));
  EXPECT_EQ(CellText(list, row, 3), "127.0.0.1:" + std::to_string(server));

  Command(*app_, IDM_RESOLVE_ADDRESSES);
  expectCells(true);
  EXPECT_EQ(CellText(list, row, 3), "localhost:" + ServiceText(server));
  // Gives a refresh started by mistake time to finish and be counted.
  PumpFor(300);
  EXPECT_EQ(app_->engine.cyclesDone.load(), cycles) << "the toggle ran a refresh";
}

TEST_F(AppIntegration, HeaderClicksOrderTheListAndMoveTheMark) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  LoopbackUdp udp;
  StorePausedDefaults();
  Start(AppStartOptions());
  ExpectListInSortOrder(*app_);

  // The header position to click and the sort state expected after that click.
  struct Click {
    int position;
    int32_t sortColumn;
    uint8_t ascending;
  };
  // The table runs twice without a reset and fits both times. The first pass starts at column 0
  // ascending, so the first click reverses it; the second starts at column 2 descending, so the
  // first click moves to column 0 and keeps the direction. Both end up at column 0, descending.
  const Click clicks[] = {
      {0, 0, 0},  // the sort column again: descending
      {0, 0, 1},  // and back
      {2, 2, 1},  // another column keeps the direction
      {3, 3, 1}, {3, 3, 0}, {4, 4, 0}, {1, 1, 0}, {1, 1, 1}, {2, 2, 1}, {2, 2, 0},
  };
  auto expectMark = [&](const Click& click) {
    for (int position = 0; position < 5; ++position) {
      HDITEMA item = HeaderItem(app_->endpointList, position);
      if (position == click.sortColumn) {
        EXPECT_TRUE(item.fmt & HDF_IMAGE) << "no mark on " << position;
        // The picture's number equals the direction flag: 1 for ascending, 0 for descending.
        EXPECT_EQ(item.iImage, click.ascending) << position;
      } else {
        // The mark of the previously sorted column has to be removed, not only the new one added.
        EXPECT_FALSE(item.fmt & HDF_IMAGE) << "stale mark on " << position;
      }
    }
  };
  for (bool names : {true, false}) {
    // Changes the texts by which the address columns are sorted; the clicks that follow must order
    // the rows by their numeric form.
    if (!names) Command(*app_, IDM_RESOLVE_ADDRESSES);
    for (const Click& click : clicks) {
      SCOPED_TRACE("click on " + std::to_string(click.position) + (names ? " with names" : " numeric"));
      ClickHeader(*app_, click.position);
      EXPECT_EQ(app_->settings.SortColumn, click.sortColumn);
      EXPECT_EQ(app_->settings.SortAscending, click.ascending);
      expectMark(click);
      ExpectListInSortOrder(*app_);
    }
  }
  // The order holds through a cycle that brings a new row.
  LoopbackUdp later;
  RefreshNow();
  ASSERT_GE(Find(KindUdp, later.port()).index, 0);
  ExpectListInSortOrder(*app_);
}

TEST_F(AppIntegration, MenuStatesFollowTheSelection) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  LoopbackUdp udp;
  StorePausedDefaults();
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  HMENU menu = GetMenu(app_->mainWindow);
  HMENU context = app_->contextMenu;
  const UINT selectionCommands[] = {IDM_WHOIS, IDM_COPY, IDM_END_PROCESS, IDM_CLOSE_CONNECTION,
                                    IDM_PROCESS_PROPERTIES};
  // Checks the menu bar and the context menu separately, since each keeps its own item states.
  auto expectAllGrayed = [&](const char* when) {
    for (UINT command : selectionCommands) {
      EXPECT_TRUE(MenuGrayed(menu, command)) << command << " " << when;
      EXPECT_TRUE(MenuGrayed(context, command)) << command << " in the context menu " << when;
    }
  };
  auto select = [&](int index) {
    LVITEMA state = {};
    // The mask names the bits to change and the state is left zero, so the first message clears
    // selection and focus; index -1 applies it to every item.
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    // A negative index asks for the clearing alone.
    if (index < 0) return;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&state));
  };
  expectAllGrayed("at start");

  int tcp = Find(KindTcp, connection.clientPort(), listener.port()).index;
  ASSERT_GE(tcp, 0);
  select(tcp);
  for (UINT command : {IDM_CLOSE_CONNECTION, IDM_COPY, IDM_END_PROCESS, IDM_PROCESS_PROPERTIES})
    EXPECT_FALSE(MenuGrayed(menu, command)) << command << " with a TCP row selected";
  for (UINT command : {IDM_COPY, IDM_END_PROCESS, IDM_PROCESS_PROPERTIES})
    EXPECT_FALSE(MenuGrayed(context, command)) << command << " in the context menu";
  // The selected connection's remote end is localhost, so the lookup stays grayed even though a
  // row is selected.
  EXPECT_TRUE(MenuGrayed(menu, IDM_WHOIS)) << "a loopback name has nothing to look up";

  int udpRow = Find(KindUdp, udp.port()).index;
  ASSERT_GE(udpRow, 0);
  select(udpRow);
  // Going directly from a TCP row to a UDP row must gray the command again, without an empty
  // selection in between.
  EXPECT_TRUE(MenuGrayed(menu, IDM_CLOSE_CONNECTION)) << "a UDP row cannot be closed";
  for (UINT command : {IDM_COPY, IDM_END_PROCESS, IDM_PROCESS_PROPERTIES})
    EXPECT_FALSE(MenuGrayed(menu, command)) << command << " with a UDP row selected";

  select(-1);
  expectAllGrayed("after the selection is gone");
}

TEST_F(AppIntegration, WithoutOwnerInformationFourColumnsSortedByProtocol) {
  // With no modules and no helper driver to offer, the program has to start without the owner
  // column.
  NoModules modules;
  NoHelperDriver driver;
  AppStartOptions options;
  options.modules = &modules;
  options.helperDriver = &driver;
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  LoopbackUdp udp;
  Start(options);  // nothing stored: the defaults of a four-column window
  ASSERT_FALSE(app_->ownersAvailable);
  // The driver is tried once and not again after it has failed.
  EXPECT_EQ(driver.calls, 1);
  HWND list = app_->endpointList;
  ASSERT_EQ(ColumnCountOf(list), 4);
  const char* titles[4] = {"协议", "本地地址", "远程地址", "状态"};
  for (int position = 0; position < 4; ++position) {
    EXPECT_EQ(ColumnTitle(list, position), titles[position]) << position;
    EXPECT_EQ(ColumnWidth(list, position), 100) << position;
  }
  RECT outer = {};
  // The size of the outer window when nothing is stored; the four widths of 100 above belong to
  // the same defaults.
  GetWindowRect(app_->mainWindow, &outer);
  EXPECT_EQ(outer.right - outer.left, 450);
  EXPECT_EQ(outer.bottom - outer.top, 500);
  HDITEMA mark = HeaderItem(list, 0);
  EXPECT_TRUE(mark.fmt & HDF_IMAGE);
  EXPECT_EQ(mark.iImage, 1);

  // Sort column 0 is the protocol: TCP rows first, then UDP.
  EXPECT_EQ(app_->settings.SortColumn, 0);
  ExpectListInSortOrder(*app_);
  // Remembers the first UDP row; from there on a TCP row would break the order. This tests the
  // visible result apart from CompareRows.
  int firstUdp = -1;
  for (int i = 0; i < ItemCount(list); ++i) {
    std::string protocol = CellText(list, i, 0);
    if (protocol == "UDP" && firstUdp < 0) firstUdp = i;
    if (firstUdp >= 0) EXPECT_NE(protocol, "TCP") << "TCP row " << i << " after UDP row " << firstUdp;
  }
  // Refreshing is not paused in this test, so the row's index is looked up anew before each group
  // of cell checks.
  int row = Find(KindUdp, udp.port()).index;
  ASSERT_GE(row, 0);
  EXPECT_EQ(CellText(list, row, 0), "UDP");
  EXPECT_EQ(CellText(list, row, 2), "*:*");
  row = Find(KindTcp, connection.clientPort(), listener.port()).index;
  ASSERT_GE(row, 0);
  EXPECT_EQ(CellText(list, row, 3), "ESTABLISHED");
  // The column after the state does not exist in this layout and must yield nothing.
  EXPECT_EQ(CellText(list, row, 4), "");

  // Display position 1 is the local address: numbers once names are switched off.
  Command(*app_, IDM_RESOLVE_ADDRESSES);
  row = Find(KindTcp, listener.port()).index;
  ASSERT_GE(row, 0);
  EXPECT_EQ(CellText(list, row, 1), "127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_EQ(CellText(list, row, 3), "LISTENING");
}

// Reads a little-endian field of the stored value.
int32_t StoredInt(const std::vector<BYTE>& value, size_t offset) {
  return static_cast<int32_t>(LoadLe32(value.data(), offset));
}

TEST_F(AppIntegration, SettingsSurviveARestartByteForByte) {
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  Start(AppStartOptions());
  HWND window = app_->mainWindow;
  Command(*app_, IDM_RESOLVE_ADDRESSES);
  Command(*app_, IDM_SHOW_UNCONNECTED);
  Command(*app_, IDM_ALWAYS_ON_TOP);
  Command(*app_, IDM_RATE_5S);
  // The first click moves the sort to column 3 and keeps it ascending, the second turns it to
  // descending; the stored value has to show 3 and 0.
  ClickHeader(*app_, 3);
  ClickHeader(*app_, 3);
  const int widths[5] = {120, 60, 150, 140, 90};
  for (int i = 0; i < 5; ++i)
    SendMessageA(app_->endpointList, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(widths[i], 0));
  // The flag keeps the stacking order, so placing the window does not undo the always-on-top
  // command above.
  SetWindowPos(window, nullptr, 50, 60, 640, 480, SWP_NOZORDER);
  LOGFONTA font = LogFontFromListFont(app_->settings.ListFont);
  font.lfHeight = -15;
  font.lfWeight = FW_BOLD;
  std::strcpy(font.lfFaceName, "Tahoma");
  // Applies the font directly, without the font dialog, which would wait for a user.
  UseChosenListFont(*app_, font);
  PumpFor(100);
  // Sent and not posted, so the settings have been written when the call returns and can be read
  // at once.
  SendMessageA(window, WM_CLOSE, 0, 0);

  std::vector<BYTE> value = StoredSettingsGuard::Current();
  ASSERT_EQ(value.size(), 120u);
  // The value begins with its own length, equal to the number of bytes stored.
  EXPECT_EQ(StoredInt(value, 0), 120);
  EXPECT_EQ(StoredInt(value, 4), 50);
  EXPECT_EQ(StoredInt(value, 8), 60);
  EXPECT_EQ(StoredInt(value, 12), 640);
  EXPECT_EQ(StoredInt(value, 16), 480);
  // Five widths of four bytes each: the first at 20, the last at 36, so they end where the flags
  // begin at 40.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StoredInt(value, 20 + 4 * i), widths[i]) << i;
  EXPECT_EQ(value[40], 0);  // not maximized
  EXPECT_EQ(value[41], 1);  // always on top
  // The font record starts at 44. Its height comes first, the weight 16 bytes further at 60 and
  // the face name 28 bytes further at 72; its 60 bytes end at 104, where the refresh interval
  // follows.
  EXPECT_EQ(StoredInt(value, 44), -15);
  EXPECT_EQ(StoredInt(value, 60), FW_BOLD);
  EXPECT_STREQ(reinterpret_cast<const char*>(&value[72]), "Tahoma");
  EXPECT_EQ(StoredInt(value, 104), 5000);
  EXPECT_EQ(value[108], 0);  // numeric addresses
  EXPECT_EQ(value[109], 0);  // unconnected endpoints hidden
  EXPECT_EQ(StoredInt(value, 112), 3);
  EXPECT_EQ(value[116], 0);  // descending
  CloseApp();

  // Nothing is stored in between, so all the state checked from here on can only come from the
  // value written by the first run.
  Start(AppStartOptions());
  window = app_->mainWindow;
  HWND list = app_->endpointList;
  RECT outer = {};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 50);
  EXPECT_EQ(outer.top, 60);
  EXPECT_EQ(outer.right - outer.left, 640);
  EXPECT_EQ(outer.bottom - outer.top, 480);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ColumnWidth(list, i), widths[i]) << i;
  EXPECT_FALSE(MenuChecked(window, IDM_RESOLVE_ADDRESSES));
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_RESOLVE_ADDRESSES), 3);
  EXPECT_FALSE(MenuChecked(window, IDM_SHOW_UNCONNECTED));
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_SHOW_UNCONNECTED), 5);
  EXPECT_TRUE(MenuChecked(window, IDM_ALWAYS_ON_TOP));
  EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(MenuChecked(window, IDM_RATE_5S));
  // The rates exclude one another: restoring five seconds has to clear the default of one second.
  EXPECT_FALSE(MenuChecked(window, IDM_RATE_1S));
  HDITEMA mark = HeaderItem(list, 3);
  EXPECT_TRUE(mark.fmt & HDF_IMAGE);
  EXPECT_EQ(mark.iImage, 0);
  EXPECT_FALSE(HeaderItem(list, 0).fmt & HDF_IMAGE);
  ExpectListInSortOrder(*app_);
  // The list shows the stored font: numeric texts in it, rows as high as it asks.
  LOGFONTA shown = {};
  // Asks the control for its font, so this proves that the stored font is in use and not merely
  // loaded into the settings.
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)), sizeof shown, &shown);
  EXPECT_EQ(shown.lfHeight, -15);
  EXPECT_EQ(shown.lfWeight, FW_BOLD);
  EXPECT_STREQ(shown.lfFaceName, "Tahoma");
  int row = Find(KindTcp, connection.clientPort(), listener.port()).index;
  ASSERT_GE(row, 0);
  EXPECT_EQ(CellText(list, row, 3), "127.0.0.1:" + std::to_string(listener.port()));
  // The hidden state must apply from the first pass, not only after the option is used.
  EXPECT_EQ(Find(KindTcp, listener.port()).index, -1) << "the listener is shown";
  SendMessageA(window, WM_CLOSE, 0, 0);
  // Compares all 120 bytes, including those not checked one by one above: loading and saving
  // without a change must reproduce the value.
  EXPECT_EQ(StoredSettingsGuard::Current(), value) << "a second run stored something else";
}

TEST_F(AppIntegration, StoredValueOf40BytesChangesOnlyPlacementAndWidths) {
  Settings stored = DefaultsForTest();
  stored.WindowLeft = 70;
  stored.WindowTop = 80;
  stored.WindowWidth = 500;
  stored.WindowHeight = 420;
  const int32_t widths[5] = {90, 80, 70, 60, 50};
  std::copy(widths, widths + 5, stored.ColumnWidths);
  stored.RefreshInterval = 0;  // beyond the 40 bytes: must not be taken
  std::vector<uint8_t> bytes = EncodeSettings(stored);
  // Keeps the length, the four placement numbers and the five widths: 4 + 16 + 20 bytes. The
  // flags, font, interval and sort fields are cut off.
  bytes.resize(40);
  StoreSettingsValue(bytes);

  Start(AppStartOptions());
  HWND window = app_->mainWindow;
  RECT outer = {};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 70);
  EXPECT_EQ(outer.top, 80);
  EXPECT_EQ(outer.right - outer.left, 500);
  EXPECT_EQ(outer.bottom - outer.top, 420);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ColumnWidth(app_->endpointList, i), widths[i]) << i;
  EXPECT_TRUE(MenuChecked(window, IDM_RESOLVE_ADDRESSES));
  EXPECT_TRUE(MenuChecked(window, IDM_SHOW_UNCONNECTED));
  EXPECT_FALSE(MenuChecked(window, IDM_ALWAYS_ON_TOP));
  // The interval of 0 set above lies at offset 104, beyond the cut, so the default rate must be
  // the one marked.
  EXPECT_TRUE(MenuChecked(window, IDM_RATE_1S));
  EXPECT_FALSE(IsZoomed(window));
  // The sort mark also comes from the defaults: the first column, ascending.
  HDITEMA mark = HeaderItem(app_->endpointList, 0);
  EXPECT_TRUE(mark.fmt & HDF_IMAGE);
  EXPECT_EQ(mark.iImage, 1);
  SendMessageA(window, WM_CLOSE, 0, 0);

  // Everything after the widths is written back as the defaults.
  std::vector<BYTE> value = StoredSettingsGuard::Current();
  // The short value is replaced by one of full length when the window closes.
  ASSERT_EQ(value.size(), 120u);
  Settings defaults = DefaultsForTest();
  std::vector<uint8_t> expected = EncodeSettings(defaults);
  // Compares everything from offset 40 on with freshly encoded defaults; the placement and widths
  // before it are checked below against the stored numbers.
  EXPECT_EQ(std::vector<BYTE>(value.begin() + 40, value.end()),
            std::vector<BYTE>(expected.begin() + 40, expected.end()));
  EXPECT_EQ(StoredInt(value, 4), 70);
  EXPECT_EQ(StoredInt(value, 12), 500);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StoredInt(value, 20 + 4 * i), widths[i]) << i;
}

}  // namespace
}  // namespace porvane
