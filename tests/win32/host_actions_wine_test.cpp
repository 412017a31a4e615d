// Host mode's actions for real: the window in host mode closes connections and ends a Linux
// helper process through the host's ss and kill. The helper, started through Wine, holds
// loopback connections over 127.0.0.1 and ::1 and reports what each of its sockets has seen;
// only its sockets and its pid are ever acted on.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/host_action_watch.h"
#include "host/host_actions.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/ui_texts.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/endpoint_actions_support.h"
#include "tests/win32/host_mode_support.h"
#include "tests/win32/linux_program.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace wintest {
namespace {

using namespace driven;

// Holds two connections of each family, each end resetting when closed; "status" answers, for each, what its client end and
// its accepted end have seen ("open", or the error a read gave, kept once seen).
const char HelperScript[] = R"PY(
import errno, os, socket, struct, sys, time
folder = sys.argv[1]
def put(name, text):
    with open(os.path.join(folder, name + '.part'), 'w') as f:
        f.write(text)
    os.replace(os.path.join(folder, name + '.part'), os.path.join(folder, name))
def pair(server, family, host):
    c = socket.socket(family, socket.SOCK_STREAM)
    c.connect((host, server.getsockname()[1]))
    a, _ = server.accept()
    # Closed by its end, an end resets instead of lingering in TIME_WAIT.
    for s in (c, a):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    return c, a
held = {}
listeners = []
for family, host, suffix in ((socket.AF_INET, '127.0.0.1', '4'), (socket.AF_INET6, '::1', '6')):
    try:
        l = socket.socket(family, socket.SOCK_STREAM)
        l.bind((host, 0))
        l.listen(8)
        listeners.append(l)
        for name in ('a', 'b'):
            held[name + suffix] = pair(l, family, host)
    except OSError:
        pass
seen = {}
def look(key, s):
    if key in seen:
        return seen[key]
    try:
        data = s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        state = 'eof' if data == b'' else 'data'
    except BlockingIOError:
        return 'open'
    except OSError as e:
        state = errno.errorcode.get(e.errno, str(e.errno))
    seen[key] = state
    return state
lines = ['pid %d' % os.getpid()]
for name, (c, a) in held.items():
    lines.append('%s %d %d' % (name, c.getsockname()[1], a.getsockname()[1]))
put('report', '\n'.join(lines) + '\n')
serial = 0
deadline = time.time() + 600
while time.time() < deadline:
    path = os.path.join(folder, 'command.%d' % serial)
    if not os.path.exists(path):
        time.sleep(0.005)
        continue
    verb = open(path).read().split()
    answer = 'ok'
    if verb and verb[0] == 'status':
        answer = ' '.join('%s=%s/%s' % (name, look(name + 'c', c), look(name + 'a', a))
                          for name, (c, a) in sorted(held.items()))
    put('done.%d' % serial, answer)
    serial += 1
    if verb and verb[0] == 'stop':
        break
)PY";

