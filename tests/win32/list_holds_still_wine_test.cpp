// The real window over stand-in tables whose rows above the view come and go 200 a second,
// sorted by process: what the user sees holds still. The screen's pixels of the rows in view
// are read back and compared, clicks are real input, and the context menu is held open while
// the tables go on changing.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_store.h"
#include "shell/app_win32.h"
#include "tests/engine_fakes.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/figure_line.h"

namespace porvane {
namespace {

using namespace wintest;

constexpr int GenerationRows = 200;  // rows a second, in and out
constexpr int Generations = 12;      // of them listed at once above the view
constexpr int ViewRows = 5000 - GenerationRows * Generations;
constexpr uint32_t ViewPid = 50;
constexpr uint32_t FirstChurnPid = 1000;
constexpr int MostGenerations = 200;
const uint32_t Loopback = StoredAddress(127, 0, 0, 1);

// Generation g's owner sorts before every older one and all of them before the view's rows,
// so new rows come in at the top of the list and the oldest go just above the view.
std::string ChurnName(int generation) {
  char name[32];
  std::snprintf(name, sizeof name, "c%03d.exe", 999 - generation);
  return name;
}

int ChurnPort(int generation, int i) { return 10000 + (generation * GenerationRows + i) % 25000; }
int ViewPort(int i) { return 40000 + i; }

// The stand-in tables: the view's rows and the latest generations, one generation replaced a
// second on a thread of their own.
class ChurningTables {
 public:
  ChurningTables() {
    for (int g = 0; g < MostGenerations; ++g)
      processes.AddProcess(FirstChurnPid + uint32_t(g), ChurnName(g));
    processes.AddProcess(ViewPid, "view.exe");
    Publish();
  }
  ~ChurningTables() { Stop(); }
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int i = 0; i < 100 && !stop_; ++i) Sleep(10);
        if (stop_ || newest_ + 1 >= MostGenerations) break;
        ++newest_;
        Publish();
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Newest() const { return newest_; }
  // The entries now served, as (pid, local port).
  std::set<std::pair<uint32_t, int>> Served() {
    std::lock_guard<std::mutex> hold(mutex_);
    return served_;
  }

  FakeTables tables;
  FakeProcesses processes;

 private:
  void Publish() {
    std::vector<TableEntry> entries;
    std::set<std::pair<uint32_t, int>> served;
    auto add = [&](uint32_t pid, int port) {
      entries.push_back(TcpEntry(Loopback, port, Loopback, 443, TcpStateEstablished, pid));
      served.insert({pid, port});
    };
    for (int g = std::max(0, newest_ - Generations + 1); g <= newest_; ++g)
      for (int i = 0; i < GenerationRows; ++i) add(FirstChurnPid + uint32_t(g), ChurnPort(g, i));
    for (int i = 0; i < ViewRows; ++i) add(ViewPid, ViewPort(i));
    {
      std::lock_guard<std::mutex> hold(mutex_);
      served_ = served;
    }
    tables.SetTcp(entries);
  }

  std::atomic<int> newest_{Generations - 1};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::pair<uint32_t, int>> served_;
  std::thread thread_;
};

int TopIndex(HWND list) { return int(SendMessageA(list, LVM_GETTOPINDEX, 0, 0)); }
int SelectedIndex(HWND list) {
  return int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), MAKELPARAM(LVNI_SELECTED, 0)));
}

RECT ItemRect(HWND list, int index) {
  RECT bounds = {};
  bounds.left = LVIR_BOUNDS;
  SendMessageA(list, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&bounds));
  return bounds;
}

// The pixels the screen shows in a band of the list's client area, as they are now.
std::vector<uint32_t> PixelsOf(HWND list, RECT band) {
  const int width = band.right - band.left, height = band.bottom - band.top;
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  HDC dc = GetDC(list);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, dc, band.left, band.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(list, dc);
  return pixels;
}

// A band holding the text of the first columns of the row drawn at y (client coordinates),
// with no focus frame or border in it.
RECT TextBand(HWND list, int rowTop, int rowHeight) {
  int width = ColumnWidth(list, 0) + ColumnWidth(list, 1) + ColumnWidth(list, 2);
  return RECT{4, rowTop + 2, width - 4, rowTop + rowHeight - 2};
}

