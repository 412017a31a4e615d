// Host mode's owners, dialogs and actions under Wine: a fake /proc whose process shares its
// number with this Windows process (nothing may reach the Windows one, and no program the
// actions start is run: the number is no real host process's), and the real /proc
// with a Linux helper holding loopback sockets, whose owner the scan must find.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_owner_scan.h"
#include "host/host_process.h"
#include "host/host_tables.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/ui_texts.h"
#include "tests/fake_host_files.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/endpoint_actions_support.h"
#include "tests/win32/host_mode_support.h"
#include "tests/win32/linux_program.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace wintest {
namespace {

using namespace driven;

const char TableHead[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A listener line of /proc/net/tcp on 127.0.0.1:port.
std::string ListenerLine(int slot, int port, uint64_t inode) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%4d: 0100007F:%04X 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 %llu 1 0000000000000000 100 0 0 10 0\n",
                slot, port, static_cast<unsigned long long>(inode));
  return line;
}

bool Grayed(HMENU menu, UINT command) {
  UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
  return state != 0xFFFFFFFFu && (state & MF_GRAYED);
}

struct HostDialogView {
  std::string caption, version, path, commandLine, description;
  HICON icon = nullptr;
  bool endEnabled = true;
  bool asked = false;  // its end-process button asked the question
};

