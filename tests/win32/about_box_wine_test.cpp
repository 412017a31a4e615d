// The About box and the error box as the user meets them: shown by this thread, driven from
// inside their own modal loops.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/about_dialog_win32.h"
#include "shell/error_box_win32.h"
#include "shell/maker.h"
#include "shell/resource.h"
#include "shell/web_opener.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace {

using namespace wintest;

// Addresses the box asked to open, instead of a browser.
class RecordingWebOpener : public WebOpener {
 public:
  // The owner is kept beside the address so that a test can check which window the box names as
  // parent of what it opens.
  struct Call {
    HWND owner;
    std::string address;
  };
  void OpenWebAddress(void* owner, const char* address) override {
    // The owner arrives as a plain pointer because the interface does not name Win32 types; the
    // address is copied into a string, so the record outlives the caller's buffer.
    calls.push_back({static_cast<HWND>(owner), address});
  }
  std::vector<Call> calls;
};

// A null name yields the module of the running test program, so the dialog template, the icon and
// the cursor "HAND" must be linked into it as resources.
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Where the dialog manager puts a control: its place and its size are each mapped alone.
RECT DialogUnits(HWND dialog, int x, int y, int width, int height) {
  // The right and bottom fields carry a width and a height here, not edges, because rounding makes
  // a difference. With a vertical base unit of 13, the OK button's 41 and 14 map to 67 and 23,
  // which ends at 90; mapping the edge 55 would give 89.
  RECT mapped = {x, y, width, height};
  MapDialogRect(dialog, &mapped);
  return {mapped.left, mapped.top, mapped.left + mapped.right, mapped.top + mapped.bottom};
}

