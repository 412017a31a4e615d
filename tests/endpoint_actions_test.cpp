// Closing connections and ending processes, on the rows a real cycle made from the tables.
#include "engine/endpoint_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "shell/ui_texts.h"
#include "tests/engine_rig.h"

namespace porvane {
namespace {

const uint32_t Local = StoredAddress(10, 0, 0, 5);
const uint32_t Peer = StoredAddress(192, 168, 1, 20);

using Record = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
// The order must be the same as in the records the tests build by hand. All five members have one
// type, so a swapped pair would still compile.
Record Fields(const TcpRowRecord& r) { return Record(r.state, r.localAddr, r.localPort, r.remoteAddr, r.remotePort); }

// Keeps the order of TcpEntriesSet, since the order of the records is part of what is compared.
std::vector<Record> Sent(FakeTables& tables) {
  std::vector<Record> sent;
  for (const TcpRowRecord& r : tables.TcpEntriesSet()) sent.push_back(Fields(r));
  return sent;
}

// The entry starts zeroed, so its remote end is empty; the last address byte makes the local
// address ::1.
TableEntry Tcp6Entry(int localPort, int32_t state) {
  TableEntry e{};
  e.kind = KindTcp6;
  e.pid = 100;
  e.state = state;
  e.localAddr6[15] = 1;
  e.localPort = StoredPort(localPort);
  return e;
}

TableEntry Udp6Entry(int localPort) {
  TableEntry e = UdpEntry(0, localPort, 100);
  e.kind = KindUdp6;
  e.localAddr6[15] = 1;
  return e;
}

// Consumes a pending wake-up of the refresh worker; whether there was one.
bool RefreshWasSignalled(RefreshEngine& engine) { return engine.refreshEvent.WaitFor(std::chrono::milliseconds(0)); }

// Adds selecting to the engine rig. Both methods take the position of a row in Rows() as its index
// in the list, so the two must be in the same order.
class ActionRig : public EngineRig<> {
 public:
  // Adds to the selection and leaves other selected rows alone. A row that is not in the list
  // selects nothing, without an error.
  void Select(EndpointRow* row) {
    std::vector<EndpointRow*> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == row) list->SetItemState(static_cast<int>(i), ItemSelected, ItemSelected);
  }
  // A row that is absent, or that the list does not hand out, counts as not selected.
  bool Selected(const EndpointRow* row) {
    std::vector<EndpointRow*> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      uint32_t state = 0;
      EndpointRow* at = nullptr;
      if (rows[i] == row && list->GetItem(static_cast<int>(i), &at, &state)) return (state & ItemSelected) != 0;
    }
    return false;
  }
};

TEST(CloseSelectedConnections, OnlyTheSelectedIpv4TcpRowsInListOrderThenOneRefresh) {
  ActionRig rig;
  // Listeners are reported with whatever remote port the system leaves in the row.
  TableEntry listener = TcpEntry(Local, 80, 0, 0, TcpStateListening, 100);
  listener.remotePort = StoredPort(4711);
  const std::vector<TableEntry> tcp = {
      TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
      listener,
      TcpEntry(Local, 5001, Peer, 8080, TcpStateTimeWait, 100),
      TcpEntry(Local, 5002, Peer, 22, TcpStateEstablished, 100),  // left unselected
  };
  rig.tables.SetTcp(tcp);
  rig.tables.SetTcp6({Tcp6Entry(5000, TcpStateEstablished)});
  rig.tables.SetUdp({UdpEntry(Local, 5000, 100), UdpEntry(Local, 53, 100)});
  rig.tables.SetUdp6({Udp6Entry(80)});
  rig.Cycle();
  // Four TCP rows, one TCPV6, two UDP and one UDPV6. Ports 5000 and 80 occur under several kinds,
  // so choosing by port alone would close too much.
  ASSERT_EQ(rig.Count(), 8);
  for (EndpointRow* row : rig.Rows())
    if (row != rig.Row(5002)) rig.Select(row);
  // Takes away a wake-up left from the setup, so that the check at the end can only be met by the
  // call under test.
  RefreshWasSignalled(rig.engine);

  CloseSelectedConnections(rig.engine);

  // What each IPv4 TCP entry must become, whatever order the list shows the rows in.
  std::map<uint32_t, Record> byLocalPort;
  // A row without a remote address must be sent with remote port 0: the listener's 4711 becomes 0,
  // while 443 and 8080 stay as they are. The state is replaced by the one that asks the system to
  // delete the connection.
  for (const TableEntry& e : tcp)
    byLocalPort[e.localPort] = Record(TcpStateDeleteTcb, e.localAddr, e.localPort, e.remoteAddr, e.remoteAddr ? e.remotePort : 0);
  std::vector<Record> expected;
  for (EndpointRow* row : rig.Rows())
    if (row->kind == KindTcp && rig.Selected(row)) expected.push_back(byLocalPort.at(row->localPort));
  // Guards the comparison below: had the selection been lost, an empty list would match an empty
  // list and prove nothing.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(Sent(rig.tables), expected);
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));
}

