// The menus, the accelerator keys and the toolbar tips of the real main window, as the user
// meets them: commands that keys lead to are recorded at the window instead of carried out.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "shell/app_win32.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

// One entry of a menu as GetMenuItemInfoA reads it; popups and separators carry no command.
struct MenuLine {
  int depth;
  UINT command;
  std::string text;
  std::string marks;  // "popup", "separator", "grayed", "checked", or several with spaces
};

std::string Describe(const MenuLine& line) {
  return std::string(static_cast<size_t>(line.depth) * 2, ' ') + std::to_string(line.command) +
         " '" + line.text + "' " + line.marks;
}

void ReadMenu(HMENU menu, int depth, std::vector<MenuLine>& lines) {
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, i, TRUE, &info)) {
      lines.push_back({depth, 0, "<unreadable>", ""});
      continue;
    }
    std::string marks;
    auto mark = [&](bool on, const char* name) {
      if (!on) return;
      if (!marks.empty()) marks += ' ';
      marks += name;
    };
    bool separator = (info.fType & MFT_SEPARATOR) != 0;
    mark(info.hSubMenu != nullptr, "popup");
    mark(separator, "separator");
    // The platform grays every separator itself.
    mark(!separator && (info.fState & MF_GRAYED) != 0, "grayed");
    mark((info.fState & MFS_CHECKED) != 0, "checked");
    UINT command = info.hSubMenu || separator ? 0 : info.wID;
    lines.push_back({depth, command, text, marks});
    if (info.hSubMenu) ReadMenu(info.hSubMenu, depth + 1, lines);
  }
}

void ExpectMenu(HMENU menu, const std::vector<MenuLine>& expected) {
  std::vector<MenuLine> shown;
  ReadMenu(menu, 0, shown);
  for (size_t i = 0; i < std::max(shown.size(), expected.size()); ++i) {
    std::string got = i < shown.size() ? Describe(shown[i]) : "<missing>";
    std::string want = i < expected.size() ? Describe(expected[i]) : "<none>";
    EXPECT_EQ(got, want) << "entry " << i;
  }
}

// The menu bar after a first start with the default settings: names resolved, unconnected
// endpoints shown, refreshed every second, nothing selected.
const std::vector<MenuLine> MainMenuAtStart = {
    {0, 0, "文件(&F)", "popup"},
    {1, IDM_WHOIS, "&Whois...\tCtrl+W", "grayed"},
    {1, IDM_CLOSE_CONNECTION, "结束连接(&L)", "grayed"},
    {1, 0, "", "separator"},
    {1, IDM_COPY, "复制(&C)\tCtrl+C", "grayed"},
    {1, IDM_SAVE, "保存(&S)\tCtrl+S", ""},
    {1, IDM_SAVE_AS, "另存为(&A)...\tCtrl+A", ""},
    {1, 0, "", "separator"},
    {1, IDM_EXIT, "退出(&X)", ""},
    {0, 0, "选项(&O)", "popup"},
    {1, IDM_SHOW_UNCONNECTED, "显示无连接端口(&U)\tCtrl+U", "checked"},
    {1, IDM_RESOLVE_ADDRESSES, "解析地址(&R)\tCtrl+R", "checked"},
    {1, IDM_ALWAYS_ON_TOP, "总在最前端显示(&A)", ""},
    {1, IDM_FONT, "字体(&F)...", ""},
    {0, 0, "进程(&P)", "popup"},
    {1, IDM_PROCESS_PROPERTIES, "进程属性(&P)...", "grayed"},
    {1, IDM_END_PROCESS, "结束进程(&E)...", "grayed"},
    {0, 0, "查看(&V)", "popup"},
    {1, 0, "更新速度(&U)", "popup"},
    {2, IDM_RATE_1S, "1秒(&1)", "checked"},
    {2, IDM_RATE_2S, "2秒(&2)", ""},
    {2, IDM_RATE_5S, "5秒(&5)", ""},
    {2, IDM_RATE_PAUSED, "暂停(&P)", ""},
    {1, IDM_REFRESH, "立即刷新(&F)\tF5", ""},
    {0, 0, "帮助(&H)", "popup"},
    {1, IDM_HELP, "帮助(&H)...\tF1", ""},
    {1, IDM_ABOUT, "关于(&A)...", ""},
};