class HostOwnersApp : public AppTest {
 protected:
  // A host process with this Windows process's number, holding a listener; a second
  // listener nobody can be found holding.
  void StartOnFakeProc(const std::string& comm = "Web \xE5\x86\x85\xE5\xAE\xB9",
                       const std::string& commandLine = std::string("/opt/\xE6\xB5\x8F\xE8\xA7\x88\xE5\x99\xA8/web") +
                                                        '\0' + "--type=\xE6\xB8\xB2\xE6\x9F\x93" + '\0') {
    pid_ = GetCurrentProcessId();
    const std::string base = "/proc/" + std::to_string(pid_);
    proc_.AddProcess(pid_, comm, 5000, commandLine);
    proc_.Put(base + "/maps", "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 5678   /opt/\xE6\xB5\x8F\xE8\xA7\x88\xE5\x99\xA8/web\n");
    proc_.AddFd(pid_, 7, 880001);
    proc_.Put("/proc/net/tcp", std::string(TableHead) + ListenerLine(0, 18081, 880001) + ListenerLine(1, 18082, 880002));
    for (const char* table : {"/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) proc_.Put(table, TableHead);

    Settings stored = DefaultsForTest();
    stored.RefreshInterval = 1000;
    stored.ShowUnconnected = 1;
    StoreSettingsValue(EncodeSettings(stored));
    AppStartOptions options;
    options.hostFiles = &proc_;
    options.process = &processes_;
    options.tableCalls = &tables_;
    options.hostPrograms = &programs_;
    Start(options);
    ASSERT_TRUE(app_->hostMode);
  }

  RowSnapshot WaitForOwnedListener(int port) {
    RowSnapshot row;
    EXPECT_TRUE(WaitForRow(*app_, [&](const EndpointRow& r) {
      return r.kind == KindTcp && ntohs(static_cast<u_short>(r.localPort)) == port && r.pid != UnknownPid;
    }, 60000, &row)) << "no owned row for port " << port;
    return row;
  }

  // Reads the dialog, presses its end-process button (the question, answered No), then OK.
  HostDialogView OpenProperties(std::vector<SeenWindow>* boxes = nullptr) {
    HostDialogView view;
    HWND dialog = nullptr;
    HWND question = nullptr;
    int idleTicks = 0;
    ModalWatch driver(
        [&](const SeenWindow& window) {
          if (window.buttons.count(IDNO)) {  // the end-process question
            question = window.window;
            Press(window.window, IDNO);
            return true;
          }
          if (window.caption == "Porvane") return false;  // a box: noted, closed
          dialog = window.window;
          view.caption = window.caption;
          view.version = ControlText(window.window, IDC_PROPERTIES_VERSION);
          view.path = ControlText(window.window, IDC_PROPERTIES_PATH);
          view.commandLine = ControlText(window.window, IDC_PROPERTIES_COMMAND_LINE);
          view.description = ControlText(window.window, IDC_PROPERTIES_DESCRIPTION);
          view.icon = reinterpret_cast<HICON>(SendDlgItemMessageA(window.window, IDC_PROPERTIES_ICON, STM_GETIMAGE, IMAGE_ICON, 0));
          view.endEnabled = IsWindowEnabled(GetDlgItem(window.window, IDM_END_PROCESS)) != FALSE;
          Press(window.window, IDM_END_PROCESS);
          return true;
        },
        [&] {
          // The question answered (or none came), the dialog still open: OK.
          if (dialog && IsWindow(dialog) && (question ? !IsWindow(question) : ++idleTicks > 50)) Press(dialog, IDOK);
        });
    Command(*app_, IDM_PROCESS_PROPERTIES);
    view.asked = question != nullptr;
    if (boxes) *boxes = driver.Seen();
    return view;
  }

  FakeHostFiles proc_;
  WatchedProcesses processes_;
  SteeredTables tables_;
  RecordedHostPrograms programs_{false};
  uint32_t pid_ = 0;
};

TEST_F(HostOwnersApp, PropertiesComeFromProcAndNothingReachesTheWindowsProcessOfTheSameNumber) {
  StartOnFakeProc();
  RowSnapshot row = WaitForOwnedListener(18081);
  ASSERT_GE(row.index, 0);
  EXPECT_EQ(row.fields.pid, pid_);
  const std::string owner = std::string("Web 内容:") + std::to_string(pid_);
  EXPECT_EQ(std::string(row.fields.ownerText), owner) << "the host name, in code page 936";
  SelectItems(app_->endpointList, {row.index});

  HostDialogView view = OpenProperties();
  EXPECT_EQ(view.caption, "属性 " + owner);
  EXPECT_EQ(view.path, "/opt/浏览器/web");
  EXPECT_EQ(view.commandLine, "/opt/浏览器/web --type=渲染");
  EXPECT_EQ(view.version, "n/a");
  EXPECT_EQ(view.description, "");
  EXPECT_EQ(view.icon, LoadIconA(nullptr, IDI_APPLICATION));
  EXPECT_TRUE(view.endEnabled) << "it ends the host process as the menu's command does";
  EXPECT_TRUE(view.asked);
  EXPECT_TRUE(programs_.Started().empty()) << "answered No: " << programs_.Started()[0];

  WatchedProcesses::Counts seen = processes_.Seen();
  EXPECT_TRUE(seen.terminateOpens.empty()) << "a Windows process was opened to be ended";
  EXPECT_TRUE(seen.iconsAsked.empty()) << "the shell was asked for a host file's icon";
}

// Close is grayed for a listener and end for an unknown owner; the commands sent anyway (as
// an accelerator would) do nothing but refresh. Ending the known owner asks, then starts the
// host's kill for its pid (written down, never run), and reaches no Windows process.
TEST_F(HostOwnersApp, CloseAndEndAreOfferedAsTheHostCanDoThemAndNoWindowsProcessIsReached) {
  StartOnFakeProc();
  RowSnapshot row = WaitForOwnedListener(18081);
  ASSERT_GE(row.index, 0);
  RowSnapshot unknown;
  ASSERT_TRUE(WaitForLoopbackRow(*app_, KindTcp, 18082, 0, 60000, &unknown));
  ASSERT_EQ(unknown.fields.pid, UnknownPid);
  HMENU menu = GetMenu(app_->mainWindow);

  SelectItems(app_->endpointList, {unknown.index});
  EXPECT_TRUE(Grayed(menu, IDM_END_PROCESS)) << "an unknown owner";
  EXPECT_TRUE(Grayed(app_->contextMenu, IDM_END_PROCESS));
  EXPECT_TRUE(Grayed(menu, IDM_CLOSE_CONNECTION)) << "a listener";
  uint32_t cycles = app_->engine.cyclesDone.load();
  {
    ModalWatch driver;
    Command(*app_, IDM_END_PROCESS);
    Command(*app_, IDM_CLOSE_CONNECTION);
    EXPECT_TRUE(WaitForCycles(cycles + 1, 60000));
    EXPECT_TRUE(driver.Seen().empty()) << "'" << driver.Seen()[0].text << "' was asked";
  }
  EXPECT_TRUE(programs_.Started().empty()) << programs_.Started()[0];

  row = WaitForOwnedListener(18081);
  SelectItems(app_->endpointList, {row.index});
  EXPECT_FALSE(Grayed(menu, IDM_END_PROCESS));
  EXPECT_FALSE(Grayed(app_->contextMenu, IDM_END_PROCESS));
  EXPECT_TRUE(Grayed(menu, IDM_CLOSE_CONNECTION)) << "a listener";
  EXPECT_FALSE(Grayed(menu, IDM_PROCESS_PROPERTIES));
  EXPECT_FALSE(Grayed(menu, IDM_COPY));
  std::vector<std::string> texts;
  {
    ModalWatch driver([&](const SeenWindow& box) {
      texts.push_back(box.text);
      if (box.buttons.count(IDYES)) Press(box.window, IDYES);
      return box.buttons.count(IDYES) != 0;
    });
    Command(*app_, IDM_END_PROCESS);
    // The fake process lives on: within two cycles the box says so.
    PumpUntil([&] { return texts.size() >= 2; }, 60000);
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "您确定要终止 <" + std::string(row.fields.ownerText) + ">?");
  EXPECT_EQ(texts[1], EndNotDoneText);
  EXPECT_EQ(programs_.Started(), std::vector<std::string>{"/usr/bin/kill -s TERM " + std::to_string(pid_)});
  EXPECT_TRUE(processes_.Seen().terminateOpens.empty());
  EXPECT_TRUE(tables_.Sets().empty()) << "SetTcpEntry for a host socket";
}

TEST_F(HostOwnersApp, UnknownOwnerCannotBeQueried) {
  StartOnFakeProc();
  WaitForOwnedListener(18081);  // the scan has been round once
  RowSnapshot row;
  ASSERT_TRUE(WaitForLoopbackRow(*app_, KindTcp, 18082, 0, 60000, &row));
  EXPECT_EQ(row.fields.pid, UnknownPid);
  EXPECT_STREQ(row.fields.ownerText, "<non-existent>:-1");
  SelectItems(app_->endpointList, {row.index});
  std::vector<SeenWindow> boxes;
  OpenProperties(&boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "无法查询的属性 <non-existent>:-1");
}

// The row's process has ended and its pid gone to another (a new start time) before the
// scan noticed: the properties show nothing of that other process.
TEST_F(HostOwnersApp, APidReusedByAnotherProcessIsNotShownAsTheRowsOwner) {
  StartOnFakeProc();
  WaitForOwnedListener(18081);
  const std::string base = "/proc/" + std::to_string(pid_);
  proc_.Put(base + "/stat", FakeHostFiles::StatLine(pid_, "Web \xE5\x86\x85\xE5\xAE\xB9", 6000));
  proc_.Put(base + "/maps", "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 9999   /usr/bin/unrelated\n");
  proc_.Put(base + "/cmdline", std::string("/usr/bin/unrelated\0", 19));
  RowSnapshot row;
  ASSERT_TRUE(WaitForLoopbackRow(*app_, KindTcp, 18081, 0, 60000, &row));
  SelectItems(app_->endpointList, {row.index});
  std::vector<SeenWindow> boxes;
  HostDialogView view = OpenProperties(&boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("无法查询的属性 ", 0), 0u) << boxes[0].text;
  EXPECT_EQ(view.path, "") << "the other process was shown as the row's";
}

// A comm and a command line holding a forged row: the real window's Save writes one line of
// five cells per row, and the properties show the command line on one line.
TEST_F(HostOwnersApp, AHostileOwnerNameSavesAsOneLineOfFiveCells) {
  StartOnFakeProc("\xE8\xBF\x9B\xE7\xA8\x8B\r\nsshd:1\tTCP\t0.0.0.0:22\t0.0.0.0:0\tLISTENING\r\n",
                  std::string("/opt/web\0--x=\r\n1\tTCP\0", 21));
  RowSnapshot row = WaitForOwnedListener(18081);
  ASSERT_GE(row.index, 0);
  const std::string owner = "进程??sshd:1?TCP?0.0.0.0:22?0.0.0.0:0?LISTENING?:" + std::to_string(pid_);
  EXPECT_EQ(std::string(row.fields.ownerText), owner);

  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  const std::string path = std::string(temp) + "porvane-hostile-" + std::to_string(pid_) + ".txt";
  {
    ModalAnswers answers;
    answers.Then("Save Porvane Info...", [&](const SeenWindow& dialog) { ChooseFileName(dialog.window, path); });
    Command(*app_, IDM_SAVE_AS);
    EXPECT_TRUE(answers.AllAnswered());
    EXPECT_TRUE(answers.Unexpected().empty()) << answers.Unexpected()[0];
  }
  std::string saved;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) saved.append(buffer, got);
    std::fclose(file);
  }
  DeleteFileA(path.c_str());

  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = saved.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(saved.substr(start, end - start));
  EXPECT_EQ(start, saved.size()) << "the file does not end with a whole line";
  EXPECT_EQ(lines.size(), 2u) << saved;
  int owned = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
    EXPECT_TRUE(!line.empty() && line.back() == '\t') << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    owned += line.rfind(owner + "\tTCP\t", 0) == 0;
  }
  EXPECT_EQ(owned, 1) << saved;

  row = WaitForOwnedListener(18081);  // the list may have been sorted meanwhile
  SelectItems(app_->endpointList, {row.index});
  HostDialogView view = OpenProperties();
  EXPECT_EQ(view.caption, "属性 " + owner);
  EXPECT_EQ(view.commandLine, "/opt/web --x=??1?TCP");
}

