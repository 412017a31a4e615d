// The real window started from stored settings values that are missing, cut short, too
// long or full of nonsense: it must open where it can be seen, with its columns, refresh,
// answer its menus, and store a whole, sane record when it closes.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/settings.h"
#include "shell/settings_registry_win32.h"
#include "shell/settings_usable.h"
#include "shell/window_ids.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

ScreenArea VirtualScreen() {
  ScreenArea screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return screen;
}

// Rubbish of a given length: no byte of it is a sound value of its field.
std::vector<uint8_t> Rubbish(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i * 7);
  return bytes;
}

// The record as the program reads it (the real registry, the real font) for every length
// of value from nothing to 200 bytes: usable whatever was stored, the font made.
TEST(SettingsRobustnessWine, EveryLengthOfValueReadsAsAUsableRecord) {
  StoredSettingsGuard guard;
  const Settings defaults = DefaultsForTest();
  for (size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    StoreSettingsValue(Rubbish(size));
    Settings read = {};
    HFONT font = nullptr;
    ReadSettings(true, read, font);
    EXPECT_NE(font, nullptr) << "no list font";
    if (font) DeleteObject(font);
    Settings mended = read;
    MakeSettingsUsable(mended, defaults, VirtualScreen());
    EXPECT_EQ(EncodeSettings(mended), EncodeSettings(read)) << "the record read still needed mending";
    if (size > SettingsRecordSize) {
      Settings expected = defaults;
      MakeSettingsUsable(expected, defaults, VirtualScreen());
      EXPECT_EQ(EncodeSettings(read), EncodeSettings(expected)) << "a longer value changed the record";
    }
  }
}

struct StartCase {
  const char* name;
  bool missing;  // no value at all
  std::function<std::vector<uint8_t>()> value;
};

std::vector<uint8_t> Spoiled(const std::function<void(Settings&)>& spoil) {
  Settings s = DefaultsForTest();
  spoil(s);
  return EncodeSettings(s);
}

class SettingsRobustnessApp : public AppTest {
 protected:
  // Everything a user needs of the window, checked as the user would find it.
  void ExpectUsable(const std::string& label) {
    HWND window = app_->mainWindow;
    HWND list = app_->endpointList;
    EXPECT_TRUE(IsWindowVisible(window)) << label;
    RECT outer = {};
    GetWindowRect(window, &outer);
    ScreenArea screen = VirtualScreen();
    if (!IsZoomed(window)) {
      LONG shownLeft = std::max<LONG>(outer.left, screen.left);
      LONG shownRight = std::min<LONG>(outer.right, screen.right);
      EXPECT_GE(shownRight - shownLeft, MinVisibleTitle) << label << ": the title bar is off the screen";
      EXPECT_GE(outer.top, screen.top) << label;
      EXPECT_LE(outer.top, screen.bottom - MinVisibleTitle) << label;
      EXPECT_GE(outer.right - outer.left, MinWindowWidth) << label;
      EXPECT_GE(outer.bottom - outer.top, MinWindowHeight) << label;
    }
    RECT client = {};
    GetClientRect(list, &client);
    EXPECT_GT(client.bottom - client.top, 0) << label << ": no room for the list";
    ASSERT_EQ(ColumnCountOf(list), 5) << label;
    for (int position = 0; position < 5; ++position) {
      int width = ColumnWidth(list, position);
      EXPECT_GT(width, 0) << label << ": column " << position << " cannot be seen";
      EXPECT_LE(width, 500) << label << ": column " << position;
    }
    RefreshNow();
    ASSERT_GT(ItemCount(list), 0) << label;
    EXPECT_EQ(StatusText(app_->statusBar, 0), "端口: " + std::to_string(ItemCount(list))) << label;
    RECT item = {};
    item.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item))) << label;
    EXPECT_GT(item.bottom - item.top, 0) << label;
    EXPECT_LE(item.bottom - item.top, 2 * MaxListFontPixels) << label << ": a row taller than any font";

    // The menus answer: an option turns and turns back, a header click sorts.
    bool resolving = MenuChecked(window, IDM_RESOLVE_ADDRESSES);
    Command(*app_, IDM_RESOLVE_ADDRESSES);
    EXPECT_NE(MenuChecked(window, IDM_RESOLVE_ADDRESSES), resolving) << label;
    Command(*app_, IDM_RESOLVE_ADDRESSES);
    EXPECT_EQ(MenuChecked(window, IDM_RESOLVE_ADDRESSES), resolving) << label;
    ClickHeader(*app_, 1);
    EXPECT_EQ(app_->settings.SortColumn, 1) << label;
    Command(*app_, IDM_RATE_PAUSED);
    EXPECT_TRUE(MenuChecked(window, IDM_RATE_PAUSED)) << label;
    RefreshNow();
  }

  // What closing stores: 120 bytes, RecordSize 120, nothing left to mend.
  void ExpectSaneRecordStored(const std::string& label) {
    SendMessageA(app_->mainWindow, WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindow(app_->mainWindow)) << label;
    std::vector<BYTE> stored = StoredSettingsGuard::Current();
    ASSERT_EQ(stored.size(), SettingsRecordSize) << label;
    const Settings defaults = DefaultsForTest();
    Settings read = defaults;
    DecodeSettings(stored.data(), stored.size(), read);
    EXPECT_EQ(read.RecordSize, SettingsRecordSize) << label;
    Settings mended = read;
    MakeSettingsUsable(mended, defaults, VirtualScreen());
    EXPECT_EQ(EncodeSettings(mended), EncodeSettings(read)) << label << ": the stored record needs mending";
    EXPECT_EQ(read.SortColumn, 1) << label;
    EXPECT_EQ(read.RefreshInterval, 0u) << label;
  }
};

