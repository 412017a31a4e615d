// System libraries come from the system directory only: a library planted under a system
// library's name beside the program or in the current folder is never loaded. The planted
// library (tests/win32/planted) announces a load by creating "<its path>.loaded".
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "base/module_services.h"
#include "engine/table_platform.h"
#include "process/version_library_win32.h"
#include "shell/help_binding.h"
#include "shell/help_win32.h"
#include "shell/resource.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace {

using namespace wintest;

// Every library the program loads at run time, and psapi, which it must never take from
// beside itself either.
const char* const PlantedNames[] = {"iphlpapi.dll", "version.dll", "psapi.dll", "hhctrl.ocx"};
const char HelpControlClassKey[] =
    "Software\\Classes\\CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";
const char HelpTitle[] = "Porvane 帮助";

std::string TestsFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text = path;
  return text.substr(0, text.find_last_of('\\'));
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The current folder, moved for a test and put back.
class CurrentFolder {
 public:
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

// A fresh folder with the planted library under every name, removed with what it holds.
class PlantedFolder {
 public:
  explicit PlantedFolder(const char* role) {
    char base[MAX_PATH] = {};
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + "porvane-planted-" + role + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    created_ = CreateDirectoryA(path_.c_str(), nullptr) != FALSE;
    for (const char* name : PlantedNames) planted_ = Copy(TestsFolder() + "\\planted.dll", name) && planted_;
  }
  ~PlantedFolder() {
    for (const std::string& file : files_) {
      DeleteFileA(file.c_str());
      DeleteFileA((file + ".loaded").c_str());
    }
    RemoveDirectoryA(path_.c_str());
  }
  PlantedFolder(const PlantedFolder&) = delete;
  PlantedFolder& operator=(const PlantedFolder&) = delete;

  bool Ready() const { return created_ && planted_; }
  const std::string& Path() const { return path_; }
  bool Copy(const std::string& from, const char* name) {
    std::string to = path_ + "\\" + name;
    files_.push_back(to);
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
  }
  // The planted libraries that announced a load.
  std::vector<std::string> Announced() const {
    std::vector<std::string> loaded;
    for (const char* name : PlantedNames)
      if (FileExists(path_ + "\\" + name + ".loaded")) loaded.push_back(path_ + "\\" + name);
    return loaded;
  }

 private:
  static inline int counter_ = 0;
  std::string path_;
  bool created_ = false;
  bool planted_ = true;
  std::vector<std::string> files_;
};

// The help control's registration emptied while it lives and put back after, so the program
// finds no registered path and falls back on the control of the system directory.
class HelpControlUnregistered {
 public:
  HelpControlUnregistered() {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, HelpControlClassKey, 0, KEY_READ | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegQueryValueExA(key_, nullptr, nullptr, &type_, data, &size) != ERROR_SUCCESS) return;
    saved_.assign(data, data + size);
    emptied_ = RegSetValueExA(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1) == ERROR_SUCCESS;
  }
  ~HelpControlUnregistered() {
    if (emptied_) RegSetValueExA(key_, nullptr, 0, type_, saved_.data(), DWORD(saved_.size()));
    if (key_) RegCloseKey(key_);
  }
  HelpControlUnregistered(const HelpControlUnregistered&) = delete;
  HelpControlUnregistered& operator=(const HelpControlUnregistered&) = delete;
  bool Emptied() const { return emptied_; }

 private:
  HKEY key_ = nullptr;
  DWORD type_ = REG_SZ;
  std::vector<BYTE> saved_;
  bool emptied_ = false;
};

// While it lives, Wine loads these libraries for porvane.exe in the order Windows does, the
// search path before the system's copy: by default Wine takes its own built-in copy of a
// system library whatever lies beside the program, and the test could not see a library
// taken from the search path. Only porvane.exe is affected, never this process.
class NativeFirstForProgram {
 public:
  NativeFirstForProgram() {
    if (RegCreateKeyA(HKEY_CURRENT_USER, OverridesKey, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    set_ = true;
    for (const char* name : Libraries)
      set_ = RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Order), sizeof Order) ==
                 ERROR_SUCCESS && set_;
  }
  ~NativeFirstForProgram() {
    if (!key_) return;
    for (const char* name : Libraries) RegDeleteValueA(key_, name);
    RegCloseKey(key_);
    RegDeleteKeyA(HKEY_CURRENT_USER, OverridesKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, ProgramKey);
  }
  NativeFirstForProgram(const NativeFirstForProgram&) = delete;
  NativeFirstForProgram& operator=(const NativeFirstForProgram&) = delete;
  bool Set() const { return set_; }