TEST(HostTextEncoderUnderWine, Utf8BecomesCodePage936) {
  EXPECT_EQ(HostTextToAnsi("\xE8\xBF\x9B\xE7\xA8\x8B-caf\xC3\xA9", SystemHostTextEncoder()), "进程-café");
  // Outside code page 936: an emoji, Hangul; and a byte that is no UTF-8.
  EXPECT_EQ(HostTextToAnsi("a\xF0\x9F\x98\x80" "b\xEA\xB0\x80" "c\xFF", SystemHostTextEncoder()), "a?b?c?");
}

// A Linux helper (python3) holding `count` loopback sockets: a listener, connections to it
// (both ends) and, to make the count, a UDP socket. Started through Wine's CreateProcessA; it writes its pid, port and socket inodes into
// a file, and ends itself when its stop file appears (or after five minutes).
class LinuxSocketHelper {
 public:
  explicit LinuxSocketHelper(int count) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "/tmp/porvane-hostowners-%lu-%d", GetCurrentProcessId(), Serial()++);
    folder_ = folder;
    CreateDirectoryA(Dos(folder_).c_str(), nullptr);
    std::ofstream script(Dos(folder_ + "/helper.py"), std::ios::binary);
    script << "import os, resource, socket, sys, time\n"
              "out, stop, count = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
              "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
              "if soft < count + 64: resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))\n"
              "listener = socket.socket()\n"
              "listener.bind(('127.0.0.1', 0))\n"
              "listener.listen(4096)\n"
              "port = listener.getsockname()[1]\n"
              "held = [listener]\n"
              "while len(held) + 2 <= count:\n"
              "    c = socket.create_connection(('127.0.0.1', port))\n"
              "    a, _ = listener.accept()\n"
              "    held += [c, a]\n"
              "if len(held) < count:\n"
              "    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
              "    u.bind(('127.0.0.1', 0))\n"
              "    held.append(u)\n"
              "inodes = [os.fstat(s.fileno()).st_ino for s in held]\n"
              "with open(out + '.part', 'w') as f:\n"
              "    f.write('%d %d\\n' % (os.getpid(), port))\n"
              "    f.write('\\n'.join(map(str, inodes)) + '\\n')\n"
              "os.rename(out + '.part', out)\n"
              "deadline = time.time() + 300\n"
              "while not os.path.exists(stop) and time.time() < deadline:\n"
              "    time.sleep(0.05)\n";
    script.close();
    std::string commandLine = "\"Z:\\usr\\bin\\python3\" " + folder_ + "/helper.py " + folder_ + "/out " +
                              folder_ + "/stop " + std::to_string(count);
    if (!StartLinuxProgram(commandLine)) return;
    // Until its report is there.
    for (int wait = 0; wait < 1200 && !ReadReport(); ++wait) Sleep(50);
  }
  ~LinuxSocketHelper() {
    std::ofstream(Dos(folder_ + "/stop")).put('\n');
    // It ends within 50 ms of seeing the file; its files go with the folder.
    if (pid_) Sleep(300);
    for (const char* leaf : {"/helper.py", "/out", "/stop"}) DeleteFileA(Dos(folder_ + leaf).c_str());
    RemoveDirectoryA(Dos(folder_).c_str());
  }
  bool Running() const { return pid_ != 0; }
  uint32_t Pid() const { return pid_; }
  int Port() const { return port_; }
  const std::vector<uint64_t>& Inodes() const { return inodes_; }

 private:
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  static std::string Dos(const std::string& hostPath) {
    std::string path = "Z:" + hostPath;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  bool ReadReport() {
    std::ifstream in(Dos(folder_ + "/out"));
    if (!in) return false;
    in >> pid_ >> port_;
    uint64_t inode;
    while (in >> inode) inodes_.push_back(inode);
    return pid_ != 0;
  }

  std::string folder_;
  uint32_t pid_ = 0;
  int port_ = 0;
  std::vector<uint64_t> inodes_;
};

