// The properties dialog as a user opens it: the real window started in this process, a
// loopback connection of this process listed under its owner's name, and a double click on
// that row. Under Wine nearly every row's owner is 0 (listeners, Linux processes); the
// client end of a connection of a Wine process may get its pid once bytes went through it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_win32.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/endpoint_actions_support.h"
#include "tests/win32/modal_windows.h"
#include "tests/win32/properties_scene.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace wintest {
namespace {

bool sceneRequested = false;
// Set by the thread that waits on standard input; static, as that thread may outlive the scene.
std::atomic<bool> letGo{false};

// Long enough for a person who started the scene by hand; a script says go within seconds.
constexpr DWORD HoldLimitMs = 10 * 60 * 1000;
constexpr int GrossMs = 120000;

// Both ends of a loopback connection, through which a byte is sent each way on request.
class TalkingPair {
 public:
  TalkingPair() : client_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in target = LoopbackAddress(static_cast<u_short>(listener_.port()));
    if (connect(client_.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return;
    server_.Reset(accept(listener_.Get(), nullptr, nullptr));
  }
  bool Valid() const { return client_.Valid() && server_.Valid(); }
  int ClientPort() const { return LocalPortOf(client_.Get()); }
  int ServerPort() const { return listener_.port(); }

  bool Exchange() {
    return Pass(client_.Get(), server_.Get()) && Pass(server_.Get(), client_.Get());
  }

 private:
  static bool Pass(SOCKET from, SOCKET to) {
    char byte = 'x';
    return send(from, &byte, 1, 0) == 1 && recv(to, &byte, 1, 0) == 1;
  }

  LoopbackListener listener_;
  Socket client_;
  Socket server_;
};

std::string OwnName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string own = path;
  return own.substr(own.find_last_of("\\/") + 1) + ":" + std::to_string(GetCurrentProcessId());
}

// Every cell as the list shows it.
std::vector<std::string> ShownCells(HWND list) {
  std::vector<std::string> cells;
  const int columns = ColumnCountOf(list);
  for (int i = 0; i < ItemCount(list); ++i)
    for (int c = 0; c < columns; ++c) cells.push_back(CellText(list, i, c));
  return cells;
}

class PropertiesScene : public AppTest {
 protected:
  // The row of either end of the pair once this process is named its owner; index -1 until then.
  RowSnapshot OwnRow(const TalkingPair& pair) {
    const std::string own = OwnName();
    for (RowSnapshot row : {Find(KindTcp, pair.ClientPort(), pair.ServerPort()),
                            Find(KindTcp, pair.ServerPort(), pair.ClientPort())})
      if (row.index >= 0 && row.fields.pid == GetCurrentProcessId() &&
          lstrcmpiA(row.fields.ownerText, own.c_str()) == 0)
        return row;
    return RowSnapshot();
  }

  bool AllRowsStable() {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (const EndpointRow* row : rows)
      if (!row || row->phase != PhaseStable) return false;
    return true;
  }

  // Until no row is highlighted and no name arrived for a while: the list as it stays.
  bool Settle() {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> before = ShownCells(app_->endpointList);
      PumpFor(PhaseHoldMs + 200);
      RefreshNow();
      if (AllRowsStable() && ShownCells(app_->endpointList) == before) return true;
    }
    return false;
  }

  // Puts the pointer where it will double-click, and waits until the platform has it there.
  static bool PointAt(POINT at) {
    if (!SetCursorPos(at.x, at.y)) return false;
    DWORD since = GetTickCount();
    return PumpUntil(
        [&] {
          POINT now = {};
          if (!GetCursorPos(&now) || now.x != at.x || now.y != at.y) since = GetTickCount();
          return GetTickCount() - since > 300;
        },
        10000);
  }
};

TEST_F(PropertiesScene, DISABLED_TheDialogOverTheList) {
  if (!sceneRequested) GTEST_SKIP() << "a scene for a picture, run with " << PropertiesSceneFlag;
  TalkingPair pair;
  ASSERT_TRUE(pair.Valid());
  ASSERT_TRUE(pair.Exchange());
  StorePausedDefaults();  // a still list for the picture
  Start(AppStartOptions());

  // The platform may learn the owner only after more traffic, and tell it a cycle later.
  RowSnapshot row;
  for (int attempt = 0; attempt < 30 && row.index < 0; ++attempt) {
    RefreshNow();
    row = OwnRow(pair);
    if (row.index < 0) ASSERT_TRUE(pair.Exchange());
  }
  ASSERT_GE(row.index, 0) << "no end of the connection was listed under " << OwnName();
  ASSERT_TRUE(Settle()) << "the list did not settle";
  row = OwnRow(pair);
  ASSERT_GE(row.index, 0) << "the row lost its owner";

  HWND list = app_->endpointList;
  SetForegroundWindow(app_->mainWindow);
  SetFocus(list);
  driven::SelectItems(list, {row.index});
  SendMessageA(list, LVM_ENSUREVISIBLE, row.index, FALSE);
  RECT item = {};
  item.left = LVIR_LABEL;
  ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, row.index, reinterpret_cast<LPARAM>(&item)));
  POINT click = {item.left + 20, (item.top + item.bottom) / 2};
  POINT onScreen = click;
  ClientToScreen(list, &onScreen);
  ASSERT_TRUE(PointAt(onScreen)) << "the pointer did not stay on the row";

  HWND dialog = nullptr;
  DWORD shownAt = 0;
  bool announced = false;
  bool closing = false;
  ModalWatch watch(
      [&](const SeenWindow& window) {
        if (dialog || window.owner != app_->mainWindow || IsMessageBox(window.window))
          return ADD_FAILURE() << "'" << window.caption << "' came up: " << window.text, false;
        dialog = window.window;
        shownAt = GetTickCount();
        EXPECT_EQ(window.caption, std::string("属性 ") + row.fields.ownerText);
        EXPECT_FALSE(ControlText(dialog, IDC_PROPERTIES_PATH).empty()) << "no image path";
        EXPECT_FALSE(ControlText(dialog, IDC_PROPERTIES_COMMAND_LINE).empty()) << "no command line";
        return true;
      },
      [&] {
        if (!dialog || !IsWindow(dialog) || closing) return;
        if (!announced && GetTickCount() - shownAt > 1000) {
          // Everything drawn before the picture is taken.
          RedrawWindow(app_->mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
          RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
          announced = true;
          std::printf("READY\n");
          std::fflush(stdout);
          std::thread([] {
            char byte = 0;
            DWORD got = 0;
            ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
            letGo = true;
          }).detach();
        }
        if (announced && letGo) {
          closing = true;
          Press(dialog, IDOK);
        }
      },
      HoldLimitMs);
  SendMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(click.x, click.y));
  EXPECT_TRUE(announced) << "the dialog did not come up";
  EXPECT_EQ(watch.Seen().size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(dialog); }, GrossMs)) << "the dialog stayed";
}

}  // namespace

int RunPropertiesScene(int argc, char** argv) {
  sceneRequested = true;
  GTEST_FLAG_SET(filter, "PropertiesScene.DISABLED_TheDialogOverTheList");
  GTEST_FLAG_SET(also_run_disabled_tests, true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace wintest
}  // namespace porvane
