// The Help command and the About command on the real window, the help viewer's binding and
// the compiled help file in the system's viewer, and the program itself started elsewhere.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "base/module_services.h"
#include "shell/app_win32.h"
#include "shell/help_binding.h"
#include "shell/help_win32.h"
#include "shell/maker.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace {

using namespace wintest;

const char HelpTitle[] = "Porvane 帮助";  // the title the help file gives its viewer
const char HelpMissingText[] = "无法打开帮助文件";
// Relative to a classes root: ScratchRegistration creates it under its own key and hands that key
// to RegisteredHelpControlPath in place of HKEY_CLASSES_ROOT.
const char HelpControlKey[] = "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";

// Cuts the running program's path at its last backslash: "C:\t\tests.exe" gives "C:\t". The
// backslash itself is dropped, so callers add one before a file name.
std::string OwnFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text = path;
  return text.substr(0, text.find_last_of('\\'));
}

// Only builds the path. Tests that open the file for real assert FileExists on it first, so that
// an absent file is told apart from a failing viewer.
std::string HelpBesideTests() { return OwnFolder() + "\\porvane.chm"; }

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A fresh folder under the temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  // The process id keeps two runs of the tests apart and the counter keeps two folders of one run
  // apart: "porvane-help-1234-0", then "porvane-help-1234-1". GetTempPathA ends its answer with a
  // backslash, so none is added after base.
  ScratchFolder() {
    char base[MAX_PATH] = {};
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + "porvane-help-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  // RemoveDirectoryA takes only an empty folder, so the files go first. Only files made through
  // Copy are known here; one put there by other means would keep the folder in place.
  ~ScratchFolder() {
    for (const std::string& file : files_) DeleteFileA(file.c_str());
    RemoveDirectoryA(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Returns the full path of the new file and notes it for the destructor. An existing file of
  // that name is overwritten, because the last argument of CopyFileA is FALSE.
  std::string Copy(const std::string& from, const char* name) {
    std::string to = path_ + "\\" + name;
    files_.push_back(to);
    CopyFileA(from.c_str(), to.c_str(), FALSE);
    return to;
  }

 private:
  static inline int counter_ = 0;
  std::string path_;
  std::vector<std::string> files_;
};

// The current folder, moved for a test and put back.
class CurrentFolder {
 public:
  // The old folder is read before the new one is set, since the destructor has nothing else to go
  // back to.
  explicit CurrentFolder(const std::string& path) {
    GetCurrentDirectoryA(sizeof saved_, saved_);
    SetCurrentDirectoryA(path.c_str());
  }
  ~CurrentFolder() { SetCurrentDirectoryA(saved_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  char saved_[MAX_PATH] = {};
};

// Compares only the end of the name, without regard to case, so the bare file name and a full path
// such as "C:\windows\system32\HHCTRL.OCX" both match. The size test comes first because the
// subtraction after it would wrap for a shorter name.
bool IsHelpControl(const char* name) {
  std::string lower = name;
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold, as in a path with non-ASCII letters.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string tail = "hhctrl.ocx";
  return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

// An entry asked for by ordinal arrives as a number in the pointer itself, as MAKEINTRESOURCEA
// makes it. It is compared as a number and must not be read as text.
bool IsViewerOrdinal(const char* name) {
  return reinterpret_cast<uintptr_t>(name) == HtmlHelpOrdinal;
}

// What the program handed the viewer, and a window standing for the viewer's.
struct ViewerCall {
  HWND caller;
  std::string file;
  UINT command;
  DWORD_PTR data;
};
// Global because RecordingViewer is called through a plain function pointer and has no object to
// write to. The fixture's TearDown empties it, or the next test would count this one's calls.
std::vector<ViewerCall> viewerCalls;
// What RecordingViewer returns as the viewer's window. While it is null, the recorded call looks
// to the caller like a viewer that opened nothing.
HWND standInViewer = nullptr;

HWND WINAPI RecordingViewer(HWND caller, const char* file, UINT command, DWORD_PTR data) {
  // A null file is written down as "<null>", since a std::string cannot be made from a null
  // pointer; a comparison with the expected path then fails with readable text.
  viewerCalls.push_back({caller, file ? file : "<null>", command, data});
  return standInViewer;
}

// The system's modules, except for the help control: either its entry is the recording
// stand-in above, or the control cannot be loaded at all. Loads of the control are written down.
class HelpModules : public ModuleServices {
 public:
  enum class Viewer { Recording, Missing };
  explicit HelpModules(Viewer viewer) : viewer_(viewer) {}

  ModuleRef ModuleHandle(const char* name) override { return system_.ModuleHandle(name); }
  // The request is noted before the outcome is decided, so refused loads count too. With
  // Viewer::Recording the real control is loaded and only its entry point is replaced, in
  // ProcAddress; that kind of test therefore needs a control that loads.
  ModuleRef LoadModule(const char* name) override {
    if (!IsHelpControl(name)) return system_.LoadModule(name);
    helpLoads.push_back(name);
    return viewer_ == Viewer::Missing ? nullptr : system_.LoadModule(name);
  }
  // Decides by the ordinal alone, whichever module is asked; other entries come from the system.
  EntryPoint ProcAddress(ModuleRef module, const char* name) override {
    if (IsViewerOrdinal(name)) return reinterpret_cast<EntryPoint>(&RecordingViewer);
    return system_.ProcAddress(module, name);
  }
  std::string SystemDirectory() override { return system_.SystemDirectory(); }

  std::vector<std::string> helpLoads;

 private:
  Viewer viewer_;
  ModuleServices& system_ = SystemModuleServices();
};

// Every help control load refused, counted.
class NoHelpModules : public ModuleServices {
 public:
  ModuleRef ModuleHandle(const char*) override { return nullptr; }
  ModuleRef LoadModule(const char* name) override {
    loads.push_back(name);
    return nullptr;
  }
  EntryPoint ProcAddress(ModuleRef, const char*) override { return nullptr; }
  // The real directory, because AFailedBindingIsNotTriedAgain builds the second path it expects
  // from this answer.
  std::string SystemDirectory() override { return SystemModuleServices().SystemDirectory(); }
  std::vector<std::string> loads;
};

// LoadIconA with a null module gives a shared system icon, so the same icon has the same handle
// and comparing handles is enough.
void ExpectHelpMissingBox(const SeenWindow& box, HWND owner) {
  EXPECT_EQ(box.caption, "Porvane");
  EXPECT_EQ(box.text, HelpMissingText);
  EXPECT_EQ(box.owner, owner);
  EXPECT_EQ(box.icon, LoadIconA(nullptr, IDI_HAND)) << "not the error icon";
}

// A registration of the help control under a scratch key, which stands for the classes root.
class ScratchRegistration {
 public:
  static constexpr char Root[] = "Software\\PorvaneTests\\HelpRegistration";
  ScratchRegistration() { RegCreateKeyA(HKEY_CURRENT_USER, Root, &root_); }
  // The handle is closed before the tree goes. SHDeleteKeyA removes a key with its subkeys, so the
  // parent key disappears along with Root and whatever Register made below it.
  ~ScratchRegistration() {
    RegCloseKey(root_);
    SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\PorvaneTests");
  }
  ScratchRegistration(const ScratchRegistration&) = delete;
  ScratchRegistration& operator=(const ScratchRegistration&) = delete;

  HKEY Get() const { return root_; }
  // Writes the key's default value, the one with no name. For REG_DWORD the text is ignored and a
  // number is stored, to offer a value that is no path. A failed ASSERT_EQ leaves only this
  // method; the calling test goes on.
  void Register(DWORD type, const std::string& value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(root_, HelpControlKey, &key), ERROR_SUCCESS);
    if (type == REG_DWORD) {
      DWORD number = 7;
      RegSetValueExA(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      // The size counts the terminating zero, so a path of 259 characters is stored as 260 bytes.
      RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
    }
    RegCloseKey(key);
  }

 private:
  HKEY root_ = nullptr;
};

// Expected values are expanded at run time because the Windows folder differs from system to
// system. Text without a known variable comes back as it was.
std::string Expanded(const std::string& text) {
  char out[2048] = {};
  ExpandEnvironmentStringsA(text.c_str(), out, sizeof out);
  return out;
}

TEST(HelpRegistration, PathOfTheRegisteredControl) {
  // 3 + 256 = 259 characters, which with the terminator is exactly MAX_PATH.
  const std::string longest = "C:\\" + std::string(256, 'a');  // 259 characters
  struct Case {
    const char* name;
    bool registered;
    DWORD type;
    std::string value;
    std::string path;
  };
  // The limit is tried from both sides: 259 characters come back whole, 260 give an empty path and
  // not a cut one. In the long case with a variable, the stored text has 13 + 250 = 263
  // characters, and with "C:\windows" it expands to 10 + 1 + 250 = 261, so it is over the limit
  // either way.
  const Case cases[] = {
      {"a plain path", true, REG_SZ, "C:\\windows\\system32\\hhctrl.ocx", "C:\\windows\\system32\\hhctrl.ocx"},
      {"a path with variables", true, REG_EXPAND_SZ, "%SystemRoot%\\system32\\hhctrl.ocx",
       Expanded("%SystemRoot%\\system32\\hhctrl.ocx")},
      {"variables taken literally in a plain text", true, REG_SZ, "%SystemRoot%\\hhctrl.ocx",
       "%SystemRoot%\\hhctrl.ocx"},
      {"259 characters", true, REG_SZ, longest, longest},
      {"260 characters", true, REG_SZ, longest + "b", ""},
      {"expanded beyond 259 characters", true, REG_EXPAND_SZ, "%SystemRoot%\\" + std::string(250, 'a'), ""},
      {"a number", true, REG_DWORD, "", ""},
      {"not registered", false, REG_SZ, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case: the destructor deletes the key, so the case that registers nothing
    // cannot find the value of the case before it.
    ScratchRegistration scratch;
    if (c.registered) scratch.Register(c.type, c.value);
    EXPECT_EQ(RegisteredHelpControlPath(scratch.Get()), c.path);
  }
  // Keeps the cases above meaningful: were the variable undefined, Expanded would return its input
  // and the expected path would be the unexpanded text.
  ASSERT_NE(Expanded("%SystemRoot%"), "%SystemRoot%");
}

TEST(HelpRegistration, TheSystemsRegistrationLeadsToTheViewer) {
  std::string path = RegisteredHelpControlPath(HKEY_CLASSES_ROOT);
  ASSERT_FALSE(path.empty()) << "the help control is not registered";
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr) << path;
  EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(HtmlHelpOrdinal)), nullptr);
  // The program asks for the entry by ordinal and passes file names as char strings, so the
  // ordinal has to lead to the ANSI function and not to the wide one.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(HtmlHelpOrdinal)), GetProcAddress(module, "HtmlHelpA"));
}

// Closes the viewer's window when the test is done with it.
struct ViewerWindow {
  HWND window = nullptr;
  // The tests declare this after the owner window, so it is destroyed first and the viewer closes
  // while its owner still exists. The short pump lets messages left over from the closing be
  // handled.
  ~ViewerWindow() {
    if (window && IsWindow(window)) SendMessageA(window, WM_CLOSE, 0, 0);
    PumpFor(50);
  }
};

// Searches depth first, testing a child before going into it, and returns the first match or
// nullptr. The recursion is needed because the tree may lie several windows below the viewer's
// frame, where a search of direct children would miss it.
HWND FindDescendant(HWND window, const char* className) {
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == className) return child;
    if (HWND found = FindDescendant(child, className)) return found;
  }
  return nullptr;
}

// The buffer starts zeroed, so a request the tree refuses, such as one for a null item, gives an
// empty text. Longer texts are cut to what fits in 256 bytes with the terminator.
std::string TreeItemText(HWND tree, HTREEITEM item) {
  char text[256] = {};
  TVITEMA request = {};
  request.mask = TVIF_TEXT;
  request.hItem = item;
  request.pszText = text;
  request.cchTextMax = sizeof text;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&request));
  return text;
}