class HostOwnersReal : public AppTest {
 protected:
  // Until a listed row matches, for as long as the app's owner scan goes on reading.
  bool WaitForOwnedRow(const std::function<bool(const EndpointRow&)>& match, RowSnapshot* found) {
    if (!app_->hostScan) {
      ADD_FAILURE() << "host mode without its owner scan";
      return false;
    }
    ScanProgress progress(*app_->hostScan);
    while (!WaitForRow(*app_, match, 1000, found))
      if (progress.Stalled()) return false;
    return true;
  }
};

TEST_F(HostOwnersReal, RowsOfALinuxHelperAndOfThisWineProcessGetTheirHostOwners) {
  LinuxSocketHelper helper(3);  // a listener and one connection's two ends
  ASSERT_TRUE(helper.Running()) << "the python3 helper did not start";
  LoopbackListener own;  // held by this Wine process (and by wineserver, which made it)

  Settings stored = DefaultsForTest();
  stored.RefreshInterval = 1000;
  stored.ShowUnconnected = 1;
  StoreSettingsValue(EncodeSettings(stored));
  Start(HostModeOptions());
  ASSERT_TRUE(app_->hostMode) << "no host mode under this Wine";

  RowSnapshot listener;
  ASSERT_TRUE(WaitForOwnedRow([&](const EndpointRow& r) {
    return r.kind == KindTcp && r.localAddr == htonl(INADDR_LOOPBACK) &&
           ntohs(static_cast<u_short>(r.localPort)) == helper.Port() && r.remotePort == 0 && r.pid != UnknownPid;
  }, &listener)) << "the helper's listener got no owner";
  EXPECT_EQ(listener.fields.pid, helper.Pid());
  EXPECT_EQ(std::string(listener.fields.ownerText), "python3:" + std::to_string(helper.Pid()));

  SelectItems(app_->endpointList, {listener.index});
  HostDialogView view;
  ModalWatch driver([&](const SeenWindow& window) {
    view.caption = window.caption;
    view.path = ControlText(window.window, IDC_PROPERTIES_PATH);
    view.commandLine = ControlText(window.window, IDC_PROPERTIES_COMMAND_LINE);
    view.version = ControlText(window.window, IDC_PROPERTIES_VERSION);
    view.endEnabled = IsWindowEnabled(GetDlgItem(window.window, IDM_END_PROCESS)) != FALSE;
    Press(window.window, IDOK);
    return true;
  });
  Command(*app_, IDM_PROCESS_PROPERTIES);
  EXPECT_EQ(view.caption, "属性 python3:" + std::to_string(helper.Pid()));
  EXPECT_EQ(view.path.rfind("/usr/bin/python3", 0), 0u) << view.path;
  EXPECT_NE(view.commandLine.find("/helper.py"), std::string::npos) << view.commandLine;
  EXPECT_EQ(view.version, "n/a");
  EXPECT_TRUE(view.endEnabled);

  RowSnapshot mine;
  ASSERT_TRUE(WaitForOwnedRow([&](const EndpointRow& r) {
    return r.kind == KindTcp && r.localAddr == htonl(INADDR_LOOPBACK) &&
           ntohs(static_cast<u_short>(r.localPort)) == own.port() && r.remotePort == 0 && r.pid != UnknownPid;
  }, &mine)) << "this Wine process's listener got no owner";
  std::printf("[ host     ] this process: Windows pid %lu; its listener's host owner %s (pid %u)\n",
              GetCurrentProcessId(), mine.fields.ownerText, mine.fields.pid);
}