TEST(CloseSelectedConnections, NothingSelectedClosesNothingButStillRefreshes) {
  ActionRig rig;
  rig.tables.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100)});
  rig.Cycle();
  RefreshWasSignalled(rig.engine);
  CloseSelectedConnections(rig.engine);
  EXPECT_TRUE(rig.tables.TcpEntriesSet().empty());
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));
}

// Both rows have the same local address and port and no remote end, so only the kind tells them
// apart.
TEST(CloseSelectedConnections, AnOnlyUdpSelectionClosesNothing) {
  ActionRig rig;
  rig.tables.SetTcp({TcpEntry(Local, 53, 0, 0, TcpStateListening, 100)});
  rig.tables.SetUdp({UdpEntry(Local, 53, 100)});
  rig.Cycle();
  rig.Select(rig.Row(53, KindUdp));
  CloseSelectedConnections(rig.engine);
  EXPECT_TRUE(rig.tables.TcpEntriesSet().empty()) << "a UDP row on port 53 named the TCP listener on 53";
}

// Processes that can be opened with the terminate right and ended. A pid started again
// after it exited is a new process that was given the same id.
class EndableProcesses : public FakeProcesses {
 public:
  // Numbers count up over all pids and are not given twice: starting 100, 200 and then 100 again
  // gives processes 1, 2 and 3.
  void Start(uint32_t pid) { running_[pid] = ++lastProcess_; }
  // Handles opened earlier keep the number of the old process, as a real handle keeps naming a
  // process that has exited.
  void Exit(uint32_t pid) { running_.erase(pid); }
  // Which process runs under pid now (0: none).
  int ProcessOf(uint32_t pid) const {
    auto found = running_.find(pid);
    return found == running_.end() ? 0 : found->second;
  }

  struct Open {
    uint32_t pid;
    uint32_t access;
  };
  // Holds attempts, not successes: an entry is added before it is known whether the pid runs.
  std::vector<Open> opens;
  std::vector<std::pair<int, uint32_t>> terminated;  // process, exit code
  // Counts only handles opened with the terminate right. It must be back at 0 after an action; a
  // handle closed twice would take it below.
  int handlesOpen = 0;

  ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    // Other access rights belong to the ordinary cycle and go to the base class, so they do not
    // disturb the counts.
    if (access != ProcessTerminateAccess) return FakeProcesses::OpenProcess(access, inherit, pid);
    opens.push_back({pid, access});
    int process = ProcessOf(pid);
    if (!process) return nullptr;
    ++handlesOpen;
    handles_.push_back(process);
    // The handle is 0x5000 plus the number of handles so far, so the first is 0x5001 and none is
    // null.
    return reinterpret_cast<ProcessHandle>(handles_.size() + 0x5000);
  }
  // Searches by process and not by pid, so a handle to a process that has exited cannot end a
  // later one under the same id. The attempt is recorded even when nothing is found.
  bool TerminateProcess(ProcessHandle handle, uint32_t exitCode) override {
    int process = ProcessBehind(handle);
    terminated.emplace_back(process, exitCode);
    for (auto it = running_.begin(); it != running_.end(); ++it)
      if (it->second == process) {
        running_.erase(it);
        return true;
      }
    return false;  // it had exited already
  }
  void CloseProcess(ProcessHandle handle) override {
    if (ProcessBehind(handle)) --handlesOpen;
  }

 private:
  int ProcessBehind(ProcessHandle handle) const {
    // Handle 0x5001 is index 0. A smaller value, null included, wraps to a huge index and fails
    // the range check, so it yields 0, no process.
    size_t index = reinterpret_cast<uintptr_t>(handle) - 0x5001;
    return index < handles_.size() ? handles_[index] : 0;
  }
  std::map<uint32_t, int> running_;
  std::vector<int> handles_;
  int lastProcess_ = 0;
};