TEST(HelpViewer, ShowsTheCompiledHelpFile) {
  ASSERT_TRUE(FileExists(HelpBesideTests())) << "no help file beside the tests";
  OwnerWindow owner;
  HelpViewerBinding binding;
  ModalWatch watch;
  ViewerWindow viewer;
  viewer.window = ShowHelpFile(owner.Get(), HelpBesideTests(), binding, SystemModuleServices());
  ASSERT_NE(viewer.window, nullptr);
  EXPECT_TRUE(IsWindowVisible(viewer.window));
  EXPECT_EQ(WindowText(viewer.window), HelpTitle) << "the viewer did not read the file's title";
  // The contents, read in the file's code page, are the viewer's tree.
  HWND tree = FindDescendant(viewer.window, WC_TREEVIEWA);
  ASSERT_NE(tree, nullptr) << "the viewer shows no contents";
  EXPECT_GT(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(TreeItemText(tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0))),
            "Porvane 概述");
  // Gives a box that comes late the time to show before the watch is asked for what it saw.
  PumpFor(100);
  // The message after the expectation is built only when it fails, that is when at least one
  // window was seen, so element 0 exists whenever it is read.
  EXPECT_TRUE(watch.Seen().empty()) << watch.Seen()[0].caption << ": " << watch.Seen()[0].text;
}

