// Host mode end to end: the host's tables and /proc in memory, the real owner scan woken after
// each cycle, and the rows. A row shows an owner only for the socket the scan found it
// holding, and only while it is the same process.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/host_owner_scan.h"
#include "host/host_process.h"
#include "listview/compare_rows.h"
#include "process/process_identity.h"
#include "tests/engine_rig.h"
#include "tests/fake_host_files.h"

namespace porvane {
namespace {

constexpr int ClientPort = 40000;
constexpr int ServerPort = 8080;
constexpr uint32_t Client = 100;  // "client", started at 1000, fd 5 holds inode 7001
constexpr uint32_t Other = 200;   // "other", holds nothing at first
constexpr uint32_t Keeper = 300;  // another user's process: its fds cannot be listed
// The text a row shows when no owner is known; such a row also has UnknownPid.
const char Unknown[] = "<non-existent>:-1";

// Linux's TCP states as /proc/net/tcp writes them.
constexpr int Established = 0x01, FinWait2 = 0x05, TimeWait = 0x06, CloseWait = 0x08;

// One line of the IPv4 TCP table, with both ends on 127.0.0.1. An inode of 0 stands for a socket
// that no process holds any more, as the kernel writes it for TIME_WAIT.
struct Socket {
  int localPort;
  int remotePort;
  int state;
  uint64_t inode;
};

struct HostScene {
  HostScene() : scan_(proc_, AsciiHostTextEncoder(), rig_.clock, Budget()) {
    rig_.engine.seams.mode = RunMode::Host;
    rig_.engine.seams.hostFiles = &proc_;
    rig_.engine.seams.hostOwners = &scan_;
    // Tcp() writes the IPv4 table alone. The other three are put in place empty, so that they can
    // be read and add no rows.
    for (const char* table : {"/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) proc_.Put(table, "");
    proc_.AddProcess(Client, "client", 1000);
    proc_.AddFd(Client, 5, 7001);
    proc_.AddProcess(Other, "other", 1500);
    proc_.AddProcess(Keeper, "keeper", 500);
    // The scan can see that this process exists but not what it holds. A socket it finds nowhere
    // else may therefore still be held here.
    proc_.MakeUnreadable("/proc/" + std::to_string(Keeper) + "/fdinfo");
    Tcp({{ClientPort, ServerPort, Established, 7001}});
  }
  // The rig outlives proc_, being declared before it, so it is taken out of host mode while the
  // files still exist.
  ~HostScene() {
    rig_.engine.seams.mode = RunMode::IpHelper;
    rig_.engine.seams.hostFiles = nullptr;
  }

  static HostScanBudget Budget() {
    HostScanBudget budget;
    budget.files = 100000;
    budget.milliseconds = 1000000;
    budget.deepRoundGapMs = 0;
    // With 1000 ms to a cycle, a check of known owners falls due about every second cycle. The
    // four wakes in Settle() last long enough for one to happen.
    budget.ownerCheckGapMs = 2000;
    return budget;
  }
  // Replaces the whole table, so a case that adds a socket has to list the old one again. Ports
  // are written as four hex digits, 8080 as 1F90.
  void Tcp(const std::vector<Socket>& sockets) {
    std::string text =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    int slot = 0;
    for (const Socket& s : sockets) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "%4d: 0100007F:%04X 0100007F:%04X %02X 00000000:00000000 00:00000000 00000000  1000        0 %llu 1 "
                    "0000000000000000 20 4 30 10 -1\n",
                    slot++, s.localPort, s.remotePort, s.state, static_cast<unsigned long long>(s.inode));
      text += line;
    }
    proc_.Put("/proc/net/tcp", text);
  }
  // The worker's cycle alone: what the rows show before the scan has looked again.
  void CycleOnly() {
    rig_.clock.Advance(1000);
    rig_.Cycle();
  }
  // A cycle, then the wake of the scan it asked for.
  void CycleAndScan() {
    CycleOnly();
    scan_.RunWake();
  }
  // The last cycle has no wake after it. It is there to bring into the rows what the fourth wake
  // found.
  void Settle() {
    for (int i = 0; i < 4; ++i) CycleAndScan();
    CycleOnly();
  }
  // Looks by local port alone, so the row is still found when a case changes the remote port.
  EndpointRow* ClientRow() { return rig_.Row(ClientPort); }
  std::string ClientOwner() {
    EndpointRow* row = ClientRow();
    // A missing row gives a text that matches no expected owner, so the check fails with a
    // readable message instead of reading through a null pointer.
    return row ? row->ownerText : "<no row>";
  }
  // Removes the descriptor's entry and leaves the process running, as when a program closes its
  // socket.
  void CloseClientFd(int fd = 5) { proc_.Remove("/proc/" + std::to_string(Client) + "/fdinfo/" + std::to_string(fd)); }

