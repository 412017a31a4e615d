#include "tests/memory_list.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace porvane {

namespace {

constexpr uint32_t StateBits = ItemSelected | ItemFocused;
constexpr int MaxSubItem = 4;
constexpr size_t TextScratchSize = 8192;

thread_local const ThreadedMemoryList* currentList = nullptr;

}  // namespace

MemoryList::MemoryList(RowReleaser releaser, CellTextSource text)
    : releaser_(std::move(releaser)), text_(std::move(text)) {}

MemoryList::~MemoryList() {
  std::vector<Item> items;
  items.swap(items_);
  if (releaser_) {
    for (const Item& item : items) releaser_(item.row);
  }
}

int MemoryList::ItemCount() { return static_cast<int>(items_.size()); }

bool MemoryList::GetItem(int index, EndpointRow** row, uint32_t* state) {
  if (!Exists(index)) return false;
  if (row) *row = items_[index].row;
  if (state) *state = items_[index].state;
  return true;
}

int MemoryList::InsertItem(EndpointRow* row) {
  if (refuseInserts_ > 0) {
    --refuseInserts_;
    ++calls_.refusedInserts;
    return -1;
  }
  items_.push_back(Item{row, 0, 1u});
  ++calls_.inserts;
  return static_cast<int>(items_.size()) - 1;
}

bool MemoryList::SetItemTextCallback(int index, int subItem) {
  ++calls_.setTextCallbacks;
  calls_.lastTextIndex = index;
  calls_.lastTextSubItem = subItem;
  if (!Exists(index)) return false;
  if (subItem >= 1 && subItem <= MaxSubItem) items_[index].callbackSubItems |= 1u << subItem;
  return true;
}

bool MemoryList::GetItemText(int index, int subItem, char* buffer, int capacity) {
  if (!Exists(index)) return false;
  if (buffer == nullptr || capacity <= 0) return true;
  buffer[0] = '\0';
  if (!IsTextCallback(index, subItem) || !text_) return true;
  // The source writes into the list's own buffer; the caller gets it cut to its capacity.
  std::vector<char> scratch(TextScratchSize, '\0');
  text_(items_[index].row, subItem, scratch.data(), static_cast<int>(scratch.size()));
  scratch.back() = '\0';
  const size_t length = std::min(std::strlen(scratch.data()), static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, scratch.data(), length);
  buffer[length] = '\0';
  return true;
}

bool MemoryList::DeleteItem(int index) {
  if (!Exists(index)) return false;
  EndpointRow* row = items_[index].row;
  items_.erase(items_.begin() + index);
  ++calls_.deleteItems;
  if (releaser_) releaser_(row);
  return true;
}

bool MemoryList::DeleteAllItems() {
  std::vector<Item> items;
  items.swap(items_);
  ++calls_.deleteAlls;
  if (releaser_) {
    for (const Item& item : items) releaser_(item.row);
  }
  return true;
}

bool MemoryList::SetItemState(int index, uint32_t state, uint32_t mask) {
  mask &= StateBits;
  if (index == -1) {
    // Only one item can hold the focus, so it is never given to all of them.
    const uint32_t allMask = (state & ItemFocused) ? (mask & ~ItemFocused) : mask;
    for (Item& item : items_) item.state = (item.state & ~allMask) | (state & allMask);
    return true;
  }
  if (!Exists(index)) return false;
  if ((mask & ItemFocused) && (state & ItemFocused)) {
    for (Item& item : items_) item.state &= ~ItemFocused;
  }
  Item& item = items_[index];
  item.state = (item.state & ~mask) | (state & mask);
  return true;
}

int MemoryList::NextSelected(int start) {
  int64_t i = start < -1 ? 0 : static_cast<int64_t>(start) + 1;
  for (; i < static_cast<int64_t>(items_.size()); ++i) {
    if (items_[i].state & ItemSelected) return static_cast<int>(i);
  }
  return -1;
}

bool MemoryList::RedrawItems(int first, int last) {
  ++calls_.redraws;
  calls_.lastRedrawFirst = first;
  calls_.lastRedrawLast = last;
  return first >= 0 && first <= last && Exists(last);
}