TEST(HelpViewer, AMissingFileShowsTheBoxAndKeepsTheViewerBound) {
  ASSERT_TRUE(FileExists(HelpBesideTests()));
  ScratchFolder empty;
  OwnerWindow owner;
  HelpViewerBinding binding;
  {
    // Lives only for this block, so the watch made for the second call starts with nothing seen.
    ModalWatch watch;
    EXPECT_EQ(ShowHelpFile(owner.Get(), empty.Path() + "\\porvane.chm", binding, SystemModuleServices()), nullptr);
    ASSERT_EQ(watch.Seen().size(), 1u);
    ExpectHelpMissingBox(watch.Seen()[0], owner.Get());
  }
  // Only the file was missing: the viewer opens the next file that is there.
  ModalWatch watch;
  ViewerWindow viewer;
  // The same binding is passed as in the failed call: what is tested is that the failure did not
  // mark it as unusable.
  viewer.window = ShowHelpFile(owner.Get(), HelpBesideTests(), binding, SystemModuleServices());
  EXPECT_NE(viewer.window, nullptr);
  EXPECT_TRUE(watch.Seen().empty());
}

TEST(HelpViewer, AFailedBindingIsNotTriedAgain) {
  OwnerWindow owner;
  HelpViewerBinding binding;
  NoHelpModules modules;
  ModalWatch watch;
  EXPECT_EQ(ShowHelpFile(owner.Get(), HelpBesideTests(), binding, modules), nullptr);
  // The order matters: the registered path is tried first, then the system directory's copy.
  const std::vector<std::string> firstLoads = {RegisteredHelpControlPath(HKEY_CLASSES_ROOT),
                                               modules.SystemDirectory() + "\\hhctrl.ocx"};
  EXPECT_EQ(modules.loads, firstLoads);
  EXPECT_EQ(ShowHelpFile(owner.Get(), HelpBesideTests(), binding, modules), nullptr);
  EXPECT_EQ(modules.loads, firstLoads) << "the binding was tried again";
  ASSERT_EQ(watch.Seen().size(), 2u);
  // One box for each call: the failed binding is remembered, but the user is told each time.
  for (const SeenWindow& box : watch.Seen()) ExpectHelpMissingBox(box, owner.Get());
}

