// The endpoint actions in host mode: connections destroyed through the host's ss and
// processes signalled through its kill, with arguments made from the rows' numbers only, and
// the cycles after them telling whether they took effect.
#include "engine/endpoint_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/net_order.h"
#include "host/host_actions.h"
#include "host/host_owner_scan.h"
#include "tests/engine_rig.h"
#include "tests/fake_host_files.h"

namespace porvane {
namespace {

// Answers the end-process prompt without a user. A test sets the answer beforehand and afterwards
// reads how often it was asked and about which owner.
class CountingQuestion : public EndProcessQuestion {
 public:
  bool AskToEnd(const char* ownerText) override {
    ++asked;
    lastOwner = ownerText;
    // Runs after the question is counted and before the answer goes back, so whatever it changes
    // happens while EndSelectedProcess is still waiting inside AskToEnd.
    if (meanwhile) meanwhile();
    return answer;
  }
  int asked = 0;
  bool answer = true;
  std::string lastOwner;
  std::function<void()> meanwhile;  // while the box is up
};

// Polls with a zero timeout, so a missing signal gives false at once instead of blocking the test.
bool RefreshWasSignalled(RefreshEngine& engine) { return engine.refreshEvent.WaitFor(std::chrono::milliseconds(0)); }

TEST(HostModeActions, NeitherCloseNorEndTouchesAHostRowAndBothStillRefresh) {
  EngineRig<> rig;
  rig.tables.SetTcp({TcpEntry(StoredAddress(127, 0, 0, 1), 5000, StoredAddress(127, 0, 0, 1), 6000,
                              TcpStateEstablished, 100)});
  // The row is made by an ordinary cycle before the mode changes, so the same selected row can be
  // tried first in host mode and then outside it.
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 1);
  rig.list->SetItemState(0, ItemSelected, ItemSelected);
  // The rows are the host's from now on: pid 100 is a Linux process, whatever Windows says.
  FakeHostFiles host;
  rig.engine.seams.mode = RunMode::Host;
  rig.engine.seams.hostFiles = &host;
  // The result is dropped on purpose. The call uses up a signal left over from the setup, so the
  // check after the action speaks for the action alone.
  RefreshWasSignalled(rig.engine);

  CloseSelectedConnections(rig.engine);
  // An empty list means that no Windows call to delete a TCP entry was made for a row that belongs
  // to the host.
  EXPECT_TRUE(rig.tables.TcpEntriesSet().empty());
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));

  CountingQuestion question;
  EndSelectedProcess(rig.engine, question);
  EXPECT_EQ(question.asked, 0);
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));

  // The same selection outside host mode is acted on, so the refusal above is host mode's.
  rig.engine.seams.mode = RunMode::IpHelper;
  // The fake files are a local declared after the rig and so are destroyed before it. The pointer
  // is cleared here, while they still exist.
  rig.engine.seams.hostFiles = nullptr;
  CloseSelectedConnections(rig.engine);
  EXPECT_EQ(rig.tables.TcpEntriesSet().size(), 1u);
  EndSelectedProcess(rig.engine, question);
  EXPECT_EQ(question.asked, 1);
}

// Builds a table row from readable values. IPv4 needs at least four bytes in each address vector.
// IPv6 copies the whole vector into a fixed field, so it must not be longer than that field; the
// constants below have 16 bytes.
TableEntry Entry(int32_t kind, int32_t state, std::vector<uint8_t> local, int localPort, std::vector<uint8_t> remote,
                 int remotePort) {
  TableEntry e = {};
  e.kind = kind;
  e.state = state;
  // The close commands are expected in full although the owner is unknown, which shows that
  // closing a connection does not depend on its pid.
  e.pid = UnknownPid;
  // The kind decides which pair of address fields is filled. The other pair stays zero from the
  // initialiser above.
  if (IsIpv6Kind(kind)) {
    std::copy(local.begin(), local.end(), e.localAddr6);
    std::copy(remote.begin(), remote.end(), e.remoteAddr6);
  } else {
    e.localAddr = StoredAddress(local[0], local[1], local[2], local[3]);
    e.remoteAddr = StoredAddress(remote[0], remote[1], remote[2], remote[3]);
  }
  e.localPort = StoredPort(localPort);
  e.remotePort = StoredPort(remotePort);
  return e;
}

