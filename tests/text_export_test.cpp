// Rows as text: the line form shared by the saved file and the clipboard, and what a save
// does with the name it is given, the file it creates and the failures on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/refresh_names.h"
#include "host/host_owner_scan.h"
#include "shell/text_export.h"
#include "tests/engine_rig.h"
#include "tests/fake_host_files.h"
#include "tests/hostile_names.h"
#include "tests/memory_list.h"

namespace porvane {
namespace {

using Cells = std::vector<std::vector<std::string>>;

// A list whose items show fixed cell texts, by display position.
class TextList {
 public:
  // The rows vector gets its full size here and is not resized later, so the row addresses used as
  // list items and map keys stay valid. The text callback captures `this`, so the object has to
  // stay where it was built; a copy's list would still read the original's texts.
  explicit TextList(const Cells& cells)
      : rows_(cells.size()), list_([](EndpointRow*) {}, [this](EndpointRow* row, int subItem, char* buffer, int capacity) {
          const std::vector<std::string>& texts = cells_[row];
          // A column beyond the given texts shows as empty: with four texts, sub-item 4 fails the
          // test 4 < 4 and gives "".
          std::string text = subItem < static_cast<int>(texts.size()) ? texts[static_cast<size_t>(subItem)] : "";
          // The terminating NUL counts towards the capacity, so a buffer of 256 holds at most 255
          // characters of the text.
          snprintf(buffer, static_cast<size_t>(capacity), "%s", text.c_str());
        }) {
    for (size_t i = 0; i < cells.size(); ++i) {
      cells_[&rows_[i]] = cells[i];
      int index = list_.InsertItem(&rows_[i]);
      // Column 0 belongs to the item itself, so only the columns from 1 on are told here to fetch
      // their text through the callback. This covers columns for which a case gives no text.
      for (int subItem = 1; subItem < ColumnCount; ++subItem) list_.SetItemTextCallback(index, subItem);
    }
  }
  MemoryList& list() { return list_; }
  // The last argument is the mask of state bits to change. Other items are not touched, so
  // repeated calls build up a multiple selection.
  void Select(int index) { list_.SetItemState(index, ItemSelected, ItemSelected); }

 private:
  // The list is declared last and so destroyed first, while the rows it points to and the texts
  // its callback reads still exist.
  std::vector<EndpointRow> rows_;
  std::map<EndpointRow*, std::vector<std::string>> cells_;
  MemoryList list_;
};

TEST(TextExportLine, EveryCellEndsWithATabAndTheRowWithCrLf) {
  struct Case {
    const char* name;
    std::vector<std::string> cells;
    int columns;
    const char* line;
  };
  // The number of TABs follows the column count asked for, not the texts present. Four texts asked
  // for as five columns end in two TABs, one for LISTENING and one for the empty fifth cell.
  const Case cases[] = {
      {"five cells", {"a.exe:1", "TCP", "h:80", "p:443", "ESTABLISHED"}, 5,
       "a.exe:1\tTCP\th:80\tp:443\tESTABLISHED\t\r\n"},
      {"empty state of a UDP row", {"a.exe:1", "UDP", "h:53", "*:*", ""}, 5, "a.exe:1\tUDP\th:53\t*:*\t\t\r\n"},
      {"empty owner text", {"", "TCP", "h:80", "p:443", "LISTENING"}, 5, "\tTCP\th:80\tp:443\tLISTENING\t\r\n"},
      {"four columns", {"TCP", "h:80", "p:443", "LISTENING"}, 4, "TCP\th:80\tp:443\tLISTENING\t\r\n"},
      {"a position without text", {"TCP", "h:80", "p:443", "LISTENING"}, 5, "TCP\th:80\tp:443\tLISTENING\t\t\r\n"},
      {"no text at all", {}, 5, "\t\t\t\t\t\r\n"},
  };
  for (const Case& c : cases) {
    // The outer braces make a list of one row. The case with no texts therefore still has an item
    // 0, whose five cells are all empty.
    TextList shown(Cells{c.cells});
    EXPECT_EQ(RowLine(shown.list(), 0, c.columns, SavedCellCapacity), c.line) << c.name;
  }
  // The list has only item 0, so item 1 does not exist; the line still comes out whole, with two
  // empty cells.
  TextList shown(Cells{{"a", "b"}});
  EXPECT_EQ(RowLine(shown.list(), 1, 2, SavedCellCapacity), "\t\t\r\n") << "an item past the end";
}

TEST(TextExportLine, LongCellsAreCutToTheCapacityOfTheirCommand) {
  // Longer than both limits, so one text shows the cut of a save at 255 characters and that of a
  // copy at 4095. The short cell after it shows that a cut cell still gets its TAB and does not
  // disturb its neighbour.
  const std::string longText(5000, 'x');
  TextList shown(Cells{{longText, "TCP"}});
  EXPECT_EQ(RowLine(shown.list(), 0, 2, SavedCellCapacity), std::string(255, 'x') + "\tTCP\t\r\n");
  shown.Select(0);
  std::vector<std::string> copied = SelectedRowLines(shown.list(), 2);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], std::string(4095, 'x') + "\tTCP\t\r\n");
}

