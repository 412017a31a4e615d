// Helpers for the tests that drive the real main window, created in this process, against
// the system's own tables and loopback sockets.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/endpoint_row.h"
#include "base/tick_clock.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/settings.h"
#include "shell/settings_registry_win32.h"
#include "tests/win32/own_socket_tables.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace wintest {

// Dispatches the thread's messages until done() holds or the time is up. WM_QUIT of a
// closed window is dropped: the test thread goes on.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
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

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The tests run against the real registry: keep whatever value was there and start from none.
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
  StoredSettingsGuard(const StoredSettingsGuard&) = delete;
  StoredSettingsGuard& operator=(const StoredSettingsGuard&) = delete;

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

inline void StoreSettingsValue(const std::vector<uint8_t>& bytes) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, SettingsKeyPath, &key), ERROR_SUCCESS);
  RegSetValueExA(key, SettingsValueName, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
}

inline Settings DefaultsForTest(bool ownersAvailable = true) {
  LOGFONTA systemFont = {};
  GetObjectA(GetStockObject(SYSTEM_FONT), sizeof systemFont, &systemFont);
  return DefaultSettings(ownersAvailable, ListFontFromLogFont(systemFont));
}

// Default settings with refreshing paused: after the first cycle only the test starts cycles.
inline void StorePausedDefaults() {
  Settings stored = DefaultsForTest();
  stored.RefreshInterval = 0;
  StoreSettingsValue(EncodeSettings(stored));
}

inline int ItemCount(HWND list) {
  return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

inline std::string CellText(HWND list, int index, int subItem) {
  char text[512] = {};
  LVITEMA item = {};
  item.iSubItem = subItem;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
  return text;
}

inline std::string StatusText(HWND bar, int part) {
  char text[256] = {};
  SendMessageA(bar, SB_GETTEXTA, part, reinterpret_cast<LPARAM>(text));
  return text;
}

inline HWND HeaderOf(HWND list) {
  return reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
}

inline int ColumnCountOf(HWND list) {
  return static_cast<int>(SendMessageA(HeaderOf(list), HDM_GETITEMCOUNT, 0, 0));
}

inline int ColumnWidth(HWND list, int position) {
  return static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, position, 0));
}

inline std::string ColumnTitle(HWND list, int position) {
  char title[64] = {};
  LVCOLUMNA column = {};
  column.mask = LVCF_TEXT;
  column.pszText = title;
  column.cchTextMax = sizeof title;
  SendMessageA(list, LVM_GETCOLUMNA, position, reinterpret_cast<LPARAM>(&column));
  return title;
}

inline HDITEMA HeaderItem(HWND list, int position) {
  HDITEMA item = {};
  item.mask = HDI_FORMAT | HDI_IMAGE;
  SendMessageA(HeaderOf(list), HDM_GETITEMA, position, reinterpret_cast<LPARAM>(&item));
  return item;
}

inline bool MenuChecked(HMENU menu, UINT command) {
  return (GetMenuState(menu, command, MF_BYCOMMAND) & MF_CHECKED) != 0;
}
inline bool MenuChecked(HWND window, UINT command) { return MenuChecked(GetMenu(window), command); }

// A command the menu does not hold counts as not grayed, so its absence is noticed.
inline bool MenuGrayed(HMENU menu, UINT command) {
  UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & MF_GRAYED) != 0;
}

inline int ButtonImage(HWND toolbar, int command) {
  TBBUTTONINFOA info = {};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_IMAGE;
  SendMessageA(toolbar, TB_GETBUTTONINFOA, command, reinterpret_cast<LPARAM>(&info));
  return info.iImage;
}

// The list's header click as the list itself reports it to its parent.
inline void ClickHeader(const App& app, int position) {
  NMLISTVIEW click = {};
  click.hdr.hwndFrom = app.endpointList;
  click.hdr.idFrom = IDC_ENDPOINT_LIST;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = position;
  SendMessageA(app.mainWindow, WM_NOTIFY, IDC_ENDPOINT_LIST, reinterpret_cast<LPARAM>(&click));
}

inline void Command(const App& app, UINT command) {
  SendMessageA(app.mainWindow, WM_COMMAND, command, 0);
}

// Binds nothing, so that no owner-aware table is found.
class NoModules : public ModuleServices {
 public:
  void* ModuleHandle(const char*) override { return nullptr; }
  void* LoadModule(const char*) override { return nullptr; }
  void* ProcAddress(void*, const char*) override { return nullptr; }
};

