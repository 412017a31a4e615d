// The hover tips on the real main window, over rows of the test's own loopback sockets.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "listview/endpoint_list_win32.h"
#include "listview/hover_tip_win32.h"
#include "listview/text_fit_win32.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace wintest {
namespace {

constexpr int RestLimitMs = 5000;  // gross: a tip comes after 10 ms of rest

// Counts the tip windows this thread creates (refused creations included) and the list's
// double-click notices to the main window.
struct HoverHooks {
  // The members are static because a hook procedure is a plain callback that gets no object
  // pointer. They outlive each fixture, so the constructor clears the counts before every test.
  static int tipsCreated;
  static int doubleClickNotices;
  static int listTicks;             // timer messages taken for the list
  static int listTicksAtFirstTip;   // -1: no tip made since the counts were cleared
  static HWND mainWindow;
  static HWND list;

  static void Clear() {
    tipsCreated = 0;
    doubleClickNotices = 0;
    listTicks = 0;
    listTicksAtFirstTip = -1;
  }

  HoverHooks() {
    Clear();
    // The three hooks cover only the thread that constructs this object, so messages and windows
    // of other threads, such as those of OtherProgramWindow, are not counted.
    ticks_ = SetWindowsHookExA(WH_GETMESSAGE, &Messages, nullptr, GetCurrentThreadId());
    cbt_ = SetWindowsHookExA(WH_CBT, &Cbt, nullptr, GetCurrentThreadId());
    calls_ = SetWindowsHookExA(WH_CALLWNDPROC, &Calls, nullptr, GetCurrentThreadId());
  }
  ~HoverHooks() {
    UnhookWindowsHookEx(cbt_);
    UnhookWindowsHookEx(calls_);
    UnhookWindowsHookEx(ticks_);
  }
  HoverHooks(const HoverHooks&) = delete;
  HoverHooks& operator=(const HoverHooks&) = delete;

