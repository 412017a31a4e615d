/*
 * Keeps a list control's items, focus, scroll position and call counts in memory, with no window.
 * The plain list does its work on the calling thread and takes no lock. The threaded one owns such
 * a list and a thread with a work queue: each list call is queued there and the caller waits for
 * the result, unless it is already on that thread. The focus is held twice, as an index and as a
 * state bit on the item, and both must change together. Inserts and deletions end by putting the
 * top index back in range.
 */
#include "tests/memory_list.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/columns.h"

namespace porvane {

namespace {

// The state bits a caller can change; SetItemState drops the rest from its mask.
constexpr uint32_t StateBits = ItemSelected | ItemFocused;
constexpr int MaxSubItem = ColumnCount - 1;
constexpr size_t TextScratchSize = 8192;

// Set by Loop for the life of its thread, so a thread sees here the list it serves, and null on a
// thread that serves none. OnUiThread rests on this.
thread_local const ThreadedMemoryList* currentList = nullptr;

}  // namespace

MemoryList::MemoryList(RowReleaser releaser, CellTextSource text)
    : releaser_(std::move(releaser)), text_(std::move(text)) {}

MemoryList::~MemoryList() {
  // The items are moved out first, so the list is already empty when the releaser runs.
  GapArray<Item> items;
  items.swap(items_);
  if (releaser_) {
    for (size_t i = 0; i < items.size(); ++i) releaser_(items[i].row);
  }
}

int MemoryList::ItemCount() { return static_cast<int>(items_.size()); }

// Either output may be null. When the index does not exist, neither is written.
bool MemoryList::GetItem(int index, EndpointRow** row, uint32_t* state) {
  if (!Exists(index)) return false;
  if (row) *row = items_[index].row;
  if (state) *state = items_[index].state;
  return true;
}

int MemoryList::InsertItem(EndpointRow* row) { return InsertItemAt(ItemCount(), row); }

// A negative index goes to the front and one past the end goes last; the place actually used is
// returned, or -1 for a refused insert.
int MemoryList::InsertItemAt(int index, EndpointRow* row) {
  if (refuseInserts_ > 0) {
    --refuseInserts_;
    ++calls_.refusedInserts;
    return -1;
  }
  size_t at = index < 0 ? 0 : std::min(size_t(index), items_.size());
  // The 1u sets bit 0 of the callback bits: the text of sub-item 0 comes from the text source from
  // the start.
  items_.insert(at, Item{row, 0, 1u});
  // The focus stays on its item: with the focus at 5, an insert at 5 makes it 6. The top index is
  // not shifted this way, so the rows in view move down by one.
  if (focus_ >= 0 && int(at) <= focus_) ++focus_;
  KeepTopInRange();
  ++calls_.inserts;
  return static_cast<int>(at);
}

bool MemoryList::SetItemTextCallback(int index, int subItem) {
  // Counted and recorded before the checks, so calls with a bad index show up too. A sub-item out
  // of range still returns true but sets no bit.
  ++calls_.setTextCallbacks;
  calls_.lastTextIndex = index;
  calls_.lastTextSubItem = subItem;
  if (!Exists(index)) return false;
  if (subItem >= 1 && subItem <= MaxSubItem) items_[index].callbackSubItems |= 1u << subItem;
  return true;
}

// True means that the item exists, not that it has text: a null buffer is left alone, and a
// sub-item without a callback gives an empty string.
bool MemoryList::GetItemText(int index, int subItem, char* buffer, int capacity) {
  if (!Exists(index)) return false;
  if (buffer == nullptr || capacity <= 0) return true;
  buffer[0] = '\0';
  if (!IsTextCallback(index, subItem) || !text_) return true;
  // The source writes into the list's own buffer; the caller gets it cut to its capacity.
  std::vector<char> scratch(TextScratchSize, '\0');
  text_(items_[index].row, subItem, scratch.data(), static_cast<int>(scratch.size()));
  // Ends the text even if the source filled the whole buffer, so strlen stays inside it.
  scratch.back() = '\0';
  // One byte is kept for the terminator: "12345" with a capacity of 4 becomes "123".
  const size_t length = std::min(std::strlen(scratch.data()), static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, scratch.data(), length);
  buffer[length] = '\0';
  return true;
}

// The row is released last, after the item is gone and the focus, top and counts are settled, so a
// releaser that looks at the list finds it consistent.
bool MemoryList::DeleteItem(int index) {
  if (!Exists(index)) return false;
  EndpointRow* row = items_[index].row;
  items_.erase(size_t(index));
  if (focus_ >= 0 && index <= focus_) ++calls_.focusMovesByDeletion;
  // With the focus at 7, deleting 3 makes it 6. Deleting 7 itself leaves it at 7, or at 6 if 7 was
  // the last item.
  if (focus_ > index) {
    --focus_;
  } else if (focus_ == index) {
    // As the list control does: the item that takes its place, or the new last one.
    focus_ = items_.empty() ? -1 : std::min(index, int(items_.size()) - 1);
    // The bit went with the deleted item. Its successor needs it, because SortItems finds the
    // focus again from the bits.
    if (focus_ >= 0) items_[size_t(focus_)].state |= ItemFocused;
  }
  // Fewer items can mean a lower last page: with 20 rows in view and the top at 80, going from 100
  // items to 99 moves the top to 79.
  KeepTopInRange();
  ++calls_.deleteItems;
  if (releaser_) releaser_(row);
  return true;
}

bool MemoryList::DeleteAllItems() {
  GapArray<Item> items;
  items.swap(items_);
  focus_ = -1;
  top_ = 0;
  ++calls_.deleteAlls;
  if (releaser_) {
    for (size_t i = 0; i < items.size(); ++i) releaser_(items[i].row);
  }
  return true;
}

// Changes the bits named in mask to their values in state and leaves the others. An index of -1
// means every item. Giving an item the focus can also scroll the list.
bool MemoryList::SetItemState(int index, uint32_t state, uint32_t mask) {
  mask &= StateBits;
  if (index == -1) {
    // Only one item can hold the focus, so it is never given to all of them.
    const uint32_t allMask = (state & ItemFocused) ? (mask & ~ItemFocused) : mask;
    for (size_t i = 0; i < items_.size(); ++i)
      items_[i].state = (items_[i].state & ~allMask) | (state & allMask);
    // The bit is still in allMask only when the call clears the focus, so the index must go as
    // well.
    if (allMask & ItemFocused) focus_ = -1;
    return true;
  }
  if (!Exists(index)) return false;
  if (mask & ItemFocused) {
    if (state & ItemFocused) {
      // The former holder loses its bit first, or two items would carry the focus.
      if (focus_ >= 0 && focus_ != index) items_[size_t(focus_)].state &= ~ItemFocused;
      focus_ = index;
      BringIntoView(index);
    } else if (focus_ == index) {
      focus_ = -1;
    }
  }
  Item& item = items_[index];
  item.state = (item.state & ~mask) | (state & mask);
  return true;
}

int MemoryList::NextSelected(int start) {
  // Counted in 64 bits so that start + 1 cannot overflow. A start of -1 or less begins at item 0.
  int64_t i = start < -1 ? 0 : static_cast<int64_t>(start) + 1;
  for (; i < static_cast<int64_t>(items_.size()); ++i) {
    if (items_[i].state & ItemSelected) return static_cast<int>(i);
  }
  return -1;
}

int MemoryList::FocusedIndex() { return focus_; }

// Nothing is drawn: the range is recorded even when it is bad, and the result tells whether it was
// a proper one.
bool MemoryList::RedrawItems(int first, int last) {
  ++calls_.redraws;
  calls_.lastRedrawFirst = first;
  calls_.lastRedrawLast = last;
  return first >= 0 && first <= last && Exists(last);
}

namespace {

// Stable merge of the adjacent runs a and b into out. A short run going into a long one
// finds each of its places by binary search, so a few new rows cost few comparisons.
// Every loop is bounded by the run lengths, whatever the comparator answers.
template <class Item>
void MergeRuns(const Item* a, size_t na, const Item* b, size_t nb, Item* out,
               RowComparator compare, void* context) {
  // Out needs room for na + nb items and must not overlap either run.
  size_t i = 0, j = 0, k = 0;
  // Grows to the number of halvings a search of a takes: 10 for 1000 items. Up to 99 new items are
  // then placed by search, and 100 or more by the plain merge.
  size_t probes = 1;
  while ((size_t(1) << probes) < na) ++probes;
  if (nb * probes < na) {
    for (; j < nb; ++j) {
      // b[j] goes after every a that it does not precede.
      size_t lo = i, hi = na;
      // The search starts at i, not 0, since b is in order too and its places never go backwards.
      // It stops at the first a that b[j] strictly precedes, so equal items keep a before b.
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (compare(b[j].row, a[mid].row, context) < 0)
          hi = mid;
        else
          lo = mid + 1;
      }
      while (i < lo) out[k++] = a[i++];
      out[k++] = b[j];
    }
  } else {
    while (i < na && j < nb) {
      // Take from the right only when it belongs strictly before the left.
      if (compare(b[j].row, a[i].row, context) < 0)
        out[k++] = b[j++];
      else
        out[k++] = a[i++];
    }
  }
  while (i < na) out[k++] = a[i++];
  while (j < nb) out[k++] = b[j++];
}

}  // namespace