// TranslateAcceleratorA compares the modifier keys with this thread's key state. A Ctrl, Shift or
// Alt still marked as down would keep a plain F1 from matching. The table holds the general and
// the left and right codes separately, so all nine entries are cleared.
void ReleaseModifierKeys() {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  for (int key : {VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_MENU, VK_LMENU, VK_RMENU})
    keys[key] = 0;
  SetKeyboardState(keys);
}

class HelpAndAboutCommands : public AppTest {
 protected:
  void TearDown() override {
    AppTest::TearDown();
    if (standInViewer) DestroyWindow(standInViewer);
    standInViewer = nullptr;
    viewerCalls.clear();
  }

  // F1 in the list, translated by the window's accelerators as the message loop does.
  void PressF1() {
    ReleaseModifierKeys();
    MSG message = {};
    message.hwnd = app_->endpointList;
    message.message = WM_KEYDOWN;
    message.wParam = VK_F1;
    // The low word is the repeat count, 1, and the scan code starts at bit 16: for scan code 0x3B
    // the value is 0x003B0001.
    message.lParam = 1 | (static_cast<LPARAM>(MapVirtualKeyA(VK_F1, MAPVK_VK_TO_VSC)) << 16);
    message.time = GetTickCount();
    // The translated command is sent, not posted, and has been handled when the call returns, so
    // tests can look at the results straight after PressF1.
    EXPECT_TRUE(TranslateAcceleratorA(app_->mainWindow, app_->accelerators, &message)) << "F1 not translated";
  }
};

