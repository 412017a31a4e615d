#include "shell/export_win32.h"

#include <commdlg.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/columns.h"
#include "shell/error_box_win32.h"
#include "shell/ui_texts.h"

namespace porvane {
namespace {

constexpr DWORD SaveNameCapacity = 256;

#ifndef _WIN64
static_assert(sizeof(OPENFILENAMEA) == 88, "the save dialog's record with its newer fields");
#endif

class MainSaveWindow : public SaveWindow {
 public:
  explicit MainSaveWindow(App& app) : app_(app) {}

  bool AskFileName(std::string* path) override {
    char name[MAX_PATH] = {};
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = app_.mainWindow;
    dialog.lpstrFilter = SaveFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name;
    dialog.nMaxFile = SaveNameCapacity;
    dialog.lpstrTitle = SaveTitle;
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_LONGNAMES;
    dialog.lpstrDefExt = "txt";
    if (!GetSaveFileNameA(&dialog)) return false;
    *path = name;
    return true;
  }

  void ShowBusy(bool busy) override {
    if (busy) {
      SetCapture(app_.mainWindow);
      previous_ = SetCursor(app_.waitCursor);
    } else {
      SetCursor(previous_);
      ReleaseCapture();
    }
  }

 private:
  App& app_;
  HCURSOR previous_ = nullptr;
};

// The system's text without the line end it closes with, so it can end a sentence.
std::string SystemText(uint32_t code) {
  std::string cause = SystemErrorText(code);
  while (!cause.empty() && (cause.back() == '\r' || cause.back() == '\n' || cause.back() == ' '))
    cause.pop_back();
  return cause;
}

void ShowSaveError(const std::string& text) {
  ShowMessageBox(nullptr, text.c_str(), SaveErrorCaption, MB_OK | MB_ICONERROR);
}

// The file is there but not whole: the user is told why when the system says.
std::string WriteFailureText(uint32_t code) {
  std::string cause = code ? SystemText(code) : std::string();
  return cause.empty() ? WriteFailedText : WriteFailedBecauseText + cause;
}

bool PutLine(HGLOBAL block, size_t at, const std::string& line) {
  char* text = static_cast<char*>(GlobalLock(block));
  if (!text) return false;
  std::memcpy(text + at, line.data(), line.size());
  text[at + line.size()] = '\0';
  GlobalUnlock(block);
  return true;
}

// One block that grows by each line and always ends in a zero; when it cannot grow, it
// holds the lines gathered so far. Null when not even the first line could be placed.
HGLOBAL GatherLines(const std::vector<std::string>& lines) {
  size_t used = lines.front().size();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, used + 1);
  if (!block) return nullptr;
  if (!PutLine(block, 0, lines.front())) {
    GlobalFree(block);
    return nullptr;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    HGLOBAL grown = GlobalReAlloc(block, used + lines[i].size() + 1, GMEM_MOVEABLE);
    if (!grown) break;
    block = grown;
    if (!PutLine(block, used, lines[i])) break;
    used += lines[i].size();
  }
  return block;
}

}  // namespace

void SaveRows(App& app, bool alwaysAsk) {
  MainSaveWindow window(app);
  SaveFiles& files = app.seams.saveFiles ? *app.seams.saveFiles : SystemSaveFiles();
  SaveOutcome outcome =
      SaveAllRows(app.listControl.get(), app.ownersAvailable, files, window, alwaysAsk, app.lastSave);
  if (outcome.result == SaveResult::CreateFailed) ShowSaveError(CreateFailedText);
  if (outcome.result == SaveResult::WriteFailed) ShowSaveError(WriteFailureText(outcome.failureCode));
}

void CopySelectedRows(App& app) {
  if (!app.listControl) return;
  std::vector<std::string> lines = SelectedRowLines(*app.listControl, CopiedPositions(app.ownersAvailable));
  if (lines.empty()) return;
  if (!OpenClipboard(app.mainWindow)) return;
  EmptyClipboard();
  HGLOBAL block = GatherLines(lines);
  // Once placed the block is the clipboard's; a block it refused is still ours.
  if (block && !SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  CloseClipboard();
}

}  // namespace porvane