class ScriptedQuestion : public EndProcessQuestion {
 public:
  explicit ScriptedQuestion(bool yes) : yes_(yes) {}
  // Recorded as the shell words it, so the tests read what the user reads.
  bool AskToEnd(const char* ownerText) override {
    char question[EndProcessQuestionSize];
    EndProcessQuestionText(ownerText, question, sizeof question);
    asked.push_back(question);
    // Runs after the text is recorded and before the answer is returned, so a test can change the
    // world at the moment when the user would be reading.
    if (whileOpen) whileOpen();
    return yes_;
  }
  std::vector<std::string> asked;
  std::function<void()> whileOpen;  // what happens while the user reads the question

 private:
  bool yes_;
};

class EndSelectedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake must be in place before the cycle, which makes the rows and their owner texts from
    // it.
    rig_.engine.seams.process = &processes_;
    processes_.AddProcess(100, "server.exe");
    processes_.AddProcess(200, "other.exe");
    // The order matters: 100 becomes process 1 and 200 process 2, and the tests expect these
    // numbers.
    processes_.Start(100);
    processes_.Start(200);
    // One row for each process and one whose owner is unknown, told apart by local port.
    rig_.tables.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
                        TcpEntry(Local, 6000, Peer, 443, TcpStateEstablished, 200),
                        TcpEntry(Local, 7000, Peer, 443, TcpStateEstablished, UnknownPid)});
    rig_.Cycle();
    ASSERT_EQ(rig_.Count(), 3);
    RefreshWasSignalled(rig_.engine);
  }

  EndableProcesses processes_;  // outlives the rig, which may still release rows through it
  ActionRig rig_;
};

const char* const AskServer = "您确定要终止 <server.exe:100>?";

TEST_F(EndSelectedProcessTest, YesEndsTheProcessOpenedBeforeTheQuestion) {
  rig_.Select(rig_.Row(5000));
  ScriptedQuestion question(true);
  size_t opensWhenAsked = 0;
  // Notes how many opens had happened when the question appeared; 1 means that the handle was
  // taken first and holds on to the process the user is asked about.
  question.whileOpen = [&] { opensWhenAsked = processes_.opens.size(); };
  EndSelectedProcess(rig_.engine, question);

  EXPECT_EQ(question.asked, std::vector<std::string>{AskServer});
  ASSERT_EQ(processes_.opens.size(), 1u);
  EXPECT_EQ(processes_.opens[0].pid, 100u);
  EXPECT_EQ(processes_.opens[0].access, ProcessTerminateAccess);
  EXPECT_EQ(opensWhenAsked, 1u) << "opened only after the question";
  // Process 1, the one first started under pid 100, ended once with exit code 0.
  EXPECT_EQ(processes_.terminated, (std::vector<std::pair<int, uint32_t>>{{1, 0}}));
  EXPECT_EQ(processes_.ProcessOf(100), 0);
  EXPECT_EQ(processes_.ProcessOf(200), 2);
  EXPECT_EQ(processes_.handlesOpen, 0);
  EXPECT_TRUE(RefreshWasSignalled(rig_.engine));
}

// The answer and what the process is like decide the outcome; the question always comes.
struct EndCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  int localPort;  // the selected row
  bool yes;
  // Runs after the cycle has made the rows, so a process can be gone while its row is still
  // listed. May be empty.
  std::function<void(EndableProcesses&)> before;
  const char* question;
  size_t opens;
  bool serverRuns;
};

// Takes over the fixture's setup, so each case starts with fresh processes and rows.
class EndCases : public EndSelectedProcessTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndCases, QuestionOpensAndOutcome) {
  const EndCase& c = GetParam();
  if (c.before) c.before(processes_);
  rig_.Select(rig_.Row(c.localPort));
  ScriptedQuestion question(c.yes);
  EndSelectedProcess(rig_.engine, question);
  EXPECT_EQ(question.asked, std::vector<std::string>{c.question});
  EXPECT_EQ(processes_.opens.size(), c.opens);
  EXPECT_EQ(processes_.ProcessOf(100) != 0, c.serverRuns);
  EXPECT_EQ(processes_.ProcessOf(200), 2) << "another process was ended";
  EXPECT_EQ(processes_.handlesOpen, 0) << "a handle was left open";
  EXPECT_TRUE(RefreshWasSignalled(rig_.engine));
}

