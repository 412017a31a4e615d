// The process properties dialog over the real main window: what it shows for processes the
// test starts from images with version blocks of their own, its icon, where it opens, its
// error boxes, the double click that opens it and the button that ends the process.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process/process_identity.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/endpoint_actions_support.h"

namespace porvane {
namespace {

using namespace wintest;
using namespace wintest::driven;

// What the open dialog shows.
struct DialogView {
  HWND owner = nullptr;
  std::string caption;
  std::string description;
  std::string company;
  std::string version;
  std::string path;
  std::string commandLine;
  // Only the handle: the image may be destroyed when the dialog closes, so afterwards it is good
  // for comparing or for IconAlive, not for drawing.
  HICON icon = nullptr;
  RECT frame = {};
  POINT client = {};  // the client area's top-left corner on the screen
};

// Copies everything out of the live dialog, so it has to run from a watch callback, before the
// dialog is closed and its controls are gone.
DialogView Read(HWND dialog) {
  DialogView view;
  view.owner = GetWindow(dialog, GW_OWNER);
  view.caption = WindowText(dialog);
  view.description = ControlText(dialog, IDC_PROPERTIES_DESCRIPTION);
  view.company = ControlText(dialog, IDC_PROPERTIES_COMPANY);
  view.version = ControlText(dialog, IDC_PROPERTIES_VERSION);
  view.path = ControlText(dialog, IDC_PROPERTIES_PATH);
  view.commandLine = ControlText(dialog, IDC_PROPERTIES_COMMAND_LINE);
  view.icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_PROPERTIES_ICON, STM_GETIMAGE, IMAGE_ICON, 0));
  GetWindowRect(dialog, &view.frame);
  // The point starts as 0,0 in client coordinates and is turned into a screen position in place.
  ClientToScreen(dialog, &view.client);
  return view;
}

// GetIconInfo fails for a destroyed handle, which makes it the probe. When it succeeds it hands
// over new bitmaps that must be deleted here; a monochrome icon has no colour bitmap, hence the
// null checks.
bool IconAlive(HICON icon) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return false;
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return true;
}

class PropertiesDialog : public AppTest {
 protected:
  // The app is given pointers to the fixture's own tables and process services, so a test can
  // change their answers while the app is running.
  void StartSteered() {
    StorePausedDefaults();
    AppStartOptions options;
    options.tableCalls = &tables_;
    options.process = &processes_;
    Start(options);
  }

  // A child running `exe`, owner of a fresh loopback listener whose row is then selected;
  // the row's index, or -1.
  RowSnapshot SelectRowOwnedBy(ChildProcess& child, const std::string& exe) {
    RowSnapshot none;
    if (!child.Start(exe)) {
      ADD_FAILURE() << "could not start " << exe;
      return none;
    }
    // Until the new process's own parameters can be read.
    char path[ProcessPathSize];
    // Waits at most 200 times 50 ms, ten seconds. Running out of time is not reported here; the
    // checks on the row or the dialog would show it.
    for (int wait = 0; wait < 200 && !ProcessImagePath(SystemProcessServices(), child.Pid(), path); ++wait) Sleep(50);
    return SelectRowOwnedBy(child.Pid());
  }
  RowSnapshot SelectRowOwnedBy(uint32_t pid) {
    // Kept in the fixture, so the listener stays open and its row listed after this function
    // returns.
    listeners_.push_back(std::make_unique<LoopbackListener>());
    // The socket really belongs to the test program. The tables must be told to name `pid` before
    // the refresh, or the list would be filled with the wrong owner.
    tables_.NameOwner(listeners_.back()->port(), pid);
    RefreshNow();
    RowSnapshot row = Find(KindTcp, listeners_.back()->port());
    EXPECT_GE(row.index, 0) << "the owned listener is not listed";
    if (row.index >= 0) SelectItems(app_->endpointList, {row.index});
    return row;
  }