const std::vector<uint8_t> Loop4 = {127, 0, 0, 1};
// Four different bytes, so a wrong byte order would show in the text, and one of them is 255,
// which would print as -1 if it were read as a signed byte.
const std::vector<uint8_t> Other4 = {10, 1, 255, 7};
const std::vector<uint8_t> Loop6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// The last four bytes are 127.0.0.1. Taken two at a time they read 7f00 and 0001, so the expected
// text ends in ffff:7f00:1 and not in dotted form.
const std::vector<uint8_t> Mapped6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
// Groups with leading zeros: 0x0db8 must be written db8 and 0x0010 must be written 10, with no run
// of zero groups shortened to a double colon.
const std::vector<uint8_t> Global6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 0x10};
const std::vector<uint8_t> Zero6(16, 0);

// Puts a command's words on one line for comparison. An empty command gives an empty text, which
// is how the tables below say that no command is made.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

TEST(HostActionCommands, CloseNamesTheConnectionByItsNumbersAndNothingElseHasOne) {
  HostTools tools;
  // A tool is a list of words, not one path, so a wrapper with its own options can stand before
  // it. The arguments of ss must follow the last of these words.
  tools.closeSocket = {"/usr/bin/setpriv", "--reuid=65534", "/usr/bin/ss"};
  struct Case {
    const char* what;
    TableEntry entry;
    const char* command;  // "" : none
  };
  // The ports include both ends of the valid range, 1 and 65535. 40000 is 0x9C40, so a missed byte
  // swap would print 16540. A mapped address still gets -6, because the family follows the row's
  // kind. A row whose remote port is 0 gives no command, whatever its state.
  const Case cases[] = {
      {"IPv4", Entry(KindTcp, TcpStateEstablished, Loop4, 40000, Other4, 443),
       "/usr/bin/setpriv --reuid=65534 /usr/bin/ss -K -4 -t -n src 127.0.0.1 sport = 40000 dst 10.1.255.7 dport = 443"},
      {"IPv6", Entry(KindTcp6, TcpStateCloseWait, Loop6, 65535, Global6, 1),
       "/usr/bin/setpriv --reuid=65534 /usr/bin/ss -K -6 -t -n src [0:0:0:0:0:0:0:1] sport = 65535 "
       "dst [2001:db8:0:0:0:0:abcd:10] dport = 1"},
      {"IPv4 mapped into IPv6", Entry(KindTcp6, TcpStateTimeWait, Mapped6, 8080, Mapped6, 50000),
       "/usr/bin/setpriv --reuid=65534 /usr/bin/ss -K -6 -t -n src [0:0:0:0:0:ffff:7f00:1] sport = 8080 "
       "dst [0:0:0:0:0:ffff:7f00:1] dport = 50000"},
      {"an IPv4 listener", Entry(KindTcp, TcpStateListening, Loop4, 8080, {0, 0, 0, 0}, 0), ""},
      {"an IPv6 listener", Entry(KindTcp6, TcpStateListening, Loop6, 8080, Zero6, 0), ""},
      {"no remote end", Entry(KindTcp, TcpStateSynSent, Loop4, 8080, {0, 0, 0, 0}, 0), ""},
      {"UDP", Entry(KindUdp, UdpRowState, Loop4, 53, {0, 0, 0, 0}, 0), ""},
      {"UDP on IPv6", Entry(KindUdp6, UdpRowState, Loop6, 53, Zero6, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Joined(CloseSocketCommand(tools, c.entry)), c.command);
  }
}

TEST(HostActionCommands, TheToolsAreFoundWhereTheHostKeepsThem) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    const char* ss;
    const char* kill;
  };
  // Where a tool is in both places, /usr/bin wins over /bin. The two tools are looked for
  // separately: in the third case ss comes from /sbin and kill from /usr/bin.
  const Case cases[] = {
      {"a merged /usr", {"/usr/bin/ss", "/bin/ss", "/usr/bin/kill", "/bin/kill"}, "/usr/bin/ss", "/usr/bin/kill"},
      {"tools in /bin alone", {"/bin/ss", "/bin/kill"}, "/bin/ss", "/bin/kill"},
      {"ss in /sbin", {"/sbin/ss", "/usr/bin/kill"}, "/sbin/ss", "/usr/bin/kill"},
      {"neither found: the usual places, whose start then fails", {}, "/usr/bin/ss", "/usr/bin/kill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles host;
    // The literal is split because a hex escape takes every hex digit that follows it, and the E
    // of ELF would otherwise become part of the number.
    for (const std::string& path : c.present) host.Put(path, "\x7f" "ELF");
    HostTools tools = FindHostTools(host);
    // One word and no more: a tool that is found gets no wrapper in front of it.
    EXPECT_EQ(tools.closeSocket, std::vector<std::string>{c.ss});
    EXPECT_EQ(tools.signalProcess, std::vector<std::string>{c.kill});
  }
}

