// Peers that misbehave, for real under Wine: a whois server that resets the connection in
// the middle of its answer, and another program holding the clipboard during a copy.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "shell/app_win32.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/whois_server_fixture.h"
#include "whois/whois_network_win32.h"

namespace porvane {
namespace {

using namespace wintest;

// One connection on 127.0.0.1: reads the request line, sends part of an answer, waits, then
// resets the connection (a zero linger makes the close an RST).
class ResettingServer {
 public:
  bool Start(const std::string& part) {
    part_ = part;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = LoopbackAddress();
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (listen(listener_, 1) != 0) return false;
    port_ = static_cast<uint16_t>(LocalPortOf(listener_));
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~ResettingServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
  }
  uint16_t Port() const { return port_; }
  bool Reset() const { return reset_.load(); }

 private:
  void Serve() {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    char c;
    while (recv(s, &c, 1, 0) == 1 && c != '\n') {
    }
    send(s, part_.data(), static_cast<int>(part_.size()), 0);
    Sleep(300);
    linger abort = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    reset_ = closesocket(s) == 0;
  }

  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::string part_;
  std::thread thread_;
  std::atomic<bool> reset_{false};
};

// A receive that fails after data keeps what arrived and the conversation succeeds; what
// it keeps is never more than the server sent.
TEST(FaultsWine, AWhoisServerThatResetsMidAnswerGivesWhatArrived) {
  const std::string part = "Domain Name: Q.COM\r\nRegistrar: Half A Re";
  ResettingServer server;
  ASSERT_TRUE(server.Start(part));
  WinsockWhoisNetwork network(LoopbackResolver({{"whois.test", server.Port()}}), 20000, 60000);
  std::string answer;
  DWORD began = GetTickCount();
  uint32_t error = network.Converse("whois.test", "Q.COM\r\n", answer);
  EXPECT_LT(GetTickCount() - began, 20000u) << "the reset was not noticed";
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(part.compare(0, answer.size(), answer), 0) << answer;
  EXPECT_LE(answer.size(), part.size());
}

class ClipboardHeld : public AppTest {};

// Another program has the clipboard open: the copy gives up quietly, leaves that program's
// text alone, and the next copy, once the clipboard is free, works.
TEST_F(ClipboardHeld, ACopyWhileAnotherProgramHoldsTheClipboardChangesNothing) {
  LoopbackListener listener;
  StorePausedDefaults();
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  ASSERT_GT(ItemCount(list), 0);

  std::atomic<int> stage{0};
  std::thread holder([&] {
    HWND own = CreateWindowExA(0, "STATIC", "holder", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!own || !OpenClipboard(own)) {
      stage = -1;
      return;
    }
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5);
    std::memcpy(GlobalLock(block), "held", 5);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    stage = 1;
    while (stage.load() == 1) Sleep(5);
    CloseClipboard();
    DestroyWindow(own);
    stage = 3;
  });
  ASSERT_TRUE(PumpUntil([&] { return stage.load() != 0; }, 20000));
  ASSERT_EQ(stage.load(), 1) << "the other program could not take the clipboard";

  LVITEMA selected = {};
  selected.stateMask = LVIS_SELECTED;
  selected.state = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&selected));
  Command(*app_, IDM_COPY);
  EXPECT_TRUE(IsWindow(app_->mainWindow));
  stage = 2;
  ASSERT_TRUE(PumpUntil([&] { return stage.load() == 3; }, 20000));
  holder.join();

  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_TEXT);
  std::string text = data ? static_cast<const char*>(GlobalLock(data)) : "";
  if (data) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(text, "held") << "the copy wrote over a clipboard it never opened";

  Command(*app_, IDM_COPY);
  ASSERT_TRUE(OpenClipboard(nullptr));
  data = GetClipboardData(CF_TEXT);
  text = data ? static_cast<const char*>(GlobalLock(data)) : "";
  if (data) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_NE(text, "held");
  EXPECT_EQ(text.substr(text.size() >= 2 ? text.size() - 2 : 0), "\r\n") << text;
}

}  // namespace
}  // namespace porvane
