// Repainting single items of a real list: what is in view (the partly shown row below the
// page too) is invalidated, what is scrolled out of view is not.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

#include "listview/list_control_win32.h"

namespace porvane {
namespace {

class VisibleList : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    window_ = CreateWindowExA(0, WC_LISTVIEWA, "", WS_POPUP | WS_VISIBLE | LVS_REPORT, 0, 0, 400,
                              300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 80;
    for (int i = 0; i < 5; ++i) SendMessageA(window_, LVM_INSERTCOLUMNA, i, LPARAM(&column));
    list_ = new Win32ListControl(window_);
    rows_.resize(500);
    int refused = 0;
    // In one batch, which holds the visible list's drawing off until it ends.
    list_->RunOnListThread([&](ListControl& local) {
      for (EndpointRow& row : rows_) refused += local.InsertItem(&row) == -1;
      local.Invalidate(false);
    });
    ASSERT_EQ(refused, 0);
    Settle();
  }
  void TearDown() override {
    delete list_;
    if (window_) DestroyWindow(window_);
  }
  void Settle() {
    UpdateWindow(window_);
    ValidateRect(window_, nullptr);
  }
  int Top() { return int(SendMessageA(window_, LVM_GETTOPINDEX, 0, 0)); }
  int Page() { return int(SendMessageA(window_, LVM_GETCOUNTPERPAGE, 0, 0)); }
  RECT ItemBox(int index) {
    RECT box = {};
    box.left = LVIR_BOUNDS;
    SendMessageA(window_, LVM_GETITEMRECT, index, LPARAM(&box));
    return box;
  }
  // Whether the item's box lies in the window's update region, in part or whole.
  bool Invalidated(int index) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    GetUpdateRgn(window_, region, FALSE);
    RECT box = ItemBox(index);
    bool hit = RectInRegion(region, &box) != FALSE;
    DeleteObject(region);
    return hit;
  }

  HWND window_ = nullptr;
  Win32ListControl* list_ = nullptr;
  std::vector<EndpointRow> rows_;
};

TEST_F(VisibleList, OnlyItemsInViewAreInvalidated) {
  ASSERT_GT(Page(), 3);
  struct Case {
    const char* name;
    int scrollTo;  // made visible first
    int first, last;
    std::vector<int> repainted, untouched;
  };
  const int page = Page();
  const std::vector<Case> cases = {
      {"one in view", 0, 2, 2, {2}, {1, 3}},
      {"one far below the view", 0, 400, 400, {}, {0, page - 1}},
      {"a range from the view on down", 0, 1, 450, {1, page - 1, page}, {0}},
      {"the partly shown row under the page", 0, page, page, {page}, {page - 1}},
      {"scrolled down: what is in view now", 300, 300, 300, {300}, {}},
      {"scrolled down: a row above the view", 300, 5, 5, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessageA(window_, LVM_ENSUREVISIBLE, c.scrollTo, FALSE);
    Settle();
    EXPECT_TRUE(list_->RedrawItems(c.first, c.last));
    RECT any = {};
    bool anything = GetUpdateRect(window_, &any, FALSE) != FALSE;
    EXPECT_EQ(anything, !c.repainted.empty());
    for (int index : c.repainted) EXPECT_TRUE(Invalidated(index)) << index;
    for (int index : c.untouched) EXPECT_FALSE(Invalidated(index)) << index;
    if (c.scrollTo) EXPECT_TRUE(Top() <= c.scrollTo && c.scrollTo < Top() + page + 1);
  }
}

}  // namespace
}  // namespace porvane
