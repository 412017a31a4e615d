// Host mode against a real Linux process: a python3 helper, started through Wine, holds
// loopback listeners, connections over 127.0.0.1 and ::1, and UDP sockets. Its rows must carry
// its name and Linux pid, a connection it closes must go red and then away, and the status
// bar must count what `ss`, which the helper runs itself, counts in the same second.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/win32/host_mode_support.h"

namespace porvane {
namespace wintest {
namespace {

// The helper: opens its sockets, reports them, then does what each command file asks
// ("close NAME...", "count", "owned", "stop"), answering in done.N. It ends itself after
// five minutes whatever happens to the test.
const char HelperScript[] = R"PY(
import os, socket, struct, subprocess, sys, time
folder = sys.argv[1]
def put(name, text):
    with open(os.path.join(folder, name + '.part'), 'w') as f:
        f.write(text)
    os.replace(os.path.join(folder, name + '.part'), os.path.join(folder, name))
def listener(family, host):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, 0))
    s.listen(16)
    return s
def pair(server, family, host):
    c = socket.socket(family, socket.SOCK_STREAM)
    c.connect((host, server.getsockname()[1]))
    a, _ = server.accept()
    return c, a
held = {}
ports = {}
l4 = listener(socket.AF_INET, '127.0.0.1')
held['l4'] = l4
for name in ('a4', 'b4'):
    held[name] = pair(l4, socket.AF_INET, '127.0.0.1')
u4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u4.bind(('127.0.0.1', 0))
held['u4'] = u4
try:
    l6 = listener(socket.AF_INET6, '::1')
    held['l6'] = l6
    held['a6'] = pair(l6, socket.AF_INET6, '::1')
    u6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    u6.bind(('::1', 0))
    held['u6'] = u6
except OSError:
    pass
def port(s):
    return s.getsockname()[1]
lines = ['pid %d' % os.getpid()]
for name, value in held.items():
    if isinstance(value, tuple):
        lines.append('%s %d %d' % (name, port(value[0]), port(value[1])))
    else:
        lines.append('%s %d' % (name, port(value)))
put('report', '\n'.join(lines) + '\n')

def count():
    tcp = subprocess.run(['ss', '-tan'], capture_output=True, text=True).stdout.splitlines()[1:]
    udp = subprocess.run(['ss', '-uan'], capture_output=True, text=True).stdout.splitlines()[1:]
    states = [l.split()[0] for l in tcp if l.split()]
    return ' '.join(map(str, [len(tcp) + len(udp), states.count('ESTAB'), states.count('LISTEN'),
                              states.count('TIME-WAIT'), states.count('CLOSE-WAIT')]))

def owned():
    mark = 'pid=%d,' % os.getpid()
    lines = subprocess.run(['ss', '-tuanp'], capture_output=True, text=True).stdout.splitlines()[1:]
    return str(sum(1 for l in lines if mark in l))

serial = 0
deadline = time.time() + 300
while time.time() < deadline:
    path = os.path.join(folder, 'command.%d' % serial)
    if not os.path.exists(path):
        time.sleep(0.002)
        continue
    verb = open(path).read().split()
    answer = 'ok'
    if verb[0] == 'stop':
        put('done.%d' % serial, answer)
        break
    if verb[0] == 'close':
        for name in verb[1:]:
            for s in held.pop(name):
                # A reset instead of a goodbye: no end lingers in TIME_WAIT.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                s.close()
    if verb[0] == 'count':
        answer = count()
    if verb[0] == 'owned':
        answer = owned()
    put('done.%d' % serial, answer)
    serial += 1
)PY";

