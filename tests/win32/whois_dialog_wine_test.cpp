// The whois command of the real main window: the lookup runs off the window's thread against
// whois servers on loopback, and its outcome comes as the dialog or the error box.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/whois_dialog_win32.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/modal_windows.h"
#include "tests/win32/whois_server_fixture.h"
#include "whois/whois_client.h"
#include "whois/whois_network_win32.h"

namespace porvane {
namespace {

using namespace wintest;
using Kind = WhoisServerStep::Kind;

constexpr char LoopbackName[] = "host.example.com";
constexpr int GrossBoundMs = 60000;  // only a stall breaks it

const std::string Registry = std::string("COM.") + WhoisDirectorySuffix;

// 127.0.0.1 is always "localhost" without a lookup; another loopback address is looked up.
constexpr uint8_t NamedAddress[4] = {127, 0, 0, 2};

// NamedAddress has a name with dots, so a connection to it can be looked up; ports keep
// their numbers.
class NamedLoopback : public NameServices {
 public:
  bool HostByAddr(const uint8_t* addr, int length, int family, char* name, size_t nameSize) override {
    if (family != AF_INET || length != 4 || std::memcmp(addr, NamedAddress, 4) != 0) return false;
    CopyText(name, nameSize, LoopbackName);
    return true;
  }
  bool ServiceByPort(uint32_t, const char*, char*, size_t) override { return false; }
  int HostName(char* buffer, int size) override { return SystemNameServices().HostName(buffer, size); }
};

std::string SystemText(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
                 nullptr);
  std::string result = text ? text : "";
  if (text) LocalFree(text);
  return result;
}

// The error box's text: the system's text follows when it has one (Wine has none for some
// socket codes, the time-out among them).
std::string ErrorBoxFor(DWORD code) {
  std::string system = SystemText(code);
  return system.empty() ? "Whois lookup error" : "Whois lookup error: " + system;
}

std::string TextOf(HWND window) {
  int length = GetWindowTextLengthA(window);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(window, &text[0], length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

uint32_t NamedAddressStored() {
  uint32_t stored;
  std::memcpy(&stored, NamedAddress, sizeof stored);
  return stored;
}

// Both ends of one connection to NamedAddress; the listener's port is one of the test's own
// (OwnPorts) while it lives, so the cycles list the connection.
class NamedConnection {
 public:
  NamedConnection() : listener_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)), client_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = NamedAddressStored();
    if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.Get(), 1) != 0)
      return;
    serverPort_ = LocalPortOf(listener_.Get());
    address.sin_port = htons(static_cast<u_short>(serverPort_));
    if (connect(client_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    server_.Reset(accept(listener_.Get(), nullptr, nullptr));
    own_.emplace(true, serverPort_);
  }
  bool Valid() const { return serverPort_ != 0 && server_.Valid(); }
  int serverPort() const { return serverPort_; }

 private:
  Socket listener_;
  Socket client_;
  Socket server_;
  int serverPort_ = 0;
  std::optional<OwnPort> own_;
};

// What the whois dialog showed while it was open.
struct SeenDialog {
  bool seen = false;
  std::string caption;
  std::string answer;
  HWND owner = nullptr;
  bool okHasFocus = false;
  bool visibleWhileBusy = false;
};

// How the user ends the dialog; each is posted from inside its modal loop.
enum class Closing { Enter, Escape, ClickOk, CloseMessage };

void Close(HWND dialog, Closing how) {
  // Keys go where the keyboard focus is, as they would for the user.
  HWND focus = GetFocus();
  if (!focus || (focus != dialog && !IsChild(dialog, focus))) focus = dialog;
  switch (how) {
    case Closing::Enter: PostMessageA(focus, WM_KEYDOWN, VK_RETURN, 0); break;
    case Closing::Escape: PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 0); break;
    case Closing::ClickOk: PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); break;
    case Closing::CloseMessage: PostMessageA(dialog, WM_CLOSE, 0, 0); break;
  }
}