const std::vector<MenuLine> ContextMenuAtStart = {
    {0, 0, "背景", "popup"},
    {1, IDM_PROCESS_PROPERTIES, "进程属性(&P)...", "grayed"},
    {1, IDM_END_PROCESS, "结束进程(&E)...", "grayed"},
    {1, 0, "", "separator"},
    {1, IDM_CLOSE_CONNECTION, "结束连接(&L)", "grayed"},
    {1, IDM_WHOIS, "&Whois...\tCtrl+W", "grayed"},
    {1, IDM_COPY, "复制(&C)\tCtrl+C", "grayed"},
};

// A key with or without Ctrl and the command it must lead to (0: none).
struct Key {
  const char* name;
  WORD key;
  bool control;
  UINT command;
};

// The accelerator table in its resource order.
const Key Accelerators[] = {
    {"Ctrl+A", 'A', true, IDM_SAVE_AS},
    {"Ctrl+C", 'C', true, IDM_COPY},
    {"Ctrl+R", 'R', true, IDM_RESOLVE_ADDRESSES},
    {"Ctrl+S", 'S', true, IDM_SAVE},
    {"Ctrl+U", 'U', true, IDM_SHOW_UNCONNECTED},
    {"F1", VK_F1, false, IDM_HELP},
    {"F5", VK_F5, false, IDM_REFRESH},
    {"Ctrl+W", 'W', true, IDM_WHOIS},
    {"Ctrl+X", 'X', true, IDM_EXIT},
};

// Typing in the list must not start commands.
const Key NoAccelerators[] = {
    {"S", 'S', false, 0},
    {"X", 'X', false, 0},
    {"C", 'C', false, 0},
    {"Ctrl+F5", VK_F5, true, 0},
    {"Ctrl+F1", VK_F1, true, 0},
    {"Ctrl+Q", 'Q', true, 0},
};

struct Tip {
  UINT command;
  const char* text;  // code page 936
};

// The toolbar's buttons after its leading separator, in order.
const Tip ToolbarTips[] = {
    {IDM_SAVE, "\xb1\xa3\xb4\xe6 (Ctrl+S)"},                          // 保存 (Ctrl+S)
    {IDM_RESOLVE_ADDRESSES, "\xbd\xe2\xce\xf6\xb5\xd8\xd6\xb7(Ctrl+R)"},  // 解析地址(Ctrl+R)
    // 显示无连接端口(tCtrl+U)
    {IDM_SHOW_UNCONNECTED, "\xcf\xd4\xca\xbe\xce\xde\xc1\xac\xbd\xd3\xb6\xcb\xbf\xda(tCtrl+U)"},
    {IDM_REFRESH, "\xcb\xa2\xd0\xc2(F5)"},  // 刷新(F5)
};

// Stands between the main window and its procedure: commands are written down and dropped,
// so that save dialogs, help and exit never run; the tips the toolbar asks for are written
// down with the answer the window gave.
class WindowRecorder {
 public:
  struct TipAsked {
    UINT_PTR from;
    std::string text;
  };

  explicit WindowRecorder(HWND window) : window_(window) {
    current_ = this;
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
  }
  ~WindowRecorder() { Remove(); }
  WindowRecorder(const WindowRecorder&) = delete;
  WindowRecorder& operator=(const WindowRecorder&) = delete;

  void Remove() {
    if (!original_) return;
    if (IsWindow(window_)) SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    original_ = nullptr;
    current_ = nullptr;
  }