// In the second case the open fails but still counts as one attempt, and the question is asked all
// the same. In the third the owner text has angle brackets of its own, hence the doubled ones.
INSTANTIATE_TEST_SUITE_P(
    Answers, EndCases,
    ::testing::Values(
        EndCase{"No", 5000, false, nullptr, AskServer, 1, true},
        EndCase{"YesButTheProcessHadExited", 5000, true, [](EndableProcesses& p) { p.Exit(100); }, AskServer, 1,
                false},
        // No process may be opened for an unknown owner; nothing else happens after Yes.
        EndCase{"YesForAnUnknownOwner", 7000, true, nullptr, "您确定要终止 <<non-existent>:-1>?", 0, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(EndSelectedProcessTest, AnIdReusedWhileTheQuestionIsOpenLeavesTheNewProcessRunning) {
  rig_.Select(rig_.Row(5000));
  ScriptedQuestion question(true);
  // Pid 100 goes from process 1 to process 3 while the handle still names 1. Ending by pid after
  // the answer would hit process 3.
  question.whileOpen = [&] {
    processes_.Exit(100);
    processes_.Start(100);
  };
  EndSelectedProcess(rig_.engine, question);
  EXPECT_EQ(processes_.ProcessOf(100), 3) << "the process that took over the id was ended";
  EXPECT_EQ(processes_.opens.size(), 1u);
  EXPECT_EQ(processes_.handlesOpen, 0);
}

TEST_F(EndSelectedProcessTest, TheRowChangingOwnerWhileAskedEndsTheProcessAskedAbout) {
  EndpointRow* row = rig_.Row(5000);
  rig_.Select(row);
  ScriptedQuestion question(true);
  question.whileOpen = [&] {
    // The worker's next cycle saw another owner on this endpoint.
    RowStore::Locked locked(rig_.engine.store);
    // Both the pid and the text change under the store's lock after the question was worded.
    // Reading the row again after Yes would end process 2 instead of 1.
    row->pid = 200;
    CopyText(row->ownerText, sizeof row->ownerText, "other.exe:200");
  };
  EndSelectedProcess(rig_.engine, question);
  EXPECT_EQ(processes_.ProcessOf(100), 0);
  EXPECT_EQ(processes_.ProcessOf(200), 2);
}

TEST_F(EndSelectedProcessTest, OnlyTheFirstSelectedRowCounts) {
  for (EndpointRow* row : rig_.Rows()) rig_.Select(row);
  EndpointRow* first = rig_.Rows().front();
  std::string owner;
  {
    // The text is copied under the lock, in a block of its own so that the lock is released before
    // the action runs.
    RowStore::Locked locked(rig_.engine.store);
    owner = first->ownerText;
  }
  ScriptedQuestion question(true);
  EndSelectedProcess(rig_.engine, question);
  EXPECT_EQ(question.asked, std::vector<std::string>{"您确定要终止 <" + owner + ">?"});
  // At most one and not exactly one: the first row in the list may be the one with the unknown
  // owner, for which nothing is opened.
  EXPECT_LE(processes_.opens.size(), 1u);
  EXPECT_LE(processes_.terminated.size(), 1u);
}

// With no row there is no owner to ask about, yet the list is still refreshed.
TEST_F(EndSelectedProcessTest, NothingSelectedAsksNothingAndRefreshes) {
  ScriptedQuestion question(true);
  EndSelectedProcess(rig_.engine, question);
  EXPECT_TRUE(question.asked.empty());
  EXPECT_TRUE(processes_.opens.empty());
  EXPECT_TRUE(RefreshWasSignalled(rig_.engine));
}

TEST(EndProcessQuestionText, ALongOwnerIsCutToTheBox) {
  std::string owner(400, 'a');
  char text[EndProcessQuestionSize];
  EndProcessQuestionText(owner.c_str(), text, sizeof text);
  // The text fills the box up to its last byte, which holds the terminator; the end of the
  // question is what gets lost.
  EXPECT_EQ(std::strlen(text), EndProcessQuestionSize - 1);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // opening words survive the cut.
  EXPECT_EQ(std::string(text).rfind("您确定要终止 <aaa", 0), 0u);
}

}  // namespace
}  // namespace porvane