BOOL CALLBACK NoteDialog(HWND window, LPARAM found) {
  if (IsWindowVisible(window) && IsDialogWindow(window)) *reinterpret_cast<bool*>(found) = true;
  return TRUE;
}

// Whether any dialog or box of this thread is on the screen.
bool AnyDialogShown() {
  bool shown = false;
  EnumThreadWindows(GetCurrentThreadId(), &NoteDialog, reinterpret_cast<LPARAM>(&shown));
  return shown;
}

// A dialog that its answer failed to close fails the test well before the pumping gives up.
constexpr DWORD WatchLimitMs = 20000;

// The whois seam as the window sees it: the real conversation, held back when the test asks
// until it lets it go, with the times it really began and ended. Bounds taken from these are
// the lookup's own, whatever kept the window's thread busy meanwhile.
class TimedWhoisNetwork : public WhoisNetwork {
 public:
  explicit TimedWhoisNetwork(WhoisNetwork& real)
      : real_(real), released_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}
  ~TimedWhoisNetwork() override { CloseHandle(released_); }
  TimedWhoisNetwork(const TimedWhoisNetwork&) = delete;
  TimedWhoisNetwork& operator=(const TimedWhoisNetwork&) = delete;

  // The next conversations wait for Release.
  void Hold() { ResetEvent(released_); }
  void Release() { SetEvent(released_); }
  bool Entered() const { return entered_; }
  bool Begun() const { return begun_; }  // let go and under way
  bool Ended() const { return ended_; }
  DWORD BegunAt() const { return begunAt_; }
  DWORD EndedAt() const { return endedAt_; }

  uint32_t Converse(const char* server, const char* request, std::string& answer) override {
    entered_ = true;
    // Bounded, so that a window that waits for its own lookup fails the test, not hangs it.
    WaitForSingleObject(released_, GrossBoundMs);
    begunAt_ = GetTickCount();
    begun_ = true;
    uint32_t error = real_.Converse(server, request, answer);
    endedAt_ = GetTickCount();
    ended_ = true;
    return error;
  }

 private:
  WhoisNetwork& real_;
  HANDLE released_;
  std::atomic<bool> entered_{false};
  std::atomic<bool> begun_{false};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> begunAt_{0};
  std::atomic<DWORD> endedAt_{0};
};

class WhoisDialogWine : public AppTest {
 protected:
  // Starts the window with whois aimed at the servers named, a loopback connection listed
  // under LoopbackName, and that row selected.
  void StartAimedAt(std::map<std::string, uint16_t> ports, uint32_t timeoutMs = 5000) {
    network_ = std::make_unique<WinsockWhoisNetwork>(LoopbackResolver(std::move(ports), &resolved_), timeoutMs,
                                                     WhoisConversationMs);
    seam_ = std::make_unique<TimedWhoisNetwork>(*network_);
    ASSERT_TRUE(connection_.Valid()) << "no connection to 127.0.0.2";
    StorePausedDefaults();
    AppStartOptions options;
    options.names = &names_;
    options.whois = seam_.get();
    Start(options);
    // The name arrives from the lookup thread; a cycle lists the row first if it has not.
    bool named = PumpUntil(
        [&] {
          RowSnapshot row = ClientRow();
          return row.index >= 0 && row.fields.remoteNameFinal == 1 &&
                 std::strncmp(row.fields.remoteName, LoopbackName, std::strlen(LoopbackName)) == 0;
        },
        GrossBoundMs);
    if (!named) RefreshNow();
    RowSnapshot row = ClientRow();
    ASSERT_GE(row.index, 0) << "the connection is not listed";
    ASSERT_EQ(row.fields.remoteNameFinal, 1) << row.fields.remoteName;
    ASSERT_EQ(std::string(row.fields.remoteName),
              std::string(LoopbackName) + ":" + std::to_string(connection_.serverPort()));
    Select(row.index);
  }

