// Save, Save As and Copy on the real main window: the bytes of the file and of the
// clipboard against what the list shows, the save dialog as the user meets it, and the
// error boxes of a file that cannot be created or written, or that is a FIFO.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/columns.h"
#include "shell/app_win32.h"
#include "shell/resource.h"
#include "shell/text_export.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/linux_program.h"
#include "tests/win32/modal_windows.h"

namespace porvane {
namespace {

using namespace wintest;

const char SaveTitle[] = "Save Porvane Info...";
const char SaveErrorCaption[] = "Save Error";

std::string CellTextCut(HWND list, int index, int position, int capacity) {
  std::vector<char> text(static_cast<size_t>(capacity), '\0');
  LVITEMA item = {};
  item.iSubItem = position;
  item.pszText = text.data();
  item.cchTextMax = capacity;
  SendMessageA(list, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
  return text.data();
}

// The line of an item as the user reads it in the list.
std::string ShownLine(HWND list, int index, int columns, int capacity) {
  std::string line;
  for (int position = 0; position < columns; ++position)
    line += CellTextCut(list, index, position, capacity) + "\t";
  return line + "\r\n";
}

std::string ShownFile(HWND list) {
  std::string bytes;
  for (int i = 0; i < ItemCount(list); ++i) bytes += ShownLine(list, i, SavedColumnCount, SavedCellCapacity);
  return bytes;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "<no file>";
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string OwnHostName() {
  char name[256] = {};
  gethostname(name, sizeof name);
  return name;
}

std::string ServiceText(int port) {
  servent* entry = getservbyport(htons(static_cast<u_short>(port)), "TCP");
  return entry ? entry->s_name : std::to_string(port);
}

std::string ClipboardText() {
  if (!OpenClipboard(nullptr)) return "<clipboard not opened>";
  std::string text = "<no text>";
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const char* chars = static_cast<const char*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void PutClipboardText(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
}

void Select(HWND list, int index, bool on) {
  LVITEMA item = {};
  item.stateMask = LVIS_SELECTED;
  item.state = on ? LVIS_SELECTED : 0;
  SendMessageA(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
}

// What the save dialog showed when it opened.
struct DialogLook {
  HWND owner = nullptr;
  std::string fileName = "<not seen>";
  std::vector<std::string> types;
  int selectedType = -1;
};

DialogLook LookAtSaveDialog(const SeenWindow& dialog) {
  DialogLook look;
  look.owner = dialog.owner;
  look.fileName = WindowText(FileNameBox(dialog.window));
  HWND types = GetDlgItem(dialog.window, cmb1);
  int count = static_cast<int>(SendMessageA(types, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    SendMessageA(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    look.types.push_back(text);
  }
  look.selectedType = static_cast<int>(SendMessageA(types, CB_GETCURSEL, 0, 0));
  return look;
}

// A disk that is full: the file is created, but takes no line. Notes what the user saw
// while the rows were being written.
class FullDiskFiles : public SaveFiles {
 public:
  std::unique_ptr<SaveFile> Create(const std::string& path, uint32_t* failureCode) override {
    std::unique_ptr<SaveFile> real = SystemSaveFiles().Create(path, failureCode);
    if (!real) return nullptr;
    return std::make_unique<File>(std::move(real), *this);
  }

  int writes = 0;
  HWND captureWhileWriting = nullptr;
  HCURSOR cursorWhileWriting = nullptr;

 private:
  class File : public SaveFile {
   public:
    File(std::unique_ptr<SaveFile> real, FullDiskFiles& owner) : real_(std::move(real)), owner_(owner) {}
    bool Write(const std::string&) override {
      ++owner_.writes;
      owner_.captureWhileWriting = GetCapture();
      owner_.cursorWhileWriting = GetCursor();
      return false;
    }
    bool Close() override { return real_->Close(); }
    uint32_t FailureCode() const override { return ERROR_DISK_FULL; }

   private:
    std::unique_ptr<SaveFile> real_;
    FullDiskFiles& owner_;
  };
};

std::string SystemText(DWORD code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                text, sizeof text, nullptr);
  std::string cause(text, length);
  while (!cause.empty() && (cause.back() == '\r' || cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  return cause;
}


const char HostMkfifo[] = "Z:\\usr\\bin\\mkfifo";

std::string DosPath(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A FIFO that nobody reads, made by the host's mkfifo in a folder of its own under the
// host's /tmp and named here through the drive that maps "/". Wine's DeleteFileA refuses a
// FIFO, so the host's rm takes the folder away.
class HostFifo {
 public:
  HostFifo() {
    // Wine gives its processes small numbers again and again: the clock tells runs apart.
    host_ = "/tmp/porvane-fifo-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    CreateDirectoryA(DosPath(host_).c_str(), nullptr);
    // With an extension, so that the save dialog adds none.
    path_ = DosPath(host_ + "/pipe.txt");
    if (!StartLinuxProgram(std::string("\"") + HostMkfifo + "\" " + host_ + "/pipe.txt")) return;
    // Wine's GetFileAttributesA fails on a FIFO; a listing shows it.
    for (int wait = 0; wait < 1500 && !Listed(); ++wait) Sleep(20);
  }
  ~HostFifo() {
    if (!StartLinuxProgram("\"Z:\\bin\\rm\" -rf " + host_)) return;
    for (int wait = 0; wait < 1500 && GetFileAttributesA(DosPath(host_).c_str()) != INVALID_FILE_ATTRIBUTES; ++wait)
      Sleep(20);
  }
  HostFifo(const HostFifo&) = delete;
  HostFifo& operator=(const HostFifo&) = delete;

  bool Listed() const {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path_.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string host_;
  std::string path_;
};

// Should a save still hold this thread past a gross bound, reads the FIFO until its last
// writer lets go, so that a save that blocks fails the test instead of hanging it.
class FifoDrain {
 public:
  FifoDrain(const std::string& path, DWORD boundMs) : state_(std::make_shared<State>()) {
    state_->path = path;
    state_->boundMs = boundMs;
    state_->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Run, new std::shared_ptr<State>(state_), 0, nullptr);
  }
  ~FifoDrain() {
    SetEvent(state_->stop);
    // A drain that never sees the end is left behind rather than waited for.
    if (thread_) {
      WaitForSingleObject(thread_, 10000);
      CloseHandle(thread_);
    }
  }
  FifoDrain(const FifoDrain&) = delete;
  FifoDrain& operator=(const FifoDrain&) = delete;

  bool Drained() const { return state_->drained.load(); }

 private:
  struct State {
    std::string path;
    DWORD boundMs = 0;
    HANDLE stop = nullptr;
    std::atomic<bool> drained{false};
    ~State() { CloseHandle(stop); }
  };

  static DWORD WINAPI Run(void* parameter) {
    std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(parameter);
    delete static_cast<std::shared_ptr<State>*>(parameter);
    if (WaitForSingleObject(state->stop, state->boundMs) != WAIT_TIMEOUT) return 0;
    state->drained = true;
    HANDLE fifo = CreateFileA(state->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (fifo == INVALID_HANDLE_VALUE) return 0;
    std::vector<char> buffer(64 * 1024);
    DWORD got = 0;
    while (ReadFile(fifo, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    }
    CloseHandle(fifo);
    return 0;
  }

  std::shared_ptr<State> state_;
  HANDLE thread_ = nullptr;
};

// The real files. While longList is set every line is written again and again, 256 KiB of
// it, standing for a list longer than a pipe holds (64 KiB).
class LongListFiles : public SaveFiles {
 public:
  std::unique_ptr<SaveFile> Create(const std::string& path, uint32_t* failureCode) override {
    std::unique_ptr<SaveFile> real = SystemSaveFiles().Create(path, failureCode);
    if (!real || !longList) return real;
    return std::make_unique<File>(std::move(real));
  }

  bool longList = false;

 private:
  class File : public SaveFile {
   public:
    explicit File(std::unique_ptr<SaveFile> real) : real_(std::move(real)) {}
    bool Write(const std::string& text) override {
      std::string many;
      while (many.size() < 256 * 1024) many += text;
      return real_->Write(many);
    }
    bool Close() override { return real_->Close(); }
    uint32_t FailureCode() const override { return real_->FailureCode(); }

   private:
    std::unique_ptr<SaveFile> real_;
  };
};

class Export : public AppTest {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    folder_ = std::string(temp) + "porvane-export-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    AppTest::TearDown();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder_ + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((folder_ + found.cFileName).c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(folder_.c_str());
  }

  std::string PathOf(const std::string& name) const { return folder_ + name; }

  // Issues the command with the answers in place; every answer must have been used and
  // nothing else may have opened.
  void Run(UINT command, ModalAnswers& answers) {
    Command(*app_, command);
    EXPECT_TRUE(answers.AllAnswered()) << "command " << command << ": an expected window never opened";
    EXPECT_FALSE(answers.TimedOut()) << "command " << command << ": its windows had to be cancelled";
    for (const std::string& window : answers.Unexpected())
      ADD_FAILURE() << "command " << command << " opened an unexpected window: " << window;
  }

  // Save As to a file name typed into the dialog.
  void SaveAs(const std::string& name) {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) { ChooseFileName(dialog.window, PathOf(name)); });
    Run(IDM_SAVE_AS, answers);
  }

  // Save, which must ask nothing.
  void SaveAgain() {
    ModalAnswers answers;
    Run(IDM_SAVE, answers);
  }

  std::string folder_;
};

class ExportedTexts : public Export, public ::testing::WithParamInterface<bool> {};

// One loopback listener, one connection to it and a UDP socket, with and without the
// Process column, names shown and then numbers.
TEST_P(ExportedTexts, SavedAndCopiedAsTheListShowsThem) {
  const bool owners = GetParam();
  LoopbackListener listener;
  LoopbackConnection connection(listener);
  ASSERT_TRUE(connection.Valid());
  LoopbackUdp udp;
  StorePausedDefaults();
  NoModules noModules;
  NoHelperDriver noDriver;
  AppStartOptions options;
  if (!owners) {
    options.modules = &noModules;
    options.helperDriver = &noDriver;
  }
  Start(options);
  ASSERT_EQ(app_->ownersAvailable, owners);
  HWND list = app_->endpointList;
  RowSnapshot listening = Find(KindTcp, listener.port());
  ASSERT_GE(listening.index, 0) << "the listener is not listed";
  ASSERT_GE(ItemCount(list), 4);
  const std::string owner = owners ? std::string(listening.fields.ownerText) + "\t" : "";
  const std::string noFifth = owners ? "" : "\t";

  ASSERT_TRUE(app_->settings.ResolveAddresses);
  SaveAs("names.txt");
  std::string named = ReadBytes(PathOf("names.txt"));
  EXPECT_EQ(named, ShownFile(list));
  std::string port = std::to_string(listener.port());
  std::string host = OwnHostName();
  EXPECT_NE(named.find(owner + "TCP\t" + host + ":" + ServiceText(listener.port()) + "\t" + host +
                       ":0\tLISTENING\t" + noFifth + "\r\n"),
            std::string::npos)
      << named;

  Command(*app_, IDM_RESOLVE_ADDRESSES);
  ASSERT_FALSE(app_->settings.ResolveAddresses);
  ASSERT_TRUE(DeleteFileA(PathOf("names.txt").c_str()));
  SaveAgain();
  std::string numbered = ReadBytes(PathOf("names.txt"));
  EXPECT_EQ(numbered, ShownFile(list)) << "the second save did not write the remembered file again";
  EXPECT_NE(numbered.find(owner + "TCP\t127.0.0.1:" + port + "\t0.0.0.0:0\tLISTENING\t" + noFifth + "\r\n"),
            std::string::npos)
      << numbered;

  // Copy: three rows selected out of order, put on the clipboard in list order.
  const int columns = ShownColumnCount(owners);
  const int last = ItemCount(list) - 1;
  PutClipboardText("before");
  Command(*app_, IDM_COPY);
  EXPECT_EQ(ClipboardText(), "before") << "a copy of nothing changed the clipboard";
  for (int index : {last, 0, 2}) Select(list, index, true);
  Command(*app_, IDM_COPY);
  std::string copied = ClipboardText();
  EXPECT_EQ(copied, ShownLine(list, 0, columns, CopiedCellCapacity) + ShownLine(list, 2, columns, CopiedCellCapacity) +
                        ShownLine(list, last, columns, CopiedCellCapacity));
  if (listening.index == 0 || listening.index == 2 || listening.index == last)
    EXPECT_NE(copied.find(owner + "TCP\t127.0.0.1:" + port + "\t0.0.0.0:0\tLISTENING\t\r\n"), std::string::npos)
        << copied;
}

INSTANTIATE_TEST_SUITE_P(Columns, ExportedTexts, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "FiveColumns" : "FourColumns");
});

TEST_F(Export, TheSaveDialogAsksForATextFileAndBeforeOverwritingOne) {
  LoopbackListener listener;
  StorePausedDefaults();
  Start(AppStartOptions());
  HWND list = app_->endpointList;

  DialogLook look;
  {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) {
      look = LookAtSaveDialog(dialog);
      ChooseFileName(dialog.window, PathOf("plain"));
    });
    Run(IDM_SAVE, answers);
  }
  EXPECT_EQ(look.owner, app_->mainWindow);
  EXPECT_EQ(look.fileName, "");
  EXPECT_EQ(look.types, (std::vector<std::string>{"Text file (*.txt)", "All (*.*)"}));
  EXPECT_EQ(look.selectedType, 0);
  EXPECT_EQ(ReadBytes(PathOf("plain.txt")), ShownFile(list)) << "a name without extension is saved with .txt";
  EXPECT_FALSE(FileExists(PathOf("plain")));

  // Save As offers no name and warns before overwriting; No leaves the file alone.
  WriteBytes(PathOf("plain.txt"), "mine");
  std::string offered = "<not seen>";
  {
    ModalAnswers answers;
    answers
        .Then(SaveTitle,
              [&](const SeenWindow& dialog) {
                offered = WindowText(FileNameBox(dialog.window));
                ChooseFileName(dialog.window, PathOf("plain.txt"));
              })
        .Then(SaveTitle, [&](const SeenWindow& prompt) {
          EXPECT_NE(prompt.window, nullptr);
          Press(prompt.window, IDNO);
          Press(prompt.owner, IDCANCEL);
        });
    Run(IDM_SAVE_AS, answers);
    ASSERT_EQ(answers.Seen().size(), 2u);
    EXPECT_EQ(answers.Seen()[1].owner, answers.Seen()[0].window) << "the warning belongs to the dialog";
  }
  EXPECT_EQ(offered, "");
  EXPECT_EQ(ReadBytes(PathOf("plain.txt")), "mine");

  // Yes overwrites.
  {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) { ChooseFileName(dialog.window, PathOf("plain.txt")); })
        .Then(SaveTitle, [&](const SeenWindow& prompt) { Press(prompt.window, IDYES); });
    Run(IDM_SAVE_AS, answers);
  }
  EXPECT_EQ(ReadBytes(PathOf("plain.txt")), ShownFile(list));

  // A cancelled dialog writes nothing and keeps the name.
  {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) { Press(dialog.window, IDCANCEL); });
    Run(IDM_SAVE_AS, answers);
  }
  ASSERT_TRUE(DeleteFileA(PathOf("plain.txt").c_str()));
  SaveAgain();
  EXPECT_EQ(ReadBytes(PathOf("plain.txt")), ShownFile(list));
}

TEST_F(Export, AFileThatCannotBeCreatedShowsTheBoxAndKeepsTheOldName) {
  LoopbackListener listener;
  StorePausedDefaults();
  Start(AppStartOptions());
  HWND list = app_->endpointList;
  SaveAs("first.txt");
  ASSERT_EQ(ReadBytes(PathOf("first.txt")), ShownFile(list));

  // Another program holds the second file open for itself alone.
  WriteBytes(PathOf("held.txt"), "held");
  HANDLE held = CreateFileA(PathOf("held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SeenWindow box;
  {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) { ChooseFileName(dialog.window, PathOf("held.txt")); })
        .Then(SaveTitle, [&](const SeenWindow& prompt) { Press(prompt.window, IDYES); })
        .Then(SaveErrorCaption, [&](const SeenWindow& shown) {
          box = shown;
          Press(shown.window, IDOK);
        });
    Run(IDM_SAVE_AS, answers);
  }
  CloseHandle(held);
  EXPECT_EQ(box.text, "Create File Failed.");
  EXPECT_EQ(box.owner, nullptr) << "the box has an owner window";
  EXPECT_EQ(ReadBytes(PathOf("held.txt")), "held");

  ASSERT_TRUE(DeleteFileA(PathOf("first.txt").c_str()));
  SaveAgain();
  EXPECT_EQ(ReadBytes(PathOf("first.txt")), ShownFile(list)) << "the failed save changed the remembered name";
  EXPECT_EQ(ReadBytes(PathOf("held.txt")), "held");
}

TEST_F(Export, AWriteThatFailsShowsTheBoxAndRemembersNothing) {
  LoopbackListener listener;  // a row, so that there is a line to write
  StorePausedDefaults();
  FullDiskFiles full;
  AppStartOptions options;
  options.saveFiles = &full;
  Start(options);
  ASSERT_GT(ItemCount(app_->endpointList), 0);

  SeenWindow box;
  {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) { ChooseFileName(dialog.window, PathOf("full.txt")); })
        .Then(SaveErrorCaption, [&](const SeenWindow& shown) {
          box = shown;
          Press(shown.window, IDOK);
        });
    Run(IDM_SAVE, answers);
  }
  EXPECT_EQ(box.text, "Write File Failed: " + SystemText(ERROR_DISK_FULL));
  EXPECT_EQ(full.writes, 1) << "writing went on after the first line failed";
  EXPECT_EQ(full.captureWhileWriting, app_->mainWindow);
  EXPECT_EQ(full.cursorWhileWriting, app_->waitCursor);
  EXPECT_EQ(GetCapture(), nullptr) << "the mouse is still captured";

  // Nothing was remembered: Save asks again.
  {
    ModalAnswers answers;
    answers.Then(SaveTitle, [&](const SeenWindow& dialog) { Press(dialog.window, IDCANCEL); });
    Run(IDM_SAVE, answers);
  }
  EXPECT_FALSE(app_->lastSave.present);
}