RECT ClientRectOf(HWND dialog, HWND control) {
  RECT rect = {};
  GetWindowRect(control, &rect);
  // A null source window means screen coordinates, which is what GetWindowRect returns; the count
  // 2 treats the rectangle as its two corner points.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Four separate expectations rather than one comparison, so a failure names each edge that is off
// and by how much.
void ExpectRect(const RECT& got, const RECT& want, const char* what) {
  EXPECT_EQ(got.left, want.left) << what;
  EXPECT_EQ(got.top, want.top) << what;
  EXPECT_EQ(got.right, want.right) << what;
  EXPECT_EQ(got.bottom, want.bottom) << what;
}

// The child windows without a number, in creation order.
std::vector<HWND> UnnumberedChildren(HWND dialog) {
  std::vector<HWND> found;
  // The walk follows the z-order from the first child. Callers depend on the resulting order:
  // entry 0 is the version text and entry 1 the icon. A control without a number reports -1 or
  // 0xFFFF, depending on how its template stores the id.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgCtrlID(child) == -1 || GetDlgCtrlID(child) == 0xFFFF) found.push_back(child);
  return found;
}

POINT CentreOf(HWND dialog, HWND control) {
  // Client coordinates of the dialog, since the points end up in mouse messages sent to the dialog
  // itself and not to the control.
  RECT rect = ClientRectOf(dialog, control);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

LPARAM At(POINT point) { return MAKELPARAM(point.x, point.y); }

// What the box's answer to WM_CTLCOLORSTATIC for a control put into a device context.
struct LinkLook {
  LRESULT brush = 0;
  bool fontSelected = false;  // the box chose a font
  bool underlined = false;
  // Still the test's own sentinel font if the box selected nothing.
  HFONT font = nullptr;
  COLORREF colour = 0;
  int backgroundMode = 0;
};

// Takes the place of a static control about to paint: it hands the dialog a device context in a
// known state and reads back what the dialog changed in it. Nothing is drawn, so a look can be
// taken at any moment without disturbing pending repaints.
LinkLook LookOf(HWND dialog, HWND control) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // A font the box has no reason to choose, so any other font found afterwards must come from its
  // answer.
  HFONT sentinel = static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
  HGDIOBJ before = SelectObject(dc, sentinel);
  // Starts from the opposite of the expected mode; a later TRANSPARENT can then only have been set
  // by the box.
  SetBkMode(dc, OPAQUE);
  LinkLook look;
  // For the WM_CTLCOLOR messages the dialog manager passes the dialog procedure's own result
  // through, so the returned value is the background brush.
  look.brush = SendMessageA(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                            reinterpret_cast<LPARAM>(control));
  look.font = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
  look.fontSelected = look.font != sentinel;
  LOGFONTA description = {};
  GetObjectA(look.font, sizeof description, &description);
  look.underlined = description.lfUnderline != 0;
  look.colour = GetTextColor(dc);
  look.backgroundMode = GetBkMode(dc);
  // Puts the first font back so the box's font is not left selected in this context; GDI does not
  // delete a font while it is selected somewhere.
  SelectObject(dc, before);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return look;
}

// With no rectangle the call only tells whether an update region exists, and FALSE keeps it from
// sending an erase message, so asking changes nothing.
bool PendingRepaint(HWND control) { return GetUpdateRect(control, nullptr, FALSE) != FALSE; }

TEST(AboutBox, ShowsItsTemplateBesideItsOwner) {
  OwnerWindow owner;
  RecordingWebOpener web;
  bool checked = false;
  ModalWatch watch([&](const SeenWindow& seen) -> bool {
    HWND box = seen.window;
    // Set before any early return: the flag says that the box appeared, while the expectations
    // below report what is wrong with it. Without it, a handler that never ran would let the test
    // pass unnoticed.
    checked = true;
    EXPECT_EQ(GetWindow(box, GW_OWNER), owner.Get());
    EXPECT_EQ(WindowText(box), "关于 Porvane");
    RECT ownerRect = {}, boxRect = {}, client = {};
    GetWindowRect(owner.Get(), &ownerRect);
    GetWindowRect(box, &boxRect);
    // Measured from the owner's corner, so the owner's own position on the screen drops out.
    EXPECT_EQ(boxRect.left - ownerRect.left, 70);
    EXPECT_EQ(boxRect.top - ownerRect.top, 60);
    GetClientRect(box, &client);
    // A dialog template gives the size of the client area; caption and borders are added around
    // it, so the outer rectangle would not match.
    ExpectRect(client, DialogUnits(box, 0, 0, 239, 66), "client area");
    LONG style = GetWindowLongA(box, GWL_STYLE);
    const DWORD bits[] = {WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU};
    // Compared with the whole mask instead of with zero because WS_CAPTION consists of two bits,
    // and both have to be set.
    for (DWORD bit : bits)
      EXPECT_EQ(static_cast<DWORD>(style) & bit, bit) << std::hex << bit;

    LOGFONTA font = {};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, "宋体");

    HWND ok = GetDlgItem(box, IDOK);
    // The ASSERT macros return void and cannot be used in a handler that returns bool. The comma
    // records the failure first and then yields false, before the null handle is used.
    if (!ok) return ADD_FAILURE() << "no OK button", false;
    EXPECT_EQ(WindowText(ok), "确定");
    ExpectRect(ClientRectOf(box, ok), DialogUnits(box, 180, 41, 47, 14), "OK button");

    HWND link = GetDlgItem(box, IDC_ABOUT_LINK);
    if (!link) return ADD_FAILURE() << "no link", false;
    EXPECT_EQ(WindowText(link), std::string("Ondramis - ") + MakerWebAddress);
    // The static types are values, not flags, and SS_LEFT is 0, so only the masked field can be
    // compared.
    EXPECT_EQ(GetWindowLongA(link, GWL_STYLE) & SS_TYPEMASK, SS_LEFT);
    ExpectRect(ClientRectOf(box, link), DialogUnits(box, 16, 47, 163, 8), "link");

    std::vector<HWND> others = UnnumberedChildren(box);
    // Both entries are indexed below, so any other count has to stop the handler here.
    if (others.size() != 2) return ADD_FAILURE() << others.size() << " unnumbered controls", false;
    EXPECT_EQ(WindowText(others[0]), "Porvane v2.53 汉化版");
    EXPECT_EQ(GetWindowLongA(others[0], GWL_STYLE) & SS_TYPEMASK, SS_CENTER);
    ExpectRect(ClientRectOf(box, others[0]), DialogUnits(box, 46, 9, 87, 8), "version text");
    EXPECT_EQ(GetWindowLongA(others[1], GWL_STYLE) & SS_TYPEMASK, SS_ICON);
    EXPECT_NE(SendMessageA(others[1], STM_GETICON, 0, 0), 0) << "the icon APPICON";
    RECT icon = ClientRectOf(box, others[1]);
    RECT iconPlace = DialogUnits(box, 12, 9, 20, 20);
    // Only the corner is compared: an SS_ICON control takes its size from the icon, not from the
    // 20 by 20 units of the template.
    EXPECT_EQ(icon.left, iconPlace.left);
    EXPECT_EQ(icon.top, iconPlace.top);
    return false;
  });
  // Returns only when the modal loop has ended, so the handler above runs inside this call and its
  // results can be read on the next line.
  EXPECT_EQ(RunAboutBox(Instance(), owner.Get(), web), 0);
  EXPECT_TRUE(checked) << "no box was shown";
  ASSERT_EQ(watch.Seen().size(), 1u);
  EXPECT_TRUE(web.calls.empty());
}