  // The client side of the connection: the TCP row whose remote end is the named listener.
  RowSnapshot ClientRow() {
    RowSnapshot found;
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (size_t i = 0; i < rows.size(); ++i) {
      const EndpointRow* row = rows[i];
      if (row && row->kind == KindTcp && row->remoteAddr == NamedAddressStored() &&
          row->remotePort == htons(static_cast<u_short>(connection_.serverPort()))) {
        found.index = static_cast<int>(i);
        found.fields = *row;
        break;
      }
    }
    return found;
  }

  void Select(int index) {
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(app_->endpointList, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(app_->endpointList, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&state));
  }

  // A conversation still held goes on, so that the window can be stopped.
  void TearDown() override {
    if (seam_) seam_->Release();
    AppTest::TearDown();
  }

  bool WhoisGrayed() { return MenuGrayed(GetMenu(app_->mainWindow), IDM_WHOIS); }

  // Command 40022, then the messages pumped until the lookup's outcome has been shown and
  // answered. The dialog is read from inside its own loop and closed as `how` says.
  SeenDialog LookUp(Closing how = Closing::Enter) {
    SeenDialog seen;
    ModalWatch watch(
        [&](const SeenWindow& window) {
          HWND box = window.window;
          if (IsMessageBox(box)) return false;  // the error box, answered with OK
          seen.seen = true;
      seen.caption = WindowText(box);
      seen.answer = TextOf(GetDlgItem(box, IDC_WHOIS_TEXT));
      seen.owner = GetWindow(box, GW_OWNER);
      seen.okHasFocus = GetFocus() == GetDlgItem(box, IDOK);
          Close(box, how);
          return true;
        },
        nullptr, WatchLimitMs);
    Command(*app_, IDM_WHOIS);
    EXPECT_TRUE(PumpUntil([&] { return !app_->whoisRun.Busy() && !AnyDialogShown(); }, GrossBoundMs))
        << "the lookup never ended";
    EXPECT_FALSE(watch.TimedOut()) << "the dialog did not close as asked";
    boxes_ = watch.Seen();
    return seen;
  }

  NamedLoopback names_;
  std::vector<std::string> resolved_;
  std::unique_ptr<WinsockWhoisNetwork> network_;
  std::unique_ptr<TimedWhoisNetwork> seam_;
  NamedConnection connection_;
  std::vector<SeenWindow> boxes_;
};

TEST_F(WhoisDialogWine, TheRowsAnswerShowsWithCrLfAndTheHostAsCaption) {
  WhoisServerFixture registry;
  ASSERT_TRUE(registry.Start({Answer({"Whois header\n", "Registrant:\n", "Example Org\nStreet 1\r\nTown\n"}, 50)}));
  StartAimedAt({{Registry, registry.Port()}});
  EXPECT_FALSE(WhoisGrayed()) << "a final name with a dot and a port is offered";

  SeenDialog seen = LookUp(Closing::Enter);
  ASSERT_TRUE(seen.seen) << "no whois dialog";
  EXPECT_EQ(seen.caption, LoopbackName);
  EXPECT_EQ(seen.answer, "Example Org\r\nStreet 1\r\nTown\r\n");
  EXPECT_EQ(seen.owner, app_->mainWindow);
  EXPECT_TRUE(seen.okHasFocus) << "the focus belongs on OK";
  EXPECT_EQ(boxes_.size(), 1u) << "only the dialog shows";
  EXPECT_EQ(registry.Requests(), std::vector<std::string>{"EXAMPLE.COM\r\n"});
  EXPECT_EQ(resolved_, std::vector<std::string>{Registry});
  EXPECT_FALSE(WhoisGrayed()) << "offered again once the lookup has ended";
}