TEST(TextExportCopy, TheSelectedRowsInListOrder) {
  TextList shown(Cells{{"r0"}, {"r1"}, {"r2"}, {"r3"}, {"r4"}});
  EXPECT_TRUE(SelectedRowLines(shown.list(), 5).empty()) << "nothing selected";
  // Selected out of order on purpose: 3, 0, 4 must come back as r0, r3, r4, by position and not by
  // time of selection.
  shown.Select(3);
  shown.Select(0);
  shown.Select(4);
  std::vector<std::string> lines = SelectedRowLines(shown.list(), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"r0\t\r\n", "r3\t\r\n", "r4\t\r\n"}));
}

const char* ResultName(SaveResult result) {
  switch (result) {
    case SaveResult::Cancelled: return "Cancelled";
    case SaveResult::CreateFailed: return "CreateFailed";
    case SaveResult::WriteFailed: return "WriteFailed";
    case SaveResult::Written: return "Written";
  }
  // Reached only by a value outside the enumerators, so that a bad result still prints in a
  // failure message.
  return "?";
}

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace. The function therefore stands between the two unnamed blocks, and ahead of the tests
// that compare results.
void PrintTo(SaveResult result, std::ostream* out) { *out << ResultName(result); }

namespace {

// Files kept in memory, each as the bytes that reached it; any step can be made to fail.
class MemoryFiles : public SaveFiles {
 public:
  // Lives in the map and not in the open file object, so a test can still read the bytes and flags
  // after the save has destroyed its file.
  struct Stored {
    std::string bytes;
    bool open = false;
    int creations = 0;
  };

  std::unique_ptr<SaveFile> Create(const std::string& path, uint32_t* failureCode) override {
    // A refusal returns before the map is touched, so it neither adds an entry nor empties an
    // existing one.
    if (refuseCreate) {
      *failureCode = 5;
      return nullptr;
    }
    // Creating a known path empties it and counts one more creation. The file object keeps a
    // reference to this entry, which stays valid because inserting into a std::map does not move
    // its other elements.
    Stored& stored = files[path];
    stored.bytes.clear();
    stored.open = true;
    ++stored.creations;
    return std::make_unique<File>(*this, stored);
  }

  bool refuseCreate = false;
  int failWriteAfter = -1;  // writes that succeed before every later one fails; -1: none fails
  bool failClose = false;
  std::map<std::string, Stored> files;

 private:
  class File : public SaveFile {
   public:
    File(MemoryFiles& owner, Stored& stored) : owner_(owner), stored_(stored) {}
    // Destroying the file also counts as closing it, so `open` stays true only while an unclosed
    // file object is alive.
    ~File() override { stored_.open = false; }
    bool Write(const std::string& text) override {
      // The count belongs to one open file and starts at 0 for each. With failWriteAfter 1, the
      // first write tests 0 >= 1 and passes, the second tests 1 >= 1 and fails, as does each one
      // after it. At -1 the count is not even advanced. A failed write adds no bytes.
      if (owner_.failWriteAfter >= 0 && writes_++ >= owner_.failWriteAfter) {
        code_ = 112;  // the disk is full
        return false;
      }
      stored_.bytes += text;
      return true;
    }
    bool Close() override {
      stored_.open = false;
      // The first failure keeps its code: a close that fails after a failed write still reports
      // 112, and 29 appears only when the close alone fails.
      if (owner_.failClose && !code_) code_ = 29;
      return !owner_.failClose;
    }
    uint32_t FailureCode() const override { return code_; }