  // Opens the dialog with the command and reads it once shown; then it is closed with the
  // OK button, unless `close` closes it otherwise.
  DialogView OpenAndRead(const std::function<void(HWND)>& close = nullptr) {
    // The command comes back only when the modal dialog has closed, so reading and closing happen
    // in the callback, which runs while the dialog is up. A custom `close` must really close it,
    // or the command would not return.
    DialogView view;
    bool read = false;
    ModalWatch driver([&](const SeenWindow& window) {
      // The dialog is owned by the main window; anything else, such as an error box owned by the
      // dialog, is a failure. The comma records the failure first and then makes false the
      // returned value.
      if (window.owner != app_->mainWindow)
        return ADD_FAILURE() << "'" << window.caption << "' came up: " << window.text, false;
      view = Read(window.window);
      read = true;
      if (close)
        close(window.window);
      else
        Press(window.window, IDOK);
      return true;
    });
    Command(*app_, IDM_PROCESS_PROPERTIES);
    EXPECT_TRUE(read) << "no dialog was shown";
    return view;
  }

  SteeredTables tables_;
  WatchedProcesses processes_;
  std::vector<std::unique_ptr<LoopbackListener>> listeners_;
};

struct Sample {
  const char* exe;
  const char* description;
  const char* company;
  // The four parts are padded to at least 1, 2, 4 and 4 digits, so 2, 10, 300 and 4000 read
  // 2.10.0300.4000. An image without version information shows "n/a", while one that merely lacks
  // the strings still shows its number.
  const char* version;
};

// As a user whose language is Chinese (Simplified) sees them.
const Sample Samples[] = {
    {"version_sample_full.exe", "端口示例程序", "Ondramis 示例公司", "1.02.0003.0004"},
    {"version_sample_western.exe", "Western code page sample", "Ondramis Western", "2.10.0300.4000"},
    {"version_sample_english.exe", "English only sample", "Ondramis English", "3.00.0000.0001"},
    {"version_sample_nostrings.exe", "", "", "4.05.0006.0007"},
    {"version_sample_damaged.exe", "", "", "9.08.0007.0006"},
    // Control characters in the strings: '?', each on one line.
    {"version_sample_hostile.exe", "line??break?", "示例?TCP??公司", "5.00.0000.0001"},
    {"version_sample_plain.exe", "", "", "n/a"},
};

TEST_F(PropertiesDialog, ShowsTheImageItsVersionBlockAndCommandLine) {
  // Stops at once under another user language, as the expected strings below hold only for this
  // one.
  ASSERT_EQ(GetUserDefaultLangID(), 0x0804) << "the samples are made for a Chinese (Simplified) user";
  StartSteered();
  for (const Sample& sample : Samples) {
    SCOPED_TRACE(sample.exe);
    ChildProcess child;
    RowSnapshot row = SelectRowOwnedBy(child, sample.exe);
    ASSERT_GE(row.index, 0);
    DialogView view = OpenAndRead();
    EXPECT_EQ(view.owner, app_->mainWindow);
    EXPECT_EQ(view.caption, std::string("属性 ") + row.fields.ownerText);
    // The path may differ in case; the command line on the next line must match exactly.
    EXPECT_EQ(lstrcmpiA(view.path.c_str(), child.Path().c_str()), 0) << view.path;
    EXPECT_EQ(view.commandLine, child.CommandLine());
    EXPECT_EQ(view.description, sample.description);
    EXPECT_EQ(view.company, sample.company);
    EXPECT_EQ(view.version, sample.version);
    EXPECT_NE(view.icon, nullptr);
    EXPECT_TRUE(child.Running()) << "looking at a process must not end it";
  }
}