TEST_F(WhoisDialogWine, ReQueryAndReferralSendExactlyTheseRequests) {
  WhoisServerFixture registry;
  WhoisServerFixture registrar;
  ASSERT_TRUE(registry.Start(
      {Answer({"EXAMPLE.COM.EVIL\nEXAMPLE.COM\n", "To single out one record, look it up with \"xxx\".\n"}, 50),
       Answer({"   Domain Name: EXAMPLE.COM\n   Registrar: R\n", "   Whois Server: whois.registrar.test\n"}, 50)}));
  ASSERT_TRUE(registrar.Start({Answer({"Header\n", "Domain Name: example.com\nDomain ID: 42\nOwner\n"})}));
  StartAimedAt({{Registry, registry.Port()}, {"whois.registrar.test", registrar.Port()}});

  SeenDialog seen = LookUp(Closing::ClickOk);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.answer, "Domain ID: 42\r\nOwner\r\n");
  EXPECT_EQ(registry.Requests(), (std::vector<std::string>{"EXAMPLE.COM\r\n", "=EXAMPLE.COM\r\n"}));
  EXPECT_EQ(registrar.Requests(), std::vector<std::string>{"EXAMPLE.COM\r\n"});
  EXPECT_EQ(resolved_, (std::vector<std::string>{Registry, Registry, "whois.registrar.test"}));
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(WhoisDialogWine, ASilentServerTimesOutWhileTheWindowKeepsAnswering) {
  WhoisServerFixture registry;
  ASSERT_TRUE(registry.Start({StepOf(Kind::Silent)}));
  constexpr uint32_t TimeoutMs = 3000;
  StartAimedAt({{Registry, registry.Port()}}, TimeoutMs);

  // Another thread asks the window for answers throughout, as input and painting would.
  // Those asked and answered while the conversation was held count: a window that waited
  // for its lookup in any way would answer none of them.
  std::atomic<bool> probing{true};
  std::atomic<int> answeredWhileHeld{0};
  std::atomic<DWORD> longestMs{0};
  HWND window = app_->mainWindow;
  TimedWhoisNetwork& seam = *seam_;
  std::thread prober([&] {
    while (probing) {
      bool held = seam.Entered() && !seam.Begun();
      bool running = seam.Entered() && !seam.Ended();
      DWORD begin = GetTickCount();
      DWORD_PTR unused = 0;
      bool answered = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, GrossBoundMs, &unused) != 0;
      DWORD took = GetTickCount() - begin;
      if (answered && held && !seam.Begun()) ++answeredWhileHeld;
      if (running && took > longestMs) longestMs = took;
      Sleep(20);
    }
  });

  // Watching from before the command: on a loaded machine the lookup may end inside any
  // later pump, and a box nobody watches would hold this thread for good.
  ModalWatch watch;
  // The conversation waits for the test, so what the window does meanwhile is seen while the
  // lookup surely runs, however long a loaded machine keeps this thread from looking.
  seam_->Hold();
  Command(*app_, IDM_WHOIS);
  // A command that waited would have sat through the whole held conversation.
  EXPECT_FALSE(seam_->Ended()) << "the command waited for the lookup";
  EXPECT_TRUE(app_->whoisRun.Busy());
  EXPECT_TRUE(WhoisGrayed()) << "offered while a lookup runs";
  EXPECT_FALSE(AnyDialogShown()) << "nothing shows before the lookup has ended";
  // A second command while it runs is ignored: no second conversation, no second outcome.
  Command(*app_, IDM_WHOIS);
  EXPECT_TRUE(PumpUntil([&] { return seam_->Entered(); }, GrossBoundMs)) << "the lookup never reached the network";
  // Refresh cycles go on meanwhile.
  RefreshNow(GrossBoundMs);
  EXPECT_TRUE(app_->whoisRun.Busy()) << "the lookup ended while it was held";
  EXPECT_TRUE(PumpUntil([&] { return answeredWhileHeld.load() >= 3; }, GrossBoundMs))
      << "the main window stopped answering";
  EXPECT_FALSE(seam_->Begun());
  seam_->Release();

  EXPECT_TRUE(PumpUntil([&] { return !watch.Seen().empty(); }, TimeoutMs + GrossBoundMs)) << "no error box";
  // From the moment the conversation really began.
  DWORD elapsed = GetTickCount() - seam_->BegunAt();
  PumpUntil([&] { return !AnyDialogShown(); }, GrossBoundMs);
  PumpFor(300);  // a second lookup's outcome would show here
  // The prober may be waiting on this thread for its last answer.
  probing = false;
  std::atomic<bool> proberDone{false};
  std::thread waiter([&] {
    prober.join();
    proberDone = true;
  });
  PumpUntil([&] { return proberDone.load(); }, GrossBoundMs);
  waiter.join();
  std::printf("longest round trip to the main window during the lookup: %lu ms\n",
              static_cast<unsigned long>(longestMs.load()));

  EXPECT_GE(elapsed, TimeoutMs / 2) << "the error came before the time-out";
  ASSERT_EQ(watch.Seen().size(), 1u) << "one lookup, one outcome";
  EXPECT_EQ(watch.Seen()[0].caption, "Porvane");
  EXPECT_EQ(watch.Seen()[0].text, ErrorBoxFor(WSAETIMEDOUT));
  EXPECT_EQ(watch.Seen()[0].owner, app_->mainWindow);
  EXPECT_EQ(registry.Requests(), std::vector<std::string>{"EXAMPLE.COM\r\n"});
  EXPECT_FALSE(WhoisGrayed());
}