TEST_F(HelpAndAboutCommands, F1OpensTheFileBesideTheProgramNotInTheCurrentFolder) {
  ScratchFolder elsewhere;
  elsewhere.Copy(HelpBesideTests(), "porvane.chm");  // a decoy where the current folder is
  // Declared after the folder it moves to, so it is undone first; Windows does not remove a folder
  // that is a process's current one.
  CurrentFolder moved(elsewhere.Path());
  standInViewer = CreateWindowExA(0, "STATIC", "viewer", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
  HelpModules modules(HelpModules::Viewer::Recording);
  AppStartOptions options;
  options.modules = &modules;
  StorePausedDefaults();
  Start(options);
  ModalWatch watch;
  PressF1();
  ASSERT_EQ(viewerCalls.size(), 1u);
  const ViewerCall& call = viewerCalls[0];
  EXPECT_EQ(call.caller, app_->mainWindow);
  EXPECT_EQ(call.file, HelpBesideTests());
  EXPECT_EQ(call.command, 0u) << "not HH_DISPLAY_TOPIC";
  EXPECT_EQ(call.data, 0u);
  EXPECT_TRUE(watch.Seen().empty()) << "a viewer window came back, yet a box showed";
  ASSERT_FALSE(modules.helpLoads.empty());
  EXPECT_EQ(modules.helpLoads[0], RegisteredHelpControlPath(HKEY_CLASSES_ROOT));

  // The help menu's item leads to the same.
  Command(*app_, IDM_HELP);
  ASSERT_EQ(viewerCalls.size(), 2u);
  EXPECT_EQ(viewerCalls[1].file, HelpBesideTests());
  // One load in all: the registered path loaded at once, so the system directory was not tried,
  // and the second command used the binding already made.
  EXPECT_EQ(modules.helpLoads.size(), 1u) << "the viewer was bound again";
}

TEST_F(HelpAndAboutCommands, WithoutAViewerEveryF1ShowsTheBoxAtOnce) {
  HelpModules modules(HelpModules::Viewer::Missing);
  AppStartOptions options;
  options.modules = &modules;
  StorePausedDefaults();
  Start(options);
  // Has to exist before the key is pressed: the box is modal and runs inside PressF1, which
  // returns only after the box has closed.
  ModalWatch watch;
  PressF1();
  ASSERT_EQ(watch.Seen().size(), 1u);
  ExpectHelpMissingBox(watch.Seen()[0], app_->mainWindow);
  const size_t loads = modules.helpLoads.size();
  EXPECT_EQ(loads, 2u) << "the registered control, then the system directory's";
  PressF1();
  ASSERT_EQ(watch.Seen().size(), 2u);
  ExpectHelpMissingBox(watch.Seen()[1], app_->mainWindow);
  EXPECT_EQ(modules.helpLoads.size(), loads) << "the second F1 tried the binding again";
}

TEST_F(HelpAndAboutCommands, AboutOpensItsBoxOverTheMainWindow) {
  StorePausedDefaults();
  Start(AppStartOptions());
  // Called while the dialog is open, inside the Command call below. The disabled owner and the
  // box's position can be seen only then.
  ModalWatch watch([&](const SeenWindow& seen) -> bool {
    HWND box = seen.window;
    EXPECT_EQ(GetWindow(box, GW_OWNER), app_->mainWindow);
    EXPECT_FALSE(IsWindowEnabled(app_->mainWindow)) << "the box is not modal";
    RECT main = {}, shown = {};
    GetWindowRect(app_->mainWindow, &main);
    GetWindowRect(box, &shown);
    // Measured between the outer top left corners: with the main window at (100, 100) the box
    // stands at (170, 160).
    EXPECT_EQ(shown.left - main.left, 70);
    EXPECT_EQ(shown.top - main.top, 60);
    EXPECT_NE(GetDlgItem(box, IDC_ABOUT_LINK), nullptr);
    // Posted, so the click is handled by the dialog's own message loop after this callback has
    // returned.
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return true;
  });
  Command(*app_, IDM_ABOUT);
  ASSERT_EQ(watch.Seen().size(), 1u);
  EXPECT_EQ(watch.Seen()[0].caption, "关于 Porvane");
  EXPECT_FALSE(IsWindow(watch.Seen()[0].window));
  EXPECT_TRUE(IsWindowEnabled(app_->mainWindow));
}

// The program itself, started as its own process from a folder of the test's choosing, and
// ended by the test (so it never stores its settings).
class ProgramProcess {
 public:
  ProgramProcess(const std::string& exe, const std::string& folder) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // The quotes keep a path with spaces together as one argument.
    std::string command = "\"" + exe + "\"";
    // The folder becomes the new process's current folder, which the tests keep different from the
    // folder the program lies in.
    started_ = CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                              folder.c_str(), &startup, &info_) != FALSE;
  }
  ~ProgramProcess() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    // TerminateProcess returns before the process is gone. Without the wait, a ScratchFolder
    // destroyed after this object could not yet delete the program's copy or the folder the
    // process runs in.
    WaitForSingleObject(info_.hProcess, 30000);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool Started() const { return started_; }

  // The process's visible top-level windows.
  std::vector<HWND> Windows() const {
    Search search{info_.dwProcessId, {}};
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The first visible top-level window that matches, or nullptr when none came in time.
  HWND WaitFor(const std::function<bool(HWND)>& matches, int timeoutMs) const {
    HWND found = nullptr;
    PumpUntil(
        [&] {
          for (HWND window : Windows())
            if (matches(window)) found = window;
          return found != nullptr;
        },
        timeoutMs);
    return found;
  }

 private:
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  };
  // EnumWindows takes a plain function, so the process id and the list travel through the LPARAM.
  // TRUE keeps the enumeration going past windows that do not match.
  static BOOL CALLBACK Visit(HWND window, LPARAM data) {
    Search& search = *reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search.pid && IsWindowVisible(window)) search.found.push_back(window);
    return TRUE;
  }

  bool started_ = false;
  PROCESS_INFORMATION info_ = {};
};