// Uses the native call because GetSystemInfo describes the emulated 32-bit processor to a 32-bit
// program on 64-bit Windows. Processors other than AMD64 give false, which skips the 64-bit
// sample.
bool SystemIs64Bit() {
  SYSTEM_INFO system = {};
  GetNativeSystemInfo(&system);
  return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

// A process of either width, which the program did not start, in each flavour: its path,
// its icon and its command line. Only the 32-bit flavour reading a 64-bit process may miss
// the command line (Wine's WOW64 layer has no NtWow64QueryInformationProcess64), and then
// shows it empty, never another text.
TEST_F(PropertiesDialog, ShowsProcessesOfEitherWidth) {
  const bool program64 = sizeof(void*) == 8;
  StartSteered();
  for (int width : {32, 64}) {
    SCOPED_TRACE(std::to_string(width) + "-bit process, " + (program64 ? "64" : "32") + "-bit program");
    if (width == 64 && !SystemIs64Bit()) continue;
    ChildProcess child;
    const std::string exe = "width_sample_" + std::to_string(width) + ".exe";
    RowSnapshot row = SelectRowOwnedBy(child, exe);
    ASSERT_GE(row.index, 0);
    DialogView view = OpenAndRead();
    EXPECT_EQ(view.caption, std::string("属性 ") + row.fields.ownerText);
    EXPECT_EQ(lstrcmpiA(view.path.c_str(), child.Path().c_str()), 0) << view.path;
    EXPECT_NE(view.icon, nullptr);
    EXPECT_EQ(view.version, "n/a");
    // Skips just the last check, and only for an empty text: a command line that is shown must be
    // the right one in this combination too.
    if (width == 64 && !program64 && view.commandLine.empty()) continue;
    EXPECT_EQ(view.commandLine, child.CommandLine());
  }
}

TEST_F(PropertiesDialog, HoldsEveryControlOfItsTemplate) {
  StartSteered();
  ChildProcess child;
  ASSERT_GE(SelectRowOwnedBy(child, "version_sample_full.exe").index, 0);
  struct Control {
    int id;
    const char* kind;
    const char* text;  // nullptr: filled by the dialog
    // In dialog units, which scale with the dialog's font, so they are converted with
    // MapDialogRect before they are compared with pixels.
    int left, top, width, height;
  };
  const Control controls[] = {
      {IDC_PROPERTIES_ICON, "Static", nullptr, 9, 10, 20, 20},
      {IDC_PROPERTIES_DESCRIPTION, "Static", nullptr, 47, 10, 168, 8},
      {IDC_PROPERTIES_COMPANY, "Static", nullptr, 47, 22, 168, 8},
      {IDC_PROPERTIES_VERSION, "Static", nullptr, 47, 34, 66, 8},
      {IDC_PROPERTIES_PATH, "Edit", nullptr, 9, 61, 209, 12},
      {IDC_PROPERTIES_COMMAND_LINE, "Edit", nullptr, 9, 89, 209, 12},
      {IDM_END_PROCESS, "Button", "结束进程(&E)", 169, 106, 50, 14},
      {IDOK, "Button", "确定(&O)", 169, 125, 50, 14},
  };
  std::vector<std::string> labels;
  bool read = false;
  ModalWatch driver([&](const SeenWindow& window) {
    HWND dialog = window.window;
    read = true;
    LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    // The template's size in dialog units. With left and top at 0, the converted right and bottom
    // are the width and height that GetClientRect reports.
    RECT client = {0, 0, 225, 143};
    MapDialogRect(dialog, &client);
    RECT shown = {};
    GetClientRect(dialog, &shown);
    EXPECT_EQ(shown.right, client.right);
    EXPECT_EQ(shown.bottom, client.bottom);
    LOGFONTA font = {};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, "宋体");
    for (const Control& c : controls) {
      SCOPED_TRACE(c.id);
      HWND control = GetDlgItem(dialog, c.id);
      // A missing control is recorded and the loop goes on, so the remaining controls are still
      // checked.
      if (!control) {
        ADD_FAILURE() << "no control " << c.id;
        continue;
      }
      char kind[32] = {};
      GetClassNameA(control, kind, sizeof kind);
      EXPECT_EQ(lstrcmpiA(kind, c.kind), 0) << kind;
      if (c.text) EXPECT_EQ(WindowText(control), c.text);
      RECT place = {c.left, c.top, c.left + c.width, c.top + c.height};
      MapDialogRect(dialog, &place);
      RECT at = {};
      GetWindowRect(control, &at);
      // GetWindowRect gives screen coordinates while the template counts from the dialog's client
      // area. The rectangle is converted as its two corner points.
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
      EXPECT_EQ(at.left, place.left);
      EXPECT_EQ(at.top, place.top);
      LONG controlStyle = GetWindowLongA(control, GWL_STYLE);
      // Static types are numbers within the masked bits, not separate flags, so the whole field is
      // compared.
      if (c.id == IDC_PROPERTIES_ICON) EXPECT_EQ(controlStyle & SS_TYPEMASK, SS_ICON);
      if (std::string(c.kind) == "Edit") EXPECT_EQ(controlStyle & (ES_READONLY | ES_AUTOHSCROLL), ES_READONLY | ES_AUTOHSCROLL);
      // Button types likewise fill the low four bits as one number.
      if (c.id == IDOK) EXPECT_EQ(controlStyle & 0x0F, BS_DEFPUSHBUTTON);
    }
    // Labels have the id -1, which may come back as -1 or as its 16-bit form 0xFFFF. The walk
    // follows the order of the child windows, so the labels are expected in that order as well.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (GetDlgCtrlID(child) == -1 || GetDlgCtrlID(child) == 0xFFFF) labels.push_back(WindowText(child));
    Press(dialog, IDOK);
    return true;
  });
  Command(*app_, IDM_PROCESS_PROPERTIES);
  EXPECT_TRUE(read);
  EXPECT_EQ(labels, (std::vector<std::string>{"版本：", "路径:", "命令行:"}));
}