TEST(HostActionCommands, SignalNamesThePidAndRefusesNoProcess) {
  HostTools tools;
  // The pid must be written unsigned. As a signed 32-bit number 4294967294 is -2, which kill would
  // take as process group 2.
  EXPECT_EQ(Joined(SignalProcessCommand(tools, 4294967294u)), "/usr/bin/kill -s TERM 4294967294");
  EXPECT_EQ(Joined(SignalProcessCommand(tools, 1234)), "/usr/bin/kill -s TERM 1234");
  EXPECT_TRUE(SignalProcessCommand(tools, 0).empty()) << "0 is the caller's process group";
  EXPECT_TRUE(SignalProcessCommand(tools, UnknownPid).empty()) << "-1 is every process";
}

TEST(HostActionCommands, TheCommandLineTakesOnlyPlainWordsAndAnAbsoluteProgram) {
  // The drive goes in front of the host path, the slashes of the program turn into backslashes and
  // the program alone is quoted. The arguments are passed on unchanged, which is why they have to
  // be plain words.
  EXPECT_EQ(HostProgramCommandLine("Z:", {"/usr/bin/ss", "-K", "src", "[0:0:0:0:0:0:0:1]", "sport", "=", "5"}),
            "\"Z:\\usr\\bin\\ss\" -K src [0:0:0:0:0:0:0:1] sport = 5");
  EXPECT_EQ(HostProgramCommandLine("Y:", {"/bin/false"}), "\"Y:\\bin\\false\"");
  // Words that would need quoting are refused, not escaped, and one bad word refuses the whole
  // command. A program must begin with a slash, and a space in its path is refused even though the
  // program is quoted. The last case has bytes outside ASCII.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {""},
      {"ss", "-K"},
      {"C:\\windows\\system32\\cmd.exe"},
      {"/usr/bin/ss", "a b"},
      {"/usr/bin/ss", "\"quoted\""},
      {"/usr/bin/ss", "x;reboot"},
      {"/usr/bin/ss", "$(id)"},
      {"/usr/bin/ss", "`id`"},
      {"/usr/bin/ss", "a|b"},
      {"/usr/bin/ss", ""},
      {"/usr/bin/ss", "tab\there"},
      {"/usr/bin/ss", "new\nline"},
      {"/usr/b in/ss"},
      {"/usr/bin/ss", "\xe4\xb8\xad"},
  };
  for (const auto& argv : refused) EXPECT_EQ(HostProgramCommandLine("Z:", argv), "") << Joined(argv);
}