bool IsMainWindow(HWND window) { return ClassOf(window) == "PorvaneClass"; }
// "#32770" is the class of system dialogs, which message boxes and the About box share; the
// caption tells them apart.
bool IsProgramBox(HWND window) { return ClassOf(window) == "#32770" && WindowText(window) == "Porvane"; }
bool IsHelpViewer(HWND window) { return !IsMainWindow(window) && WindowText(window) == HelpTitle; }

constexpr int ProgramWaitMs = 120000;

class ProgramElsewhere : public ::testing::Test {
 protected:
  static std::string Program() { return OwnFolder() + "\\porvane.exe"; }
  // As a fixture member it is made before the program starts and outlives the ProgramProcess in
  // the test body.
  StoredSettingsGuard guard_;  // the program starts from the default settings
};

TEST_F(ProgramElsewhere, StartedFromAnotherFolderF1FindsTheHelpBesideIt) {
  ASSERT_TRUE(FileExists(Program())) << Program();
  ASSERT_TRUE(FileExists(HelpBesideTests()));
  ScratchFolder elsewhere;  // no help file here
  ProgramProcess program(Program(), elsewhere.Path());
  ASSERT_TRUE(program.Started());
  HWND main = program.WaitFor(IsMainWindow, ProgramWaitMs);
  ASSERT_NE(main, nullptr) << "the program showed no window";
  // Posted, because a sent command would hold this test until the other process had finished with
  // it, and a modal box there would last that long.
  PostMessageA(main, WM_COMMAND, IDM_HELP, 0);
  // Either window ends the wait, so a wrong outcome is reported with the box's text instead of as
  // a timeout.
  HWND viewer = program.WaitFor([](HWND w) { return IsHelpViewer(w) || IsProgramBox(w); }, ProgramWaitMs);
  ASSERT_NE(viewer, nullptr) << "F1 showed nothing";
  EXPECT_TRUE(IsHelpViewer(viewer)) << "'" << WindowText(viewer) << "': "
                                    << WindowText(GetDlgItem(viewer, MessageBoxTextId));
}

TEST_F(ProgramElsewhere, WithoutItsHelpFileEveryF1ShowsTheBox) {
  ASSERT_TRUE(FileExists(Program()));
  ScratchFolder alone;
  // Only the program is copied, so nothing named porvane.chm lies beside it.
  std::string copy = alone.Copy(Program(), "porvane.exe");
  // The tests' own folder, with its help file, is the current folder: it must not be used.
  ProgramProcess program(copy, OwnFolder());
  ASSERT_TRUE(program.Started());
  HWND main = program.WaitFor(IsMainWindow, ProgramWaitMs);
  ASSERT_NE(main, nullptr) << "the program showed no window";
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("F1 number " + std::to_string(press));
    PostMessageA(main, WM_COMMAND, IDM_HELP, 0);
    HWND box = program.WaitFor([](HWND w) { return IsHelpViewer(w) || IsProgramBox(w); }, ProgramWaitMs);
    ASSERT_NE(box, nullptr) << "F1 showed nothing";
    ASSERT_TRUE(IsProgramBox(box)) << "the help file in the current folder was opened";
    EXPECT_EQ(WindowText(GetDlgItem(box, MessageBoxTextId)), HelpMissingText);
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    // The old box must be gone before the next round, or WaitFor would find it again and take it
    // for the answer to the second command.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, ProgramWaitMs));
  }
}

}  // namespace
}  // namespace porvane