// How long the scan takes to own every socket of a Linux process holding 2,000 of them,
// asked once a second as the refresh cycle asks; printed for the record. The time grows
// with the descriptors the whole machine holds, so only a scan that stops reading fails.
TEST(HostOwnerScanUnderWine, OwnsTwoThousandSocketsOfALinuxProcess) {
  HostFiles* files = SystemHostFiles();
  ASSERT_NE(files, nullptr);
  LinuxSocketHelper helper(2000);
  ASSERT_TRUE(helper.Running());
  ASSERT_EQ(helper.Inodes().size(), 2000u);

  HostOwnerScan scan(*files, SystemHostTextEncoder(), SystemTickClock());
  ASSERT_TRUE(scan.StartThread());
  std::vector<uint32_t> pids;
  auto began = std::chrono::steady_clock::now();
  double seconds = 0;
  size_t owned = 0;
  ScanProgress progress(scan);
  while (true) {
    scan.OwnersOf(helper.Inodes(), pids);
    owned = std::count(pids.begin(), pids.end(), helper.Pid());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (owned == pids.size() || progress.Stalled()) break;
    HostScanStats stats = scan.Stats();
    std::printf("[ host     ] %.1f s: %zu owned; last wake %u files in %u ms\n", seconds, owned,
                stats.lastWakeFiles, stats.lastWakeMs);
    Sleep(1000);
  }
  HostScanStats stats = scan.Stats();
  std::printf("[ host     ] %zu of %zu owned after %.1f s, %u wakes, %llu files in all\n", owned,
              pids.size(), seconds, stats.wakes, static_cast<unsigned long long>(stats.totalFiles));
  EXPECT_EQ(owned, 2000u);
}