 private:
  // HCBT_CREATEWND arrives before the new window gets its own creation messages, so a tip that
  // then refuses to exist is counted too. The class name may be an atom instead of a pointer,
  // which strcmp must not read. The tick count is stored for the first tip only: if it comes after
  // 3 list ticks, the value stays 3 whatever follows.
  static LRESULT CALLBACK Cbt(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
      const CREATESTRUCTA* create = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
      if (!IS_INTRESOURCE(create->lpszClass) && std::strcmp(create->lpszClass, HoverTipClass) == 0)
      {
        if (listTicksAtFirstTip < 0) listTicksAtFirstTip = listTicks;
        ++tipsCreated;
      }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  // WM_NOTIFY is sent, not posted, so the message queue hook would miss it and this one is needed.
  // NM_DBLCLK is a negative constant while the header's code is unsigned, hence the cast.
  static LRESULT CALLBACK Calls(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* call = reinterpret_cast<CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_NOTIFY && call->hwnd == mainWindow &&
        reinterpret_cast<NMHDR*>(call->lParam)->code == static_cast<UINT>(NM_DBLCLK))
      ++doubleClickNotices;
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  // The hook also runs for messages that are merely peeked at and left in the queue. Counting only
  // PM_REMOVE makes one timer message count once.
  static LRESULT CALLBACK Messages(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == WM_TIMER && message->hwnd == list)
      ++listTicks;
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  HHOOK cbt_ = nullptr;
  HHOOK calls_ = nullptr;
  HHOOK ticks_ = nullptr;
};
int HoverHooks::tipsCreated = 0;
int HoverHooks::doubleClickNotices = 0;
int HoverHooks::listTicks = 0;
int HoverHooks::listTicksAtFirstTip = -1;
HWND HoverHooks::mainWindow = nullptr;
HWND HoverHooks::list = nullptr;

// A window of another thread, standing for another program that has the focus.
class OtherProgramWindow {
 public:
  OtherProgramWindow() {
    // The window is created on the thread that pumps its messages, as Windows ties a window to its
    // creating thread. ready_ is set last: once the constructor sees it true, window_ and
    // threadId_ are written and the thread has a message queue for the later WM_QUIT.
    thread_ = std::thread([this] {
      window_ = CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 500, 200,
                                150, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
      threadId_ = GetCurrentThreadId();
      ready_ = true;
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      DestroyWindow(window_);
    });
    while (!ready_) Sleep(5);
  }
  ~OtherProgramWindow() {
    // WM_QUIT makes GetMessageA return 0, which ends the loop. The thread then destroys its own
    // window, which no other thread may do, and the join waits for that.
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND Get() const { return window_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<bool> ink;  // dark enough to be text: the same on white, yellow or green
  int InkCount() const {
    int n = 0;
    for (bool b : ink) n += b;
    return n;
  }
};

// Copies a client area rectangle of the window as it is on the screen now, so anything lying over
// the window is copied as well. The result has one flag per pixel, row by row from the top.
Pixels Capture(HWND window, int x, int y, int width, int height) {
  Pixels got;
  got.width = width;
  got.height = height;
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so the first byte belongs to the top left pixel.
  // At 32 bits a pixel the rows have no padding, and pixel i starts at byte 4 * i.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, dc, x, y, SRCCOPY);
  // GDI may still hold the copy in its batch; the flush completes it before the bits are read
  // directly.
  GdiFlush();
  const uint8_t* p = static_cast<const uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    // The brightest channel decides: yellow (255, 255, 0) gives 255 and is background, black text
    // gives 0 and is ink.
    uint8_t brightest = std::max({p[4 * i], p[4 * i + 1], p[4 * i + 2]});
    got.ink.push_back(brightest < 128);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  return got;
}

// The pointer warped, and this thread's idea of it caught up: a late report of an earlier
// warp would otherwise put it back.
void MovePointer(int x, int y) {
  SetCursorPos(x, y);
  // The wait gives up after 2000 ms without failing the test. The second SetCursorPos puts the
  // pointer back if a message handled in between moved it.
  PumpUntil([&] {
    POINT now = {};
    GetCursorPos(&now);
    return now.x == x && now.y == y;
  }, 2000);
  PumpFor(30);
  SetCursorPos(x, y);
}

class HoverTips : public AppTest {
 protected:
  void SetUp() override {
    Settings stored = DefaultsForTest();
    stored.RefreshInterval = 0;  // the rows stay where they are
    stored.ResolveAddresses = 0;  // and so do their texts
    StoreSettingsValue(EncodeSettings(stored));
    Start(AppStartOptions());
    // A fatal assertion inside Start returns only from Start, so SetUp has to check for it before
    // it uses app_.
    if (HasFatalFailure()) return;
    list_ = app_->endpointList;
    HoverHooks::mainWindow = app_->mainWindow;
    HoverHooks::list = list_;
    // Without owners the list has one column fewer in front, so each position is one lower: a
    // column with the logical value 3 is then found at position 2.
    shift_ = app_->ownersAvailable ? 0 : 1;
    // Out of the list until a test puts it on a cell.
    MovePointer(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    TakeFocus();
    // At 60 pixels the local address is cut and earns a tip, which most tests here rely on. The
    // other two columns get enough room for the texts the tests point at.
    SendMessageA(list_, LVM_SETCOLUMNWIDTH, Position(ColumnLocalAddress), 60);
    SendMessageA(list_, LVM_SETCOLUMNWIDTH, Position(ColumnProtocol), 100);
    SendMessageA(list_, LVM_SETCOLUMNWIDTH, Position(ColumnState), 100);
    row_ = Find(KindTcp, listener_.port()).index;
    ASSERT_GE(row_, 0) << "the listener is not listed";
    // The row is scrolled into view and painted at once, because the tests point at it with the
    // real pointer and read its pixels from the screen.
    SendMessageA(list_, LVM_ENSUREVISIBLE, row_, FALSE);
    UpdateWindow(list_);
  }

  void TakeFocus() {
    SetForegroundWindow(app_->mainWindow);
    SetFocus(list_);
    PumpFor(50);
  }

  int Position(LogicalColumn column) const { return int(column) - shift_; }

  RECT CellRect(int index, int position) const {
    RECT cell = {};
    // LVM_GETSUBITEMRECT takes its input through the rectangle it fills: top carries the column
    // position and left the part of the cell wanted.
    cell.top = position;
    cell.left = LVIR_BOUNDS;
    SendMessageA(list_, LVM_GETSUBITEMRECT, index, reinterpret_cast<LPARAM>(&cell));
    return cell;
  }

  POINT CellMiddle(int index, int position) const {
    RECT cell = CellRect(index, position);
    return POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  }

  // The pointer put on a cell (client coordinates) and the move the list sees for it.
  void PointAt(POINT client) {
    POINT screen = client;
    ClientToScreen(list_, &screen);
    MovePointer(screen.x, screen.y);
    // The move is also sent straight to the list, in client coordinates, so the list handles one
    // even when the warp itself produces no mouse message.
    SendMessageA(list_, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
  }

  // For tests that expect no tip: the full time has to pass before its absence means anything.
  // RestUntilTip is the counterpart for an expected tip and returns as soon as one exists, or null
  // after the limit.
  HWND RestFor(int ms) {
    PumpFor(ms);
    return CurrentHoverTip();
  }

  HWND RestUntilTip() {
    PumpUntil([] { return CurrentHoverTip() != nullptr; }, RestLimitMs);
    return CurrentHoverTip();
  }

  HWND TipOverCutCell() {
    PointAt(CellMiddle(row_, Position(ColumnLocalAddress)));
    return RestUntilTip();
  }

  bool Selected(int index) const {
    return (SendMessageA(list_, LVM_GETITEMSTATE, index, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  }

  void ClickTip(HWND tip, POINT at) {
    SendMessageA(tip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    SendMessageA(tip, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  }

  // The sockets are opened when the fixture is constructed, before SetUp starts the application,
  // so the list can already hold their rows when SetUp looks for them.
  LoopbackListener listener_;
  LoopbackUdp udp_;
  HoverHooks hooks_;
  HWND list_ = nullptr;
  int shift_ = 0;
  int row_ = -1;
};

TEST_F(HoverTips, CutCellGetsTipWhoseTextLiesOverTheCellText) {
  int position = Position(ColumnLocalAddress);
  RECT cell = CellRect(row_, position);
  std::string text = CellText(list_, row_, position);
  // What the cell shows: the prefix that fits before the dots, drawn 2 right and 1 below.
  HDC dc = GetDC(list_);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(list_, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font);
  char shown[CellTextCapacity];
  CopyText(shown, sizeof shown, text.c_str());
  ASSERT_TRUE(FitTextToWidth(dc, shown, sizeof shown, cell.right - cell.left));
  // FitTextToWidth shortens the buffer in place. Stripping every dot at the end leaves only glyphs
  // that cell and tip both draw; "127.0...." becomes "127.0", which merely narrows the compared
  // area.
  std::string prefix(shown);
  while (!prefix.empty() && prefix.back() == '.') prefix.pop_back();
  SIZE prefixSize = {}, fullSize = {};
  GetTextExtentPoint32A(dc, prefix.c_str(), int(prefix.size()), &prefixSize);
  GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &fullSize);
  SelectObject(dc, old);
  ReleaseDC(list_, dc);
  ASSERT_GT(fullSize.cx, cell.right - cell.left) << text;
  ASSERT_FALSE(prefix.empty());
  int width = prefixSize.cx - 1;  // the next glyph may reach into the last column
  int height = prefixSize.cy;
  // The cell is captured before the tip exists, since the tip will cover these pixels.
  Pixels inCell = Capture(list_, cell.left + 2, cell.top + 1, width, height);

  HWND tip = TipOverCutCell();
  ASSERT_TRUE(tip);
  UpdateWindow(tip);
  RECT outer = {};
  GetWindowRect(tip, &outer);
  POINT corner = {cell.left, cell.top};
  ClientToScreen(list_, &corner);
  EXPECT_EQ(outer.top, corner.y);
  EXPECT_GE(outer.right - outer.left, fullSize.cx + 6 - 1);  // the whole text
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(WindowText(tip), "balloon");
  EXPECT_EQ(GetForegroundWindow(), app_->mainWindow) << "the tip took the activation";
  EXPECT_EQ(GetFocus(), list_);

  // The same screen point is expressed in the tip's client coordinates, so both captures cover the
  // same pixels and a shift of one pixel makes them differ.
  POINT textCorner = {cell.left + 2, cell.top + 1};
  ClientToScreen(list_, &textCorner);
  ScreenToClient(tip, &textCorner);
  Pixels inTip = Capture(tip, textCorner.x, textCorner.y, width, height);
  // Two blank captures would be equal as well, so some ink is required first.
  EXPECT_GT(inCell.InkCount(), 0);
  EXPECT_EQ(inTip.ink, inCell.ink) << "the tip's text does not lie over the cell's";
}

TEST_F(HoverTips, CellsThatShowTheirWholeTextGetNoTip) {
  int udpRow = Find(KindUdp, udp_.port()).index;
  ASSERT_GE(udpRow, 0) << "the UDP socket is not listed";
  struct Case {
    const char* name;
    int index;
    int position;
    bool tried;  // the tip itself refuses a text that fits; an empty text is not offered
  } cases[] = {
      {"protocol text fits", row_, Position(ColumnProtocol), true},
      {"empty state of a UDP row", udpRow, Position(ColumnState), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessageA(list_, LVM_ENSUREVISIBLE, c.index, FALSE);
    UpdateWindow(list_);
    PointAt(CellMiddle(c.index, c.position));
    // PointAt pumps messages, so a tip may already have been tried on the way. Those attempts are
    // dropped here.
    HoverHooks::Clear();  // only what comes after the pointer settled here
    if (c.tried) PumpUntil([] { return HoverHooks::tipsCreated > 0; }, RestLimitMs);
    EXPECT_EQ(RestFor(300), nullptr);
    // Searches by window class as well, which would find a tip left over that CurrentHoverTip does
    // not report.
    EXPECT_EQ(FindWindowA(HoverTipClass, nullptr), nullptr);
    EXPECT_EQ(HoverHooks::tipsCreated > 0, c.tried);
  }
}

// Each case builds a new tip, then sends one message that leaves the cell where it is:
// SB_ENDSCROLL scrolls nothing and Shift alone moves no selection. The row and the middle point
// therefore stay valid for the next case.
TEST_F(HoverTips, MoveKeyOrScrollInTheListRemovesTheTip) {
  POINT middle = CellMiddle(row_, Position(ColumnLocalAddress));
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {
      {"mouse move", WM_MOUSEMOVE, 0, MAKELPARAM(middle.x, middle.y)},
      {"key", WM_KEYDOWN, VK_SHIFT, 1},
      {"vertical scroll", WM_VSCROLL, SB_ENDSCROLL, 0},
      {"horizontal scroll", WM_HSCROLL, SB_ENDSCROLL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND tip = TipOverCutCell();
    ASSERT_TRUE(tip);
    // The message is sent, so the list has handled it on return. The checks follow without
    // pumping, which leaves no chance for a timer to bring up another tip.
    SendMessageA(list_, c.message, c.wParam, c.lParam);
    EXPECT_EQ(CurrentHoverTip(), nullptr);
    EXPECT_FALSE(IsWindow(tip));
  }
}

TEST_F(HoverTips, MainWindowMoveRemovesTheTip) {
  HWND tip = TipOverCutCell();
  ASSERT_TRUE(tip);
  SendMessageA(app_->mainWindow, WM_MOVE, 0, 0);
  EXPECT_FALSE(IsWindow(tip));
  EXPECT_EQ(CurrentHoverTip(), nullptr);
}

TEST_F(HoverTips, NoTipWhileAnotherProgramHasTheFocus) {
  OtherProgramWindow other;
  SetForegroundWindow(other.Get());
  // GetFocus reports only the focus of the calling thread, so it turns null once the other
  // thread's window has taken over.
  PumpUntil([] { return GetFocus() == nullptr; }, 2000);
  ASSERT_EQ(GetFocus(), nullptr) << "the other window did not take the focus";
  PointAt(CellMiddle(row_, Position(ColumnLocalAddress)));
  HoverHooks::Clear();
  // An attempt has to be counted before the absence of a tip proves anything; otherwise a list
  // that never evaluated the cell would pass too.
  EXPECT_TRUE(PumpUntil([] { return HoverHooks::tipsCreated > 0; }, RestLimitMs))
      << "the evaluation never reached the tip";
  EXPECT_EQ(RestFor(300), nullptr);
  EXPECT_EQ(FindWindowA(HoverTipClass, nullptr), nullptr);

  TakeFocus();
  // The pointer is not moved again: regaining the focus is enough for the resting mouse to get its
  // tip.
  EXPECT_TRUE(RestUntilTip()) << "back in front, the tip comes";
}

TEST_F(HoverTips, RestingMouseKeepsOneTipWindow) {
  HWND tip = TipOverCutCell();
  ASSERT_TRUE(tip);
  int created = HoverHooks::tipsCreated;
  // A second is many times the rest delay, so a tip made again on each evaluation would show up in
  // the count.
  PumpFor(1000);
  EXPECT_EQ(CurrentHoverTip(), tip);
  EXPECT_TRUE(IsWindow(tip));
  EXPECT_EQ(HoverHooks::tipsCreated, created) << "the tip was made again while the mouse rested";
}

TEST_F(HoverTips, TipIsReplacedAtOnceWhenItsCellChanges) {
  HWND tip = TipOverCutCell();
  ASSERT_TRUE(tip);
  RECT before = {};
  GetWindowRect(tip, &before);
  // Still too narrow for the text, but no longer the cell the tip was made for.
  SendMessageA(list_, LVM_SETCOLUMNWIDTH, Position(ColumnLocalAddress), 50);
  // The old tip has to be gone first, or RestUntilTip would return it at once. Narrowing the
  // column from 60 to 50 moves only its right edge, so the new tip must start at the same left
  // position.
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(tip); }, RestLimitMs));
  HWND again = RestUntilTip();
  ASSERT_TRUE(again);
  RECT after = {};
  GetWindowRect(again, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right - after.left, before.right - before.left) << "the same text";
}

TEST_F(HoverTips, ClickOnTheTipSelectsTheRowUnderIt) {
  LVITEMA none = {};
  none.stateMask = LVIS_SELECTED;
  // Index -1 addresses all rows, and the zero state under the LVIS_SELECTED mask clears the
  // selection, so a selected row later can only come from the click.
  SendMessageA(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  ASSERT_FALSE(Selected(row_));
  HWND tip = TipOverCutCell();
  ASSERT_TRUE(tip);
  ModalWatch watch;  // whatever the click opens is closed
  ClickTip(tip, POINT{5, 5});
  EXPECT_TRUE(PumpUntil([&] { return Selected(row_); }, RestLimitMs));
  EXPECT_EQ(HoverHooks::doubleClickNotices, 0);
}

TEST_F(HoverTips, TwoClicksOnTheTipWithin300MsAreADoubleClick) {
  struct Case {
    const char* name;
    DWORD apartMs;
    int doubleClicks;
  } cases[] = {
      {"at once", 0, 1},
      {"300 ms apart", TipDoubleClickMs + 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A dialog opened by the previous case may have taken the focus, without which no tip comes.
    TakeFocus();
    HWND tip = TipOverCutCell();
    ASSERT_TRUE(tip);
    ModalWatch watch;  // the properties dialog a double-click opens is closed again
    HoverHooks::doubleClickNotices = 0;
    DWORD first = GetTickCount();
    ClickTip(tip, POINT{5, 5});
    // The unsigned difference stays right when the tick counter wraps. The second case waits 20 ms
    // past the limit, so its clicks must count as two single ones.
    if (c.apartMs) PumpUntil([&] { return GetTickCount() - first >= c.apartMs; }, 10000);
    ASSERT_TRUE(IsWindow(tip)) << "the first click lost the tip";
    ClickTip(tip, POINT{5, 5});
    // The notice may arrive through queued messages, and the case that expects none needs the time
    // to show that none comes.
    PumpFor(500);
    EXPECT_EQ(HoverHooks::doubleClickNotices, c.doubleClicks);
    // Leave the previous click behind for the next case.
    PumpUntil([&] { return GetTickCount() - first >= 2 * TipDoubleClickMs; }, 10000);
  }
}

// The menu a right-click opens is closed again by this thread's timer.
void CALLBACK CloseMenus(HWND, UINT, UINT_PTR, DWORD) { EndMenu(); }

TEST_F(HoverTips, RightClickShowsTheTipAtOnce) {
  POINT middle = CellMiddle(row_, Position(ColumnLocalAddress));
  POINT screen = middle;
  ClientToScreen(list_, &screen);
  MovePointer(screen.x, screen.y);
  // A move restarts the timer and removes any tip, so what follows comes from the click.
  SendMessageA(list_, WM_MOUSEMOVE, 0, MAKELPARAM(middle.x, middle.y));
  ASSERT_EQ(CurrentHoverTip(), nullptr);
  HoverHooks::Clear();
  // The timer has no window, so its ticks are not counted as the list's. An open menu runs its own
  // message loop, which still dispatches the timer and so lets EndMenu close it.
  UINT_PTR timer = SetTimer(nullptr, 0, 50, &CloseMenus);
  // The button-up is queued before the button-down is sent, because a list view may wait inside
  // its button-down handling for the release.
  PostMessageA(list_, WM_RBUTTONUP, 0, MAKELPARAM(middle.x, middle.y));
  SendMessageA(list_, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(middle.x, middle.y));
  PumpFor(100);
  KillTimer(nullptr, timer);
  // 0 means the tip was created before any timer message was taken for the list; 1 or more means a
  // tick came first, and -1 that no tip was tried.
  EXPECT_EQ(HoverHooks::listTicksAtFirstTip, 0) << "the tip waited for the timer (or never came)";
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