   private:
    MemoryFiles& owner_;
    Stored& stored_;
    int writes_ = 0;
    uint32_t code_ = 0;
  };
};

// Answers the save dialog with the next name in line, or cancels when there is none.
class ScriptedWindow : public SaveWindow {
 public:
  bool AskFileName(std::string* path) override {
    // Counted before the answer is looked up, so a cancelled question counts too. On a cancel the
    // path is left as it was.
    ++questions;
    if (answers.empty()) return false;
    *path = answers.front();
    answers.erase(answers.begin());
    return true;
  }
  void ShowBusy(bool busy) override { busyChanges.push_back(busy); }

  std::vector<std::string> answers;
  int questions = 0;
  std::vector<bool> busyChanges;
};

class TextExportSave : public ::testing::Test {
 protected:
  // All calls in one test share the same files, window and remembered name, so a second call acts
  // as the next save of the same session.
  SaveOutcome Save(bool alwaysAsk) { return SaveAllRows(&shown_.list(), true, files_, window_, alwaysAsk, remembered_); }

  TextList shown_{Cells{{"a.exe:1", "TCP", "h:80", "p:443", "ESTABLISHED"}, {"b.exe:2", "UDP", "h:53", "*:*", ""}}};
  // What a save of both rows must produce, in list order. The UDP row's empty state gives the two
  // TABs before its CR LF.
  const std::string bytes_ = "a.exe:1\tTCP\th:80\tp:443\tESTABLISHED\t\r\nb.exe:2\tUDP\th:53\t*:*\t\t\r\n";
  MemoryFiles files_;
  ScriptedWindow window_;
  RememberedSaveName remembered_;
};

TEST_F(TextExportSave, SaveAsksOnceAndThenWritesTheSameFileAgain) {
  // Only one answer is supplied, so a second question would show in the counter and would also
  // cancel the save.
  window_.answers = {"C:\\out\\list.txt"};
  SaveOutcome first = Save(false);
  EXPECT_EQ(first.result, SaveResult::Written);
  EXPECT_EQ(window_.questions, 1);
  EXPECT_EQ(files_.files["C:\\out\\list.txt"].bytes, bytes_);
  EXPECT_TRUE(remembered_.present);
  EXPECT_EQ(remembered_.path, "C:\\out\\list.txt");
  EXPECT_EQ(window_.busyChanges, (std::vector<bool>{true, false}));

  // The second save is shorter than the first, so bytes left over from the first would show up in
  // the comparison.
  shown_.list().DeleteItem(1);
  SaveOutcome second = Save(false);
  EXPECT_EQ(second.result, SaveResult::Written);
  EXPECT_EQ(second.path, "C:\\out\\list.txt");
  EXPECT_EQ(window_.questions, 1) << "the second save asked for a name";
  EXPECT_EQ(files_.files["C:\\out\\list.txt"].creations, 2);
  EXPECT_EQ(files_.files["C:\\out\\list.txt"].bytes, "a.exe:1\tTCP\th:80\tp:443\tESTABLISHED\t\r\n")
      << "the file is cut and holds the list as it is now";
}

TEST_F(TextExportSave, SaveAsAsksEveryTimeAndRemembersTheLatest) {
  window_.answers = {"one.txt", "two.txt"};
  EXPECT_EQ(Save(true).result, SaveResult::Written);
  EXPECT_EQ(Save(true).result, SaveResult::Written);
  EXPECT_EQ(window_.questions, 2);
  EXPECT_EQ(files_.files["two.txt"].bytes, bytes_);
  EXPECT_EQ(remembered_.path, "two.txt");
  // A plain save after two Save As calls goes to the later name. No answers are left by now, so it
  // can succeed only through the remembered name.
  EXPECT_EQ(Save(false).path, "two.txt");
  EXPECT_EQ(window_.questions, 2);
}

TEST_F(TextExportSave, AnEmptyListGivesAnEmptyFileAndIsRemembered) {
  // With no rows there is nothing to write, yet the file must still be created, which the creation
  // count below confirms.
  ASSERT_TRUE(shown_.list().DeleteAllItems());
  window_.answers = {"empty.txt"};
  EXPECT_EQ(Save(false).result, SaveResult::Written);
  EXPECT_EQ(files_.files["empty.txt"].creations, 1);
  EXPECT_EQ(files_.files["empty.txt"].bytes, "");
  EXPECT_EQ(remembered_.path, "empty.txt");

  window_.answers = {"nolist.txt"};
  // Asking is forced here because "empty.txt" is already remembered; a plain save would go there
  // and leave "nolist.txt" unused.
  EXPECT_EQ(SaveAllRows(nullptr, true, files_, window_, true, remembered_).result, SaveResult::Written);
  EXPECT_EQ(files_.files["nolist.txt"].bytes, "") << "without a list there are no rows";
}

// Each failure, after a first save that remembered "kept.txt", on a Save As to "new.txt".
TEST_F(TextExportSave, NoFailureIsReportedAsSuccessAndNoneChangesTheRememberedName) {
  struct Case {
    const char* name;
    bool cancel;
    bool refuseCreate;
    int failWriteAfter;
    bool failClose;
    SaveResult result;
    uint32_t failureCode;
    std::vector<bool> busy;  // the wait cursor's changes
  };
  // Each row is written by one call, so failing after 0 or 1 writes stops at the first or second
  // of the two rows. The busy list is empty where no file was created, and holds a matching on and
  // off wherever one was, even when the write or close failed.
  const Case cases[] = {
      {"cancelled", true, false, -1, false, SaveResult::Cancelled, 0, {}},
      {"not created", false, true, -1, false, SaveResult::CreateFailed, 5, {}},
      {"first write fails", false, false, 0, false, SaveResult::WriteFailed, 112, {true, false}},
      {"second write fails", false, false, 1, false, SaveResult::WriteFailed, 112, {true, false}},
      {"close fails", false, false, -1, true, SaveResult::WriteFailed, 29, {true, false}},
      {"write and close fail", false, false, 0, true, SaveResult::WriteFailed, 112, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh objects for each case, in place of the fixture's own, so no failure switch or
    // remembered name carries over to the next.
    MemoryFiles files;
    ScriptedWindow window;
    RememberedSaveName remembered;
    window.answers = {"kept.txt"};
    ASSERT_EQ(SaveAllRows(&shown_.list(), true, files, window, false, remembered).result, SaveResult::Written);
    // Drops the changes made by the successful first save, leaving only those of the save under
    // test.
    window.busyChanges.clear();
    // The first save used up its answer, so adding none here is what makes the dialog cancel.
    if (!c.cancel) window.answers = {"new.txt"};
    files.refuseCreate = c.refuseCreate;
    files.failWriteAfter = c.failWriteAfter;
    files.failClose = c.failClose;

    SaveOutcome outcome = SaveAllRows(&shown_.list(), true, files, window, true, remembered);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failureCode, c.failureCode);
    EXPECT_EQ(window.busyChanges, c.busy);
    EXPECT_TRUE(remembered.present);
    EXPECT_EQ(remembered.path, "kept.txt");
    // Where no file was created, the lookup adds a default entry, which is not open, so the check
    // holds for those cases as well.
    EXPECT_FALSE(files.files["new.txt"].open) << "the file was left open";
    if (c.failWriteAfter >= 0) {
      // Cut just after the first LF, so the expected text is the complete first row with its CR
      // LF.
      const std::string firstLine = bytes_.substr(0, bytes_.find('\n') + 1);
      EXPECT_EQ(files.files["new.txt"].bytes, c.failWriteAfter == 0 ? "" : firstLine)
          << "writing went on after a failed line";
    }
  }
}

TEST_F(TextExportSave, AFailedFirstSaveLeavesNothingRemembered) {
  // The second name is used only if the failed save remembered nothing: otherwise the retry would
  // write "full.txt" again without a question.
  files_.failWriteAfter = 0;
  window_.answers = {"full.txt", "again.txt"};
  EXPECT_EQ(Save(false).result, SaveResult::WriteFailed);
  EXPECT_FALSE(remembered_.present);
  files_.failWriteAfter = -1;
  EXPECT_EQ(Save(false).result, SaveResult::Written);
  EXPECT_EQ(window_.questions, 2) << "a failed save left a name to save to";
  EXPECT_EQ(remembered_.path, "again.txt");
}

// The bytes of a save and of a copy through the cell texts the main window gives, with
// and without the Process column, with names shown and with numbers.
const uint32_t Local = StoredAddress(10, 0, 0, 5);
const uint32_t Peer = StoredAddress(192, 168, 1, 20);

struct ShownCase {
  const char* name;
  bool ownersAvailable;
  bool resolveAddresses;
  // Saved lines of the three rows: the connection, the listener and the UDP endpoint.
  const char* saved[3];
  // Copied lines, the list's own columns.
  const char* copied[3];
};

// A saved line has five cells in every case. Without the owner column its four texts are followed
// by an empty fifth cell, so ESTABLISHED is followed by two TABs in the saved line and one in the
// copied line. With names on, port 5000 stays a number because no service is set for it.
const ShownCase ShownCases[] = {
    {"five columns with names", true, true,
     {"browser.exe:100\tTCP\tdesk.example:5000\tpeer.example:https\tESTABLISHED\t\r\n",
      "server.exe:200\tTCP\ttesthost:http\ttesthost:0\tLISTENING\t\r\n",
      "server.exe:200\tUDP\ttesthost:domain\t*:*\t\t\r\n"},
     {"browser.exe:100\tTCP\tdesk.example:5000\tpeer.example:https\tESTABLISHED\t\r\n",
      "server.exe:200\tTCP\ttesthost:http\ttesthost:0\tLISTENING\t\r\n",
      "server.exe:200\tUDP\ttesthost:domain\t*:*\t\t\r\n"}},
    {"five columns with numbers", true, false,
     {"browser.exe:100\tTCP\t10.0.0.5:5000\t192.168.1.20:443\tESTABLISHED\t\r\n",
      "server.exe:200\tTCP\t0.0.0.0:80\t0.0.0.0:0\tLISTENING\t\r\n",
      "server.exe:200\tUDP\t0.0.0.0:53\t*:*\t\t\r\n"},
     {"browser.exe:100\tTCP\t10.0.0.5:5000\t192.168.1.20:443\tESTABLISHED\t\r\n",
      "server.exe:200\tTCP\t0.0.0.0:80\t0.0.0.0:0\tLISTENING\t\r\n",
      "server.exe:200\tUDP\t0.0.0.0:53\t*:*\t\t\r\n"}},
    {"four columns with names", false, true,
     {"TCP\tdesk.example:5000\tpeer.example:https\tESTABLISHED\t\t\r\n",
      "TCP\ttesthost:http\ttesthost:0\tLISTENING\t\t\r\n",
      "UDP\ttesthost:domain\t*:*\t\t\t\r\n"},
     {"TCP\tdesk.example:5000\tpeer.example:https\tESTABLISHED\t\r\n",
      "TCP\ttesthost:http\ttesthost:0\tLISTENING\t\r\n",
      "UDP\ttesthost:domain\t*:*\t\t\r\n"}},
    {"four columns with numbers", false, false,
     {"TCP\t10.0.0.5:5000\t192.168.1.20:443\tESTABLISHED\t\t\r\n",
      "TCP\t0.0.0.0:80\t0.0.0.0:0\tLISTENING\t\t\r\n",
      "UDP\t0.0.0.0:53\t*:*\t\t\t\r\n"},
     {"TCP\t10.0.0.5:5000\t192.168.1.20:443\tESTABLISHED\t\r\n",
      "TCP\t0.0.0.0:80\t0.0.0.0:0\tLISTENING\t\r\n",
      "UDP\t0.0.0.0:53\t*:*\t\t\r\n"}},
};

// Runs once for each entry of ShownCases, through the instantiation at the end.
class ShownTexts : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTexts, SaveAndCopyGiveTheCellsAsTheListShowsThem) {
  const ShownCase& c = GetParam();
  EngineRig<> rig(c.ownersAvailable);
  rig.processes.AddProcess(100, "browser.exe");
  rig.processes.AddProcess(200, "server.exe");
  rig.names.SetHostName4(Local, "desk.example");
  rig.names.SetHostName4(Peer, "peer.example");
  // Services are set by port and protocol together, so "domain" is given to port 53 for UDP only.
  rig.names.SetService(443, "TCP", "https");
  rig.names.SetService(80, "TCP", "http");
  rig.names.SetService(53, "UDP", "domain");
  rig.tables.SetTcp({TcpEntry(Local, 5000, Peer, 443, TcpStateEstablished, 100),
                     TcpEntry(0, 80, 0, 0, TcpStateListening, 200)});
  rig.tables.SetUdp({UdpEntry(0, 53, 200)});
  rig.Cycle();
  // Lookups are started by the cycle and finish on their own time. Waiting for them before the
  // refresh ensures that the answers are there to be put into the rows.
  WaitForLookupsIdle(rig.resolver);
  RefreshNames(rig.resolver, rig.engine.store, *rig.list);
  // Switched off only after the names have arrived, so the number cases also show that names
  // already known are not used.
  if (!c.resolveAddresses) ToggleResolveAddresses(rig.engine);