TEST(AboutBox, LinkFontAndCursorFollowThePointer) {
  OwnerWindow owner;
  RecordingWebOpener web;
  // Kept outside the handler so the handle can be examined after the box is gone.
  HFONT underlinedFont = nullptr;
  ModalWatch watch([&](const SeenWindow& seen) -> bool {
    HWND box = seen.window;
    HWND link = GetDlgItem(box, IDC_ABOUT_LINK);
    HWND version = UnnumberedChildren(box).at(0);
    // Cursors loaded this way are shared: loading the same resource again gives the same handle,
    // which makes the comparison with GetCursor below valid.
    const HCURSOR hand = LoadCursorA(Instance(), "HAND");
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // The font expected while the pointer is on the link. It differs from the sentinel in LookOf,
    // so fontSelected stays true in that state as well.
    const HFONT plain = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    EXPECT_NE(hand, nullptr) << "the cursor resource HAND";

    // Opened with the pointer elsewhere: underlined, in the link colour.
    LinkLook look = LookOf(box, link);
    EXPECT_TRUE(look.fontSelected);
    EXPECT_TRUE(look.underlined);
    underlinedFont = look.font;
    // GetSysColor returns 0 for an index the system lacks, which looks like black. The brush is
    // null in that case, so it decides whether the fallback blue applies.
    COLORREF linkColour = GetSysColorBrush(COLOR_HOTLIGHT) ? GetSysColor(COLOR_HOTLIGHT) : RGB(0, 0, 255);
    EXPECT_EQ(look.colour, linkColour);
    EXPECT_EQ(look.backgroundMode, TRANSPARENT);
    EXPECT_EQ(look.brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
    // Other texts keep the dialog's own colours and font.
    EXPECT_FALSE(LookOf(box, version).fontSelected);

    struct Step {
      const char* where;
      POINT point;
      bool underlined;
      HCURSOR cursor;
      bool repainted;  // the look changed, so the link is drawn again
    };
    // The steps form one sequence, each starting from the state the previous one left. A repaint
    // is due only when the pointer crosses the link's edge: from the version text to the empty
    // area the look stays underlined, so nothing is invalidated.
    const Step steps[] = {
        {"onto the link", CentreOf(box, link), false, hand, true},
        {"along the link", {CentreOf(box, link).x + 5, CentreOf(box, link).y}, false, hand, false},
        {"onto the version text", CentreOf(box, version), true, arrow, true},
        {"onto the empty area", {2, 2}, true, arrow, false},
        {"back onto the link", CentreOf(box, link), false, hand, true},
        {"off to the empty area", {2, 2}, true, arrow, true},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.where);
      // Clears what earlier steps left to paint, so an update region found after the move was
      // caused by that move.
      UpdateWindow(link);
      EXPECT_FALSE(PendingRepaint(link));
      // Removes the previous step's cursor; the box has to set one on every move, including a move
      // along the link that changes nothing else.
      SetCursor(nullptr);
      SendMessageA(box, WM_MOUSEMOVE, 0, At(step.point));
      EXPECT_EQ(GetCursor(), step.cursor);
      EXPECT_EQ(PendingRepaint(link), step.repainted);
      LinkLook now = LookOf(box, link);
      EXPECT_TRUE(now.fontSelected);
      EXPECT_EQ(now.underlined, step.underlined);
      // Compares handles, not just the underline: the same underlined font must come back each
      // time the pointer leaves the link.
      EXPECT_EQ(now.font, step.underlined ? underlinedFont : plain);
    }
    return false;
  });
  RunAboutBox(Instance(), owner.Get(), web);
  ASSERT_EQ(watch.Seen().size(), 1u);
  // GetObjectType also returns 0 for a null handle, so without this check the next line would pass
  // if no font had ever been recorded.
  ASSERT_NE(underlinedFont, nullptr);
  EXPECT_EQ(GetObjectType(underlinedFont), 0u) << "the underlined font outlived the box";
}

