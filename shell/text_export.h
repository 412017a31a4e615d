// The list's rows as plain text, for the saved file and the clipboard: each cell's text as
// the list shows it followed by a TAB, and CR LF after every row.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "listview/list_control.h"

namespace porvane {

// The list positions a line carries: those of the shown columns that export carries
// (base/columns.h), in list order. A saved line has a field for every column export
// carries whatever the list shows, so one the list does not show (the Process column
// without owners) is an empty field (-1) at the end.
std::vector<int> CopiedPositions(bool ownersAvailable);
std::vector<int> SavedPositions(bool ownersAvailable);
// The fields of a saved line.
extern const int SavedColumnCount;
// Capacities of one cell's text, its terminating zero included.
constexpr int SavedCellCapacity = 256;
constexpr int CopiedCellCapacity = 4096;

// The line of item `index`: the texts of the given list positions, each cut to
// cellCapacity - 1 characters and followed by a TAB, then CR LF. A cell without a text,
// like a position the list does not have, is empty. The count form takes positions 0 to
// columns - 1.
std::string RowLine(ListControl& list, int index, const std::vector<int>& positions, int cellCapacity);
std::string RowLine(ListControl& list, int index, int columns, int cellCapacity);

// The lines of the selected items in list order, for the clipboard; none when nothing is
// selected.
std::vector<std::string> SelectedRowLines(ListControl& list, const std::vector<int>& positions);
std::vector<std::string> SelectedRowLines(ListControl& list, int columns);

// One file being written by a save. Whatever has not been closed is let go of on
// destruction, without a check.
class SaveFile {
 public:
  virtual ~SaveFile() = default;
  virtual bool Write(const std::string& text) = 0;
  // Finishes the file and lets go of it; false when some of what was written may be lost.
  virtual bool Close() = 0;
  // The system's code for the first failure, 0 when it gave none.
  virtual uint32_t FailureCode() const = 0;
};

class SaveFiles {
 public:
  virtual ~SaveFiles() = default;
  // Creates the file, or cuts an existing one to zero length; null when that fails, with
  // the system's code in *failureCode (0 when it gave none), and null with 0 for a target
  // that is no file on a disk (a FIFO, a pipe, a device), which is never written.
  virtual std::unique_ptr<SaveFile> Create(const std::string& path, uint32_t* failureCode) = 0;
};

// The file system itself (Win32 only).
SaveFiles& SystemSaveFiles();

// What a save needs of the window it runs in.
class SaveWindow {
 public:
  virtual ~SaveWindow() = default;
  // The save dialog: true with the chosen path, false when the user cancels.
  virtual bool AskFileName(std::string* path) = 0;
  // The wait cursor, on while the rows are written and off again after.
  virtual void ShowBusy(bool busy) = 0;
};

// The path of the last save that wrote its whole file, kept for the life of the process.
struct RememberedSaveName {
  bool present = false;
  std::string path;
};

enum class SaveResult {
  Cancelled,     // the user gave no name: nothing happened
  CreateFailed,  // the file could not be created
  WriteFailed,   // a write or the close failed: the file is not whole
  Written,
};

struct SaveOutcome {
  SaveResult result = SaveResult::Cancelled;
  std::string path;
  uint32_t failureCode = 0;  // the system's code for the failure, 0 when unknown
};

// Writes every row of the list (none when list is null) in list order to a file, each as
// SavedPositions(ownersAvailable) gives its fields: the remembered file, or the one the user
// names when there is none or alwaysAsk is set (Save As). Only a file written whole and
// closed becomes the remembered one.
SaveOutcome SaveAllRows(ListControl* list, bool ownersAvailable, SaveFiles& files, SaveWindow& window,
                        bool alwaysAsk, RememberedSaveName& remembered);

}  // namespace porvane