  std::vector<EndpointRow*> order = rig.Rows();
  ASSERT_EQ(order.size(), 3u);
  // In the same order as the lines of a ShownCase: connection, listener, UDP endpoint. The index
  // found below therefore picks the matching text.
  const EndpointRow* rows[3] = {rig.Row(5000), rig.Row(80), rig.Row(53, KindUdp)};
  std::string saved;
  std::vector<std::string> copied;
  // The expected text is put together in the order the list shows, so the test does not depend on
  // how the rows are sorted. A row that matches none of the three adds nothing, and the comparison
  // then fails.
  for (size_t i = 0; i < order.size(); ++i) {
    for (int r = 0; r < 3; ++r) {
      if (order[i] != rows[r]) continue;
      saved += c.saved[r];
      copied.push_back(c.copied[r]);
    }
  }

  MemoryFiles files;
  ScriptedWindow window;
  window.answers = {"rows.txt"};
  RememberedSaveName remembered;
  ASSERT_EQ(SaveAllRows(rig.list.get(), c.ownersAvailable, files, window, false, remembered).result, SaveResult::Written);
  EXPECT_EQ(files.files["rows.txt"].bytes, saved);

  // Index -1 addresses all items at once, so the copy covers the whole list.
  rig.list->SetItemState(-1, ItemSelected, ItemSelected);
  EXPECT_EQ(SelectedRowLines(*rig.list, ShownColumnCount(c.ownersAvailable)), copied);
}