bool MemoryList::SortItems(RowComparator compare, void* context) {
  if (compare == nullptr) return false;
  ++calls_.sorts;
  // Bottom-up merge sort: stable, and it cannot run out of bounds whatever the comparator says.
  std::vector<Item> from = items_;
  std::vector<Item> to(from.size(), Item{nullptr, 0, 0});
  const size_t n = from.size();
  for (size_t run = 1; run < n; run *= 2) {
    for (size_t left = 0; left < n; left += 2 * run) {
      const size_t mid = std::min(left + run, n);
      const size_t end = std::min(left + 2 * run, n);
      size_t i = left, j = mid, k = left;
      while (i < mid && j < end) {
        // Take from the right only when it belongs strictly before the left.
        if (compare(from[j].row, from[i].row, context) < 0) {
          to[k++] = from[j++];
        } else {
          to[k++] = from[i++];
        }
      }
      while (i < mid) to[k++] = from[i++];
      while (j < end) to[k++] = from[j++];
    }
    from.swap(to);
  }
  items_ = std::move(from);
  return true;
}

void MemoryList::Invalidate(bool erase) {
  ++calls_.invalidates;
  calls_.lastInvalidateErase = erase;
}

void MemoryList::Update() { ++calls_.updates; }

void MemoryList::RunOnListThread(const std::function<void(ListControl& local)>& work) {
  ++calls_.listThreadRuns;
  work(*this);
}

void MemoryList::RefuseNextInserts(int count) { refuseInserts_ = count; }

MemoryListCalls MemoryList::Calls() { return calls_; }

bool MemoryList::IsTextCallback(int index, int subItem) {
  if (!Exists(index) || subItem < 0 || subItem > MaxSubItem) return false;
  return (items_[index].callbackSubItems >> subItem) & 1u;
}

std::vector<EndpointRow*> MemoryList::Rows() {
  std::vector<EndpointRow*> rows;
  for (const Item& item : items_) rows.push_back(item.row);
  return rows;
}

namespace {

// Runs f on the list's thread and hands its result back to the waiting caller.
template <typename F>
auto Send(ThreadedMemoryList& list, F f) {
  using Result = decltype(f());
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
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  currentList = nullptr;
}

bool ThreadedMemoryList::OnUiThread() const { return currentList == this; }

void ThreadedMemoryList::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ThreadedMemoryList::RunOnUiThread(const std::function<void()>& work) {
  if (OnUiThread()) {
    work();
    return;
  }
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back([&] {
      work();
      std::lock_guard<std::mutex> doneLock(mutex_);
      finished = true;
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

int ThreadedMemoryList::ItemCount() {
  return Send(*this, [&] { return inner_.ItemCount(); });
}

bool ThreadedMemoryList::GetItem(int index, EndpointRow** row, uint32_t* state) {
  return Send(*this, [&] { return inner_.GetItem(index, row, state); });
}

int ThreadedMemoryList::InsertItem(EndpointRow* row) {
  return Send(*this, [&] { return inner_.InsertItem(row); });
}

bool ThreadedMemoryList::SetItemTextCallback(int index, int subItem) {
  return Send(*this, [&] { return inner_.SetItemTextCallback(index, subItem); });
}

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

bool ThreadedMemoryList::RedrawItems(int first, int last) {
  return Send(*this, [&] { return inner_.RedrawItems(first, last); });
}

bool ThreadedMemoryList::SortItems(RowComparator compare, void* context) {
  return Send(*this, [&] { return inner_.SortItems(compare, context); });
}

void ThreadedMemoryList::Invalidate(bool erase) {
  Send(*this, [&] { inner_.Invalidate(erase); });
}

void ThreadedMemoryList::Update() {
  Send(*this, [&] { inner_.Update(); });
}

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

std::vector<EndpointRow*> ThreadedMemoryList::Rows() {
  return Send(*this, [&] { return inner_.Rows(); });
}

}  // namespace porvane