// The server sends its record and keeps the connection: the time-out ends the answer, and
// the record is shown.
TEST_F(WhoisDialogWine, ARecordFollowedBySilenceIsShownNotTheErrorBox) {
  WhoisServerFixture registry;
  ASSERT_TRUE(registry.Start({AnswerAndLinger({"Whois header\n", "Registrant:\n", "Example Org\nTown\n"}, 50)}));
  constexpr uint32_t TimeoutMs = 1500;
  StartAimedAt({{Registry, registry.Port()}}, TimeoutMs);

  SeenDialog seen = LookUp();
  ASSERT_TRUE(seen.seen) << "no whois dialog";
  EXPECT_EQ(seen.caption, LoopbackName);
  EXPECT_EQ(seen.answer, "Example Org\r\nTown\r\n");
  ASSERT_EQ(boxes_.size(), 1u) << "only the dialog shows";
  EXPECT_EQ(boxes_[0].caption, LoopbackName) << boxes_[0].text;
  // The conversation did end on the time-out, with the connection still open.
  ASSERT_TRUE(seam_->Ended());
  EXPECT_GE(seam_->EndedAt() - seam_->BegunAt(), TimeoutMs / 2);
  EXPECT_TRUE(registry.Finished(GrossBoundMs)) << "the client kept the connection";
  EXPECT_EQ(registry.Requests(), std::vector<std::string>{"EXAMPLE.COM\r\n"});
}

TEST_F(WhoisDialogWine, ARefusedConnectionGivesTheErrorBoxAndNoDialog) {
  uint16_t closed = ClosedLoopbackPort();
  ASSERT_NE(closed, 0);
  StartAimedAt({{Registry, closed}});
  ASSERT_FALSE(SystemText(WSAECONNREFUSED).empty()) << "the system has no text to show";

  SeenDialog seen = LookUp();
  EXPECT_FALSE(seen.seen) << "the dialog showed after a failed lookup";
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Porvane");
  EXPECT_EQ(boxes_[0].text, ErrorBoxFor(WSAECONNREFUSED));
  EXPECT_EQ(boxes_[0].owner, app_->mainWindow);
}

TEST_F(WhoisDialogWine, AFloodIsShownUpToTheCap) {
  WhoisServerFixture registry;
  ASSERT_TRUE(registry.Start({StepOf(Kind::Flood)}));
  StartAimedAt({{Registry, registry.Port()}});

  SeenDialog seen = LookUp(Closing::Escape);
  ASSERT_TRUE(seen.seen);
  ASSERT_EQ(seen.answer.size(), WhoisAnswerCap) << "the edit box does not hold the capped answer";
  size_t wrong = 0;
  for (size_t i = 0; i < seen.answer.size(); ++i) wrong += seen.answer[i] != FloodByte(i);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(registry.Finished(GrossBoundMs));
}