// Whether a line is one row: five cells, each ended by a TAB, then CR LF, and no other
// control byte anywhere.
::testing::AssertionResult OneRowOfFiveCells(const std::string& line) {
  const std::string end = "\t\r\n";
  // The length is tested first, since for a shorter line the subtraction would wrap around.
  if (line.size() < end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0)
    return ::testing::AssertionFailure() << "not ended by TAB CR LF";
  int tabs = 0;
  // Stops before the final CR LF but takes in the TAB in front of it, so the TAB count equals the
  // cell count. In "a\tb\t\r\n", positions 0 to 3 are read and two TABs found. A CR or LF further
  // forward is reported as a control byte.
  for (size_t i = 0; i + 2 < line.size(); ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control byte
    // below 0x20.
    unsigned char byte = static_cast<unsigned char>(line[i]);
    if (byte == '\t') {
      ++tabs;
    } else if (byte < 0x20 || byte == 0x7F) {
      return ::testing::AssertionFailure() << "control byte " << int(byte) << " at " << i;
    }
  }
  if (tabs != SavedColumnCount) return ::testing::AssertionFailure() << tabs << " cells";
  return ::testing::AssertionSuccess();
}

std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line keeps its CR LF, and text after the last one becomes a line of its own. "a\r\nb"
  // gives "a\r\n" and "b", and the row check then rejects "b".
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end + 2 - start));
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// Host mode end to end: host processes whose comms are hostile names (their owners found by
// the scan itself), each holding a connection to an address whose PTR answer and a port
// whose service name are the same name; and a process with no comm whose command line
// starts with a forged row. Saved and copied, every row stays one line of five cells.
TEST(HostileTexts, HostRowsSaveAndCopyAsOneLineOfFiveCellsEach) {
  struct Held {
    std::string comm;
    std::string commandLine;
    std::string owner;  // before ":pid"
    bool named = false;  // the remote side's PTR answer and service are `name`
    std::string name, hostName, service;
  };
  std::vector<Held> held;
  for (const HostileName& name : HostileNames())
    held.push_back({name.text, "", name.owner, name.askResolver, name.text, name.hostName, name.service});
  // The length is given because the text holds NUL bytes: 48 bytes up to and including CR LF, then
  // NUL, "-D" and NUL make 52. The expected owner is the first argument after its last slash, with
  // the four TABs, the CR and the LF each shown as "?".
  held.push_back({"", std::string("/tmp/sshd:1\tTCP\t0.0.0.0:22\t0.0.0.0:0\tLISTENING\r\n\0-D\0", 52),
                  "sshd:1?TCP?0.0.0.0:22?0.0.0.0:0?LISTENING??"});

  EngineRig<> rig;
  FakeHostFiles files;
  HostOwnerScan scan(files, AsciiHostTextEncoder(), rig.clock);
  // Host mode takes its sockets and owners from the fake files and the scan, so both are attached
  // before the first cycle.
  rig.engine.seams.mode = RunMode::Host;
  rig.engine.seams.hostFiles = &files;
  rig.engine.seams.hostOwners = &scan;
  const uint32_t local = StoredAddress(10, 0, 0, 5);
  rig.names.SetHostName4(local, "desk.example");
  std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  std::map<int, std::string> expected;  // by local port
  for (size_t i = 0; i < held.size(); ++i) {
    const Held& h = held[i];
    // Ids, ports and addresses are all derived from the index, so each process has its own row.
    // The last address byte starts at 20 and must fit two hex digits, which limits the table to
    // 236 entries.
    const uint32_t pid = 100 + static_cast<uint32_t>(i);
    const int localPort = 5000 + static_cast<int>(i), remotePort = 6000 + static_cast<int>(i);
    const int remoteLast = 20 + static_cast<int>(i);
    files.AddProcess(pid, h.comm, 1000, h.commandLine);
    // The socket's inode, 7000 + i, must match the one in the table line below, because that
    // number is what ties a connection to the process holding it.
    files.AddFd(pid, 3, 7000 + i);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%4zu: 0500000A:%04X %02X01A8C0:%04X 01 00000000:00000000 00:00000000 00000000  1000        0 %zu 1 "
                  "0000000000000000 20 0 0 10 -1\n",
                  i, localPort, remoteLast, remotePort, 7000 + i);
    table += line;
    std::string remote = "192.168.1." + std::to_string(remoteLast) + ":" + std::to_string(remotePort);
    // The resolver is given the raw name for both address and port, while the expected line uses
    // the display forms listed with it. Other entries keep the numeric remote text.
    if (h.named) {
      rig.names.SetHostName4(StoredAddress(192, 168, 1, remoteLast), h.name);
      rig.names.SetService(static_cast<uint16_t>(remotePort), "TCP", h.name);
      remote = h.hostName + ":" + h.service;
    }
    expected[localPort] = h.owner + ":" + std::to_string(pid) + "\tTCP\tdesk.example:" + std::to_string(localPort) +
                          "\t" + remote + "\tESTABLISHED\t\r\n";
  }
  files.Put("/proc/net/tcp", table);
  // Present but empty, so the TCP table alone supplies the rows and the count below must equal the
  // number of processes.
  for (const char* empty : {"/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) files.Put(empty, "");

  rig.Cycle();
  // The scan runs between two cycles: the first brings in the connections, and the second can show
  // the owners that the scan has found.
  scan.RunWake();
  rig.Cycle();
  WaitForLookupsIdle(rig.resolver);
  RefreshNames(rig.resolver, rig.engine.store, *rig.list);
  ASSERT_EQ(rig.Count(), static_cast<int>(held.size()));

  std::string saved;
  // The map is keyed by the port in host order, so the row's stored port is converted first. An
  // unknown port would add an empty text and make the comparison fail.
  for (EndpointRow* row : rig.Rows()) saved += expected[HostOrderPort(row->localPort)];
  MemoryFiles memory;
  ScriptedWindow window;
  window.answers = {"hostile.txt"};
  RememberedSaveName remembered;
  ASSERT_EQ(SaveAllRows(rig.list.get(), true, memory, window, false, remembered).result, SaveResult::Written);
  const std::string& bytes = memory.files["hostile.txt"].bytes;
  EXPECT_EQ(bytes, saved);
  std::vector<std::string> lines = LinesOf(bytes);
  // A name that smuggled in a line break would raise this count, even if each resulting piece
  // looked like a proper row.
  EXPECT_EQ(lines.size(), held.size());
  for (const std::string& line : lines) EXPECT_TRUE(OneRowOfFiveCells(line)) << line;

  rig.list->SetItemState(-1, ItemSelected, ItemSelected);
  std::vector<std::string> copied = SelectedRowLines(*rig.list, ShownColumnCount(true));
  // With the owner column shown, a copy has the same five cells as a save, so the two must agree
  // line by line.
  EXPECT_EQ(copied, lines);
  for (const std::string& line : copied) EXPECT_TRUE(OneRowOfFiveCells(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Lists, ShownTexts, ::testing::ValuesIn(ShownCases), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest allows only letters, digits and underscores in these names, so "five columns with
  // names" becomes "five_columns_with_names". Case names must still differ after the replacement.
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

}  // namespace
}  // namespace porvane