// Wine's default Z: drive is the host's root, so "/tmp/x" becomes "Z:\tmp\x". Only paths this
// process opens itself go through here; paths handed to Linux programs stay in host form.
std::string Dos(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Ports as Python's getsockname printed them, in plain host order, whereas a row's ports need
// ntohs first.
struct Connection {
  int clientPort = 0;
  int serverPort = 0;  // the listener's, which the accepted end has
};

// Talks to the Python script through files in a folder of its own: the script writes "report" once
// its connections stand, then each "command.N" is answered by a "done.N". Both sides count N from
// 0, one command at a time, so the numbers must stay in step. Destroying the object ends the
// process and removes the folder.
class ConnectionHelper {
 public:
  // The folder name carries this process's id and the tag, so helpers of different runs or tests
  // do not share files. If the program does not start or never reports, pid_ stays 0; tests check
  // Pid() before relying on anything else.
  explicit ConnectionHelper(const std::string& tag) {
    folder_ = "/tmp/porvane-hostact-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
    CreateDirectoryA(Dos(folder_).c_str(), nullptr);
    std::ofstream(Dos(folder_ + "/helper.py"), std::ios::binary) << HelperScript;
    if (!StartLinuxProgram("\"Z:\\usr\\bin\\python3\" " + folder_ + "/helper.py " + folder_)) return;
    // Waits up to 1200 x 25 ms, 30 seconds, for the report.
    for (int wait = 0; wait < 1200 && !ReadReport(); ++wait) Sleep(25);
  }
  // Ends the process by stages: a "stop" command, about 2 seconds of grace, then SIGKILL and up to
  // 5 more seconds. A helper that a test has already ended skips all of that and only has its
  // files removed.
  ~ConnectionHelper() {
    if (pid_ && Running()) {
      Ask("stop", 2000);
      for (int wait = 0; wait < 40 && Running(); ++wait) Sleep(50);
      if (Running()) StartLinuxProgram("\"Z:\\usr\\bin\\kill\" -KILL " + std::to_string(pid_));
      for (int wait = 0; wait < 100 && Running(); ++wait) Sleep(50);
    }
    // RemoveDirectoryA takes only an empty folder, so every file has to go first. Names that were
    // never created merely make DeleteFileA fail.
    for (const char* leaf : {"/helper.py", "/report"}) DeleteFileA(Dos(folder_ + leaf).c_str());
    for (int i = 0; i <= serial_; ++i)
      for (const char* leaf : {"/command.", "/done."}) DeleteFileA(Dos(folder_ + leaf + std::to_string(i)).c_str());
    RemoveDirectoryA(Dos(folder_).c_str());
  }

  uint32_t Pid() const { return pid_; }
  bool Has(const std::string& name) const { return connections_.count(name) != 0; }
  Connection Of(const std::string& name) const { return connections_.at(name); }

  // Alive, and not a zombie waiting to be reaped.
  bool Running() const {
    // The stat line reads like "4711 (python3) S 1 ...". The command name may itself hold spaces
    // or parentheses, so the last ')' is the one that closes it, and the state letter stands two
    // characters on. A stat file that cannot be opened counts as not running.
    std::ifstream stat(Dos("/proc/" + std::to_string(pid_) + "/stat"));
    std::string text;
    if (!pid_ || !stat || !std::getline(stat, text)) return false;
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  // "a4=open/open b4=ECONNABORTED/ECONNRESET ..." by name; empty when it did not answer.
  std::map<std::string, std::string> Status() {
    // Each word splits at its first '=': "a4=open/open" gives key "a4" and value "open/open", the
    // client end before the slash and the accepted end after it.
    std::map<std::string, std::string> states;
    std::istringstream words(Ask("status"));
    for (std::string word; words >> word;) {
      size_t equals = word.find('=');
      if (equals != std::string::npos) states[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return states;
  }

 private:
  // Blocks with Sleep and pumps no messages, so the app's window stands still while an answer is
  // awaited. An empty string means the time ran out.
  std::string Ask(const std::string& command, int timeoutMs = 10000) {
    const std::string name = folder_ + "/command." + std::to_string(serial_);
    const std::string done = folder_ + "/done." + std::to_string(serial_);
    // Moves on whether or not an answer comes, because the script also goes on to the next number
    // after each command it takes.
    ++serial_;
    std::ofstream(Dos(name + ".part"), std::ios::binary) << command << "\n";
    // The script reads a command file as soon as it sees the name, so the text is written under
    // ".part" and renamed when complete. The temporary stream closes at the end of its own
    // statement, before the move.
    MoveFileA(Dos(name + ".part").c_str(), Dos(name).c_str());
    for (int waited = 0; waited < timeoutMs; waited += 5) {
      // The script renames its answers into place too, so a file that opens here is already whole.
      std::ifstream in(Dos(done), std::ios::binary);
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      Sleep(5);
    }
    return "";
  }

  // Reads lines such as "pid 4711" and "a4 40112 35001", the latter being the client's port and
  // then the listener's. A family the script could not open has no lines, so Has() is false for
  // its names. The result is false while the file is absent, which keeps the constructor polling.
  bool ReadReport() {
    std::ifstream in(Dos(folder_ + "/report"));
    if (!in) return false;
    std::string name;
    while (in >> name) {
      if (name == "pid") {
        in >> pid_;
        continue;
      }
      Connection c;
      in >> c.clientPort >> c.serverPort;
      connections_[name] = c;
    }
    return pid_ != 0;
  }

  std::string folder_;
  // The Linux pid, comparable with a row's pid in host mode; 0 until the report has been read.
  uint32_t pid_ = 0;
  // The number the next command will carry.
  int serial_ = 0;
  std::map<std::string, Connection> connections_;
};

// Both addresses must be loopback, so a row that merely has the same port numbers on another
// address is not taken for the helper's. IPv4 addresses are compared in network order, hence
// htonl; ::1 is fifteen zero bytes and a one.
bool LoopbackEnds(const EndpointRow& row) {
  if (!IsIpv6Kind(row.kind)) return row.localAddr == htonl(INADDR_LOOPBACK) && row.remoteAddr == htonl(INADDR_LOOPBACK);
  static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(one, one + 16, row.localAddr6) && std::equal(one, one + 16, row.remoteAddr6);
}

// One end of a helper's connection as a row: its kind, its local and remote ports.
struct End {
  int32_t kind;
  int localPort;
  int remotePort;
  bool Matches(const EndpointRow& row) const {
    // Row ports are in network order: 8080 (0x1F90) reads as 0x901F on a little-endian machine,
    // and ntohs turns it back. The two ends of one connection have the same ports swapped, so
    // checking local and remote separately tells their rows apart.
    return row.kind == kind && LoopbackEnds(row) && ntohs(static_cast<u_short>(row.localPort)) == localPort &&
           ntohs(static_cast<u_short>(row.remotePort)) == remotePort;
  }
};

// Drives the real window in host mode against a helper's connections. Tests start a
// ConnectionHelper, then the app, wait for the helper's rows, select some and issue a command. The
// outcome is checked twice, in the list through Look() and in the helper's own sockets through
// Status().
class HostActions : public AppTest {
 protected:
  // The settings are stored before Start so that the app comes up with them. With the interval at
  // 0, a test that wants a fresh list has to call RefreshNow itself.
  void StartHostMode(AppStartOptions options = HostModeOptions()) {
    Settings stored = DefaultsForTest();
    stored.RefreshInterval = 0;  // the test and the app's own watch drive every cycle
    stored.ShowUnconnected = 1;
    stored.ResolveAddresses = 0;
    StoreSettingsValue(EncodeSettings(stored));
    Start(options);
    ASSERT_TRUE(app_->hostMode) << "no host mode under this Wine";
  }

  // Only the connections the helper really has, so the tests also run where there is no IPv6
  // loopback.
  static std::vector<std::string> Names(const ConnectionHelper& helper) {
    std::vector<std::string> names;
    for (const char* name : {"a4", "b4", "a6", "b6"})
      if (helper.Has(name)) names.push_back(name);
    return names;
  }
  // The last character of the name picks the family: "a6" is a TCP6 row, "a4" a TCP one.
  static End ClientEnd(const ConnectionHelper& helper, const std::string& name) {
    Connection c = helper.Of(name);
    return {name.back() == '6' ? KindTcp6 : KindTcp, c.clientPort, c.serverPort};
  }
  // The same connection seen from the other side: the listener's port is now the local one.
  static End AcceptedEnd(const ConnectionHelper& helper, const std::string& name) {
    Connection c = helper.Of(name);
    return {name.back() == '6' ? KindTcp6 : KindTcp, c.serverPort, c.clientPort};
  }

  // The end's listed row now (index -1: none).
  RowSnapshot Look(const End& end) {
    // The row is copied while the store is locked, so the caller can read the snapshot after the
    // lock is gone. It does not follow later changes; call Look again after a refresh. The index
    // is the position in the list, as SelectItems takes it.
    RowSnapshot found;
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] && end.Matches(*rows[i])) {
        found.index = int(i);
        found.fields = *rows[i];
        break;
      }
    return found;
  }

  // Until every end of the helper's connections is listed and, when owned, has its pid.
  bool WaitForHelperRows(const ConnectionHelper& helper, bool owned) {
    // Both ends of every connection must be listed. With `owned`, each must also carry the
    // helper's pid, which a row may not have yet when it first appears.
    auto ready = [&] {
      for (const std::string& name : Names(helper))
        for (const End& end : {ClientEnd(helper, name), AcceptedEnd(helper, name)}) {
          RowSnapshot row = Look(end);
          if (row.index < 0 || (owned && row.fields.pid != helper.Pid())) return false;
        }
      return true;
    };
    ScanProgress progress(*app_->hostScan);
    while (!ready() && !progress.Stalled()) {
      RefreshNow();
      PumpFor(200);
    }
    // Asked once more, so that rows brought by the last refresh still count when the scan has
    // stalled.
    return ready();
  }

  // No messages are pumped between the lookups and the selection, so the indexes still fit the
  // list. Returns void because ASSERT macros need that.
  void Select(const std::vector<End>& ends) {
    std::vector<int> indexes;
    for (const End& end : ends) {
      RowSnapshot row = Look(end);
      ASSERT_GE(row.index, 0) << "the end on port " << end.localPort << " is not listed";
      indexes.push_back(row.index);
    }
    SelectItems(app_->endpointList, indexes);
  }

  // The helper's ends of `names` go red within a few cycles, then away after their hold.
  void ExpectRedThenGone(const ConnectionHelper& helper, const std::vector<std::string>& names) {
    std::vector<End> ends;
    for (const std::string& name : names) {
      ends.push_back(ClientEnd(helper, name));
      ends.push_back(AcceptedEnd(helper, name));
    }
    // The index is checked as well as the phase, since a row that has already left the list must
    // not pass for a red one.
    auto allRed = [&] {
      for (const End& end : ends)
        if (Look(end).fields.phase != PhaseClosing || Look(end).index < 0) return false;
      return true;
    };
    // Stops at the first cycle that shows every end red, because the rows stay so only for their
    // hold time.
    for (int cycle = 0; cycle < 10 && !allRed(); ++cycle) {
      RefreshNow();
      PumpFor(100);
    }
    EXPECT_TRUE(allRed()) << "not every end went red";
    // Waits just past the hold; the refresh after it is the cycle that takes the rows away.
    PumpFor(PhaseHoldMs + 100);
    RefreshNow();
    for (const End& end : ends) EXPECT_LT(Look(end).index, 0) << "port " << end.localPort << " still listed";
  }
};

// The "a" connections are closed and the "b" ones serve as controls. Only client ends are
// selected, yet both ends must go, since destroying one end resets its peer.
TEST_F(HostActions, CloseEndsExactlyTheSelectedConnectionsOfBothFamilies) {
  ConnectionHelper helper("close");
  ASSERT_NE(helper.Pid(), 0u) << "the python3 helper did not start";
  if (!helper.Has("a6")) std::printf("[ note     ] no IPv6 loopback here: IPv4 only\n");
  StartHostMode();
  // Owners are not waited for here; the connection is picked by its addresses and ports alone.
  ASSERT_TRUE(WaitForHelperRows(helper, false));

  std::vector<std::string> closed = {"a4"};
  if (helper.Has("a6")) closed.push_back("a6");
  std::vector<End> selected;
  for (const std::string& name : closed) selected.push_back(ClientEnd(helper, name));
  Select(selected);
  HMENU menu = GetMenu(app_->mainWindow);
  EXPECT_FALSE(MenuGrayed(menu, IDM_CLOSE_CONNECTION));

  // Set up before the command so that a box raised at any later point in the test is recorded.
  ModalWatch boxes;
  Command(*app_, IDM_CLOSE_CONNECTION);
  std::map<std::string, std::string> status;
  // The answer is kept outside the lambda because the checks below use the last one. The script
  // remembers the first error each socket gave, so asking repeatedly does not lose it.
  PumpUntil([&] {
    status = helper.Status();
    for (const std::string& name : closed)
      if (status[name] == "open/open") return false;
    return true;
  }, 20000);
  // The client end was destroyed, the accepted end got its reset; the others saw nothing.
  for (const std::string& name : closed) EXPECT_EQ(status[name], "ECONNABORTED/ECONNRESET") << name;
  for (const std::string& name : Names(helper))
    if (std::find(closed.begin(), closed.end(), name) == closed.end()) EXPECT_EQ(status[name], "open/open") << name;

  ExpectRedThenGone(helper, closed);
  // The app's own watch has had its cycles by now; it found the action done.
  PumpFor(HostActionSettleMs * 2);
  RefreshNow();
  EXPECT_FALSE(app_->engine.hostActions.Watching());
  // The streamed message is evaluated only when the check fails, so Seen()[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(boxes.Seen().empty()) << "'" << boxes.Seen()[0].text << "' was shown";
  for (const std::string& name : Names(helper))
    if (std::find(closed.begin(), closed.end(), name) == closed.end())
      EXPECT_GE(Look(ClientEnd(helper, name)).index, 0) << name << " went as well";
}

// Each route gets its own helper and its own app, since a pass ends the helper. One end of "b4" is
// selected, but the process takes all its sockets with it, so every connection is expected to go
// red and leave.
TEST_F(HostActions, EndProcessEndsTheHelperFromTheMenuAndFromThePropertiesDialog) {
  for (bool fromDialog : {false, true}) {
    SCOPED_TRACE(fromDialog ? "the properties dialog's button" : "the menu command");
    ConnectionHelper helper(fromDialog ? "dialog" : "menu");
    ASSERT_NE(helper.Pid(), 0u) << "the python3 helper did not start";
    StartHostMode();
    ASSERT_TRUE(WaitForHelperRows(helper, true)) << "the scan did not find the helper's sockets";
    Select({ClientEnd(helper, "b4")});
    EXPECT_FALSE(MenuGrayed(GetMenu(app_->mainWindow), IDM_END_PROCESS));
    const std::string owner = "python3:" + std::to_string(helper.Pid());

    HWND dialog = nullptr;
    HWND question = nullptr;
    bool dialogEndEnabled = false;
    std::vector<std::string> texts;
    // The first callback answers windows as they appear: the properties dialog has its End Process
    // button pressed, and the question that follows gets Yes. The second closes the dialog, but
    // only once the question has been seen and is gone.
    ModalWatch driver(
        [&](const SeenWindow& window) {
          if (!IsMessageBox(window.window)) {
            dialog = window.window;
            dialogEndEnabled = IsWindowEnabled(GetDlgItem(dialog, IDM_END_PROCESS)) != FALSE;
            Press(dialog, IDM_END_PROCESS);
            return true;
          }
          // Recorded before the buttons are looked at, so an error box without a Yes button is
          // counted too and fails the size check at the end.
          texts.push_back(window.text);
          if (!window.buttons.count(IDYES)) return false;
          question = window.window;
          Press(window.window, IDYES);
          return true;
        },
        [&] {
          // The question answered, the dialog still open: OK.
          if (dialog && IsWindow(dialog) && question && !IsWindow(question)) Press(dialog, IDOK);
        });
    Command(*app_, fromDialog ? IDM_PROCESS_PROPERTIES : IDM_END_PROCESS);
    if (fromDialog) EXPECT_TRUE(dialogEndEnabled);
    // Looked at without pumping any messages, so the question must have been asked by the time
    // Command returns.
    ASSERT_FALSE(texts.empty()) << "nothing was asked";
    EXPECT_EQ(texts[0], "您确定要终止 <" + owner + ">?");
    EXPECT_TRUE(PumpUntil([&] { return !helper.Running(); }, 20000)) << "the helper still runs";
    ExpectRedThenGone(helper, Names(helper));
    PumpFor(HostActionSettleMs * 2);
    RefreshNow();
    EXPECT_EQ(texts.size(), 1u) << "then '" << texts.back() << "' was shown";
    CloseApp();
  }
}

// Host files that give the pid a new start time once armed: the process asked about has
// ended and its number gone to another.
class ReusedPidFiles : public HostFiles {
 public:
  // Holds a reference only; the wrapped files must outlive this object.
  explicit ReusedPidFiles(HostFiles& inner) : inner_(inner) {}
  void Reuse(uint32_t pid) { reused_ = pid; }
  bool ReadHostFile(const std::string& path, size_t maxBytes, std::string& out) override {
    if (!inner_.ReadHostFile(path, maxBytes, out)) return false;
    // Read once, so the test for 0 and the path are judged on the same value even if Reuse is
    // called meanwhile.
    const uint32_t pid = reused_;
    if (pid && path == HostProcPath(pid, "stat")) {
      // Field 22, the start time, one tick later.
      size_t at = out.rfind(')') + 1;
      // The text after the last ')' begins with field 3, the state letter, so counting starts
      // there. Each pass skips blanks, finds the end of one field and steps past it.
      for (int field = 3; field <= 22; ++field) {
        at = out.find_first_not_of(' ', at);
        size_t end = out.find(' ', at);
        // A start time of 8123456 becomes 8123457. This is the loop's last field, so a number that
        // grows a digit, 999 to 1000, shifts nothing still to be read.
        if (field == 22) out.replace(at, end - at, std::to_string(std::stoull(out.substr(at, end - at)) + 1));
        at = end;
      }
    }
    return true;
  }
  bool ListHostFolder(const std::string& path, std::vector<std::string>& names) override {
    return inner_.ListHostFolder(path, names);
  }
  bool ListHostFolderEntries(const std::string& path, std::vector<HostFolderEntry>& entries) override {
    return inner_.ListHostFolderEntries(path, entries);
  }

 private:
  HostFiles& inner_;
  // 0 means not armed: files pass through unchanged. Atomic, so that a read on another thread can
  // see the switch without a lock.
  std::atomic<uint32_t> reused_{0};
};

// A pid alone does not identify a process, but pid and start time together do. The rows are
// gathered with the true start time, which changes only while the question is open, so the app has
// to compare again after the answer.
TEST_F(HostActions, APidReusedWhileAskingIsSentNoSignal) {
  ConnectionHelper helper("reused");
  ASSERT_NE(helper.Pid(), 0u) << "the python3 helper did not start";
  HostFiles* system = SystemHostFiles();
  ASSERT_NE(system, nullptr);
  ReusedPidFiles files(*system);
  // Takes the place of the real program runner, so a started tool would show up in Started().
  RecordedHostPrograms programs(true);
  AppStartOptions options;
  options.hostFiles = &files;
  options.hostPrograms = &programs;
  StartHostMode(options);
  ASSERT_TRUE(WaitForHelperRows(helper, true));
  Select({ClientEnd(helper, "a4")});
  std::vector<std::string> texts;
  ModalWatch driver([&](const SeenWindow& box) {
    texts.push_back(box.text);
    if (!box.buttons.count(IDYES)) return false;
    // Must come before Yes is pressed: the number has to change hands after the question is shown
    // and before the app acts on the answer.
    files.Reuse(helper.Pid());
    Press(box.window, IDYES);
    return true;
  });
  Command(*app_, IDM_END_PROCESS);
  ASSERT_EQ(texts.size(), 1u);
  PumpFor(HostActionSettleMs * 2);
  RefreshNow();
  EXPECT_TRUE(programs.Started().empty()) << programs.Started()[0];
  EXPECT_TRUE(helper.Running());
  EXPECT_EQ(helper.Status()["a4"], "open/open");
  EXPECT_EQ(texts.size(), 1u) << "then '" << texts.back() << "' was shown";
}

// Four ways for an action to have no effect, each followed by the same checks: one error box with
// the right text, the helper still running, its sockets open and its rows neither gone nor red.
// One helper serves all the cases because none may harm it; the app is started afresh for each.
TEST_F(HostActions, AnActionThatCannotTakeEffectShowsTheErrorBoxWithinTwoCyclesAndLosesNothing) {
  struct Case {
    const char* what;
    HostTools tools;
    UINT command;
    std::string box;
    bool atOnce;  // told when the tool would not start, before any cycle's look
  };
  HostTools unprivileged, failingClose, failingEnd, missing;
  // Destroying a socket through ss needs CAP_NET_ADMIN, which uid 65534 without extra groups
  // lacks. The tool does start, but the connection stays.
  unprivileged.closeSocket = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/ss"};
  // Starts normally, does nothing and exits with status 1, unlike the path below that cannot be
  // started at all.
  failingClose.closeSocket = {"/bin/false"};
  failingEnd.signalProcess = {"/bin/false"};
  missing.closeSocket = {"/nonexistent/porvane-ss"};
  const Case cases[] = {
      {"ss run unprivileged", unprivileged, IDM_CLOSE_CONNECTION, CloseNotDoneText, false},
      {"a close tool that fails", failingClose, IDM_CLOSE_CONNECTION, CloseNotDoneText, false},
      {"an end tool that fails", failingEnd, IDM_END_PROCESS, EndNotDoneText, false},
      {"a close tool that is not there", missing, IDM_CLOSE_CONNECTION, "无法启动 /nonexistent/porvane-ss", true},
  };
  ConnectionHelper helper("fail");
  ASSERT_NE(helper.Pid(), 0u) << "the python3 helper did not start";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppStartOptions options = HostModeOptions();
    options.hostTools = &c.tools;
    StartHostMode(options);
    ASSERT_TRUE(WaitForHelperRows(helper, true));
    Select({ClientEnd(helper, "a4")});
    // Taken before the command, as the base for the limits below.
    const uint32_t before = app_->engine.cyclesDone.load();
    uint32_t cyclesAtBox = 0;
    std::vector<std::string> texts;
    // The question is answered without being recorded, so `texts` holds only what comes after it.
    ModalWatch driver([&](const SeenWindow& box) {
      if (box.buttons.count(IDYES)) {  // the question
        Press(box.window, IDYES);
        return true;
      }
      // Read while the box is being seen, since the counter may have moved on by the time the test
      // checks it.
      cyclesAtBox = app_->engine.cyclesDone.load();
      texts.push_back(box.text);
      return false;
    });
    Command(*app_, c.command);
    // Nothing but the app's own watch drives the cycles now.
    EXPECT_TRUE(PumpUntil([&] { return !texts.empty(); }, 60000)) << "no box";
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], c.box);
    // With 7 cycles done before the command, a tool that cannot start must be reported by cycle 8
    // and the others by cycle 9.
    if (c.atOnce)
      EXPECT_LE(cyclesAtBox, before + 1);
    else
      EXPECT_LE(cyclesAtBox, before + 2) << "shown after more than two cycles";
    // Brings the list up to date, so the rows checked below reflect the state after the failed
    // action.
    RefreshNow();
    EXPECT_TRUE(helper.Running());
    for (const auto& state : helper.Status()) EXPECT_EQ(state.second, "open/open") << state.first;
    for (const std::string& name : Names(helper))
      for (const End& end : {ClientEnd(helper, name), AcceptedEnd(helper, name)}) {
        RowSnapshot row = Look(end);
        EXPECT_GE(row.index, 0) << name << " on port " << end.localPort << " is gone";
        EXPECT_NE(row.fields.phase, PhaseClosing) << name << " on port " << end.localPort;
      }
    PumpFor(HostActionSettleMs * 2);
    // The extra wait shows that the failure is told once and not again by a later cycle.
    EXPECT_EQ(texts.size(), 1u) << "then '" << texts.back() << "'";
    // The app was given a pointer to this case's tools, so it is closed before the next case
    // starts another.
    CloseApp();
  }
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
