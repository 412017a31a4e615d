#include "shell/text_export.h"

namespace porvane {

std::string RowLine(ListControl& list, int index, int columns, int cellCapacity) {
  std::vector<char> cell(static_cast<size_t>(cellCapacity > 0 ? cellCapacity : 1), '\0');
  std::string line;
  for (int position = 0; position < columns; ++position) {
    cell[0] = '\0';
    if (list.GetItemText(index, position, cell.data(), static_cast<int>(cell.size()))) {
      cell.back() = '\0';
      line += cell.data();
    }
    line += '\t';
  }
  line += "\r\n";
  return line;
}

std::vector<std::string> SelectedRowLines(ListControl& list, int columns) {
  std::vector<std::string> lines;
  for (int index = list.NextSelected(-1); index >= 0; index = list.NextSelected(index))
    lines.push_back(RowLine(list, index, columns, CopiedCellCapacity));
  return lines;
}

SaveOutcome SaveAllRows(ListControl* list, SaveFiles& files, SaveWindow& window, bool alwaysAsk,
                        RememberedSaveName& remembered) {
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
  for (int index = 0; index < count && whole; ++index)
    whole = file->Write(RowLine(*list, index, SavedColumnCount, SavedCellCapacity));
  // A file that took every line may still lose its end when it is closed.
  if (!file->Close()) whole = false;
  if (whole) {
    outcome.result = SaveResult::Written;
    remembered.present = true;
    remembered.path = outcome.path;
  } else {
    outcome.result = SaveResult::WriteFailed;
    outcome.failureCode = file->FailureCode();
  }
  window.ShowBusy(false);
  return outcome;
}

}  // namespace porvane
