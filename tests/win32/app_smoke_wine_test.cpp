#include <winsock2.h>

#include "shell/app_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/resource.h"
#include "shell/settings_registry_win32.h"
#include "shell/view_options_win32.h"

namespace porvane {
namespace {

// Dispatches the thread's messages until done() holds or the time is up. WM_QUIT of a
// closed window is dropped: the test thread goes on.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    Sleep(5);
  }
  return true;
}

// The test runs against the real registry: keep whatever value was there and start from none.
class StoredSettingsGuard {
 public:
  StoredSettingsGuard() {
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) != ERROR_SUCCESS) return;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, SettingsValueName, nullptr, nullptr, data, &size) == ERROR_SUCCESS) {
      saved_.assign(data, data + size);
      had_ = true;
    }
    RegDeleteValueA(key, SettingsValueName);
    RegCloseKey(key);
  }
  ~StoredSettingsGuard() {
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) != ERROR_SUCCESS) return;
    if (had_)
      RegSetValueExA(key, SettingsValueName, 0, REG_BINARY, saved_.data(), static_cast<DWORD>(saved_.size()));
    else
      RegDeleteValueA(key, SettingsValueName);
    RegCloseKey(key);
  }
  static std::vector<BYTE> Current() {
    std::vector<BYTE> value;
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key) != ERROR_SUCCESS) return value;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, SettingsValueName, nullptr, nullptr, data, &size) == ERROR_SUCCESS)
      value.assign(data, data + size);
    RegCloseKey(key);
    return value;
  }

 private:
  bool had_ = false;
  std::vector<BYTE> saved_;
};

// A loopback listener the first cycle must list.
class LoopbackListener {
 public:
  LoopbackListener() {
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 1);
    int length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { closesocket(socket_); }
  int port() const { return port_; }

 private:
  SOCKET socket_;
  int port_ = 0;
};

std::string CellText(HWND list, int index, int subItem) {
  char text[512] = {};
  LVITEMA item = {};
  item.iSubItem = subItem;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
  return text;
}

std::string StatusText(HWND bar, int part) {
  char text[256] = {};
  SendMessageA(bar, SB_GETTEXTA, part, reinterpret_cast<LPARAM>(text));
  return text;
}

void StoreSettingsValue(const std::vector<uint8_t>& bytes) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key), ERROR_SUCCESS);
  RegSetValueExA(key, SettingsValueName, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
}

Settings DefaultsForTest() {
  LOGFONTA systemFont = {};
  GetObjectA(GetStockObject(SYSTEM_FONT), sizeof systemFont, &systemFont);
  return DefaultSettings(true, ListFontFromLogFont(systemFont));
}

int ColumnCountOf(HWND list) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  return static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
}

HDITEMA HeaderItem(HWND list, int position) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  HDITEMA item = {};
  item.mask = HDI_FORMAT | HDI_IMAGE;
  SendMessageA(header, HDM_GETITEMA, position, reinterpret_cast<LPARAM>(&item));
  return item;
}