TEST(HostActionCommands, AProcessIsStillItselfOnlyWithItsStartTimeAndCommAndAlive) {
  FakeHostFiles proc;
  // The process starts at 5000 with the comm "worker". The cases below are measured against the
  // identity read from this state.
  proc.AddProcess(300, "worker", 5000);
  HostProcessIdentity identity;
  ASSERT_TRUE(ReadHostProcessIdentity(proc, 300, identity));
  EXPECT_EQ(identity.startTime, 5000u);
  EXPECT_EQ(identity.comm, "worker");
  EXPECT_TRUE(HostProcessIsStill(proc, 300, identity));

  struct Case {
    const char* what;
    std::string stat;  // "" : no stat
  };
  // The start time is off by one and the other comm merely adds a letter, so neither a rough match
  // nor a prefix match would pass. The zombie keeps the pid, the comm and the start time 5000, so
  // the state letter Z alone must decide.
  const Case cases[] = {
      {"gone", ""},
      {"another start time", FakeHostFiles::StatLine(300, "worker", 5001)},
      {"another comm", FakeHostFiles::StatLine(300, "workerz", 5000)},
      {"a zombie", "300 (worker) Z 1 300 300 0 -1 4194304 100 0 0 0 1 1 0 0 20 0 1 0 5000 0 0\n"},
      {"unparsable", "300 worker S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces or removes the whole stat line, so no case depends on what the one before
    // it left behind.
    if (c.stat.empty())
      proc.Remove("/proc/300/stat");
    else
      proc.Put("/proc/300/stat", c.stat);
    EXPECT_FALSE(HostProcessIsStill(proc, 300, identity));
  }
}

// Writes down what the actions start, and whether it could start them.
class RecordingPrograms : public HostPrograms {
 public:
  // The command is recorded even when the start is made to fail, so Started() lists attempts and
  // not successes.
  bool StartHostProgram(const std::vector<std::string>& argv) override {
    std::lock_guard<std::mutex> hold(lock_);
    started_.push_back(Joined(argv));
    return starts;
  }
  // Returns a copy made under the lock, so a test can go through it while another thread may still
  // be adding to the list.
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }
  // Set to false, it makes each later start report failure, as if the tool could not be run.
  bool starts = true;

 private:
  std::mutex lock_;
  std::vector<std::string> started_;
};

class RecordingNotice : public HostActionNotice {
 public:
  // Turns the two enums into short words such as "close no effect", so one comparison checks the
  // action, the failure and the number of notices. The lock is needed because the threaded test
  // below has a worker running cycles beside the list's thread.
  void HostActionFailed(HostAction action, HostActionFailure failure) override {
    std::lock_guard<std::mutex> hold(lock_);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s", action == HostAction::CloseConnections ? "close" : "end",
                  failure == HostActionFailure::NoEffect ? "no effect" : "not started");
    told_.push_back(text);
  }
  std::vector<std::string> Told() {
    std::lock_guard<std::mutex> hold(lock_);
    return told_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> told_;
};

constexpr uint32_t Helper = 4242;  // holds every socket of the scene

// The host in memory: a process holding an IPv4 and an IPv6 connection (both ends), a
// listener of each family and a UDP socket, all owned once the scan has looked.
template <class List>
struct BasicScene {
  struct Socket {
    // Also the index into the four table texts in Write(), so the order of the kinds has to match
    // the order of the paths there.
    int32_t kind;
    int localPort;
    int remotePort;  // 0: a listener or UDP
    uint64_t inode;
  };

  // scan_ keeps working with proc_ and the rig's clock, so both must be declared above it: members
  // are built in the order of their declaration, not in the order of this list.
  BasicScene() : scan_(proc_, AsciiHostTextEncoder(), rig_.clock, Budget()) {
    RefreshSeams& s = rig_.engine.seams;
    s.mode = RunMode::Host;
    s.hostFiles = &proc_;
    s.hostOwners = &scan_;
    s.hostPrograms = &programs_;
    s.hostTools = &tools_;
    s.hostActionNotice = &notice_;
    // Without this option the listeners and the UDP socket would have no rows, and the count of
    // seven that the tests start from would not hold.
    rig_.ChangeOptions([](ViewOptions& o) { o.showUnconnected = true; });
    proc_.AddProcess(Helper, "helper", 7000);
    // Each connection is listed twice with its ports swapped, once for each end and each with its
    // own inode, because both ends are on this host. Port 9000 is therefore both a listener and
    // the near end of a connection.
    sockets_ = {{KindTcp, 40001, 9000, 11},  {KindTcp, 9000, 40001, 12},  {KindTcp6, 40002, 9006, 13},
                {KindTcp6, 9006, 40002, 14}, {KindTcp, 9000, 0, 15},      {KindTcp6, 9006, 0, 16},
                {KindUdp, 5353, 0, 17}};
    // Descriptors are numbered from 3, after the three standard ones, and each carries one inode.
    // That inode is what ties a table line to the process.
    int fd = 3;
    for (const Socket& s : sockets_) proc_.AddFd(Helper, fd++, s.inode);
    Write();
    for (int i = 0; i < 3; ++i) {
      Cycle();
      scan_.RunWake();
    }
    // What the last wake found reaches the rows in the next cycle, so one more is needed before
    // the owners show.
    Cycle();
  }
  // Runs before the members are destroyed. The rig is declared first and so goes last, after
  // proc_, and must not be left in host mode pointing at files that are gone.
  ~BasicScene() {
    rig_.engine.seams.mode = RunMode::IpHelper;
    rig_.engine.seams.hostFiles = nullptr;
  }