// Stable: rows that compare equal keep their order. The comparator must not insert or delete
// items, as the runs are offsets into one block whose size is taken at the start.
bool MemoryList::SortItems(RowComparator compare, void* context) {
  if (compare == nullptr) return false;
  ++calls_.sorts;
  // Natural merge sort: between sorts the list is mostly in order, so the runs already in
  // order are found in one pass and merged, neighbours of like length first (as in
  // timsort), which is one pass over a list that is in order already.
  struct Run {
    size_t start;
    size_t length;
  };
  const size_t n = items_.size();
  Item* items = items_.contiguous();
  // Laid out like the items, so a merged pair is written at its own offset and copied back to the
  // same place.
  std::vector<Item> scratch(n, Item{nullptr, 0, 0});
  std::vector<Run> runs;
  // Joins run at with the one after it; they must be neighbours in the list.
  auto mergeAt = [&](size_t at) {
    Run& left = runs[at];
    const Run& right = runs[at + 1];
    Item* base = items;
    const Item& lastLeft = base[left.start + left.length - 1];
    const Item& firstRight = base[right.start];
    // If the right run does not start before the left one ends, the two are in order as they stand
    // and no item is moved.
    if (compare(firstRight.row, lastLeft.row, context) < 0) {
      MergeRuns(base + left.start, left.length, base + right.start, right.length,
                scratch.data() + left.start, compare, context);
      std::copy(scratch.begin() + long(left.start),
                scratch.begin() + long(left.start + left.length + right.length),
                items + left.start);
    }
    // Must come before the erase, after which right no longer refers to the run just merged.
    left.length += right.length;
    runs.erase(runs.begin() + long(at) + 1);
  };
  size_t start = 0;
  // Goes on to n itself so that the last run is closed too: 1 2 5 3 4 gives runs of 3 and 2. An
  // empty list gives none.
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && compare(items[i].row, items[i - 1].row, context) >= 0) continue;
    runs.push_back(Run{start, i - start});
    start = i;
    // Keep the pending run lengths growing fast enough that merges stay balanced.
    while (runs.size() > 1) {
      size_t top = runs.size() - 1;
      // Lengths 10, 6, 5: 10 is not above 6 + 5, so the shorter neighbour 5 joins 6, and the
      // resulting 11 then joins 10 to make 21.
      if (top >= 2 && runs[top - 2].length <= runs[top - 1].length + runs[top].length) {
        mergeAt(runs[top - 2].length < runs[top].length ? top - 2 : top - 1);
      } else if (runs[top - 1].length <= runs[top].length) {
        mergeAt(top - 1);
      } else {
        break;
      }
    }
  }
  while (runs.size() > 1) mergeAt(runs.size() - 2);
  // The bits moved with their items, so the focus is looked up again to follow its row. The top
  // index keeps its number.
  focus_ = -1;
  for (size_t i = 0; i < n; ++i)
    if (items[i].state & ItemFocused) focus_ = int(i);
  return true;
}