bool MenuChecked(HWND window, UINT command) {
  return (GetMenuState(GetMenu(window), command, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

int ButtonImage(HWND toolbar, int command) {
  TBBUTTONINFOA info = {};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_IMAGE;
  SendMessageA(toolbar, TB_GETBUTTONINFOA, command, reinterpret_cast<LPARAM>(&info));
  return info.iImage;
}

// Binds nothing, so that no owner-aware table is found.
class NoModules : public ModuleServices {
 public:
  void* ModuleHandle(const char*) override { return nullptr; }
  void* LoadModule(const char*) override { return nullptr; }
  void* ProcAddress(void*, const char*) override { return nullptr; }
};

class NoHelperDriver : public HelperDriverStarter {
 public:
  bool StartHelperDriver() override {
    ++calls;
    return false;
  }
  int calls = 0;
};

class AppSmoke : public ::testing::Test {
 protected:
  void Start(const AppStartOptions& options) {
    app_ = new App;
    ASSERT_TRUE(StartApp(*app_, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options));
    ASSERT_TRUE(IsWindow(app_->mainWindow));
    ASSERT_TRUE(PumpUntil([&] { return app_->engine.cyclesDone.load() > 0; }, 30000))
        << "no refresh cycle finished";
  }

  int FindRowWithText(int subItem, const std::string& text) {
    int count = static_cast<int>(SendMessageA(app_->endpointList, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
      if (CellText(app_->endpointList, i, subItem) == text) return i;
    return -1;
  }

  void TearDown() override {
    if (!app_) return;
    if (IsWindow(app_->mainWindow)) SendMessageA(app_->mainWindow, WM_CLOSE, 0, 0);
    // The worker may be waiting on this thread, so keep answering it while it stops.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      StopRefreshWorker(app_->engine);
      stopped = true;
    });
    PumpUntil([&] { return stopped.load(); }, 60000);
    stopper.join();
    StopNameResolver(app_->resolver);
    delete app_;
    app_ = nullptr;
  }

  StoredSettingsGuard guard_;
  App* app_ = nullptr;
};

TEST_F(AppSmoke, FirstCycleFillsListAndStatusBarAndClosingStoresSettings) {
  LoopbackListener listener;
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(app_->ownersAvailable);
  EXPECT_EQ(ColumnCountOf(list), 5);

  int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  EXPECT_GT(count, 0);
  EXPECT_EQ(StatusText(app_->statusBar, 0), "端口: " + std::to_string(count));
  EXPECT_EQ(StatusText(app_->statusBar, 1).rfind("已经连接: ", 0), 0u);

  // Default header mark: ascending on the first column.
  HDITEMA mark = HeaderItem(list, 0);
  EXPECT_TRUE(mark.fmt & HDF_IMAGE) << std::hex << mark.fmt;
  EXPECT_EQ(mark.iImage, 1);

  // Names off: the numeric texts show at once, the menu and the toolbar follow.
  EXPECT_TRUE(MenuChecked(app_->mainWindow, IDM_RESOLVE_ADDRESSES));
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_RESOLVE_ADDRESSES), 2);
  SendMessageA(app_->mainWindow, WM_COMMAND, IDM_RESOLVE_ADDRESSES, 0);
  EXPECT_FALSE(MenuChecked(app_->mainWindow, IDM_RESOLVE_ADDRESSES));
  EXPECT_EQ(ButtonImage(app_->toolbar, IDM_RESOLVE_ADDRESSES), 3);
  std::string local = "127.0.0.1:" + std::to_string(listener.port());
  int row = FindRowWithText(2, local);
  ASSERT_GE(row, 0) << "the loopback listener " << local << " is not listed";
  EXPECT_EQ(CellText(list, row, 1), "TCP");
  EXPECT_EQ(CellText(list, row, 4), "LISTENING");

  // A click on the sort column's header turns the order and the mark around.
  NMLISTVIEW click = {};
  click.hdr.hwndFrom = list;
  click.hdr.idFrom = IDC_ENDPOINT_LIST;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = 0;
  SendMessageA(app_->mainWindow, WM_NOTIFY, IDC_ENDPOINT_LIST, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(app_->settings.SortAscending, 0);
  EXPECT_EQ(HeaderItem(list, 0).iImage, 0);
  click.iSubItem = 2;
  SendMessageA(app_->mainWindow, WM_NOTIFY, IDC_ENDPOINT_LIST, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(app_->settings.SortColumn, 2);
  EXPECT_EQ(app_->settings.SortAscending, 0);
  EXPECT_FALSE(HeaderItem(list, 0).fmt & HDF_IMAGE);
  EXPECT_TRUE(HeaderItem(list, 2).fmt & HDF_IMAGE);

  SendMessageA(app_->mainWindow, WM_COMMAND, IDM_RATE_PAUSED, 0);
  EXPECT_TRUE(MenuChecked(app_->mainWindow, IDM_RATE_PAUSED));
  EXPECT_FALSE(MenuChecked(app_->mainWindow, IDM_RATE_1S));

  SendMessageA(app_->mainWindow, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(app_->mainWindow));
  std::vector<BYTE> stored = StoredSettingsGuard::Current();
  ASSERT_EQ(stored.size(), SettingsRecordSize);
  Settings read = {};
  DecodeSettings(stored.data(), stored.size(), read);
  EXPECT_EQ(read.RecordSize, SettingsRecordSize);
  EXPECT_EQ(read.ResolveAddresses, 0);
  EXPECT_EQ(read.RefreshInterval, 0u);
  EXPECT_EQ(read.SortColumn, 2);
  EXPECT_EQ(read.SortAscending, 0);
  EXPECT_EQ(read.ColumnWidths[0], 100);
  EXPECT_EQ(read.Maximized, 0);
}

TEST_F(AppSmoke, WithoutOwnerInformationTheListHasFourColumns) {
  NoModules modules;
  NoHelperDriver driver;
  AppStartOptions options;
  options.modules = &modules;
  options.helperDriver = &driver;
  LoopbackListener listener;
  Start(options);
  EXPECT_FALSE(app_->ownersAvailable);
  EXPECT_EQ(driver.calls, 1);
  HWND list = app_->endpointList;
  ASSERT_EQ(ColumnCountOf(list), 4);
  char title[64] = {};
  LVCOLUMNA column = {};
  column.mask = LVCF_TEXT;
  column.pszText = title;
  column.cchTextMax = sizeof title;
  SendMessageA(list, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  EXPECT_STREQ(title, "协议");

  // Display position 0 is the protocol, 1 the local address.
  SendMessageA(app_->mainWindow, WM_COMMAND, IDM_RESOLVE_ADDRESSES, 0);
  int row = FindRowWithText(1, "127.0.0.1:" + std::to_string(listener.port()));
  ASSERT_GE(row, 0);
  EXPECT_EQ(CellText(list, row, 0), "TCP");
  EXPECT_EQ(CellText(list, row, 3), "LISTENING");
}

TEST_F(AppSmoke, StoredSettingsShapeTheWindowAndSurviveAMaximizedClose) {
  Settings stored = DefaultsForTest();
  stored.WindowLeft = 30;
  stored.WindowTop = 40;
  stored.WindowWidth = 600;
  stored.WindowHeight = 400;
  stored.Maximized = 1;
  stored.RefreshInterval = 3000;
  stored.SortColumn = 2;
  stored.SortAscending = 0;
  const int32_t widths[5] = {0, 501, 500, 60, 70};
  std::copy(widths, widths + 5, stored.ColumnWidths);
  StoreSettingsValue(EncodeSettings(stored));

  Start(AppStartOptions());
  HWND window = app_->mainWindow;
  EXPECT_TRUE(IsZoomed(window));
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  EXPECT_EQ(placement.rcNormalPosition.left, 30);
  EXPECT_EQ(placement.rcNormalPosition.top, 40);
  EXPECT_EQ(placement.rcNormalPosition.right - placement.rcNormalPosition.left, 600);
  EXPECT_EQ(placement.rcNormalPosition.bottom - placement.rcNormalPosition.top, 400);

  const int32_t shown[5] = {100, 100, 500, 60, 70};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(SendMessageA(app_->endpointList, LVM_GETCOLUMNWIDTH, i, 0), shown[i]) << i;
  HDITEMA mark = HeaderItem(app_->endpointList, 2);
  EXPECT_TRUE(mark.fmt & HDF_IMAGE);
  EXPECT_EQ(mark.iImage, 0);
  EXPECT_FALSE(HeaderItem(app_->endpointList, 0).fmt & HDF_IMAGE);

  // A period without a menu item checks none; a chosen rate replaces it.
  for (UINT rate : {IDM_RATE_1S, IDM_RATE_2S, IDM_RATE_5S, IDM_RATE_PAUSED})
    EXPECT_FALSE(MenuChecked(window, rate)) << rate;
  SendMessageA(window, WM_COMMAND, IDM_RATE_2S, 0);
  EXPECT_TRUE(MenuChecked(window, IDM_RATE_2S));
  EXPECT_EQ(app_->settings.RefreshInterval, 2000u);

  SendMessageA(window, WM_CLOSE, 0, 0);
  std::vector<BYTE> value = StoredSettingsGuard::Current();
  ASSERT_EQ(value.size(), SettingsRecordSize);
  Settings read = {};
  DecodeSettings(value.data(), value.size(), read);
  EXPECT_EQ(read.Maximized, 1);
  EXPECT_EQ(read.WindowLeft, 30);
  EXPECT_EQ(read.WindowTop, 40);
  EXPECT_EQ(read.WindowWidth, 600);
  EXPECT_EQ(read.WindowHeight, 400);
  EXPECT_EQ(read.RefreshInterval, 2000u);
  EXPECT_EQ(read.ColumnWidths[0], 100);
  EXPECT_EQ(read.ColumnWidths[2], 500);
}

TEST_F(AppSmoke, StoredValueLongerThanTheRecordLeavesTheDefaults) {
  Settings stored = DefaultsForTest();
  stored.RefreshInterval = 5000;
  stored.ResolveAddresses = 0;
  std::vector<uint8_t> bytes = EncodeSettings(stored);
  bytes.resize(130, 0);
  StoreSettingsValue(bytes);
  Start(AppStartOptions());
  EXPECT_EQ(app_->settings.RefreshInterval, 1000u);
  EXPECT_EQ(app_->settings.ResolveAddresses, 1);
  EXPECT_TRUE(MenuChecked(app_->mainWindow, IDM_RATE_1S));
}

TEST_F(AppSmoke, NewListFontChangesTheRowHeightAtOnce) {
  LoopbackListener listener;
  Start(AppStartOptions());
  ASSERT_GT(SendMessageA(app_->endpointList, LVM_GETITEMCOUNT, 0, 0), 0);
  LOGFONTA font = LogFontFromListFont(app_->settings.ListFont);
  font.lfHeight = 24;
  app_->settings.ListFont = ListFontFromLogFont(font);
  DeleteObject(app_->listFontHandle);
  app_->listFontHandle = CreateFontIndirectA(&font);
  ApplyListFont(*app_);

  HDC dc = GetDC(app_->mainWindow);
  HGDIOBJ old = SelectObject(dc, app_->listFontHandle);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(app_->mainWindow, dc);
  RECT row = {};
  row.left = LVIR_BOUNDS;
  SendMessageA(app_->endpointList, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  EXPECT_EQ(row.bottom - row.top, metrics.tmHeight + 1);
}

}  // namespace
}  // namespace porvane