  std::vector<WPARAM> commands;
  std::vector<TipAsked> tips;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecorder& self = *current_;
    if (message == WM_COMMAND) {
      self.commands.push_back(wParam);
      return 0;
    }
    LRESULT result = CallWindowProcA(self.original_, window, message, wParam, lParam);
    if (message == WM_NOTIFY) {
      const NMHDR& header = *reinterpret_cast<const NMHDR*>(lParam);
      if (header.code == TTN_GETDISPINFOA) {
        const NMTTDISPINFOA& info = *reinterpret_cast<const NMTTDISPINFOA*>(lParam);
        self.tips.push_back({header.idFrom, info.lpszText ? info.lpszText : "<null>"});
      }
    }
    return result;
  }

  static WindowRecorder* current_;
  HWND window_;
  WNDPROC original_ = nullptr;
};

WindowRecorder* WindowRecorder::current_ = nullptr;

// Holds Ctrl down (or up) for this thread, as GetKeyState reports it while keys are translated.
void SetControlKey(bool down) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  BYTE state = down ? 0x80 : 0;
  keys[VK_CONTROL] = keys[VK_LCONTROL] = state;
  keys[VK_SHIFT] = keys[VK_LSHIFT] = keys[VK_RSHIFT] = 0;
  keys[VK_MENU] = keys[VK_LMENU] = keys[VK_RMENU] = keys[VK_RCONTROL] = 0;
  SetKeyboardState(keys);
}

MSG KeyDown(HWND target, WORD key) {
  MSG message = {};
  message.hwnd = target;
  message.message = WM_KEYDOWN;
  message.wParam = key;
  message.lParam = 1 | (static_cast<LPARAM>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC)) << 16);
  message.time = GetTickCount();
  return message;
}

void CALLBACK EndLoopAnyway(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(7); }

class MenusAndKeys : public AppTest {
 protected:
  void TearDown() override {
    SetControlKey(false);
    AppTest::TearDown();
  }

  // The key pressed while the list has the focus, translated as the message loop does it;
  // the commands that reached the window.
  std::vector<WPARAM> Press(WindowRecorder& recorder, const Key& key) {
    recorder.commands.clear();
    SetControlKey(key.control);
    MSG message = KeyDown(app_->endpointList, key.key);
    TranslateAcceleratorA(app_->mainWindow, app_->accelerators, &message);
    SetControlKey(false);
    return recorder.commands;
  }

  // What a key must have led to: its command, marked as coming from an accelerator.
  static std::vector<WPARAM> Issued(UINT command) {
    if (!command) return {};
    return {MAKEWPARAM(command, 1)};
  }

  static bool NtFamily() { return (GetVersion() & 0x80000000u) == 0; }
};

TEST_F(MenusAndKeys, MenuBarAndContextMenuHoldTheirEntriesInOrder) {
  ASSERT_TRUE(NtFamily()) << "the process entries exist on the NT family only";
  Start(AppStartOptions());
  {
    SCOPED_TRACE("menu bar");
    ExpectMenu(GetMenu(app_->mainWindow), MainMenuAtStart);
  }
  {
    SCOPED_TRACE("context menu");
    ExpectMenu(app_->contextMenu, ContextMenuAtStart);
  }
}