int MemoryList::TopIndex() { return top_; }

// Going past either end stops there and still returns true; a scroll is counted only if the top
// moved.
bool MemoryList::ScrollBy(int rows) {
  int before = top_;
  MoveTop(top_ + rows);
  if (top_ != before) ++calls_.scrolls;
  return true;
}

void MemoryList::KeepTopInRange() { MoveTop(top_); }

void MemoryList::MoveTop(int top) {
  // The top of the last page: 80 for 100 items and 20 rows in view, or 0 when the items all fit.
  int last = std::max(0, int(items_.size()) - rowsInView_);
  top_ = std::max(0, std::min(top, last));
}

// Scrolls no further than needed: with the top at 30 and 20 rows, item 49 moves nothing, item 50
// makes the top 31 and item 5 makes it 5.
void MemoryList::BringIntoView(int index) {
  if (index < top_)
    MoveTop(index);
  else if (index >= top_ + rowsInView_)
    MoveTop(index - rowsInView_ + 1);
}

void MemoryList::SetRowsInView(int rows) {
  // At least one row, so a zero or negative count cannot put the last page past the last item.
  rowsInView_ = std::max(1, rows);
  KeepTopInRange();
}

void MemoryList::WatchRuns(RunWatcher watcher) { watcher_ = std::move(watcher); }