  EngineRig<> rig_;
  FakeHostFiles proc_;
  HostOwnerScan scan_;
};

TEST(HostOwnerRows, AnOwnerIsKeptOnlyForItsSocketWhileItIsTheSameProcess) {
  struct Case {
    const char* what;
    std::function<void(HostScene&)> happen;
    const char* first;    // the cycle after, before the scan has looked again
    const char* settled;  // once the scan has had its rounds and checks
  };
  const Case cases[] = {
      {"a TIME_WAIT end, its process gone",
       [](HostScene& t) {
         t.proc_.RemoveProcess(Client);
         t.Tcp({{ClientPort, ServerPort, TimeWait, 0}});
       },
       Unknown, Unknown},
      {"a FIN_WAIT2 end, its process gone",
       [](HostScene& t) {
         t.proc_.RemoveProcess(Client);
         t.Tcp({{ClientPort, ServerPort, FinWait2, 0}});
       },
       Unknown, Unknown},
      {"a FIN_WAIT2 end of a process that lives on",
       [](HostScene& t) {
         // The process is still alive, but it has closed the socket and the table shows inode 0. A
         // living pid is not enough to keep the owner.
         t.CloseClientFd();
         t.Tcp({{ClientPort, ServerPort, FinWait2, 0}});
       },
       Unknown, Unknown},
      {"the local endpoint reused by another process, to the same remote port",
       [](HostScene& t) {
         // Addresses, ports and state stay the same and the inode changes from 7001 to 7002. The
         // old owner must go in the very next cycle, before the scan has found the new one.
         t.CloseClientFd();
         t.proc_.AddFd(Other, 9, 7002);
         t.Tcp({{ClientPort, ServerPort, Established, 7002}});
       },
       Unknown, "other:200"},
      {"the local endpoint reused by another process, to another remote port",
       [](HostScene& t) {
         t.CloseClientFd();
         t.proc_.AddFd(Other, 9, 7002);
         t.Tcp({{ClientPort, ServerPort + 1, Established, 7002}});
       },
       Unknown, "other:200"},
      {"the local endpoint reused by the same process, for a new socket",
       [](HostScene& t) {
         // Even when the new socket belongs to the same process, the row shows no owner until the
         // scan has found inode 7002 there.
         t.CloseClientFd();
         t.proc_.AddFd(Client, 6, 7002);
         t.Tcp({{ClientPort, ServerPort, Established, 7002}});
       },
       Unknown, "client:100"},
      {"the same socket while its owner's fds cannot be listed",
       [](HostScene& t) {
         // A list that cannot be read does not prove that the socket has left it. The inode is the
         // same and so is the process, so the owner stays.
         t.proc_.MakeUnreadable("/proc/100/fdinfo");
         t.proc_.AddFd(Other, 9, 7005);  // something new, so that rounds run
         t.Tcp({{ClientPort, ServerPort, Established, 7001}, {ClientPort + 1, ServerPort, Established, 7005}});
       },
       "client:100", "client:100"},
      {"the same socket in a new state while its owner's fds cannot be listed",
       [](HostScene& t) {
         // The state changes from established to CLOSE_WAIT on the same inode, which must not be
         // taken for a new socket.
         t.proc_.MakeUnreadable("/proc/100/fdinfo");
         t.proc_.AddFd(Other, 9, 7005);
         t.Tcp({{ClientPort, ServerPort, CloseWait, 7001}, {ClientPort + 1, ServerPort, Established, 7005}});
       },
       "client:100", "client:100"},
      {"the same socket passed to a process the scan cannot read, its owner living on",
       [](HostScene& t) {
         // The descriptor is gone from the client but inode 7001 is still in the table, so some
         // process holds it. As no other holder can be seen and the client lives on, the client
         // stays.
         t.CloseClientFd();
         t.proc_.AddFd(Other, 9, 7005);
         t.Tcp({{ClientPort, ServerPort, Established, 7001}, {ClientPort + 1, ServerPort, Established, 7005}});
       },
       "client:100", "client:100"},
      {"the owner gone, the socket held on by a process the scan cannot read",
       [](HostScene& t) { t.proc_.RemoveProcess(Client); },
       "client:100", Unknown},
      {"the pid reused by another process (a new start time), the socket held on",
       [](HostScene& t) {
         // The new process has the same pid and the same comm, but it starts at 2000 and does not
         // hold the socket. The cycle alone still shows the old owner; the scan's later check
         // takes it away.
         t.proc_.RemoveProcess(Client);
         t.proc_.AddProcess(Client, "client", 2000);
       },
       "client:100", Unknown},
      {"the pid reused by another process, with something new for the scan to look for",
       [](HostScene& t) {
         // The extra socket 7005 gives the scan a round to run, so the reused pid has to be
         // noticed there as well as in a plain check.
         t.proc_.RemoveProcess(Client);
         t.proc_.AddProcess(Client, "client", 2000);
         t.proc_.AddFd(Other, 9, 7005);
         t.Tcp({{ClientPort, ServerPort, Established, 7001}, {ClientPort + 1, ServerPort, Established, 7005}});
       },
       "client:100", Unknown},
      {"the owner exec'd another program (same start time, new comm), still holding it",
       [](HostScene& t) {
         // After an exec the start time stays at 1000 while the comm changes. The socket is still
         // held, so the row ends with the new name and the same pid.
         t.proc_.AddProcess(Client, "newimage", 1000);
         t.proc_.AddFd(Client, 5, 7001);
       },
       "client:100", "newimage:100"},
      {"the owner exec'd another program while a round looks for something new",
       [](HostScene& t) {
         t.proc_.AddProcess(Client, "newimage", 1000);
         t.proc_.AddFd(Client, 5, 7001);
         t.proc_.AddFd(Other, 9, 7005);
         t.Tcp({{ClientPort, ServerPort, Established, 7001}, {ClientPort + 1, ServerPort, Established, 7005}});
       },
       "client:100", "newimage:100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostScene t;
    // The case has to start from a known owner; otherwise an unknown one afterwards would prove
    // nothing.
    t.Settle();
    ASSERT_EQ(t.ClientOwner(), "client:100");
    c.happen(t);
    t.CycleOnly();
    EXPECT_EQ(t.ClientOwner(), c.first);
    t.Settle();
    EXPECT_EQ(t.ClientOwner(), c.settled);
    EndpointRow* row = t.ClientRow();
    ASSERT_NE(row, nullptr);
    // The pid and the text must change together: a row that shows no owner must not keep a pid
    // that an action could use.
    EXPECT_EQ(row->pid == UnknownPid, std::string(c.settled) == Unknown);
  }
}

// The row carries its owner's start time; the properties show the pid's process only while
// it is that process.
// A cycle that finds the owners of many rows re-sorts the list once when it is sorted by
// Process, and not at all otherwise: the rows keep their order and are repainted as the
// part of the list in view, not row by row.
TEST(HostOwnerRows, OwnersFoundTogetherSortOnceAndRepaintOnlyTheView) {
  struct Case {
    const char* what;
    int32_t sortColumn;  // display position
    int sorts;
  };
  const Case cases[] = {{"sorted by Process", 0, 1}, {"sorted by local address", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostScene scene;
    EngineRig<>& rig = scene.rig_;
    rig.ChangeOptions([&](ViewOptions& o) {
      o.sortColumn = c.sortColumn;
      // Resolved names could change rows, and so add list calls, during the cycle that is
      // measured.
      o.resolveAddresses = false;
    });
    std::vector<Socket> sockets;
    // This table replaces the first connection, so there are exactly 300 rows. Even numbers go to
    // "other" and odd ones to "client", so the owners are mixed and sorting by Process has real
    // work to do.
    for (int i = 0; i < 300; ++i) {
      sockets.push_back({ClientPort + 1 + i, ServerPort, Established, uint64_t(9000 + i)});
      scene.proc_.AddFd(i % 2 ? Client : Other, 10 + i, uint64_t(9000 + i));
    }
    scene.Tcp(sockets);
    scene.CycleOnly();
    ASSERT_EQ(rig.Count(), 300);
    ASSERT_STREQ(rig.Row(ClientPort + 1)->ownerText, Unknown);
    // All 300 owners are found here, before the counters are read. The difference taken below
    // therefore covers the single cycle that brings them into the rows.
    scene.scan_.RunWake();
    const MemoryListCalls before = rig.list->Calls();
    scene.CycleOnly();
    const MemoryListCalls after = rig.list->Calls();
    EXPECT_STREQ(rig.Row(ClientPort + 1)->ownerText, "other:200");
    EXPECT_STREQ(rig.Row(ClientPort + 2)->ownerText, "client:100");
    EXPECT_EQ(after.sorts - before.sorts, c.sorts);
    EXPECT_EQ(after.redraws - before.redraws, 0) << "each row asked for on its own";
    EXPECT_LE(after.invalidates - before.invalidates, 2);
    SortOptions options;
    {
      RowStore::Locked locked(rig.engine.store);
      // Copied out so that the store is no longer locked when the rows are fetched and compared
      // below.
      options = locked.Sort();
      EXPECT_EQ(locked.SortedPrefix(), locked.Order().size()) << "the order is known to hold";
    }
    // Each row is compared with the one before it. Equal neighbours are allowed, and many rows
    // share an owner.
    std::vector<EndpointRow*> rows = rig.Rows();
    for (size_t i = 1; i < rows.size(); ++i)
      ASSERT_LE(CompareRows(rows[i - 1], rows[i], options), 0) << "at " << i;
  }
}

TEST(HostOwnerRows, PropertiesShowOnlyTheProcessTheRowNames) {
  HostScene t;
  FakeHostFiles& proc_ = t.proc_;
  // The executable mapping names the program's file, and that is the path the properties are
  // expected to show.
  proc_.Put("/proc/100/maps", "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 5678   /usr/bin/client\n");
  t.Settle();
  EndpointRow* row = t.ClientRow();
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->pid, Client);
  EXPECT_TRUE(row->ownerStarted);
  EXPECT_EQ(row->ownerStartTime, 1000u);
  char path[ProcessPathSize], commandLine[260];
  EXPECT_TRUE(HostProcessProperties(proc_, row->pid, row->ownerStartTime, AsciiHostTextEncoder(), path,
                                    sizeof path, commandLine, sizeof commandLine));
  EXPECT_STREQ(path, "/usr/bin/client");

  // Reused before the scan has noticed: the row still names pid 100, the dialog shows nothing.
  proc_.RemoveProcess(Client);
  // The length is given because the text contains the zero byte that ends an argument: 18
  // characters and the zero make 19. Without it the string would stop before that byte.
  proc_.AddProcess(Client, "client", 2000, std::string("/usr/bin/unrelated\0", 19));
  proc_.Put("/proc/100/maps", "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 9999   /usr/bin/unrelated\n");
  // A cycle without a wake: the scan has not looked again, so the row still has pid 100 and the
  // start time 1000.
  t.CycleOnly();
  ASSERT_EQ(row->pid, Client);
  // The row's start time 1000 no longer matches the 2000 now in /proc, so the call fails although
  // the pid exists and has a readable path.
  EXPECT_FALSE(HostProcessProperties(proc_, row->pid, row->ownerStartTime, AsciiHostTextEncoder(), path,
                                     sizeof path, commandLine, sizeof commandLine));
  EXPECT_STREQ(commandLine, "");
}

}  // namespace
}  // namespace porvane