bool AnyInk(const std::vector<uint32_t>& pixels) {
  return std::any_of(pixels.begin(), pixels.end(),
                     [&](uint32_t p) { return (p & 0xFFFFFF) != (pixels[0] & 0xFFFFFF); });
}

// A real click: the pointer moved there and the button pressed and let go, as the user does.
void ClickAt(HWND list, POINT client) {
  POINT screen = client;
  ClientToScreen(list, &screen);
  SetCursorPos(screen.x, screen.y);
  PumpUntil([&] {
    POINT now = {};
    GetCursorPos(&now);
    return now.x == screen.x && now.y == screen.y;
  }, 2000);
  PumpFor(30);
  SetCursorPos(screen.x, screen.y);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
  PumpUntil([] { return GetKeyState(VK_LBUTTON) >= 0; }, 2000);
  // Off the list again, so no hover tip comes over the rows whose pixels are read.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  PumpFor(100);
}

// The row's owner pid and local port, read under the store's lock.
std::pair<uint32_t, int> IdentityAt(App& app, int index) {
  EndpointRow* row = RowAt(app.endpointList, index);
  if (!row) return {0, -1};
  RowStore::Locked locked(app.engine.store);
  return {row->pid, int(ntohs(u_short(row->localPort)))};
}

class ListHoldsStill : public AppTest {
 protected:
  void StartChurning() {
    Settings stored = DefaultsForTest();
    stored.RefreshInterval = 1000;
    stored.ResolveAddresses = 0;
    stored.SortColumn = 0;  // by process
    stored.SortAscending = 1;
    StoreSettingsValue(EncodeSettings(stored));
    AppStartOptions options;
    options.tableCalls = &churn_.tables;
    options.process = &churn_.processes;
    Start(options);
    list_ = app_->endpointList;
    ASSERT_TRUE(PumpUntil([&] { return ItemCount(list_) == 5000; }, 60000)) << ItemCount(list_);
    ASSERT_TRUE(app_->ownersAvailable);
    SetWindowPos(app_->mainWindow, HWND_TOP, 0, 0, 900, 700, SWP_NOMOVE | SWP_SHOWWINDOW);
    SetForegroundWindow(app_->mainWindow);
    PumpFor(300);
    RECT first = ItemRect(list_, TopIndex(list_));
    rowHeight_ = first.bottom - first.top;
    ASSERT_GT(rowHeight_, 0);
    churn_.Start();
  }
  void ScrollTo(int top) {
    SendMessageA(list_, LVM_SCROLL, 0, (top - TopIndex(list_)) * rowHeight_);
    UpdateWindow(list_);
  }
  // The top of the row at position p of the view, in client coordinates.
  int RowTop(int p) {
    RECT first = ItemRect(list_, TopIndex(list_));
    return first.top + p * rowHeight_;
  }
  POINT PointOfRow(int p) { return POINT{ColumnWidth(list_, 0) + 10, RowTop(p) + rowHeight_ / 2}; }

  ChurningTables churn_;
  HWND list_ = nullptr;
  int rowHeight_ = 0;
};