TEST_F(MenusAndKeys, EveryAcceleratorLeadsToItsCommand) {
  LoopbackListener listener;  // a row to select
  StorePausedDefaults();
  Start(AppStartOptions());
  ASSERT_NE(app_->accelerators, nullptr);

  // The table as loaded: virtual keys that never flash the menu bar.
  ACCEL table[32] = {};
  int count = CopyAcceleratorTableA(app_->accelerators, table, 32);
  ASSERT_EQ(count, static_cast<int>(std::size(Accelerators)));
  for (int i = 0; i < count; ++i) {
    const Key& want = Accelerators[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(table[i].key, want.key);
    EXPECT_EQ(table[i].cmd, want.command);
    EXPECT_EQ(table[i].fVirt & 0x7F, FVIRTKEY | FNOINVERT | (want.control ? FCONTROL : 0));
  }

  WindowRecorder recorder(app_->mainWindow);
  // Nothing is selected: copy and whois are grayed, and a grayed item issues no command.
  for (const Key& key : Accelerators) {
    SCOPED_TRACE(key.name);
    bool grayed = key.command == IDM_COPY || key.command == IDM_WHOIS;
    ASSERT_EQ(MenuGrayed(GetMenu(app_->mainWindow), key.command), grayed);
    EXPECT_EQ(Press(recorder, key), Issued(grayed ? 0 : key.command));
  }
  for (const Key& key : NoAccelerators) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(Press(recorder, key), Issued(0));
  }

  // A selected row enables copy; no row can be looked up yet, so whois is enabled by hand.
  ASSERT_GT(ItemCount(app_->endpointList), 0);
  LVITEMA selected = {};
  selected.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  selected.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(app_->endpointList, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&selected));
  ASSERT_FALSE(MenuGrayed(GetMenu(app_->mainWindow), IDM_COPY));
  EnableMenuItem(GetMenu(app_->mainWindow), IDM_WHOIS, MF_BYCOMMAND | MF_ENABLED);
  for (const Key& key : Accelerators) {
    SCOPED_TRACE(std::string(key.name) + " with a row selected");
    EXPECT_EQ(Press(recorder, key), Issued(key.command));
  }
}

TEST_F(MenusAndKeys, CtrlXInTheMessageLoopClosesTheWindowAndStoresTheSettings) {
  StorePausedDefaults();
  Start(AppStartOptions());
  MSG stale;
  while (PeekMessageA(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  // Should the key be lost, the loop still ends, and the test fails instead of hanging.
  UINT_PTR fallback = SetTimer(nullptr, 0, 120000, &EndLoopAnyway);
  SetControlKey(true);
  PostMessageA(app_->endpointList, WM_KEYDOWN, 'X', 1 | (MapVirtualKeyA('X', MAPVK_VK_TO_VSC) << 16));
  int code = RunMessageLoop(*app_);
  SetControlKey(false);
  KillTimer(nullptr, fallback);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(IsWindow(app_->mainWindow)) << "Ctrl+X did not close the window";
  EXPECT_EQ(StoredSettingsGuard::Current().size(), SettingsRecordSize);
}

TEST_F(MenusAndKeys, ToolbarTipsAreTheMainWindowsAnswers) {
  Start(AppStartOptions());
  HWND toolbar = app_->toolbar;
  ASSERT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 1 + static_cast<LRESULT>(std::size(ToolbarTips)));
  TBBUTTON button = {};
  SendMessageA(toolbar, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&button));
  EXPECT_TRUE(button.fsStyle & TBSTYLE_SEP);
  for (size_t i = 0; i < std::size(ToolbarTips); ++i) {
    SendMessageA(toolbar, TB_GETBUTTON, i + 1, reinterpret_cast<LPARAM>(&button));
    EXPECT_EQ(button.idCommand, static_cast<int>(ToolbarTips[i].command)) << "button " << i + 1;
  }

  HWND tips = reinterpret_cast<HWND>(SendMessageA(toolbar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tips, nullptr) << "the toolbar has no tooltip";
  WindowRecorder recorder(app_->mainWindow);
  for (const Tip& tip : ToolbarTips) {
    SCOPED_TRACE(tip.command);
    recorder.tips.clear();
    char text[512] = {};
    TTTOOLINFOA tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = toolbar;
    tool.uId = tip.command;
    tool.lpszText = text;
    SendMessageA(tips, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(text, tip.text) << "the tip shown";
    ASSERT_FALSE(recorder.tips.empty()) << "the main window was not asked for the tip";
    EXPECT_EQ(recorder.tips.back().from, tip.command);
    EXPECT_EQ(recorder.tips.back().text, tip.text) << "the main window's answer";
  }
}

}  // namespace
}  // namespace porvane