// The scan's signal for a socket: its fd listed bare (no size, no times). Each fd's fdinfo
// tells its inode: the bare ones are exactly the helper's sockets; its other fds (standard
// streams, its script) carry times.
TEST(HostFilesUnderWine, ListsALinuxProcessesSocketsBare) {
  HostFiles* files = SystemHostFiles();
  ASSERT_NE(files, nullptr);
  LinuxSocketHelper helper(40);
  ASSERT_TRUE(helper.Running());
  const std::string proc = "/proc/" + std::to_string(helper.Pid());
  std::vector<HostFolderEntry> entries;
  ASSERT_TRUE(files->ListHostFolderEntries(proc + "/fd", entries));
  std::set<uint64_t> sockets(helper.Inodes().begin(), helper.Inodes().end());
  size_t bareSockets = 0;
  for (const HostFolderEntry& entry : entries) {
    std::string info;
    ASSERT_TRUE(files->ReadHostFile(proc + "/fdinfo/" + entry.name, 4096, info)) << entry.name;
    size_t at = info.find("\nino:");
    ASSERT_NE(at, std::string::npos) << info;
    const uint64_t inode = std::strtoull(info.c_str() + at + 6, nullptr, 10);
    EXPECT_EQ(entry.bare, sockets.count(inode) != 0) << "fd " << entry.name << ", inode " << inode;
    bareSockets += entry.bare && sockets.count(inode);
  }
  EXPECT_EQ(bareSockets, sockets.size());
  EXPECT_FALSE(files->ListHostFolderEntries("/proc/no-such-folder/fd", entries));
}

// A table of thousands of sockets, read after the same table was read small and again once
// its size is known: every socket of the helper is in the parsed entries each time, and a
// bounded read of the large table still stops at its bound.
TEST(HostFilesUnderWine, ReadsATableOfThousandsOfSocketsWhole) {
  HostFiles* files = SystemHostFiles();
  ASSERT_NE(files, nullptr);
  HostTableBuffers buffers;
  std::vector<TableEntry> entries;
  HostParseCounts counts;
  ASSERT_TRUE(ReadHostTable(*files, HostTables[0], true, buffers, entries, counts));
  const size_t before = buffers.text.size();

  LinuxSocketHelper helper(5002);  // a listener, 2,500 connections' two ends and a UDP socket
  ASSERT_TRUE(helper.Running()) << "the python3 helper did not start";
  ASSERT_EQ(helper.Inodes().size(), 5002u);
  for (const char* read : {"grown", "sized from the last read"}) {
    std::vector<uint64_t> listed;
    size_t tcpBytes = 0;
    for (const HostTable& table : HostTables) {
      entries.clear();
      ASSERT_TRUE(ReadHostTable(*files, table, true, buffers, entries, counts)) << table.path;
      EXPECT_EQ(counts.skipped, 0u) << table.path << ", " << read;
      listed.insert(listed.end(), buffers.inodes.begin(), buffers.inodes.end());
      if (&table == &HostTables[0]) tcpBytes = buffers.text.size();
    }
    EXPECT_GT(tcpBytes, before + 5000 * 100) << read;
    std::sort(listed.begin(), listed.end());
    size_t missing = 0;
    for (uint64_t inode : helper.Inodes()) missing += !std::binary_search(listed.begin(), listed.end(), inode);
    EXPECT_EQ(missing, 0u) << "of the helper's sockets not in the tables, " << read;
  }
  std::string text;
  ASSERT_TRUE(files->ReadHostFile(HostTables[0].path, 100, text));
  EXPECT_EQ(text.size(), 100u);
  ASSERT_TRUE(files->ReadHostFile(HostTables[0].path, 300000, text));
  EXPECT_EQ(text.size(), 300000u);
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