// A driver start that always ends as given, counting the calls.
class FixedHelperDriver : public HelperDriverStarter {
 public:
  explicit FixedHelperDriver(HelperDriverResult result) : result_(result) {}
  HelperDriverResult StartHelperDriver() override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  HelperDriverResult result_;
};

class NoHelperDriver : public FixedHelperDriver {
 public:
  NoHelperDriver() : FixedHelperDriver(HelperDriverResult::NotStarted) {}
};

// A tick counter the test moves by hand.
class ManualClock : public TickClock {
 public:
  explicit ManualClock(uint32_t start) : now_(start) {}
  uint32_t Now() override { return now_.load(); }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  std::atomic<uint32_t> now_;
};

inline int LocalPortOf(SOCKET s) {
  sockaddr_in address = {};
  int length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A loopback listener the cycles must list; its port is one of the test's own (OwnPorts)
// while it lives.
class LoopbackListener {
 public:
  LoopbackListener() : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address = LoopbackAddress();
    bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_.Get(), 8);
    port_ = LocalPortOf(socket_.Get());
    own_.emplace(true, port_);
  }
  int port() const { return port_; }
  SOCKET Get() const { return socket_.Get(); }

 private:
  Socket socket_;
  int port_ = 0;
  std::optional<OwnPort> own_;
};

// Both ends of one loopback connection to a listener.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(const LoopbackListener& listener)
      : client_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in target = LoopbackAddress(static_cast<u_short>(listener.port()));
    if (connect(client_.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return;
    server_.Reset(accept(listener.Get(), nullptr, nullptr));
    clientPort_ = LocalPortOf(client_.Get());
    own_.emplace(true, clientPort_);
  }
  bool Valid() const { return client_.Valid() && server_.Valid(); }
  int clientPort() const { return clientPort_; }
  void CloseClient() { client_.Close(); }
  void CloseServer() { server_.Close(); }

 private:
  Socket client_;
  Socket server_;
  int clientPort_ = 0;
  std::optional<OwnPort> own_;
};

// A UDP socket bound to a loopback port.
class LoopbackUdp {
 public:
  LoopbackUdp() : socket_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    sockaddr_in address = LoopbackAddress();
    bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    port_ = LocalPortOf(socket_.Get());
    own_.emplace(false, port_);
  }
  int port() const { return port_; }

 private:
  Socket socket_;
  int port_ = 0;
  std::optional<OwnPort> own_;
};

// The row of an item; only valid while this thread does not dispatch messages, since the
// list frees its rows on this thread.
inline EndpointRow* RowAt(HWND list, int index) {
  LVITEMA item = {};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<EndpointRow*>(item.lParam);
}

// The rows of all items in list order (see RowAt for how long they stay valid).
inline std::vector<EndpointRow*> ListedRows(HWND list) {
  std::vector<EndpointRow*> rows;
  int count = ItemCount(list);
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) rows.push_back(RowAt(list, i));
  return rows;
}

// A copy of a row's fields, taken under the store's lock.
struct RowSnapshot {
  int index = -1;
  EndpointRow fields = {};
};

// The first item whose row matches an identity: IPv4 TCP with loopback ends and these
// ports (remotePort 0: a listener), or IPv4 UDP on the loopback port.
inline RowSnapshot FindRow(App& app, int32_t kind, int localPort, int remotePort) {
  RowSnapshot found;
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  // The list is asked first: the lock is never held across a call into the list.
  std::vector<EndpointRow*> rows = ListedRows(app.endpointList);
  RowStore::Locked locked(app.engine.store);
  for (size_t i = 0; i < rows.size(); ++i) {
    const EndpointRow* row = rows[i];
    if (!row || row->kind != kind || row->localAddr != loopback ||
        row->localPort != htons(static_cast<u_short>(localPort)))
      continue;
    if (kind == KindTcp) {
      uint32_t remoteAddr = remotePort ? loopback : 0;
      if (row->remoteAddr != remoteAddr || row->remotePort != htons(static_cast<u_short>(remotePort)))
        continue;
    }
    found.index = static_cast<int>(i);
    found.fields = *row;
    return found;
  }
  return found;
}

inline bool SameColour(COLORREF a, COLORREF b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }
constexpr COLORREF Green = RGB(0, 255, 0);
constexpr COLORREF Red = RGB(255, 0, 0);
constexpr COLORREF Yellow = RGB(255, 255, 0);