 private:
  static constexpr const char* ProgramKey = "Software\\Wine\\AppDefaults\\porvane.exe";
  static constexpr const char* OverridesKey = "Software\\Wine\\AppDefaults\\porvane.exe\\DllOverrides";
  // Not version.dll: Wine's own shell and control libraries import it, and under this order
  // would take the planted one before the program runs a line (BoundVersionQueries is
  // checked in this process below).
  static constexpr const char* Libraries[] = {"iphlpapi", "psapi", "hhctrl.ocx"};
  static constexpr char Order[] = "native,builtin";
  HKEY key_ = nullptr;
  bool set_ = false;
};

// The program as a process of its own, ended by the test by its handle.
class StartedProgram {
 public:
  StartedProgram(const std::string& exe, const std::string& currentFolder) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string command = "\"" + exe + "\"";
    started_ = CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                              currentFolder.c_str(), &startup, &info_) != FALSE;
  }
  ~StartedProgram() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 30000);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool Started() const { return started_; }
  bool Running() const { return started_ && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

  // The first visible top-level window of the process whose class or title (or otherTitle)
  // matches.
  HWND WaitForWindow(const char* className, const char* title, int timeoutMs,
                     const char* otherTitle = nullptr) const {
    Search search{info_.dwProcessId, className, title, otherTitle, nullptr};
    PumpUntil(
        [&] {
          EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
          return search.found != nullptr || !Running();
        },
        timeoutMs);
    return search.found;
  }

 private:
  struct Search {
    DWORD pid;
    const char* className;
    const char* title;
    const char* otherTitle;
    HWND found;
  };
  static BOOL CALLBACK Visit(HWND window, LPARAM data) {
    Search& search = *reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search.pid || !IsWindowVisible(window)) return TRUE;
    char text[256] = {};
    if (search.className) GetClassNameA(window, text, sizeof text);
    else GetWindowTextA(window, text, sizeof text);
    if (std::string(text) == (search.className ? search.className : search.title) ||
        (search.otherTitle && std::string(text) == search.otherTitle)) {
      search.found = window;
      return FALSE;
    }
    return TRUE;
  }

  bool started_ = false;
  PROCESS_INFORMATION info_ = {};
};

constexpr int ProgramWaitMs = 120000;

