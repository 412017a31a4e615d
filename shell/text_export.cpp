/*
 * Builds tab-separated lines from the list's cells, for the clipboard and for a saved file.
 * Vectors of positions decide which cells a line carries, and both the copying and the saving path
 * read them through RowLine. SaveAllRows settles the path, creates the file, writes row by row and
 * remembers the path once the file is whole.
 */
#include "shell/text_export.h"

#include "base/columns.h"

namespace porvane {
namespace {

std::vector<int> LeadingPositions(int columns) {
  std::vector<int> positions;
  for (int position = 0; position < columns; ++position) positions.push_back(position);
  return positions;
}

int ExportedColumnCount() {
  int count = 0;
  for (int column = 0; column < ColumnCount; ++column) count += ColumnAt(column).exported ? 1 : 0;
  return count;
}

}  // namespace

const int SavedColumnCount = ExportedColumnCount();

std::vector<int> CopiedPositions(bool ownersAvailable) {
  std::vector<int> positions;
  for (int position = 0; position < ShownColumnCount(ownersAvailable); ++position)
    if (ColumnAt(int(LogicalColumnOf(position, ownersAvailable))).exported) positions.push_back(position);
  return positions;
}

std::vector<int> SavedPositions(bool ownersAvailable) {
  std::vector<int> positions = CopiedPositions(ownersAvailable);
  // Pads at the end: if six columns are exported and five of them shown, the sixth entry becomes
  // -1, which RowLine turns into an empty field.
  positions.resize(size_t(SavedColumnCount), -1);
  return positions;
}

std::string RowLine(ListControl& list, int index, const std::vector<int>& positions, int cellCapacity) {
  // At least one char, so that cell[0] and cell.back() exist even for a capacity of 0.
  std::vector<char> cell(static_cast<size_t>(cellCapacity > 0 ? cellCapacity : 1), '\0');
  std::string line;
  for (int position : positions) {
    cell[0] = '\0';
    if (position >= 0 && list.GetItemText(index, position, cell.data(), static_cast<int>(cell.size()))) {
      // Ends the text even when GetItemText filled the buffer to its last char.
      cell.back() = '\0';
      line += cell.data();
    }
    line += '\t';
  }
  line += "\r\n";
  return line;
}

std::string RowLine(ListControl& list, int index, int columns, int cellCapacity) {
  return RowLine(list, index, LeadingPositions(columns), cellCapacity);
}

std::vector<std::string> SelectedRowLines(ListControl& list, const std::vector<int>& positions) {
  std::vector<std::string> lines;
  // Starting from -1 lets the search include item 0; a negative index ends it.
  for (int index = list.NextSelected(-1); index >= 0; index = list.NextSelected(index))
    lines.push_back(RowLine(list, index, positions, CopiedCellCapacity));
  return lines;
}

std::vector<std::string> SelectedRowLines(ListControl& list, int columns) {
  return SelectedRowLines(list, LeadingPositions(columns));
}

SaveOutcome SaveAllRows(ListControl* list, bool ownersAvailable, SaveFiles& files, SaveWindow& window,
                        bool alwaysAsk, RememberedSaveName& remembered) {
  // The result starts as Cancelled, so a declined dialog can return it as it is.
  SaveOutcome outcome;
  if (!alwaysAsk && remembered.present)
    outcome.path = remembered.path;
  else if (!window.AskFileName(&outcome.path))
    return outcome;

  std::unique_ptr<SaveFile> file = files.Create(outcome.path, &outcome.failureCode);
  if (!file) {
    outcome.result = SaveResult::CreateFailed;
    return outcome;
  }
  window.ShowBusy(true);
  bool whole = true;
  const int count = list ? list->ItemCount() : 0;
  const std::vector<int> positions = SavedPositions(ownersAvailable);
  for (int index = 0; index < count && whole; ++index)
    whole = file->Write(RowLine(*list, index, positions, SavedCellCapacity));
  // A file that took every line may still lose its end when it is closed.
  if (!file->Close()) whole = false;
  if (whole) {
    outcome.result = SaveResult::Written;
    remembered.present = true;
    remembered.path = outcome.path;
  } else {
    outcome.result = SaveResult::WriteFailed;
    // Read after Close, so that a failure in closing is reported too.
    outcome.failureCode = file->FailureCode();
  }
  window.ShowBusy(false);
  return outcome;
}

}  // namespace porvane