TEST_F(WhoisDialogWine, ReferralsInACircleEndAtTheRequestCap) {
  auto referral = [](const char* to) {
    return Answer({std::string("Domain Name: EXAMPLE.COM\nWhois Server: ") + to + "\n"});
  };
  WhoisServerFixture first;
  WhoisServerFixture second;
  // One step more than the cap allows each, so a request past it would be answered and seen.
  ASSERT_TRUE(first.Start(std::vector<WhoisServerStep>(WhoisRequestCap / 2 + 1, referral("whois.second.test"))));
  ASSERT_TRUE(second.Start(std::vector<WhoisServerStep>(WhoisRequestCap / 2 + 1, referral("whois.first.test"))));
  StartAimedAt({{Registry, first.Port()}, {"whois.first.test", first.Port()}, {"whois.second.test", second.Port()}});

  SeenDialog seen = LookUp();
  ASSERT_TRUE(seen.seen) << "the last answer is shown as any answer is";
  EXPECT_EQ(seen.answer, "Domain Name: EXAMPLE.COM\r\nWhois Server: whois.first.test\r\n");
  const std::vector<std::string> half(WhoisRequestCap / 2, "EXAMPLE.COM\r\n");
  EXPECT_EQ(first.Requests(), half);
  EXPECT_EQ(second.Requests(), half);
  EXPECT_EQ(resolved_.size(), static_cast<size_t>(WhoisRequestCap));
}

// The dialog itself, handed outcomes directly.
TEST_F(WhoisDialogWine, EnterEscapeAndOkCloseWithOneAndTheCloseMessageWithZero) {
  StorePausedDefaults();
  Start(AppStartOptions());
  struct Case {
    const char* what;
    Closing how;
    INT_PTR result;
  };
  const Case cases[] = {
      {"Enter", Closing::Enter, 1},
      {"Escape", Closing::Escape, 1},
      {"OK clicked", Closing::ClickOk, 1},
      {"WM_CLOSE", Closing::CloseMessage, 0},
  };
  for (const Case& c : cases) {
    WhoisFinished finished;
    finished.hostName = "a.example.org";
    finished.outcome.shown = true;
    finished.outcome.text = "Record\r\n";
    ModalWatch watch(
        [&](const SeenWindow& dialog) {
          Close(dialog.window, c.how);
          return true;
        },
        nullptr, WatchLimitMs);
    INT_PTR result = ShowWhoisOutcome(*app_, finished);
    EXPECT_FALSE(watch.TimedOut()) << c.what << " did not close it";
    EXPECT_EQ(result, c.result) << c.what;
    ASSERT_EQ(watch.Seen().size(), 1u) << c.what;
    EXPECT_EQ(watch.Seen()[0].caption, "a.example.org") << c.what;
  }
}

TEST_F(WhoisDialogWine, NothingShownLeavesTheBoxEmptyAndTheLongestTextFits) {
  StorePausedDefaults();
  Start(AppStartOptions());
  // The longest text an answer within the cap can become: every byte a line feed.
  std::string longest;
  longest.reserve(2 * WhoisAnswerCap);
  for (size_t i = 0; i < WhoisAnswerCap; ++i) longest += "\r\n";
  struct Case {
    const char* what;
    bool shown;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"an empty answer", false, "", ""},
      {"two megabytes of line ends", true, longest, longest},
  };
  for (const Case& c : cases) {
    WhoisFinished finished;
    finished.hostName = "a.example.org";
    finished.outcome.shown = c.shown;
    finished.outcome.text = c.text;
    std::string answer;
    ModalWatch watch([&](const SeenWindow& dialog) {
      answer = TextOf(GetDlgItem(dialog.window, IDC_WHOIS_TEXT));
      Close(dialog.window, Closing::Enter);
      return true;
    });
    EXPECT_EQ(ShowWhoisOutcome(*app_, finished), 1) << c.what;
    EXPECT_EQ(answer.size(), c.expected.size()) << c.what;
    EXPECT_TRUE(answer == c.expected) << c.what;
  }
}