// The shell's icons, large first; the standard icon when it has none. The dialog's own icon
// is destroyed when it closes, however it is closed; the shared standard icon never.
TEST_F(PropertiesDialog, IconOrderAndRelease) {
  StartSteered();
  ChildProcess child;
  ASSERT_GE(SelectRowOwnedBy(child, "version_sample_full.exe").index, 0);
  // However the dialog is closed: the OK button, the Escape key, the close box.
  auto ok = [](HWND dialog) { Press(dialog, IDOK); };
  auto escape = [](HWND dialog) {
    // The key goes to the focused control, as a real one would. It is posted so that the dialog's
    // message loop sees it and turns Escape into a cancel; a sent message would bypass that loop.
    HWND focus = GetFocus();
    PostMessageA(focus && IsChild(dialog, focus) ? focus : dialog, WM_KEYDOWN, VK_ESCAPE, 1);
  };
  auto closeBox = [](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); };
  struct Case {
    const char* name;
    bool noLarge, noSmall;
    // One entry per request, in order: {false, true} means the large icon was asked for, was
    // refused, and the small one was tried next.
    std::vector<bool> asked;  // small?
    std::function<void(HWND)> close;
  };
  const Case cases[] = {
      {"large icon", false, false, {false}, ok},
      {"no large icon", true, false, {false, true}, escape},
      {"no shell icon", true, true, {false, true}, closeBox},
      {"large icon, Escape", false, false, {false}, escape},
      {"large icon, close box", false, false, {false}, closeBox},
      {"no shell icon, OK", true, true, {false, true}, ok},
  };
  // The system shares this icon and returns the same handle each time, so handles can be compared;
  // it must not be destroyed.
  const HICON standard = LoadIconA(nullptr, IDI_APPLICATION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processes_.WithoutIcons(c.noLarge, c.noSmall);
    // Clears what earlier cases recorded, so the counts below belong to this dialog alone.
    processes_.Forget();
    DialogView view = OpenAndRead(c.close);
    WatchedProcesses::Counts seen = processes_.Seen();
    std::vector<bool> asked;
    for (const WatchedProcesses::IconAsked& icon : seen.iconsAsked) asked.push_back(icon.small);
    EXPECT_EQ(asked, c.asked);
    ASSERT_FALSE(seen.iconsAsked.empty());
    // The last request decides what the dialog shows: an icon if one was given, null if every size
    // was refused.
    IconHandle shell = seen.iconsAsked.back().icon;
    if (shell) {
      EXPECT_EQ(view.icon, static_cast<HICON>(shell));
      // Comparing the whole list also catches an icon destroyed twice or another one destroyed
      // along with it.
      EXPECT_EQ(seen.iconsDestroyed, std::vector<IconHandle>{shell});
      EXPECT_FALSE(IconAlive(view.icon)) << "the dialog's icon outlived it";
    } else {
      EXPECT_EQ(view.icon, standard);
      EXPECT_TRUE(seen.iconsDestroyed.empty()) << "the standard icon was destroyed";
    }
    EXPECT_TRUE(IconAlive(standard));
  }
}