// The colour the user sees on a row's background: the row is scrolled into view and
// painted, then one pixel is read back from the screen near the right end of the cell at
// display position `position`, where no text reaches. CLR_INVALID when the row is not shown.
// While a cycle's batches hold the list's drawing off, the screen lags behind the rows, so
// the reading waits for the cycle to let it go (the caller checks the row did not move).
inline COLORREF RowBackgroundOnScreen(const App& app, int index, int position = 1) {
  for (int wait = 0; wait < 400 && app.listControl && app.listControl->DrawingHeld(); ++wait)
    PumpFor(5);
  HWND list = app.endpointList;
  SetWindowPos(app.mainWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SendMessageA(list, LVM_ENSUREVISIBLE, index, FALSE);
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
  RECT bounds = {};
  bounds.left = LVIR_BOUNDS;
  if (!SendMessageA(list, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&bounds))) return CLR_INVALID;
  RECT header = {};
  GetWindowRect(HeaderOf(list), &header);
  RECT client = {};
  GetClientRect(list, &client);
  if (bounds.top < header.bottom - header.top || bounds.bottom > client.bottom) return CLR_INVALID;
  int right = bounds.left;
  for (int p = 0; p <= position; ++p) right += ColumnWidth(list, p);
  int x = right - 2;
  int y = (bounds.top + bounds.bottom) / 2;

  HDC dc = GetDC(list);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 1, 1);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, 1, 1, dc, x, y, SRCCOPY);
  COLORREF colour = GetPixel(memory, 0, 0);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(list, dc);
  return colour;
}

// The background colour the user should see for an unselected row in a phase.
inline COLORREF PhaseBackground(int32_t phase) {
  switch (phase) {
    case PhaseClosing: return Red;
    case PhaseNew: return Green;
    case PhaseChanged: return Yellow;
    default: return GetSysColor(COLOR_WINDOW);
  }
}

// The main window started in this process, closed and stopped again at the end.
class AppTest : public ::testing::Test {
 protected:
  // Starts the app and waits for its first cycle. Unless the test brings tables or a host
  // of its own, or asks for the system's (systemTables_), the tables hold only the test's
  // own sockets.
  void Start(AppStartOptions options) {
    if (!options.tableCalls && !options.hostFiles && !options.findHostMode && !systemTables_)
      options.tableCalls = &ownTables_;
    app_ = new App;
    ASSERT_TRUE(StartApp(*app_, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options));
    ASSERT_TRUE(IsWindow(app_->mainWindow));
    ASSERT_TRUE(WaitForCycles(1, 300000)) << "no refresh cycle finished";
  }

  // Until at least `count` cycles have finished since the start.
  bool WaitForCycles(uint32_t count, int timeoutMs) {
    return PumpUntil([&] { return app_->engine.cyclesDone.load() >= count; }, timeoutMs);
  }

  // One cycle asked for with the refresh command (F5), and its end awaited. With refreshing
  // paused nothing else starts a cycle, so the list is still when this returns.
  void RefreshNow(int timeoutMs = 300000) {
    uint32_t before = app_->engine.cyclesDone.load();
    Command(*app_, IDM_REFRESH);
    ASSERT_TRUE(WaitForCycles(before + 1, timeoutMs)) << "the refresh did not finish";
  }

  RowSnapshot Find(int32_t kind, int localPort, int remotePort = 0) {
    return FindRow(*app_, kind, localPort, remotePort);
  }

  // Closes the window (storing the settings) unless the test did, then stops the worker.
  void CloseApp() {
    if (!app_) return;
    if (IsWindow(app_->mainWindow)) SendMessageA(app_->mainWindow, WM_CLOSE, 0, 0);
    // The worker may be waiting on this thread, so keep answering it while it stops.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      StopRefreshWorker(app_->engine);
      stopped = true;
    });
    PumpUntil([&] { return stopped.load(); }, 120000);
    stopper.join();
    StopNameResolver(app_->resolver);
    delete app_;
    app_ = nullptr;
  }

  void TearDown() override { CloseApp(); }

  StoredSettingsGuard guard_;
  OwnSocketTables ownTables_;
  bool systemTables_ = false;  // the machine's whole tables, for the tests of reading them
  App* app_ = nullptr;
};

}  // namespace wintest
}  // namespace porvane