TEST_F(SettingsRobustnessApp, StartsUsableFromAnyStoredValue) {
  LoopbackListener listener;  // a row the list must show
  const StartCase cases[] = {
      {"value missing", true, nullptr},
      {"empty value", false, [] { return std::vector<uint8_t>(); }},
      {"3 bytes", false, [] { return Rubbish(3); }},
      {"40 bytes of rubbish: placement and widths", false, [] { return Rubbish(40); }},
      {"73 bytes: the face cut short", false, [] { return Rubbish(73); }},
      {"119 bytes of rubbish", false, [] { return Rubbish(119); }},
      {"120 bytes of rubbish", false, [] { return Rubbish(120); }},
      {"200 bytes", false, [] { return Rubbish(200); }},
      {"negative widths", false,
       [] { return Spoiled([](Settings& s) { for (int32_t& w : s.ColumnWidths) w = -7; }); }},
      {"widths of 0 and 100000", false,
       [] { return Spoiled([](Settings& s) { s.ColumnWidths[0] = 0; s.ColumnWidths[2] = 100000; }); }},
      {"face without a terminator", false,
       [] { return Spoiled([](Settings& s) { std::memset(s.ListFont.lfFaceName, 'Q', 32); }); }},
      {"giant turned font", false, [] {
         return Spoiled([](Settings& s) {
           s.ListFont.lfHeight = -30000;
           s.ListFont.lfWidth = 30000;
           s.ListFont.lfEscapement = 900;
           s.ListFont.lfCharSet = 0xEE;
         });
       }},
      {"SortColumn 99 descending", false,
       [] { return Spoiled([](Settings& s) { s.SortColumn = 99; s.SortAscending = 0; }); }},
      {"SortColumn -5", false, [] { return Spoiled([](Settings& s) { s.SortColumn = -5; }); }},
      {"RefreshInterval 1", false, [] { return Spoiled([](Settings& s) { s.RefreshInterval = 1; }); }},
      {"RefreshInterval 0xFFFFFFFF", false,
       [] { return Spoiled([](Settings& s) { s.RefreshInterval = 0xFFFFFFFFu; }); }},
      {"placed far off every screen", false,
       [] { return Spoiled([](Settings& s) { s.WindowLeft = -32000; s.WindowTop = -32000; }); }},
      {"placed below the screen", false,
       [] { return Spoiled([](Settings& s) { s.WindowLeft = 100; s.WindowTop = 5000; }); }},
      {"zero size", false, [] { return Spoiled([](Settings& s) { s.WindowWidth = 0; s.WindowHeight = 0; }); }},
      {"negative size", false,
       [] { return Spoiled([](Settings& s) { s.WindowWidth = -500; s.WindowHeight = -1; }); }},
      {"maximized off the screen", false, [] {
         return Spoiled([](Settings& s) {
           s.Maximized = 0xFF;
           s.WindowLeft = 40000;
           s.WindowTop = 40000;
         });
       }},
      {"every option byte 0xFF", false, [] {
         return Spoiled([](Settings& s) {
           s.AlwaysOnTop = s.ResolveAddresses = s.ShowUnconnected = s.SortAscending = 0xFF;
         });
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.missing) {
      HKEY key;
      if (RegOpenKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, SettingsValueName);
        RegCloseKey(key);
      }
    } else {
      StoreSettingsValue(c.value());
    }
    Start(AppStartOptions());
    if (HasFatalFailure()) return;
    ExpectUsable(c.name);
    ExpectSaneRecordStored(c.name);
    CloseApp();
  }
}