TEST_F(ListHoldsStill, RowsInViewStayPutWhileRowsAboveComeAndGo) {
  StartChurning();
  // Scrolled into the view's rows, well below every churning one.
  const int startTop = Generations * GenerationRows + ViewRows / 2;
  ScrollTo(startTop);
  ASSERT_EQ(TopIndex(list_), startTop);
  const int Selected = 10, Other = 5;  // positions in the view
  ClickAt(list_, PointOfRow(Selected));
  ASSERT_EQ(SelectedIndex(list_), TopIndex(list_) + Selected)
      << "the click selects the row under it; top " << TopIndex(list_) << ", clicked at y "
      << PointOfRow(Selected).y << ", foreground " << (GetForegroundWindow() == app_->mainWindow);
  const auto selectedRow = IdentityAt(*app_, SelectedIndex(list_));
  const auto otherRow = IdentityAt(*app_, TopIndex(list_) + Other);
  ASSERT_EQ(selectedRow.first, ViewPid);
  const RECT topBand = TextBand(list_, RowTop(0), rowHeight_);
  const RECT selectedBand = TextBand(list_, RowTop(Selected), rowHeight_);
  const RECT otherBand = TextBand(list_, RowTop(Other), rowHeight_);
  const std::vector<uint32_t> topPixels = PixelsOf(list_, topBand);
  const std::vector<uint32_t> selectedPixels = PixelsOf(list_, selectedBand);
  const std::vector<uint32_t> otherPixels = PixelsOf(list_, otherBand);
  ASSERT_TRUE(AnyInk(topPixels) && AnyInk(selectedPixels) && AnyInk(otherPixels));

  const uint32_t cyclesBefore = app_->engine.cyclesDone.load();
  const int generationBefore = churn_.Newest();
  int samples = 0, topMoved = 0, selectedMoved = 0, clicks = 0, wrongClicks = 0, otherMoved = 0;
  int farthestTop = 0;
  DWORD start = GetTickCount(), lastClick = start;
  while (GetTickCount() - start < 20000) {
    PumpFor(100);
    ++samples;
    topMoved += PixelsOf(list_, topBand) != topPixels;
    selectedMoved += PixelsOf(list_, selectedBand) != selectedPixels;
    farthestTop = std::max(farthestTop, std::abs(TopIndex(list_) - startTop));
    if (GetTickCount() - lastClick < 2000) continue;
    // A click on another row selects the row drawn there, and one back on the first row
    // selects it again.
    otherMoved += PixelsOf(list_, otherBand) != otherPixels;
    ClickAt(list_, PointOfRow(Other));
    wrongClicks += SelectedIndex(list_) < 0 || IdentityAt(*app_, SelectedIndex(list_)) != otherRow;
    ClickAt(list_, PointOfRow(Selected));
    wrongClicks += SelectedIndex(list_) < 0 || IdentityAt(*app_, SelectedIndex(list_)) != selectedRow;
    clicks += 2;
    lastClick = GetTickCount();
  }
  const uint32_t cycles = app_->engine.cyclesDone.load() - cyclesBefore;
  PrintFigure("held_view_samples", samples, "samples");
  PrintFigure("held_view_cycles", cycles, "cycles");
  PrintFigure("held_view_generations", churn_.Newest() - generationBefore, "generations");
  PrintFigure("held_view_top_index_moved_most", farthestTop, "rows");
  PrintFigure("held_view_top_row_moved", topMoved, "samples");
  PrintFigure("held_view_selected_row_moved", selectedMoved, "samples");
  PrintFigure("held_view_clicks", clicks, "clicks");
  PrintFigure("held_view_clicks_on_another_row", wrongClicks, "clicks");
  EXPECT_GE(cycles, 5u) << "the refresh went on";
  EXPECT_GE(churn_.Newest() - generationBefore, 10);
  EXPECT_GE(farthestTop, GenerationRows) << "rows above the view did come and go";
  EXPECT_EQ(topMoved, 0) << "the top row in view moved on screen";
  EXPECT_EQ(selectedMoved, 0) << "the selected row moved on screen";
  EXPECT_EQ(otherMoved, 0);
  EXPECT_GE(clicks, 10);
  EXPECT_EQ(wrongClicks, 0) << "a click selected another row than the one drawn there";
  EXPECT_EQ(IdentityAt(*app_, TopIndex(list_) + Selected), selectedRow);

  // With the first row of the list in view, new rows arrive at the top and push the rest down.
  ScrollTo(0);
  ASSERT_EQ(TopIndex(list_), 0);
  const int newest = churn_.Newest();
  const uint32_t cyclesAtTop = app_->engine.cyclesDone.load();
  ASSERT_TRUE(PumpUntil([&] { return churn_.Newest() >= newest + 2 && app_->engine.cyclesDone.load() > cyclesAtTop + 2; },
                        30000));
  PumpFor(1500);
  EXPECT_EQ(TopIndex(list_), 0) << "the view stays at the top";
  const auto first = IdentityAt(*app_, 0);
  EXPECT_GT(first.first, FirstChurnPid + uint32_t(newest)) << "a row newer than the view's first shows at the top";
}