void MemoryList::Invalidate(bool erase) {
  ++calls_.invalidates;
  calls_.lastInvalidateErase = erase;
}

void MemoryList::Update() { ++calls_.updates; }

// Runs the work at once on the calling thread. The watcher is called after each run, once the work
// and its counts are done.
void MemoryList::RunOnListThread(const std::function<void(ListControl& local)>& work) {
  ++calls_.listThreadRuns;
  // Inserts and single deletions count as changes: 3 and 2 make 5. DeleteAllItems adds nothing
  // here.
  const int before = calls_.inserts + calls_.deleteItems;
  work(*this);
  calls_.mostChangesInOneRun =
      std::max(calls_.mostChangesInOneRun, calls_.inserts + calls_.deleteItems - before);
  if (watcher_) watcher_(*this);
}

// Replaces what is left of an earlier count; 0 ends the refusals.
void MemoryList::RefuseNextInserts(int count) { refuseInserts_ = count; }

MemoryListCalls MemoryList::Calls() { return calls_; }

bool MemoryList::IsTextCallback(int index, int subItem) {
  // The range check also keeps the shift below within the columns.
  if (!Exists(index) || subItem < 0 || subItem > MaxSubItem) return false;
  return (items_[index].callbackSubItems >> subItem) & 1u;
}

std::vector<EndpointRow*> MemoryList::Rows() {
  std::vector<EndpointRow*> rows;
  for (size_t i = 0; i < items_.size(); ++i) rows.push_back(items_[i].row);
  return rows;
}

namespace {

// Runs f on the list's thread and hands its result back to the waiting caller.
template <typename F>
auto Send(ThreadedMemoryList& list, F f) {
  using Result = decltype(f());
  // A void call has no result to hold. Otherwise the result is a local written from the other
  // thread, which is sound because RunOnUiThread returns only after f has run.
  if constexpr (std::is_void_v<Result>) {
    list.RunOnUiThread(f);
  } else {
    Result result{};
    list.RunOnUiThread([&] { result = f(); });
    return result;
  }
}

}  // namespace

ThreadedMemoryList::ThreadedMemoryList(RowReleaser releaser, CellTextSource text)
    : inner_(std::move(releaser), std::move(text)) {
  thread_ = std::thread([this] { Loop(); });
  std::lock_guard<std::mutex> lock(mutex_);
  uiThreadId_ = thread_.get_id();
}

// Must not run on the list's own thread, which would then join itself.
ThreadedMemoryList::~ThreadedMemoryList() {
  // The rows left are released where every other release happens.
  RunOnUiThread([this] { inner_.DeleteAllItems(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ThreadedMemoryList::Loop() {
  currentList = this;
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checked on the queue rather than on stopping_, so work queued before the stop still runs.
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run with the mutex free: the work may post more, and the wrapper from RunOnUiThread locks it
    // again to report that it is done.
    work();
  }
  currentList = nullptr;
}

bool ThreadedMemoryList::OnUiThread() const { return currentList == this; }

// Returns without waiting, so whatever the work refers to must live until it has run.
void ThreadedMemoryList::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ThreadedMemoryList::RunOnUiThread(const std::function<void()>& work) {
  // On the list's own thread the work runs directly; queued, it would wait for a thread that is
  // itself waiting.
  if (OnUiThread()) {
    work();
    return;
  }
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Captures this call's locals by reference, which holds because the call does not return until
    // finished is set.
    queue_.push_back([&] {
      work();
      std::lock_guard<std::mutex> doneLock(mutex_);
      finished = true;
      // Callers on several threads can wait on done_, each for its own flag, so all are woken and
      // each checks its own.
      done_.notify_all();
    });
  }
  wake_.notify_one();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished; });
}