  // Limits far above what this small scene needs, so a round is not cut short, and no pause
  // between deep rounds, so that three wakes are enough to find the owners.
  static HostScanBudget Budget() {
    HostScanBudget budget;
    budget.files = 100000;
    budget.milliseconds = 1000000;
    budget.deepRoundGapMs = 0;
    return budget;
  }

  // Rewrites all four tables from sockets_, so a change to that list shows up in a cycle only
  // after this has been called.
  void Write() {
    std::string text[4];
    const char* head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    for (std::string& t : text) t = head;
    int slot = 0;
    for (const Socket& s : sockets_) {
      const bool v6 = IsIpv6Kind(s.kind);
      const char* loop = v6 ? "00000000000000000000000001000000" : "0100007F";
      const char* none = v6 ? "00000000000000000000000000000000" : "00000000";
      // A TCP socket with a remote port is established (01) and one without is listening (0A). UDP
      // uses 07, the code the kernel gives to an unconnected UDP socket.
      const int state = IsTcpKind(s.kind) ? (s.remotePort ? 0x01 : 0x0A) : 0x07;
      char line[320];
      std::snprintf(line, sizeof line,
                    "%4d: %s:%04X %s:%04X %02X 00000000:00000000 00:00000000 00000000  1000        0 %llu 1 "
                    "0000000000000000 20 4 30 10 -1\n",
                    slot++, loop, s.localPort, s.remotePort ? loop : none, s.remotePort, state,
                    static_cast<unsigned long long>(s.inode));
      text[s.kind] += line;
    }
    const char* paths[4] = {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"};
    for (int i = 0; i < 4; ++i) proc_.Put(paths[i], text[i]);
  }

  // The kernel destroys the connection: both its ends go from the tables.
  void Drop(int localPort) {
    std::vector<Socket> kept;
    for (const Socket& s : sockets_)
      if (s.localPort != localPort && s.remotePort != localPort) kept.push_back(s);
    sockets_ = kept;
    Write();
  }

  // Moves the clock first, so the gap lies before the cycle. The owner scan is not woken here, so
  // new sockets stay without an owner.
  void Cycle(uint32_t advanceMs = 600) {
    rig_.clock.Advance(advanceMs);
    rig_.Cycle();
  }

  // Replaces the selection: everything is cleared first, then the rows given are found by their
  // pointers. A row that is not listed selects nothing. Positions in Rows() are used as list
  // indexes.
  void Select(const std::vector<EndpointRow*>& rows) {
    std::vector<EndpointRow*> listed = rig_.Rows();
    for (int i = 0; i < int(listed.size()); ++i) rig_.list->SetItemState(i, 0, ItemSelected);
    for (EndpointRow* row : rows)
      for (int i = 0; i < int(listed.size()); ++i)
        if (listed[i] == row) rig_.list->SetItemState(i, ItemSelected, ItemSelected);
  }

  EngineRig<List> rig_;
  FakeHostFiles proc_;
  HostOwnerScan scan_;
  HostTools tools_;
  RecordingPrograms programs_;
  RecordingNotice notice_;
  std::vector<Socket> sockets_;
};
using HostActionScene = BasicScene<MemoryList>;

const char Close4[] = "/usr/bin/ss -K -4 -t -n src 127.0.0.1 sport = 40001 dst 127.0.0.1 dport = 9000";
const char Close6[] =
    "/usr/bin/ss -K -6 -t -n src [0:0:0:0:0:0:0:1] sport = 40002 dst [0:0:0:0:0:0:0:1] dport = 9006";

TEST(HostModeClose, EverySelectedConnectionOfBothFamiliesAndNoListenerOrUdpRow) {
  HostActionScene t;
  EngineRig<>& rig = t.rig_;
  ASSERT_EQ(rig.Count(), 7);
  // The remote port 0 picks the listeners, since ports 9000 and 9006 also belong to connection
  // ends. Of the five rows selected, two are connections.
  t.Select({rig.Row(9000, KindTcp, 0), rig.Row(40001, KindTcp), rig.Row(5353, KindUdp), rig.Row(9006, KindTcp6, 0),
            rig.Row(40002, KindTcp6)});
  RefreshWasSignalled(rig.engine);
  CloseSelectedConnections(rig.engine);
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));
  std::vector<std::string> started = t.programs_.Started();
  // The order in which the two commands start is not part of what is tested. Sorting puts -4
  // before -6.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{Close4, Close6}));
  EXPECT_TRUE(rig.tables.TcpEntriesSet().empty()) << "SetTcpEntry never reaches the host";

  // The kernel did it: the rows go red, then away, and nobody hears of a failure.
  t.Drop(40001);
  t.Drop(40002);
  t.Cycle();
  // Both ends of the IPv4 connection have to go red. The remote port is given so that the listener
  // on 9000 is not looked at by mistake.
  for (int port : {40001, 9000}) ASSERT_EQ(rig.Row(port, KindTcp, port == 9000 ? 40001 : 9000)->phase, PhaseClosing);
  // Once the hold time has passed the red rows may leave. Seven rows less two ends for each of two
  // connections leaves three.
  t.Cycle(PhaseHoldMs);
  t.Cycle();
  EXPECT_EQ(rig.Count(), 3) << "the two listeners and the UDP socket stay";
  EXPECT_FALSE(rig.engine.hostActions.Watching());
  EXPECT_TRUE(t.notice_.Told().empty());
}