// A mouse button held down on a row: nothing moves until it is let go, and then the list
// catches up with the tables.
TEST_F(ListHoldsStill, ButtonHeldDownKeepsTheListUntilReleased) {
  StartChurning();
  ScrollTo(Generations * GenerationRows + ViewRows / 2);
  POINT at = PointOfRow(4), screen = at;
  ClientToScreen(list_, &screen);
  SetCursorPos(screen.x, screen.y);
  PumpFor(50);
  INPUT press = {};
  press.type = INPUT_MOUSE;
  press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  SendInput(1, &press, sizeof press);
  ASSERT_TRUE(PumpUntil([&] { return ListHeld(app_->engine); }, 5000)) << "the press did not hold the list";
  PumpFor(300);
  const std::vector<EndpointRow*> early = ListedRows(list_);
  const int newestEarly = churn_.Newest();
  PumpUntil([&] { return churn_.Newest() >= newestEarly + 3; }, 10000);
  const std::vector<EndpointRow*> late = ListedRows(list_);
  EXPECT_TRUE(ListHeld(app_->engine));
  INPUT release = {};
  release.type = INPUT_MOUSE;
  release.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &release, sizeof release);
  EXPECT_GE(churn_.Newest() - newestEarly, 3) << "the tables went on changing";
  EXPECT_EQ(late, early) << "the list changed under the pressed button";
  EXPECT_TRUE(PumpUntil([&] { return !ListHeld(app_->engine); }, 5000)) << "the release did not let go";
  const uint32_t cycles = app_->engine.cyclesDone.load();
  EXPECT_TRUE(PumpUntil([&] { return app_->engine.cyclesDone.load() >= cycles + 2; }, 30000))
      << "the refresh did not go on";
  EXPECT_NE(ListedRows(list_), early) << "the list caught up";
}

// The context menu of a row held open 5 s while the tables go on changing: the list does not
// change under it, and once it closes the list is the store's again within a cycle.
struct MenuWatch {
  HWND list = nullptr;
  DWORD opened = 0;
  std::vector<EndpointRow*> early, late;
  int newestEarly = -1, newestLate = -1;
  ChurningTables* churn = nullptr;
  bool closed = false;
};
MenuWatch menuWatch;

void CALLBACK WatchMenu(HWND, UINT, UINT_PTR, DWORD) {
  MenuWatch& w = menuWatch;
  DWORD open = GetTickCount() - w.opened;
  if (w.early.empty() && open >= 500) {
    w.early = ListedRows(w.list);
    w.newestEarly = w.churn->Newest();
  }
  if (!w.closed && open >= 5000) {
    w.late = ListedRows(w.list);
    w.newestLate = w.churn->Newest();
    w.churn->Stop();
    w.closed = true;
    EndMenu();
  }
}

TEST_F(ListHoldsStill, ContextMenuHeldOpenKeepsTheListThenItCatchesUp) {
  StartChurning();
  ScrollTo(Generations * GenerationRows + ViewRows / 2);
  POINT at = PointOfRow(3);
  ClickAt(list_, at);
  ASSERT_GE(SelectedIndex(list_), 0);
  menuWatch = MenuWatch();
  menuWatch.list = list_;
  menuWatch.churn = &churn_;
  menuWatch.opened = GetTickCount();
  UINT_PTR timer = SetTimer(nullptr, 0, 50, &WatchMenu);
  // The list's own right-click: it reports the click to the window, which opens the menu.
  PostMessageA(list_, WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  SendMessageA(list_, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
  PumpUntil([&] { return menuWatch.closed; }, 30000);
  KillTimer(nullptr, timer);
  const DWORD closedAt = GetTickCount();
  ASSERT_TRUE(menuWatch.closed) << "the menu never opened";
  ASSERT_FALSE(menuWatch.early.empty());
  EXPECT_GE(menuWatch.newestLate - menuWatch.newestEarly, 3) << "the tables went on changing";
  EXPECT_EQ(menuWatch.late, menuWatch.early) << "the list changed under the open menu";

  // The cycle held back ends first; one more reads the tables as they are now.
  const uint32_t cycles = app_->engine.cyclesDone.load();
  ASSERT_TRUE(PumpUntil([&] { return app_->engine.cyclesDone.load() >= cycles + 2; }, 30000));
  PrintFigure("menu_catch_up_ms", GetTickCount() - closedAt, "ms");
  std::vector<EndpointRow*> listed = ListedRows(list_);
  std::set<std::pair<uint32_t, int>> shown;
  {
    RowStore::Locked locked(app_->engine.store);
    EXPECT_EQ(locked.Order(), listed) << "the list is the store's";
    for (EndpointRow* row : listed)
      if (row->phase != PhaseClosing) shown.insert({row->pid, int(ntohs(u_short(row->localPort)))});
  }
  EXPECT_EQ(shown, churn_.Served()) << "every entry served is listed, and no other but closing rows";
}

}  // namespace
}  // namespace porvane