std::thread::id ThreadedMemoryList::UiThreadId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return uiThreadId_;
}

// Each forwarded call is a separate turn in the queue. Other work can run between two of them, so
// an index or count may be out of date by the next call.
int ThreadedMemoryList::ItemCount() {
  return Send(*this, [&] { return inner_.ItemCount(); });
}

bool ThreadedMemoryList::GetItem(int index, EndpointRow** row, uint32_t* state) {
  return Send(*this, [&] { return inner_.GetItem(index, row, state); });
}

int ThreadedMemoryList::InsertItemAt(int index, EndpointRow* row) {
  return Send(*this, [&] { return inner_.InsertItemAt(index, row); });
}

int ThreadedMemoryList::InsertItem(EndpointRow* row) {
  return Send(*this, [&] { return inner_.InsertItem(row); });
}

bool ThreadedMemoryList::SetItemTextCallback(int index, int subItem) {
  return Send(*this, [&] { return inner_.SetItemTextCallback(index, subItem); });
}

// The text source runs on the list's thread and the buffer is filled there, while the caller
// waits.
bool ThreadedMemoryList::GetItemText(int index, int subItem, char* buffer, int capacity) {
  return Send(*this, [&] { return inner_.GetItemText(index, subItem, buffer, capacity); });
}

bool ThreadedMemoryList::DeleteItem(int index) {
  return Send(*this, [&] { return inner_.DeleteItem(index); });
}

bool ThreadedMemoryList::DeleteAllItems() {
  return Send(*this, [&] { return inner_.DeleteAllItems(); });
}

bool ThreadedMemoryList::SetItemState(int index, uint32_t state, uint32_t mask) {
  return Send(*this, [&] { return inner_.SetItemState(index, state, mask); });
}

int ThreadedMemoryList::NextSelected(int start) {
  return Send(*this, [&] { return inner_.NextSelected(start); });
}

int ThreadedMemoryList::FocusedIndex() {
  return Send(*this, [&] { return inner_.FocusedIndex(); });
}

bool ThreadedMemoryList::RedrawItems(int first, int last) {
  return Send(*this, [&] { return inner_.RedrawItems(first, last); });
}

// The comparator and its context are used on the list's thread, not the caller's.
bool ThreadedMemoryList::SortItems(RowComparator compare, void* context) {
  return Send(*this, [&] { return inner_.SortItems(compare, context); });
}

int ThreadedMemoryList::TopIndex() {
  return Send(*this, [&] { return inner_.TopIndex(); });
}

bool ThreadedMemoryList::ScrollBy(int rows) {
  return Send(*this, [&] { return inner_.ScrollBy(rows); });
}

void ThreadedMemoryList::SetRowsInView(int rows) {
  Send(*this, [&] { inner_.SetRowsInView(rows); });
}

void ThreadedMemoryList::Invalidate(bool erase) {
  Send(*this, [&] { inner_.Invalidate(erase); });
}

void ThreadedMemoryList::Update() {
  Send(*this, [&] { inner_.Update(); });
}

// The whole batch is one turn in the queue, and the work is given the inner list, so its calls go
// straight there with no other queued work between them.
void ThreadedMemoryList::RunOnListThread(const std::function<void(ListControl& local)>& work) {
  Send(*this, [&] { inner_.RunOnListThread(work); });
}

void ThreadedMemoryList::RefuseNextInserts(int count) {
  Send(*this, [&] { inner_.RefuseNextInserts(count); });
}

MemoryListCalls ThreadedMemoryList::Calls() {
  return Send(*this, [&] { return inner_.Calls(); });
}

bool ThreadedMemoryList::IsTextCallback(int index, int subItem) {
  return Send(*this, [&] { return inner_.IsTextCallback(index, subItem); });
}

// A snapshot of pointers: a later deletion may release a row that is still named in it.
std::vector<EndpointRow*> ThreadedMemoryList::Rows() {
  return Send(*this, [&] { return inner_.Rows(); });
}

}  // namespace porvane