TEST(AboutBox, OnlyAClickOnTheLinkOpensTheMakersAddress) {
  OwnerWindow owner;
  RecordingWebOpener web;
  HWND shownBox = nullptr;
  ModalWatch watch([&](const SeenWindow& seen) -> bool {
    HWND box = seen.window;
    shownBox = box;
    HWND link = GetDlgItem(box, IDC_ABOUT_LINK);
    SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(CentreOf(box, UnnumberedChildren(box).at(0))));
    SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At({2, 2}));
    // The message is evaluated only when the expectation fails, and then the list has an element
    // 0.
    EXPECT_TRUE(web.calls.empty()) << "a click outside the link opened " << web.calls[0].address;
    SendMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, At(CentreOf(box, link)));
    EXPECT_TRUE(IsWindowVisible(box)) << "the click closed the box";
    return false;
  });
  RunAboutBox(Instance(), owner.Get(), web);
  ASSERT_EQ(web.calls.size(), 1u);
  // The box itself is the expected owner, not the window behind it. The handle is only compared,
  // as the box no longer exists here.
  EXPECT_EQ(web.calls[0].owner, shownBox);
  EXPECT_EQ(web.calls[0].address, MakerWebAddress);
  // Pins the literal too, since the line above would still pass if the constant were changed.
  EXPECT_EQ(web.calls[0].address, "http://www.ondramis.example");
}

// The real pointer, moved by the system: the static texts let it through to the box.
TEST(AboutBox, TheRealPointerOverTheLinkShowsTheHand) {
  OwnerWindow owner;
  RecordingWebOpener web;
  POINT saved = {};
  // The pointer belongs to the whole desktop, so its place is saved here and put back after the
  // box has closed.
  GetCursorPos(&saved);
  ModalWatch watch([&](const SeenWindow& seen) -> bool {
    HWND box = seen.window;
    SetForegroundWindow(box);
    HWND link = GetDlgItem(box, IDC_ABOUT_LINK);
    auto moveTo = [&](POINT client) {
      ClientToScreen(box, &client);
      // Stops three pixels short first, so the second call is a real movement even if the pointer
      // already stood on the target.
      SetCursorPos(client.x - 3, client.y);
      PumpFor(50);
      SetCursorPos(client.x, client.y);
      // The condition never becomes true, so only the time limit ends this wait; the mouse
      // messages are handled meanwhile.
      PumpUntil([] { return false; }, 200);
    };
    moveTo(CentreOf(box, link));
    EXPECT_EQ(GetCursor(), LoadCursorA(Instance(), "HAND"));
    EXPECT_FALSE(LookOf(box, link).underlined);
    moveTo({2, 2});
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_TRUE(LookOf(box, link).underlined);
    return false;
  });
  RunAboutBox(Instance(), owner.Get(), web);
  SetCursorPos(saved.x, saved.y);
  EXPECT_EQ(watch.Seen().size(), 1u);
}