// The dialog template as the resource holds it: the dialog's box and font, and each item.
struct TemplateItem {
  DWORD style = 0;
  RECT box = {};  // left, top, width, height in dialog units
  int id = 0;
  std::wstring className;  // the predefined classes' numbers named
  std::wstring title;
};
struct DialogTemplate {
  DWORD style = 0;
  RECT box = {};
  std::wstring caption;
  int pointSize = 0;
  std::wstring face;
  std::vector<TemplateItem> items;
};

const WORD* ReadText(const WORD* at, std::wstring& text, int* atom = nullptr) {
  if (*at == 0xFFFF) {
    if (atom) *atom = at[1];
    return at + 2;
  }
  while (*at) text += static_cast<wchar_t>(*at++);
  return at + 1;
}

const WORD* AlignedToDword(const WORD* at, const void* base) {
  size_t offset = reinterpret_cast<const BYTE*>(at) - static_cast<const BYTE*>(base);
  return reinterpret_cast<const WORD*>(static_cast<const BYTE*>(base) + ((offset + 3) & ~size_t{3}));
}

bool ReadDialogTemplate(const char* name, DialogTemplate& read) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, name, reinterpret_cast<LPCSTR>(RT_DIALOG));
  if (!found) return false;
  const void* base = LockResource(LoadResource(module, found));
  if (!base) return false;
  const auto* head = static_cast<const DLGTEMPLATE*>(base);
  if (HIWORD(head->style) == 0xFFFF) return false;  // an extended template: not what the resource is
  read.style = head->style;
  read.box = {head->x, head->y, head->cx, head->cy};
  const WORD* at = reinterpret_cast<const WORD*>(head + 1);
  std::wstring menu, windowClass;
  at = ReadText(at, menu);
  at = ReadText(at, windowClass);
  at = ReadText(at, read.caption);
  if (read.style & DS_SETFONT) {
    read.pointSize = *at++;
    at = ReadText(at, read.face);
  }
  for (int i = 0; i < head->cdit; ++i) {
    at = AlignedToDword(at, base);
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(at);
    TemplateItem entry;
    entry.style = item->style;
    entry.box = {item->x, item->y, item->cx, item->cy};
    entry.id = item->id;
    at = reinterpret_cast<const WORD*>(item + 1);
    int atom = 0;
    at = ReadText(at, entry.className, &atom);
    if (atom == 0x80) entry.className = L"Button";
    if (atom == 0x81) entry.className = L"Edit";
    at = ReadText(at, entry.title);
    WORD extra = *at++;
    at = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(at) + extra);
    read.items.push_back(entry);
  }
  return true;
}

bool SameBox(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

TEST(WhoisDialogResource, IsLaidOutAsDesigned) {
  DialogTemplate whois;
  // Asked for by the name the command uses; resource names are matched without regard to case.
  ASSERT_TRUE(ReadDialogTemplate("Whois", whois));
  EXPECT_EQ(whois.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT));
  EXPECT_TRUE(SameBox(whois.box, {30, 30, 280, 220}));
  EXPECT_EQ(whois.caption, L"");
  EXPECT_EQ(whois.pointSize, 9);
  EXPECT_EQ(whois.face, L"\u5b8b\u4f53");
  ASSERT_EQ(whois.items.size(), 2u);

  const TemplateItem& ok = whois.items[0];  // first, so the focus starts there
  EXPECT_EQ(ok.id, IDOK);
  EXPECT_EQ(_wcsicmp(ok.className.c_str(), L"Button"), 0);
  EXPECT_EQ(ok.title, L"\u786e\u5b9a");
  EXPECT_EQ(ok.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON));
  EXPECT_TRUE(SameBox(ok.box, {225, 201, 50, 14}));

  const TemplateItem& edit = whois.items[1];
  EXPECT_EQ(edit.id, IDC_WHOIS_TEXT);
  EXPECT_EQ(edit.id, 1004);
  EXPECT_EQ(_wcsicmp(edit.className.c_str(), L"Edit"), 0);
  EXPECT_EQ(edit.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL |
                                           WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL |
                                           ES_READONLY | ES_WANTRETURN));
  EXPECT_TRUE(SameBox(edit.box, {6, 7, 269, 188}));
}

}  // namespace
}  // namespace porvane
