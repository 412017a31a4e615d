/*
 * Drives the real main window in the test's own process and checks what it shows and what it
 * stores. Each test first prepares sockets or a stored settings value, then calls Start, which
 * returns after the first refresh cycle has finished. Actions go in as messages sent straight to
 * the window, so their effects can be read as soon as the send returns. The settings value in the
 * registry carries state into the app at its start and out of it when the window closes.
 */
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
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

class AppSmoke : public AppTest {
 protected:
  // Returns the first item whose cell equals the text exactly, or -1, so callers check the result
  // before using it as an index.
  int FindRowWithText(int subItem, const std::string& text) {
    int count = ItemCount(app_->endpointList);
    for (int i = 0; i < count; ++i)
      if (CellText(app_->endpointList, i, subItem) == text) return i;
    return -1;
  }
};

TEST_F(AppSmoke, FirstCycleFillsListAndStatusBarAndClosingStoresSettings) {
  // Made before Start so that its port is already among the test's own sockets when the first
  // cycle reads the tables.
  LoopbackListener listener;
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(app_->ownersAvailable);
  EXPECT_EQ(ColumnCountOf(list), 5);

  int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  EXPECT_GT(count, 0);
  // No messages are dispatched between reading the item count and reading this text, so no later
  // update can slip between them.
  EXPECT_EQ(StatusText(app_->statusBar, 0), "端口: " + std::to_string(count));
  // rfind with position 0 can match only at the start, which makes this a prefix test that leaves
  // the number open.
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
  // A click on another column moves the mark but keeps the direction: the first click turned
  // ascending from 1 to 0, and it is still 0 after the sort moves from column 0 to column 2.
  click.iSubItem = 2;
  SendMessageA(app_->mainWindow, WM_NOTIFY, IDC_ENDPOINT_LIST, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(app_->settings.SortColumn, 2);
  EXPECT_EQ(app_->settings.SortAscending, 0);
  EXPECT_FALSE(HeaderItem(list, 0).fmt & HDF_IMAGE);
  EXPECT_TRUE(HeaderItem(list, 2).fmt & HDF_IMAGE);

  SendMessageA(app_->mainWindow, WM_COMMAND, IDM_RATE_PAUSED, 0);
  EXPECT_TRUE(MenuChecked(app_->mainWindow, IDM_RATE_PAUSED));
  EXPECT_FALSE(MenuChecked(app_->mainWindow, IDM_RATE_1S));

  // The window is destroyed before the send returns, but the App object lives until TearDown, so
  // app_ can still be read here.
  SendMessageA(app_->mainWindow, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(app_->mainWindow));
  std::vector<BYTE> stored = StoredSettingsGuard::Current();
  ASSERT_EQ(stored.size(), SettingsRecordSize);
  Settings read = {};
  DecodeSettings(stored.data(), stored.size(), read);
  EXPECT_EQ(read.RecordSize, SettingsRecordSize);
  EXPECT_EQ(read.ResolveAddresses, 0);
  // Paused is stored as an interval of 0.
  EXPECT_EQ(read.RefreshInterval, 0u);
  EXPECT_EQ(read.SortColumn, 2);
  EXPECT_EQ(read.SortAscending, 0);
  EXPECT_EQ(read.ColumnWidths[0], 100);
  EXPECT_EQ(read.Maximized, 0);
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
  // The widths 0 and 501 are refused and replaced by 100, while 500 is still accepted, as are 60
  // and 70.
  const int32_t widths[5] = {0, 501, 500, 60, 70};
  std::copy(widths, widths + 5, stored.ColumnWidths);
  // Has to be stored before Start, since the app takes its settings from the registry while
  // starting.
  StoreSettingsValue(EncodeSettings(stored));

  Start(AppStartOptions());
  HWND window = app_->mainWindow;
  EXPECT_TRUE(IsZoomed(window));
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  // rcNormalPosition is the restored rectangle even while the window is maximized, so the stored
  // 600 by 400 can be checked here as right minus left and bottom minus top.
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

  // A period without a menu item runs at the default rate, which is checked; a chosen rate
  // replaces it.
  EXPECT_EQ(app_->settings.RefreshInterval, 1000u);
  EXPECT_TRUE(MenuChecked(window, IDM_RATE_1S));
  for (UINT rate : {IDM_RATE_2S, IDM_RATE_5S, IDM_RATE_PAUSED}) EXPECT_FALSE(MenuChecked(window, rate)) << rate;
  SendMessageA(window, WM_COMMAND, IDM_RATE_2S, 0);
  EXPECT_TRUE(MenuChecked(window, IDM_RATE_2S));
  EXPECT_FALSE(MenuChecked(window, IDM_RATE_1S));
  EXPECT_EQ(app_->settings.RefreshInterval, 2000u);

  SendMessageA(window, WM_CLOSE, 0, 0);
  std::vector<BYTE> value = StoredSettingsGuard::Current();
  ASSERT_EQ(value.size(), SettingsRecordSize);
  Settings read = {};
  DecodeSettings(value.data(), value.size(), read);
  EXPECT_EQ(read.Maximized, 1);
  // Closing while maximized must store the restored rectangle, not the one filling the screen, or
  // the next restore would lose the user's size.
  EXPECT_EQ(read.WindowLeft, 30);
  EXPECT_EQ(read.WindowTop, 40);
  EXPECT_EQ(read.WindowWidth, 600);
  EXPECT_EQ(read.WindowHeight, 400);
  EXPECT_EQ(read.RefreshInterval, 2000u);
  // The replacement width is what gets saved, not the 0 that was read.
  EXPECT_EQ(read.ColumnWidths[0], 100);
  EXPECT_EQ(read.ColumnWidths[2], 500);
}

TEST_F(AppSmoke, StoredValueLongerThanTheRecordLeavesTheDefaults) {
  Settings stored = DefaultsForTest();
  stored.RefreshInterval = 5000;
  stored.ResolveAddresses = 0;
  std::vector<uint8_t> bytes = EncodeSettings(stored);
  // The zero padding follows a valid encoding, so reading just the front of the value would give
  // 5000 and 0; the expected 1000 and 1 show that the whole value was refused.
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
  // The row height is measured on item 0, so the list must not be empty.
  ASSERT_GT(SendMessageA(app_->endpointList, LVM_GETITEMCOUNT, 0, 0), 0);
  LOGFONTA font = LogFontFromListFont(app_->settings.ListFont);
  // A positive lfHeight asks for a cell height, and the font mapper may pick a near match, so the
  // expected height is taken from the created font's metrics instead of from 24.
  font.lfHeight = 24;
  app_->settings.ListFont = ListFontFromLogFont(font);
  DeleteObject(app_->listFontHandle);
  app_->listFontHandle = CreateFontIndirectA(&font);
  ApplyListFont(*app_);

  HDC dc = GetDC(app_->mainWindow);
  HGDIOBJ old = SelectObject(dc, app_->listFontHandle);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  // The old font goes back in before the device context is released, so the list font is not left
  // selected there.
  SelectObject(dc, old);
  ReleaseDC(app_->mainWindow, dc);
  RECT row = {};
  // LVM_GETITEMRECT reads left as the choice of rectangle before overwriting it; this one asks for
  // the whole row.
  row.left = LVIR_BOUNDS;
  SendMessageA(app_->endpointList, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  // One pixel comes on top of the font's height: a tmHeight of 24 gives a row of 25.
  EXPECT_EQ(row.bottom - row.top, metrics.tmHeight + 1);
}

}  // namespace
}  // namespace porvane