std::string Dos(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

bool HostPathExists(const std::string& hostPath) {
  return GetFileAttributesA(Dos(hostPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Starts a Linux program through Wine. It gets no standard handles and its process handle
// cannot be waited on, so only the start is known.
bool StartLinuxProgram(const std::string& commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

struct HelperSocket {
  int port = 0;        // a listener's or UDP socket's port, a connection's client end
  int serverPort = 0;  // a connection's accepted end (the listener's port)
};

class LinuxHelper {
 public:
  LinuxHelper() {
    char folder[80];
    std::snprintf(folder, sizeof folder, "/tmp/porvane-linuxhelper-%lu", GetCurrentProcessId());
    folder_ = folder;
    CreateDirectoryA(Dos(folder_).c_str(), nullptr);
    std::ofstream(Dos(folder_ + "/helper.py"), std::ios::binary) << HelperScript;
    if (!StartLinuxProgram("\"Z:\\usr\\bin\\python3\" " + folder_ + "/helper.py " + folder_)) return;
    for (int wait = 0; wait < 1200 && !ReadReport(); ++wait) Sleep(25);
  }

  // Asked to stop; if it has not gone from /proc two seconds later, killed by its pid.
  ~LinuxHelper() {
    if (pid_) {
      Ask("stop", 2000);
      for (int wait = 0; wait < 40 && StillRunning(); ++wait) Sleep(50);
      if (StillRunning()) {
        StartLinuxProgram("\"Z:\\bin\\kill\" -KILL " + std::to_string(pid_));
        for (int wait = 0; wait < 100 && StillRunning(); ++wait) Sleep(50);
      }
    }
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(Dos(folder_ + "/*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileA(Dos(folder_ + "/" + found.cFileName).c_str());
      } while (FindNextFileA(find, &found));
      FindClose(find);
    }
    RemoveDirectoryA(Dos(folder_).c_str());
  }

  bool Running() const { return pid_ != 0; }
  uint32_t Pid() const { return pid_; }
  bool Has(const std::string& name) const { return sockets_.count(name) != 0; }
  HelperSocket Socket(const std::string& name) const {
    auto found = sockets_.find(name);
    return found == sockets_.end() ? HelperSocket() : found->second;
  }

  // One command; its answer, or "" when none came in time.
  std::string Ask(const std::string& command, int timeoutMs = 10000) {
    const std::string name = folder_ + "/command." + std::to_string(serial_);
    const std::string done = folder_ + "/done." + std::to_string(serial_);
    ++serial_;
    {
      std::ofstream out(Dos(name + ".part"), std::ios::binary);
      out << command << "\n";
    }
    MoveFileA(Dos(name + ".part").c_str(), Dos(name).c_str());
    for (int waited = 0; waited < timeoutMs; waited += 2) {
      std::ifstream in(Dos(done), std::ios::binary);
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      Sleep(2);
    }
    return "";
  }

 private:
  bool StillRunning() const {
    // A zombie's stat is still there; its "State" is Z.
    std::ifstream stat(Dos("/proc/" + std::to_string(pid_) + "/stat"));
    std::string text;
    if (!stat || !std::getline(stat, text)) return false;
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  bool ReadReport() {
    std::ifstream in(Dos(folder_ + "/report"));
    if (!in) return false;
    std::string name;
    while (in >> name) {
      std::string rest;
      std::getline(in, rest);
      std::istringstream fields(rest);
      if (name == "pid") {
        fields >> pid_;
        continue;
      }
      HelperSocket socket;
      fields >> socket.port >> socket.serverPort;
      sockets_[name] = socket;
    }
    return pid_ != 0;
  }

  std::string folder_;
  uint32_t pid_ = 0;
  int serial_ = 0;
  std::map<std::string, HelperSocket> sockets_;
};

// One row the helper's sockets give: kind, local port, remote port (0: none).
struct ExpectedRow {
  const char* what;
  int32_t kind;
  int localPort;
  int remotePort;
};

bool IsLoopback(const EndpointRow& row) {
  if (!IsIpv6Kind(row.kind)) return row.localAddr == htonl(INADDR_LOOPBACK);
  static const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(v6, v6 + 16, row.localAddr6);
}

bool Matches(const EndpointRow& row, const ExpectedRow& expected) {
  return row.kind == expected.kind && IsLoopback(row) &&
         ntohs(static_cast<u_short>(row.localPort)) == expected.localPort &&
         (!IsTcpKind(row.kind) || ntohs(static_cast<u_short>(row.remotePort)) == expected.remotePort);
}

// The five counts the status bar shows, read back from its texts.
std::vector<int> StatusBarCounts(HWND bar) {
  std::vector<int> counts;
  for (int part = 0; part < 5; ++part) {
    std::string text = StatusText(bar, part);
    size_t digits = text.find_first_of("0123456789");
    counts.push_back(digits == std::string::npos ? -1 : std::atoi(text.c_str() + digits));
  }
  return counts;
}

std::string Joined(const std::vector<int>& values) {
  std::string text;
  for (int value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
  return text;
}

class HostLinuxHelper : public AppTest {
 protected:
  void StartHostMode() {
    Settings stored = DefaultsForTest();
    stored.RefreshInterval = 0;  // the test drives every cycle
    stored.ShowUnconnected = 1;  // listeners and UDP sockets too, as ss counts them
    stored.ResolveAddresses = 0;
    StoreSettingsValue(EncodeSettings(stored));
    Start(HostModeOptions());
    ASSERT_TRUE(app_->hostMode) << "no host mode under this Wine";
  }

  std::vector<ExpectedRow> HelperRows(const std::vector<std::string>& names) const {
    std::vector<ExpectedRow> rows;
    for (const std::string& name : names) {
      if (!helper_.Has(name)) continue;
      HelperSocket s = helper_.Socket(name);
      bool v6 = name.back() == '6';
      switch (name[0]) {
        case 'l': rows.push_back({"listener", v6 ? KindTcp6 : KindTcp, s.port, 0}); break;
        case 'u': rows.push_back({"UDP socket", v6 ? KindUdp6 : KindUdp, s.port, 0}); break;
        default:
          rows.push_back({"client end", v6 ? KindTcp6 : KindTcp, s.port, s.serverPort});
          rows.push_back({"accepted end", v6 ? KindTcp6 : KindTcp, s.serverPort, s.port});
      }
    }
    return rows;
  }

  // The listed row for each expected one (index -1: none).
  std::vector<RowSnapshot> Look(const std::vector<ExpectedRow>& expected) {
    std::vector<RowSnapshot> found(expected.size());
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (size_t e = 0; e < expected.size(); ++e)
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] && Matches(*rows[i], expected[e])) {
          found[e].index = int(i);
          found[e].fields = *rows[i];
          break;
        }
    return found;
  }

  // What the red rows add to the status bar's counts: a Closing row is still listed and
  // its state still counted until it goes.
  std::vector<int> ClosingCounts() {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    std::vector<int> counts(5, 0);
    for (EndpointRow* row : rows) {
      if (!row || row->phase != PhaseClosing) continue;
      ++counts[0];
      if (!IsTcpKind(row->kind)) continue;
      counts[1] += row->state == TcpStateEstablished;
      counts[2] += row->state == TcpStateListening;
      counts[3] += row->state == TcpStateTimeWait;
      counts[4] += row->state == TcpStateCloseWait;
    }
    return counts;
  }

  LinuxHelper helper_;
};

const std::vector<std::string> AllSockets = {"l4", "a4", "b4", "u4", "l6", "a6", "u6"};

TEST_F(HostLinuxHelper, RowsCarryItsOwnerCloseRedThenGoAndCountAsSsDoes) {
  ASSERT_TRUE(helper_.Running()) << "the python3 helper did not start";
  if (!helper_.Has("l6")) std::printf("[ note     ] no IPv6 loopback here: IPv4 only\n");
  StartHostMode();
  const std::string owner = "python3:" + std::to_string(helper_.Pid());

  // Every socket listed with the helper's owner: the scan finds them within a few cycles.
  const std::vector<ExpectedRow> expected = HelperRows(AllSockets);
  std::vector<RowSnapshot> seen;
  auto allOwned = [&] {
    seen = Look(expected);
    for (const RowSnapshot& row : seen)
      if (row.index < 0 || row.fields.pid != helper_.Pid()) return false;
    return true;
  };
  for (int cycle = 0; cycle < 60 && !allOwned(); ++cycle) {
    RefreshNow();
    PumpFor(200);
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(std::string(expected[i].what) + " on port " + std::to_string(expected[i].localPort));
    ASSERT_GE(seen[i].index, 0) << "not listed";
    EXPECT_EQ(seen[i].fields.pid, helper_.Pid());
    EXPECT_EQ(std::string(seen[i].fields.ownerText), owner);
    if (IsTcpKind(expected[i].kind))
      EXPECT_EQ(seen[i].fields.state, expected[i].remotePort ? TcpStateEstablished : TcpStateListening);
  }

  // ss, reading its owners from /proc/<pid>/fd, gives the helper as many sockets as the
  // list gives it rows.
  int listedAsHelpers = 0;
  {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (EndpointRow* row : rows) listedAsHelpers += row && row->pid == helper_.Pid();
  }
  EXPECT_EQ(listedAsHelpers, int(expected.size()));
  EXPECT_EQ(helper_.Ask("owned"), std::to_string(expected.size()));

  // Two connections reset by the helper: their four ends go red (the store's phase and the
  // pixels the user sees), then away; the rest of its rows stay as they were.
  std::vector<std::string> closed = {"b4"};
  if (helper_.Has("a6")) closed.push_back("a6");
  const std::vector<ExpectedRow> going = HelperRows(closed);
  std::string command = "close";
  for (const std::string& name : closed) command += " " + name;
  ASSERT_EQ(helper_.Ask(command), "ok");
  RefreshNow();
  std::vector<RowSnapshot> red = Look(going);
  for (size_t i = 0; i < going.size(); ++i) {
    SCOPED_TRACE(std::string(going[i].what) + " on port " + std::to_string(going[i].localPort));
    ASSERT_GE(red[i].index, 0) << "gone at once, never shown closing";
    EXPECT_EQ(red[i].fields.phase, PhaseClosing);
    COLORREF colour = RowBackgroundOnScreen(*app_, red[i].index);
    std::vector<RowSnapshot> again = Look({going[i]});
    if (again[0].index == red[i].index) EXPECT_TRUE(SameColour(colour, Red)) << std::hex << colour;
  }
  PumpFor(PhaseHoldMs + 100);
  RefreshNow();
  for (const RowSnapshot& row : Look(going)) EXPECT_LT(row.index, 0) << "still listed after its hold";
  const std::vector<ExpectedRow> staying = HelperRows({"l4", "a4", "u4", "l6", "u6"});
  for (const RowSnapshot& row : Look(staying)) {
    EXPECT_GE(row.index, 0);
    EXPECT_EQ(std::string(row.fields.ownerText), owner);
    EXPECT_NE(row.fields.phase, PhaseClosing);
  }

  // The status bar against ss, both taken around one cycle. Other programs' sockets (the
  // TIME_WAIT ends of earlier tests, say) come and go meanwhile, so a reading counts only
  // when ss saw the same before and after the cycle; the rows still red from earlier
  // cycles are added to what ss counts.
  int quiet = 0, matched = 0, moving = 0;
  std::string mismatches;
  for (int attempt = 0; attempt < 200 && matched == 0 && quiet < 5; ++attempt) {
    std::string before = helper_.Ask("count");
    RefreshNow();
    std::vector<int> shown = StatusBarCounts(app_->statusBar);
    std::vector<int> closing = ClosingCounts();
    std::string after = helper_.Ask("count");
    ASSERT_FALSE(before.empty()) << "the helper did not count";
    if (before != after) {
      ++moving;
      continue;
    }
    ++quiet;
    std::istringstream figures(before);
    std::vector<int> counted(5);
    for (size_t i = 0; i < counted.size(); ++i) {
      figures >> counted[i];
      counted[i] += closing[i];
    }
    if (shown == counted) {
      ++matched;
      std::printf("[ host     ] status bar as ss counts (attempt %d, %d red rows): %s\n", attempt + 1,
                  closing[0], Joined(shown).c_str());
    } else {
      mismatches += "status bar " + Joined(shown) + ", ss and red rows " + Joined(counted) + "\n";
    }
  }
  // Only ss moving (other programs' churn) leaves nothing to compare: not a fault of the list.
  if (quiet == 0) GTEST_SKIP() << "the machine's sockets never stood still for one cycle (" << moving << " tries)";
  EXPECT_GT(matched, 0) << "rows, established, listening, time-wait, close-wait:\n" << mismatches;
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
