// In-memory stand-ins for the endpoint list: one that runs every operation on the
// caller's thread, and one that runs them on a thread of its own, the way a window's
// messages run on the thread that owns the window.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "listview/list_control.h"
#include "tests/gap_array.h"

namespace porvane {

// Supplies a cell's text, as the main window answers the list's display-text request.
using CellTextSource = std::function<void(EndpointRow* row, int subItem, char* buffer, int capacity)>;

// What the list was asked to do, for tests to look at.
struct MemoryListCalls {
  int inserts = 0;  // accepted ones
  int refusedInserts = 0;
  int setTextCallbacks = 0;
  int lastTextIndex = -1;
  int lastTextSubItem = -1;
  int deleteItems = 0;
  int deleteAlls = 0;
  int redraws = 0;
  int lastRedrawFirst = -1;
  int lastRedrawLast = -1;
  int sorts = 0;
  int invalidates = 0;
  bool lastInvalidateErase = false;
  int updates = 0;
  int listThreadRuns = 0;
  // Deletions at or above the focused item, each of which moved the list's focus (a real
  // list scrolls the focused item into view each time).
  int focusMovesByDeletion = 0;
  // The most items put in and taken out by one RunOnListThread.
  int mostChangesInOneRun = 0;
  int scrolls = 0;  // ScrollBy calls that moved the view
};

class MemoryList;
// Called on the list's thread after each RunOnListThread, when a real list may paint.
using RunWatcher = std::function<void(MemoryList& list)>;

class MemoryList : public ListControl {
 public:
  explicit MemoryList(RowReleaser releaser, CellTextSource text = nullptr);
  // Like a destroyed list window, releases the rows still in it.
  ~MemoryList() override;
  MemoryList(const MemoryList&) = delete;
  MemoryList& operator=(const MemoryList&) = delete;

  int ItemCount() override;
  bool GetItem(int index, EndpointRow** row, uint32_t* state) override;
  int InsertItem(EndpointRow* row) override;
  int InsertItemAt(int index, EndpointRow* row) override;
  bool SetItemTextCallback(int index, int subItem) override;
  bool GetItemText(int index, int subItem, char* buffer, int capacity) override;
  bool DeleteItem(int index) override;
  bool DeleteAllItems() override;
  // index -1 sets the state of every item, as the list control does.
  bool SetItemState(int index, uint32_t state, uint32_t mask) override;
  int NextSelected(int start) override;
  int FocusedIndex() override;
  bool RedrawItems(int first, int last) override;
  // Stable, and safe with a comparator that is not a consistent order.
  bool SortItems(RowComparator compare, void* context) override;
  int TopIndex() override;
  bool ScrollBy(int rows) override;
  void Invalidate(bool erase) override;
  void Update() override;
  void RunOnListThread(const std::function<void(ListControl& local)>& work) override;

  // How many items the view shows (20 unless set), as a window of that height would.
  void SetRowsInView(int rows);
  void WatchRuns(RunWatcher watcher);
  // The next count inserts are refused (-1).
  void RefuseNextInserts(int count);
  MemoryListCalls Calls();
  // Whether sub-item subItem of item index answers through the text source.
  bool IsTextCallback(int index, int subItem);
  // The list's rows in index order.
  std::vector<EndpointRow*> Rows();

 private:
  struct Item {
    EndpointRow* row;
    uint32_t state;
    uint32_t callbackSubItems;  // bit n: sub-item n
  };
  bool Exists(int index) const { return index >= 0 && static_cast<size_t>(index) < items_.size(); }
  // The top as the list keeps it: never past the last page.
  void KeepTopInRange();
  void MoveTop(int top);
  void BringIntoView(int index);

  RowReleaser releaser_;
  CellTextSource text_;
  // Deletions come in runs from the last index down, which a gap makes one pass.
  GapArray<Item> items_;
  int focus_ = -1;  // the item whose state holds ItemFocused
  int top_ = 0;
  int rowsInView_ = 20;
  RunWatcher watcher_;
  int refuseInserts_ = 0;
  MemoryListCalls calls_;
};

// Every operation, the release of rows and the work of RunOnListThread run on the list's
// own thread while the caller waits, like a message sent to another thread's window.
// A call made on the list's thread itself runs directly.
class ThreadedMemoryList : public ListControl {
 public:
  explicit ThreadedMemoryList(RowReleaser releaser, CellTextSource text = nullptr);
  ~ThreadedMemoryList() override;
  ThreadedMemoryList(const ThreadedMemoryList&) = delete;
  ThreadedMemoryList& operator=(const ThreadedMemoryList&) = delete;

  int ItemCount() override;
  bool GetItem(int index, EndpointRow** row, uint32_t* state) override;
  int InsertItem(EndpointRow* row) override;
  int InsertItemAt(int index, EndpointRow* row) override;
  bool SetItemTextCallback(int index, int subItem) override;
  bool GetItemText(int index, int subItem, char* buffer, int capacity) override;
  bool DeleteItem(int index) override;
  bool DeleteAllItems() override;
  bool SetItemState(int index, uint32_t state, uint32_t mask) override;
  int NextSelected(int start) override;
  int FocusedIndex() override;
  bool RedrawItems(int first, int last) override;
  bool SortItems(RowComparator compare, void* context) override;
  int TopIndex() override;
  bool ScrollBy(int rows) override;
  void Invalidate(bool erase) override;
  void Update() override;
  // local is the list as seen from its own thread.
  void RunOnListThread(const std::function<void(ListControl& local)>& work) override;

  // Queues work for the list's thread and returns at once (a posted message).
  void Post(std::function<void()> work);
  // Runs work on the list's thread and waits for it (a sent message).
  void RunOnUiThread(const std::function<void()>& work);
  std::thread::id UiThreadId();

  void SetRowsInView(int rows);
  void RefuseNextInserts(int count);
  MemoryListCalls Calls();
  bool IsTextCallback(int index, int subItem);
  std::vector<EndpointRow*> Rows();

 private:
  void Loop();
  bool OnUiThread() const;

  MemoryList inner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread::id uiThreadId_;
  std::thread thread_;
};

}  // namespace porvane