TEST_F(PropertiesDialog, OpensNearTheCursorOnlyFarFromTheTopLeft) {
  StartSteered();
  ChildProcess child;
  ASSERT_GE(SelectRowOwnedBy(child, "version_sample_full.exe").index, 0);
  struct Case {
    int x, y;
    bool moves;
    // Where the frame must be when `moves` is set; unused otherwise.
    int left, top;
  };
  // The places that move lie 300 left of the cursor and 245 above it, with the left edge held at
  // 0: 500,300 gives 200,55, while 250,400 would give -50,155 and becomes 0,155. In the last two
  // cases one coordinate is too small, x in the first and y in the second, and the dialog stays
  // where the template puts it.
  const Case cases[] = {{250, 400, true, 0, 155}, {500, 300, true, 200, 55}, {150, 400, false, 0, 0},
                        {500, 200, false, 0, 0}};
  // Where the template puts it: its client area 30,30 dialog units into the main window's.
  POINT origin = {0, 0};
  ClientToScreen(app_->mainWindow, &origin);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(SetCursorPos(c.x, c.y));
    // The platform hears of the move a little later, and of earlier moves too: wait until
    // the pointer has stayed where it was put for a while.
    DWORD since = GetTickCount();
    ASSERT_TRUE(PumpUntil(
        [&] {
          POINT at = {};
          // A failed read or a wrong position restarts the clock, so the wait ends only after more
          // than 300 ms without a sample elsewhere.
          if (!GetCursorPos(&at) || at.x != c.x || at.y != c.y) since = GetTickCount();
          return GetTickCount() - since > 300;
        },
        10000));
    RECT units = {30, 30, 0, 0};
    DialogView view;
    bool read = false;
    ModalWatch driver([&](const SeenWindow& window) {
      view = Read(window.window);
      // Must be done while the dialog exists, since the size of a dialog unit comes from its font.
      MapDialogRect(window.window, &units);
      read = true;
      Press(window.window, IDOK);
      return true;
    });
    Command(*app_, IDM_PROCESS_PROPERTIES);
    ASSERT_TRUE(read);
    // A moved dialog is placed by its frame, the template places its client area, so each case
    // compares a different corner.
    if (c.moves) {
      EXPECT_EQ(view.frame.left, c.left);
      EXPECT_EQ(view.frame.top, c.top);
    } else {
      EXPECT_EQ(view.client.x, origin.x + units.left);
      EXPECT_EQ(view.client.y, origin.y + units.top);
    }
  }
}

TEST_F(PropertiesDialog, ErrorBoxesInsteadOfTheDialog) {
  StartSteered();
  ChildProcess gone;
  ASSERT_TRUE(gone.Start("version_sample_plain.exe"));
  // Saved before the process is ended, so the row below names a pid that was once valid.
  const uint32_t exited = gone.Pid();
  gone.End();
  struct Case {
    const char* name;
    bool select;
    uint32_t pid;
    // The standard icon names are small numbers cast to string pointers; they are kept as integers
    // here and cast back for LoadIconA.
    UINT_PTR icon;
  };
  const Case cases[] = {
      {"nothing selected", false, 0, reinterpret_cast<UINT_PTR>(IDI_EXCLAMATION)},
      {"owner exited", true, exited, reinterpret_cast<UINT_PTR>(IDI_HAND)},
      {"owner unknown", true, UnknownPid, reinterpret_cast<UINT_PTR>(IDI_HAND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = "No process selected";
    if (c.select) {
      // No process needs to exist for this: the steered tables report the given pid, and the
      // expected message takes whatever owner text the list shows for it.
      RowSnapshot row = SelectRowOwnedBy(c.pid);
      ASSERT_GE(row.index, 0);
      expected = std::string("无法查询的属性 ") + row.fields.ownerText;
    } else {
      SelectItems(app_->endpointList, {});
    }
    ModalWatch driver;
    Command(*app_, IDM_PROCESS_PROPERTIES);
    // Exactly one window means that only the box was shown. The dialog that owns it, checked
    // below, never appeared itself.
    ASSERT_EQ(driver.Seen().size(), 1u) << "the dialog came up after all";
    const SeenWindow& box = driver.Seen()[0];
    EXPECT_EQ(box.caption, "Porvane");
    EXPECT_EQ(box.text, expected);
    EXPECT_EQ(box.buttons, std::set<int>{IDOK});
    EXPECT_EQ(box.icon, LoadIconA(nullptr, reinterpret_cast<LPCSTR>(c.icon)));
    EXPECT_TRUE(box.ownerIsDialog && box.owner != app_->mainWindow) << "the box belongs to the dialog";
  }
}

TEST_F(PropertiesDialog, ADoubleClickInTheListOpensIt) {
  StartSteered();
  ChildProcess child;
  RowSnapshot row = SelectRowOwnedBy(child, "version_sample_full.exe");
  ASSERT_GE(row.index, 0);
  HWND list = app_->endpointList;
  RECT item = {};
  // LVM_GETITEMRECT reads from this field which part of the item is wanted, then overwrites the
  // structure with that rectangle.
  item.left = LVIR_BOUNDS;
  // Scrolls the row into view first; otherwise the click position computed below could lie outside
  // the visible list.
  ASSERT_TRUE(SendMessageA(list, LVM_ENSUREVISIBLE, row.index, FALSE));
  ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, row.index, reinterpret_cast<LPARAM>(&item)));
  {
    // The watch has to close the dialog, because SendMessageA returns only after the double click
    // has been handled to the end.
    ModalWatch driver(AnswerWith(IDOK));
    SendMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(item.left + 20, (item.top + item.bottom) / 2));
    ASSERT_EQ(driver.Seen().size(), 1u);
    EXPECT_EQ(driver.Seen()[0].caption, std::string("属性 ") + row.fields.ownerText);
  }
  {
    // With nothing selected it still opens, and says so.
    SelectItems(list, {});
    ModalWatch driver;
    // Handed to the main window directly, since a mouse click on a row would select it and undo
    // the empty selection.
    NMHDR click = {list, IDC_ENDPOINT_LIST, static_cast<UINT>(NM_DBLCLK)};
    SendMessageA(app_->mainWindow, WM_NOTIFY, IDC_ENDPOINT_LIST, reinterpret_cast<LPARAM>(&click));
    ASSERT_EQ(driver.Seen().size(), 1u);
    EXPECT_EQ(driver.Seen()[0].text, "No process selected");
  }
  {
    // The status bar's double clicks are its own.
    ModalWatch driver;
    NMHDR click = {app_->statusBar, IDC_STATUS_BAR, static_cast<UINT>(NM_DBLCLK)};
    SendMessageA(app_->mainWindow, WM_NOTIFY, IDC_STATUS_BAR, reinterpret_cast<LPARAM>(&click));
    // No modal loop is expected here, so the queue is pumped for a while to give a wrongly opened
    // window the time to appear.
    PumpFor(200);
    EXPECT_TRUE(driver.Seen().empty());
  }
}