TEST(AboutBox, EndsWithOkEscapeAndTheCloseBox) {
  struct Way {
    const char* name;
    // Each way posts its message instead of sending it, so the box's own modal loop picks it up
    // after the handler has returned.
    std::function<void(HWND box)> end;
  };
  const Way ways[] = {
      {"the OK button", [](HWND box) { PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0); }},
      {"Esc", [](HWND box) {
         HWND focus = GetFocus();
         EXPECT_TRUE(focus == box || IsChild(box, focus)) << "the box has no focus";
         // Esc must pass through the modal loop, which translates it for the dialog; a sent key
         // would skip that. The last argument holds repeat count 1 and the scan code from bit 16,
         // so scan code 1 gives 0x00010001.
         PostMessageA(focus, WM_KEYDOWN, VK_ESCAPE, 1 | (MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16));
       }},
      {"the close box", [](HWND box) { PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    OwnerWindow owner;
    RecordingWebOpener web;
    HWND shownBox = nullptr;
    ModalWatch watch([&](const SeenWindow& seen) -> bool {
      HWND box = seen.window;
      shownBox = box;
      way.end(box);
      // True here, where the handler has ended the box itself; the handlers that leave it open
      // return false.
      return true;
    });
    EXPECT_EQ(RunAboutBox(Instance(), owner.Get(), web), 0);
    ASSERT_EQ(watch.Seen().size(), 1u);
    // Ending has to destroy the box, not just hide it, and enable the owner that was disabled
    // while the box was modal.
    EXPECT_FALSE(IsWindow(shownBox));
    EXPECT_TRUE(IsWindowEnabled(owner.Get())) << "the owner stays disabled";
  }
}

// The system's text for a code, as the error box must append it.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence the cast, and the
  // system allocates the text. IGNORE_INSERTS leaves placeholders such as %1 untouched, as no
  // arguments are supplied.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
                 nullptr);
  // The pointer stays null when the system has no text, which becomes an empty string. A text
  // found is kept whole, including any line end, because the box is compared with it exactly.
  std::string copy = text ? text : "";
  if (text) LocalFree(text);
  return copy;
}

TEST(ErrorBox, ShowsTheTextWithTheSystemsTextInTheProgramsBox) {
  // The table below relies on both facts: one code with a system text and one without.
  ASSERT_FALSE(SystemText(ERROR_FILE_NOT_FOUND).empty());
  ASSERT_TRUE(SystemText(0xE0001234).empty()) << "a code the system has a text for";
  const std::string longText(300, 'x');
  struct Case {
    const char* name;
    std::string text;
    DWORD code;
    std::string shown;
  };
  // A code without a text must add neither a message nor the ": " separator. The long text has 300
  // characters, of which 259 are shown, so with its terminator it takes 260 bytes.
  const Case cases[] = {
      {"no code", "无法打开帮助文件", 0, "无法打开帮助文件"},
      {"a code the system knows", "Whois lookup error", ERROR_FILE_NOT_FOUND,
       "Whois lookup error: " + SystemText(ERROR_FILE_NOT_FOUND)},
      {"a code without a system text", "Whois lookup error", 0xE0001234, "Whois lookup error"},
      {"a text too long for the box", longText, 0, longText.substr(0, 259)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerWindow owner;
    ModalWatch watch([](const SeenWindow& seen) -> bool {
      HWND box = seen.window;
      EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
      EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
      EXPECT_EQ(GetDlgItem(box, IDYES), nullptr);
      return false;
    });
    // The result is -1 in all these cases, with or without a code.
    EXPECT_EQ(ShowErrorBox(owner.Get(), c.text.c_str(), c.code), -1);
    ASSERT_EQ(watch.Seen().size(), 1u);
    const SeenWindow& box = watch.Seen()[0];
    EXPECT_EQ(box.caption, "Porvane");
    EXPECT_EQ(box.text, c.shown);
    EXPECT_EQ(box.owner, owner.Get());
    // System icons are shared, so loading the same one again gives a handle that can be compared.
    EXPECT_EQ(box.icon, LoadIconA(nullptr, IDI_HAND)) << "not the error icon";
  }
}

}  // namespace
}  // namespace porvane