TEST(HostModeClose, StillThereTwoCyclesOnAndAfterTheSettlingTimeIsToldOnce) {
  struct Case {
    const char* what;
    std::vector<uint32_t> cycleGaps;  // ms before each cycle after the action
    size_t toldAfter;                 // the cycle whose end tells it (1-based)
  };
  // Telling takes two cycles and the settling time together. In the second case the cycles fall at
  // 0, 300, 600 and 1100 ms, and the third is still too early. In the third case 1500 ms is late
  // enough but it is one cycle; the next, at 1510 ms, tells.
  const Case cases[] = {
      {"at the rate of 2 s", {0, 2000, 2000}, 2},
      {"two quick cycles, then one once settled", {0, 300, 300, 500}, 4},
      {"the first cycle already late", {1500, 10, 1000}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostActionScene t;
    t.Select({t.rig_.Row(40001, KindTcp)});
    CloseSelectedConnections(t.rig_.engine);
    for (size_t i = 0; i < c.cycleGaps.size(); ++i) {
      t.Cycle(c.cycleGaps[i]);
      // Checked after each cycle, so a notice that comes too early fails, and so does a second one
      // in the cycles that follow.
      EXPECT_EQ(t.notice_.Told().size(), i + 1 >= c.toldAfter ? 1u : 0u) << "after cycle " << i + 1;
    }
    EXPECT_EQ(t.notice_.Told(), std::vector<std::string>{"close no effect"});
    EXPECT_FALSE(t.rig_.engine.hostActions.Watching());
    // Nothing is lost: every row is still there and none is red.
    EXPECT_EQ(t.rig_.Count(), 7);
    for (EndpointRow* row : t.rig_.Rows()) EXPECT_NE(row->phase, PhaseClosing);
  }
}

TEST(HostModeClose, OneOfTwoConnectionsLeftIsAFailureAndAToolThatWillNotStartIsToldAtOnce) {
  {
    HostActionScene t;
    t.Select({t.rig_.Row(40001, KindTcp), t.rig_.Row(40002, KindTcp6)});
    CloseSelectedConnections(t.rig_.engine);
    // One connection goes and the other stays. The action as a whole then counts as failed and is
    // told once, not once for each connection.
    t.Drop(40001);
    t.Cycle(0);
    t.Cycle(HostActionSettleMs);
    EXPECT_EQ(t.notice_.Told(), std::vector<std::string>{"close no effect"});
  }
  {
    HostActionScene t;
    t.programs_.starts = false;
    t.Select({t.rig_.Row(40001, KindTcp)});
    CloseSelectedConnections(t.rig_.engine);
    // No cycle has run yet: the notice comes from the action itself, and nothing is left to watch.
    EXPECT_EQ(t.notice_.Told(), std::vector<std::string>{"close not started"});
    EXPECT_FALSE(t.rig_.engine.hostActions.Watching());
  }
}

const char Kill[] = "/usr/bin/kill -s TERM 4242";

TEST(HostModeEnd, AsksAboutTheOwnerThenSignalsItsPidAndItsGoingIsNoFailure) {
  struct Case {
    const char* what;
    std::function<void(HostActionScene&)> afterSignal;
  };
  const Case cases[] = {
      {"gone from /proc", [](HostActionScene& t) { t.proc_.RemoveProcess(Helper); }},
      {"a zombie until its parent reaps it",
       [](HostActionScene& t) {
         // Same comm and same start time 7000 as the running process, so the state Z is all that
         // says it has ended. The sockets stay in the tables in both cases: the watch after a
         // signal is about the process, not its rows.
         t.proc_.Put("/proc/4242/stat", "4242 (helper) Z 1 4242 4242 0 -1 4194304 100 0 0 0 1 1 0 0 20 0 1 0 7000 0\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostActionScene t;
    t.Select({t.rig_.Row(40002, KindTcp6)});
    CountingQuestion question;
    EndSelectedProcess(t.rig_.engine, question);
    EXPECT_EQ(question.asked, 1);
    EXPECT_EQ(question.lastOwner, "helper:4242");
    EXPECT_EQ(t.programs_.Started(), std::vector<std::string>{Kill});
    EXPECT_TRUE(RefreshWasSignalled(t.rig_.engine));
    // Applied after the signal and before the first cycle, so the cycles that follow already see
    // the process gone or dead.
    c.afterSignal(t);
    t.Cycle(0);
    t.Cycle(HostActionSettleMs);
    t.Cycle(HostActionSettleMs);
    EXPECT_TRUE(t.notice_.Told().empty());
    EXPECT_FALSE(t.rig_.engine.hostActions.Watching());
  }
}

TEST(HostModeEnd, NoSignalUnlessThePidStillNamesTheProcessAskedAbout) {
  struct Case {
    const char* what;
    bool answer;
    std::function<void(HostActionScene&)> beforeQuestion;
    std::function<void(HostActionScene&)> whileAsking;
  };
  // Same pid and same comm, with the start time 9100 in place of 7000. Nothing but the start time
  // tells the two processes apart.
  const auto reused = [](HostActionScene& t) { t.proc_.Put("/proc/4242/stat", FakeHostFiles::StatLine(Helper, "helper", 9100)); };
  const auto none = [](HostActionScene&) {};
  const Case cases[] = {
      {"No", false, none, none},
      {"the pid reused while asking", true, none, reused},
      {"the pid reused under another name while asking", true, none,
       [](HostActionScene& t) { t.proc_.Put("/proc/4242/stat", FakeHostFiles::StatLine(Helper, "intruder", 7000)); }},
      {"the process gone while asking", true, none, [](HostActionScene& t) { t.proc_.RemoveProcess(Helper); }},
      {"the pid reused before the question, the row not yet told", true, reused, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostActionScene t;
    t.Select({t.rig_.Row(40001, KindTcp)});
    // In the last case the pid has changed hands before the question is put. An identity read at
    // that moment would match afterwards, so the comparison has to go back to the process the row
    // was given.
    c.beforeQuestion(t);
    CountingQuestion question;
    question.answer = c.answer;
    question.meanwhile = [&] { c.whileAsking(t); };
    EndSelectedProcess(t.rig_.engine, question);
    EXPECT_EQ(question.asked, 1) << "asked as the Windows path asks";
    EXPECT_TRUE(t.programs_.Started().empty());
    EXPECT_FALSE(t.rig_.engine.hostActions.Watching());
    // Declining, or finding another process there, is not a failure of the tool, so no notice is
    // given.
    EXPECT_TRUE(t.notice_.Told().empty());
  }
}

TEST(HostModeEnd, AnUnknownOwnerIsNeverAskedAboutAndAProcessThatLivesOnIsTold) {
  {
    HostActionScene t;
    // A new connection the scan has not looked for yet.
    t.sockets_.push_back({KindTcp, 40009, 9000, 99});
    t.Write();
    t.Cycle();
    EndpointRow* row = t.rig_.Row(40009, KindTcp);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(HostProcessCanBeEnded(*row));
    EXPECT_TRUE(HostProcessCanBeEnded(*t.rig_.Row(40001, KindTcp)));
    t.Select({row});
    CountingQuestion question;
    EndSelectedProcess(t.rig_.engine, question);
    EXPECT_EQ(question.asked, 0);
    EXPECT_TRUE(t.programs_.Started().empty());
    EXPECT_TRUE(RefreshWasSignalled(t.rig_.engine));
  }
  {
    HostActionScene t;
    t.Select({t.rig_.Row(40001, KindTcp)});
    CountingQuestion question;
    EndSelectedProcess(t.rig_.engine, question);
    // The signal was started but the process was left running. The first cycle is not enough; the
    // second, after the settling time, tells.
    t.Cycle(0);
    t.Cycle(HostActionSettleMs);
    EXPECT_EQ(t.notice_.Told(), std::vector<std::string>{"end no effect"});
    EXPECT_EQ(t.rig_.Count(), 7);
  }
  {
    HostActionScene t;
    t.programs_.starts = false;
    t.Select({t.rig_.Row(40001, KindTcp)});
    CountingQuestion question;
    EndSelectedProcess(t.rig_.engine, question);
    EXPECT_EQ(t.notice_.Told(), std::vector<std::string>{"end not started"});
  }
}

// A cycle that had begun reading before the tool was started says nothing about it.
TEST(HostActionWatchCycles, OnlyCyclesBegunAfterTheActionCount) {
  FakeHostFiles proc;
  HostActionWatch watch;
  const TableEntry end = Entry(KindTcp, TcpStateEstablished, Loop4, 40001, Loop4, 9000);
  // Begins at 0 and is read after the action at 5000. The connection is still in that reading, but
  // the reading may be older than the action and is not counted.
  watch.CycleBegins(0);
  watch.WatchSockets({end}, 5000);
  EXPECT_TRUE(watch.CycleRead({end}, proc).empty());
  watch.CycleBegins(6000);
  EXPECT_TRUE(watch.CycleRead({end}, proc).empty()) << "the first cycle after it";
  watch.CycleBegins(7000);
  // The second cycle begun after the action, 2000 ms on, still finds the connection. That is one
  // failure, and with it the watch ends.
  EXPECT_EQ(watch.CycleRead({end}, proc).size(), 1u);
  EXPECT_FALSE(watch.Watching());
}

// The list's thread acts while the worker's cycles look (run under ThreadSanitizer).
TEST(HostActionWatchCycles, ActionsOnTheListsThreadWhileTheWorkerRunsCycles) {
  BasicScene<ThreadedMemoryList> t;
  // Done before the worker starts, while no other thread is using the list.
  t.Select({t.rig_.Row(40001, KindTcp)});
  ASSERT_TRUE(StartRefreshWorker(t.rig_.engine));
  for (int i = 0; i < 20; ++i) {
    // The connection is not dropped, so each of the 20 closes has to fail and be told on its own,
    // even when a new one begins while earlier ones are still watched.
    t.rig_.list->RunOnUiThread([&] { CloseSelectedConnections(t.rig_.engine); });
    t.rig_.clock.Advance(HostActionSettleMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Real time is used for the limit, because the rig's clock moves just when the test moves it and
  // could not end a loop that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (t.rig_.engine.hostActions.Watching() && std::chrono::steady_clock::now() < deadline) {
    t.rig_.clock.Advance(HostActionSettleMs);
    SignalRefresh(t.rig_.engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The worker is stopped before the notices are compared and before the scene it works on goes
  // out of scope.
  StopRefreshWorker(t.rig_.engine);
  EXPECT_FALSE(t.rig_.engine.hostActions.Watching());
  EXPECT_EQ(t.notice_.Told(), std::vector<std::string>(20, "close no effect"));
}

}  // namespace
}  // namespace porvane