// A save onto a FIFO that nobody reads, as the user would pick it in the dialog: the
// window neither waits on it nor writes into it, whether the rows would fill its pipe or
// not. The box says the file could not be created, the name is not remembered, and the
// window goes on; a regular file still saves.
TEST_F(Export, AFifoIsRefusedAndTheWindowGoesOn) {
  if (GetFileAttributesA(HostMkfifo) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no host mkfifo under Z:";
  LoopbackListener listener;
  StorePausedDefaults();
  LongListFiles files;
  AppStartOptions options;
  options.saveFiles = &files;
  Start(options);
  HWND list = app_->endpointList;
  SaveAs("first.txt");
  ASSERT_EQ(ReadBytes(PathOf("first.txt")), ShownFile(list));

  struct FifoCase {
    const char* name;
    bool longList;
  };
  const FifoCase cases[] = {{"rows that fit in its pipe", false}, {"rows that overfill its pipe", true}};
  constexpr DWORD BoundMs = 20000;
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostFifo fifo;
    ASSERT_TRUE(fifo.Listed()) << "mkfifo made nothing";
    files.longList = c.longList;
    SeenWindow box;
    DWORD took = 0;
    bool drained = false;
    {
      FifoDrain drain(fifo.Path(), BoundMs);
      ModalAnswers answers;
      answers.Then(SaveTitle, [&](const SeenWindow& dialog) { ChooseFileName(dialog.window, fifo.Path()); })
          .Then(SaveErrorCaption, [&](const SeenWindow& shown) {
            box = shown;
            Press(shown.window, IDOK);
          });
      DWORD start = GetTickCount();
      Run(IDM_SAVE_AS, answers);
      took = GetTickCount() - start;
      drained = drain.Drained();
    }
    EXPECT_FALSE(drained) << "the save held the window until the test read the FIFO";
    EXPECT_LT(took, BoundMs);
    EXPECT_EQ(box.text, "Create File Failed.");
    EXPECT_TRUE(fifo.Listed()) << "the FIFO was taken away";

    // The window goes on, and Save still writes the regular file it remembers.
    RefreshNow(BoundMs);
    files.longList = false;
    ASSERT_TRUE(DeleteFileA(PathOf("first.txt").c_str()));
    SaveAgain();
    EXPECT_EQ(ReadBytes(PathOf("first.txt")), ShownFile(list)) << "the refused save changed the remembered name";
  }
}

}  // namespace
}  // namespace porvane