// The times this thread dispatched the refresh timer's ticks, until `count` came or the
// time was up.
std::vector<DWORD> RefreshTicks(HWND window, size_t count, DWORD timeoutMs) {
  std::vector<DWORD> ticks;
  const DWORD start = GetTickCount();
  while (ticks.size() < count && GetTickCount() - start < timeoutMs) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      if (message.message == WM_TIMER && message.hwnd == window && message.wParam == RefreshTimerId)
        ticks.push_back(GetTickCount());
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    Sleep(5);
  }
  return ticks;
}

// A stored period the menu does not offer, one that never lets the timer rest and one that
// never fires: the window runs at the default rate, ticks it in the menu, and stores it.
TEST_F(SettingsRobustnessApp, AnUnofferedRefreshPeriodRunsAtTheDefaultRate) {
  LoopbackListener listener;
  const Settings defaults = DefaultsForTest();
  ASSERT_EQ(defaults.RefreshInterval, 1000u);
  for (uint32_t period : {1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(period);
    StoreSettingsValue(Spoiled([&](Settings& s) { s.RefreshInterval = period; }));
    Start(AppStartOptions());
    if (HasFatalFailure()) return;
    HWND window = app_->mainWindow;
    EXPECT_EQ(app_->settings.RefreshInterval, defaults.RefreshInterval);
    EXPECT_TRUE(MenuChecked(window, IDM_RATE_1S));
    for (UINT other : {IDM_RATE_2S, IDM_RATE_5S, IDM_RATE_PAUSED}) EXPECT_FALSE(MenuChecked(window, other)) << other;

    // Six ticks of a 1 s timer span four seconds or more, however late this thread takes
    // them; half that is asked, where a 1 ms timer's span a fraction of one.
    std::vector<DWORD> ticks = RefreshTicks(window, 6, 60000);
    ASSERT_EQ(ticks.size(), 6u) << "the refresh timer stopped";
    EXPECT_GE(ticks.back() - ticks.front(), 2000u) << "the timer runs faster than the default rate";

    SendMessageA(window, WM_CLOSE, 0, 0);
    std::vector<BYTE> stored = StoredSettingsGuard::Current();
    ASSERT_EQ(stored.size(), SettingsRecordSize);
    Settings read = defaults;
    DecodeSettings(stored.data(), stored.size(), read);
    EXPECT_EQ(read.RefreshInterval, defaults.RefreshInterval) << "closing stored another rate";
    CloseApp();
  }
}

}  // namespace
}  // namespace porvane