TEST_F(PropertiesDialog, ItsButtonEndsTheProcessAndTheDialogStaysAsItWas) {
  StartSteered();
  ChildProcess child;
  RowSnapshot row = SelectRowOwnedBy(child, "version_sample_full.exe");
  ASSERT_GE(row.index, 0);
  // Made while the process still runs and its pid surely names it.
  ProcessWatch watch(child.Pid());
  HWND dialog = nullptr;
  HWND question = nullptr;
  DialogView before, after;
  bool reread = false;
  // Taken before the process is ended, so that a refresh caused by it counts as a new cycle at the
  // end of the test.
  uint32_t cycles = app_->engine.cyclesDone.load();
  ModalWatch driver(
      [&](const SeenWindow& window) {
        // Called once per window: the first is the dialog, whose button brings up the question,
        // and the second is that question, answered with Yes.
        if (!dialog) {
          dialog = window.window;
          before = Read(dialog);
          Press(dialog, IDM_END_PROCESS);
        } else {
          question = window.window;
          Press(question, IDYES);
        }
        return true;
      },
      [&] {
        // The question answered, the dialog still open: what it shows now, then OK.
        if (!question || IsWindow(question) || reread || !IsWindow(dialog)) return;
        // Set before the steps below, so that a call arriving while they run returns at once and
        // OK is not pressed twice.
        reread = true;
        // The dialog is read again only after the process has ended, or after 30 seconds.
        // Unchanged fields then show that it keeps what it read when it opened.
        watch.WaitForEnd(30000);
        after = Read(dialog);
        Press(dialog, IDOK);
      });
  Command(*app_, IDM_PROCESS_PROPERTIES);
  ASSERT_EQ(driver.Seen().size(), 2u);
  const SeenWindow& box = driver.Seen()[1];
  EXPECT_EQ(box.owner, dialog) << "the question belongs to the dialog";
  EXPECT_EQ(box.text, std::string("您确定要终止 <") + row.fields.ownerText + ">?");
  EXPECT_EQ(box.buttons, (std::set<int>{IDYES, IDNO}));
  EXPECT_TRUE(reread) << "the dialog closed with the question";
  EXPECT_FALSE(watch.Running()) << "the process was not ended";
  EXPECT_EQ(after.caption, before.caption);
  EXPECT_EQ(after.path, before.path);
  EXPECT_EQ(after.version, before.version);
  EXPECT_EQ(after.description, before.description);
  EXPECT_EQ(after.commandLine, before.commandLine);
  EXPECT_EQ(after.icon, before.icon);
  // One more cycle than before the dialog opened must complete, within five minutes.
  EXPECT_TRUE(WaitForCycles(cycles + 1, 300000)) << "the refresh was not woken";
}

}  // namespace
}  // namespace porvane
