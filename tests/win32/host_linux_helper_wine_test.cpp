// Host mode against a real Linux process: a python3 helper, started through Wine, holds
// loopback listeners, connections over 127.0.0.1 and ::1, and UDP sockets. Its rows must carry
// its name and Linux pid, a connection it closes must go red and then away, the list must hold
// its sockets state by state as `ss` (run by the helper itself) shows them, and the status
// bar must count what the list shows. Only the helper's own sockets are compared: the
// machine's others come and go.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/win32/host_mode_support.h"
#include "tests/win32/linux_program.h"

namespace porvane {
namespace wintest {
namespace {

// The helper: opens its sockets, reports them, then does what each command file asks
// ("close NAME...", "count", "owned", "stop"), answering in done.N. It ends itself after
// five minutes whatever happens to the test.
const char HelperScript[] = R"PY(
import ipaddress, os, socket, struct, subprocess, sys, time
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
# Every port it ever held, by the protocol the list shows: closed ones stay, for their red rows.
for name, value in held.items():
    kind = ('UDP' if name[0] == 'u' else 'TCP') + ('V6' if name.endswith('6') else '')
    for s in value if isinstance(value, tuple) else (value,):
        ports.setdefault(kind, set()).add(port(s))
lines = ['pid %d' % os.getpid()]
for name, value in held.items():
    if isinstance(value, tuple):
        lines.append('%s %d %d' % (name, port(value[0]), port(value[1])))
    else:
        lines.append('%s %d' % (name, port(value)))
put('report', '\n'.join(lines) + '\n')

def ss(flags):
    # Other processes' names (ss -p prints them) may be any bytes: decoded with replacement,
    # split at line ends only.
    out = subprocess.run(['ss'] + flags, capture_output=True).stdout
    return out.decode('utf-8', errors='replace').split('\n')[1:]

def endpoint(text):
    host, _, number = text.rpartition(':')
    host = host.split('%')[0].strip('[]')
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        address = None
    # As the list has it: 127.0.0.0/8 for IPv4, ::1 alone for IPv6.
    loopback = address is not None and address.is_loopback and not getattr(address, 'ipv4_mapped', None)
    return loopback, (int(number) if number.isdigit() else None)

def count():
    # Its own sockets per state: a loopback end on one of its ports whose peer is one of its
    # ports too, or none (a listener; UDP is matched by its local end alone).
    counts = {}
    for protocol, flags in (('TCP', ['-tan']), ('UDP', ['-uan'])):
        for line in ss(flags):
            fields = line.split()
            if len(fields) < 5:
                continue
            kind = protocol + ('V6' if fields[3].startswith('[') else '')
            mine = ports.get(kind, set())
            local_loopback, local_port = endpoint(fields[3])
            peer_loopback, peer_port = endpoint(fields[4])
            if not local_loopback or local_port not in mine:
                continue
            if protocol == 'TCP' and peer_port is not None and not (peer_loopback and peer_port in mine):
                continue
            key = kind + (':' + fields[0] if protocol == 'TCP' else '')
            counts[key] = counts.get(key, 0) + 1
    return ' '.join('%s=%d' % item for item in sorted(counts.items())) or 'none'

def owned():
    mark = 'pid=%d,' % os.getpid()
    return str(sum(1 for l in ss(['-tuanp']) if mark in l))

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

// The helper's ports by the protocol the list shows (KindTcp, ...).
using PortSets = std::map<int32_t, std::set<int>>;

// Rows or ss lines by protocol and, for TCP, ss's name of the state: "TCPV6:ESTAB" -> 2.
using StateCounts = std::map<std::string, int>;

bool OnLoopback(const EndpointRow& row, bool remote) {
  if (!IsIpv6Kind(row.kind)) return (ntohl(remote ? row.remoteAddr : row.localAddr) >> 24) == 127;
  static const uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(v6, v6 + 16, remote ? row.remoteAddr6 : row.localAddr6);
}

// The rule the helper's "count" applies to ss's lines: a loopback end on one of its ports
// whose peer is one of its ports too, or none; a UDP row by its local end alone. Another
// process's connection may well use one of the helper's port numbers towards elsewhere.
bool OnHelperPorts(const EndpointRow& row, const PortSets& ports) {
  auto mine = ports.find(row.kind);
  if (mine == ports.end()) return false;
  auto held = [&](int32_t port) { return mine->second.count(ntohs(static_cast<u_short>(port))) != 0; };
  if (!OnLoopback(row, false) || !held(row.localPort)) return false;
  if (!IsTcpKind(row.kind) || row.remotePort == 0) return true;
  return OnLoopback(row, true) && held(row.remotePort);
}

std::string CountKey(const EndpointRow& row) {
  std::string key = ProtocolName(row.kind);
  if (!IsTcpKind(row.kind)) return key;
  static const std::map<int32_t, std::string> ssNames = {
      {TcpStateClosed, "UNCONN"},        {TcpStateListening, "LISTEN"},     {TcpStateSynSent, "SYN-SENT"},
      {TcpStateSynRcvd, "SYN-RECV"},     {TcpStateEstablished, "ESTAB"},    {TcpStateFinWait1, "FIN-WAIT-1"},
      {TcpStateFinWait2, "FIN-WAIT-2"},  {TcpStateCloseWait, "CLOSE-WAIT"}, {TcpStateClosing, "CLOSING"},
      {TcpStateLastAck, "LAST-ACK"},     {TcpStateTimeWait, "TIME-WAIT"}};
  auto name = ssNames.find(row.state);
  return key + ":" + (name == ssNames.end() ? "state" + std::to_string(row.state) : name->second);
}

// The helper's answer "TCP:ESTAB=2 UDP=1" (or "none").
StateCounts ParseCounts(const std::string& answer) {
  StateCounts counts;
  std::istringstream words(answer);
  for (std::string word; words >> word;) {
    size_t equals = word.rfind('=');
    if (equals != std::string::npos) counts[word.substr(0, equals)] += std::atoi(word.c_str() + equals + 1);
  }
  return counts;
}

std::string Shown(const StateCounts& counts) {
  std::string text;
  for (const auto& count : counts)
    if (count.second) text += (text.empty() ? "" : " ") + count.first + "=" + std::to_string(count.second);
  return text.empty() ? "none" : text;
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

// The five counts as the user reads them off the list: its items, and the TCP items by the
// state column.
std::vector<int> CountShownRows(HWND list, bool ownersAvailable) {
  const int protocolColumn = ownersAvailable ? 1 : 0;
  const int stateColumn = ownersAvailable ? 4 : 3;
  const char* const states[5] = {"", "ESTABLISHED", "LISTENING", "TIME_WAIT", "CLOSE_WAIT"};
  std::vector<int> counts(5, 0);
  counts[0] = ItemCount(list);
  for (int i = 0; i < counts[0]; ++i) {
    std::string protocol = CellText(list, i, protocolColumn);
    if (protocol != "TCP" && protocol != "TCPV6") continue;
    std::string state = CellText(list, i, stateColumn);
    for (int part = 1; part < 5; ++part) counts[part] += state == states[part];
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

  // Every port the helper held, closed ones included.
  PortSets HelperPorts() const {
    PortSets ports;
    for (const ExpectedRow& row : HelperRows(AllSocketNames())) ports[row.kind].insert(row.localPort);
    return ports;
  }

  // The listed rows on the helper's ports by CountKey; only the red ones when redOnly: a
  // Closing row is still listed until it goes, though the kernel has let it go.
  StateCounts ListedOnPorts(const PortSets& ports, bool redOnly) {
    StateCounts counts;
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (EndpointRow* row : rows)
      if (row && OnHelperPorts(*row, ports) && (!redOnly || row->phase == PhaseClosing)) ++counts[CountKey(*row)];
    return counts;
  }

  static const std::vector<std::string>& AllSocketNames() {
    static const std::vector<std::string> names = {"l4", "a4", "b4", "u4", "l6", "a6", "u6"};
    return names;
  }

  LinuxHelper helper_;
};

TEST_F(HostLinuxHelper, RowsCarryItsOwnerCloseRedThenGoAndCountAsSsDoes) {
  ASSERT_TRUE(helper_.Running()) << "the python3 helper did not start";
  if (!helper_.Has("l6")) std::printf("[ note     ] no IPv6 loopback here: IPv4 only\n");
  StartHostMode();
  const std::string owner = "python3:" + std::to_string(helper_.Pid());

  // Every socket listed with the helper's owner: the scan finds them within some cycles, the
  // more the more descriptors the machine holds.
  const std::vector<ExpectedRow> expected = HelperRows(AllSocketNames());
  std::vector<RowSnapshot> seen;
  auto allOwned = [&] {
    seen = Look(expected);
    for (const RowSnapshot& row : seen)
      if (row.index < 0 || row.fields.pid != helper_.Pid()) return false;
    return true;
  };
  ASSERT_NE(app_->hostScan, nullptr);
  ScanProgress progress(*app_->hostScan);
  while (!allOwned() && !progress.Stalled()) {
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

  // The helper's sockets as ss shows them against the list's rows on its ports, state by
  // state, ss asked before and after one cycle; the rows still red are added to what ss
  // shows. A stranger's socket on the helper's ports, coming or going meanwhile, makes the
  // two answers differ, and the reading is taken again.
  const PortSets ports = HelperPorts();
  bool compared = false;
  for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
    std::string before = helper_.Ask("count");
    RefreshNow();
    StateCounts listed = ListedOnPorts(ports, false);
    StateCounts red = ListedOnPorts(ports, true);
    std::string after = helper_.Ask("count");
    ASSERT_FALSE(before.empty()) << "the helper did not count";
    if (before != after) continue;
    compared = true;
    StateCounts counted = ParseCounts(before);
    for (const auto& count : red) counted[count.first] += count.second;
    EXPECT_EQ(Shown(listed), Shown(counted)) << "the list against ss (" << before << ") and the red rows ("
                                             << Shown(red) << ")";
    std::printf("[ host     ] the helper's rows as ss shows them (attempt %d): %s\n", attempt + 1,
                Shown(listed).c_str());
  }
  EXPECT_TRUE(compared) << "ss never showed the helper's sockets alike before and after a cycle";

  // The status bar counts what the list shows; with refreshing paused the list stands still
  // once the cycle is done.
  RefreshNow();
  EXPECT_EQ(Joined(StatusBarCounts(app_->statusBar)), Joined(CountShownRows(app_->endpointList, app_->ownersAvailable)))
      << "rows, established, listening, time-wait, close-wait";
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