// The program started from a folder of planted libraries with another such folder as its
// current folder: it starts, lists (the table functions bound), and on F1 binds the help
// control, with the control registered or not; no planted library ever announces a load.
TEST(DllPlanting, TheProgramTakesNoLibraryBesideItOrFromTheCurrentFolder) {
  struct Case {
    const char* name;
    bool helpRegistered;
  };
  const Case cases[] = {{"help control registered", true}, {"help control not registered", false}};
  std::string program = TestsFolder() + "\\porvane.exe";
  ASSERT_TRUE(FileExists(program)) << program;
  ASSERT_TRUE(FileExists(TestsFolder() + "\\planted.dll")) << "the planted library was not built";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredSettingsGuard settings;
    // Refreshing every second; names off, so no address of the machine is looked up.
    Settings stored = DefaultsForTest();
    stored.ResolveAddresses = 0;
    StoreSettingsValue(EncodeSettings(stored));
    PlantedFolder beside("program");
    PlantedFolder current("current");
    ASSERT_TRUE(beside.Ready() && current.Ready());
    ASSERT_TRUE(beside.Copy(program, "porvane.exe"));
    ASSERT_TRUE(beside.Copy(TestsFolder() + "\\porvane.chm", "porvane.chm"));
    std::unique_ptr<HelpControlUnregistered> unregistered;
    if (!c.helpRegistered) {
      unregistered.reset(new HelpControlUnregistered);
      ASSERT_TRUE(unregistered->Emptied());
      ASSERT_EQ(RegisteredHelpControlPath(HKEY_CLASSES_ROOT), "") << "the registration still shows";
    }

    NativeFirstForProgram nativeFirst;
    ASSERT_TRUE(nativeFirst.Set());
    StartedProgram started(beside.Path() + "\\porvane.exe", current.Path());
    ASSERT_TRUE(started.Started());
    HWND main = started.WaitForWindow("PorvaneClass", nullptr, ProgramWaitMs);
    ASSERT_NE(main, nullptr) << "the program showed no window";
    HWND statusBar = FindWindowExA(main, nullptr, STATUSCLASSNAMEA, nullptr);
    ASSERT_NE(statusBar, nullptr);
    // The first cycle's counts reach the status bar once the tables were read.
    EXPECT_TRUE(PumpUntil([&] { return LOWORD(SendMessageA(statusBar, SB_GETTEXTLENGTHA, 0, 0)) > 0; },
                          ProgramWaitMs))
        << "no cycle finished";
    PostMessageA(main, WM_COMMAND, IDM_HELP, 0);
    // The viewer, the program's box, or a planted library's announcement, whichever comes.
    HWND shown = nullptr;
    PumpUntil(
        [&] {
          shown = started.WaitForWindow(nullptr, HelpTitle, 0, "Porvane");
          return shown || !beside.Announced().empty() || !current.Announced().empty();
        },
        ProgramWaitMs);
    char title[128] = {};
    if (shown) GetWindowTextA(shown, title, sizeof title);
    EXPECT_STREQ(title, HelpTitle) << "F1 showed no help viewer: the system's control was not bound";
    EXPECT_TRUE(started.Running());
    EXPECT_EQ(beside.Announced(), std::vector<std::string>()) << "loaded from beside the program";
    EXPECT_EQ(current.Announced(), std::vector<std::string>()) << "loaded from the current folder";
  }
}

std::string ModuleFolderOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const char*>(address), &module))
    return "";
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, sizeof path);
  std::string text = path;
  return Lower(text.substr(0, text.find_last_of('\\')));
}

// The bindings made at run time, in this process with a current folder of planted libraries:
// each entry comes from the system directory's library and nothing planted is loaded.
TEST(DllPlanting, RunTimeBindingsComeFromTheSystemDirectory) {
  PlantedFolder current("current");
  ASSERT_TRUE(current.Ready());
  std::string system = Lower(SystemModuleServices().SystemDirectory());
  ASSERT_FALSE(system.empty());
  {
    CurrentFolder inPlanted(current.Path());

    ModuleServices& modules = SystemModuleServices();
    for (const char* name : {"iphlpapi.dll", "hhctrl.ocx", "version.dll"}) {
      SCOPED_TRACE(name);
      ModuleRef module = LoadSystemModule(modules, name);
      ASSERT_NE(module, nullptr);
      char path[MAX_PATH] = {};
      GetModuleFileNameA(static_cast<HMODULE>(module), path, sizeof path);
      EXPECT_EQ(Lower(path), system + "\\" + name);
      FreeLibrary(static_cast<HMODULE>(module));
    }

    const VersionQueries& version = BoundVersionQueries();
    ASSERT_NE(version.size, nullptr);
    ASSERT_NE(version.block, nullptr);
    EXPECT_EQ(ModuleFolderOf(reinterpret_cast<const void*>(version.size)), system);
    std::string sample = TestsFolder() + "\\version_sample_full.exe";
    DWORD unused = 0;
    EXPECT_GT(version.size(sample.c_str(), &unused), 0u) << "the sample's version block";

    // The plain table: the buffer-size answer of the real function, not the planted failure.
    uint32_t size = 0;
    EXPECT_EQ(SystemTableCalls().GetTcpTable(nullptr, &size, false), uint32_t(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(size, 0u);

    HelpViewerBinding help;
    EXPECT_NE(help.Entry(modules, [] { return std::string(); }), nullptr);
  }
  EXPECT_EQ(current.Announced(), std::vector<std::string>());
}

}  // namespace
}  // namespace porvane
