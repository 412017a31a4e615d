/*
 * Runs one set of expectations against both in-memory lists, so the one with its own thread must
 * behave like the one that works on the caller's. The typed fixture owns the rows and gives each
 * list a releaser and a text source that write down, under a mutex, what they were called with and
 * on which thread. Tests drive the list through its interface and then compare the ids in index
 * order, the released rows and the recorded threads. The tests at the end need the second list
 * alone: they check queue order, calls made from its own thread, and a worker changing the list
 * while posted work reads it.
 */
#include "tests/memory_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/list_focus_cases.h"
#include "tests/list_view_cases.h"

namespace porvane {
namespace {

// The plain list works on whichever thread calls it, so its list thread is the calling one. Ask
// from the test's thread, or the answer describes another thread.
std::thread::id ListThreadOf(MemoryList&) { return std::this_thread::get_id(); }
std::thread::id ListThreadOf(ThreadedMemoryList& list) { return list.UiThreadId(); }

template <typename List>
class MemoryListTest : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture and may run on the list's thread while the test thread owns
  // the fixture, hence the lock around the recorded data. The releaser records the row and does
  // not free it, so tests can still compare pointers after a deletion.
  MemoryListTest() {
    list_ = std::make_unique<List>(
        [this](EndpointRow* row) {
          std::lock_guard<std::mutex> lock(mutex_);
          released_.push_back(row);
          releaseThreads_.insert(std::this_thread::get_id());
        },
        [this](EndpointRow* row, int subItem, char* buffer, int capacity) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            textThreads_.insert(std::this_thread::get_id());
          }
          // The text names its row and sub-item, such as "row8/sub3", so a mixed-up index shows.
          // snprintf keeps room for the terminator: capacity 5 leaves "row8". The tail is read
          // without the lock because tests change it between calls, never during one.
          std::snprintf(buffer, static_cast<size_t>(capacity), "row%u/sub%d%s", row->pid, subItem, longTail_.c_str());
        });
  }

  // Each row has its own allocation, so the pointer handed to the list stays good while rows_
  // grows. The fixture keeps ownership even of rows the list refuses or releases.
  EndpointRow* NewRow(uint32_t id) {
    rows_.push_back(std::make_unique<EndpointRow>());
    std::memset(rows_.back().get(), 0, sizeof(EndpointRow));
    rows_.back()->pid = id;
    return rows_.back().get();
  }

  // Appends rows with ids first .. first + count - 1.
  void Fill(uint32_t first, int count) {
    // A failed assertion leaves this helper, not the test that called it.
    for (int i = 0; i < count; ++i) ASSERT_GE(list_->InsertItem(NewRow(first + i)), 0);
  }

  std::vector<uint32_t> Ids() {
    std::vector<uint32_t> ids;
    for (EndpointRow* row : list_->Rows()) ids.push_back(row->pid);
    return ids;
  }

  std::vector<EndpointRow*> Released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }

  std::string Text(int index, int subItem, int capacity = 256) {
    std::vector<char> buffer(static_cast<size_t>(capacity) + 8, '~');
    if (!list_->GetItemText(index, subItem, buffer.data(), capacity)) return "<none>";
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '~');
    return buffer.data();
  }

  std::mutex mutex_;
  std::vector<EndpointRow*> released_;
  std::set<std::thread::id> releaseThreads_;
  std::set<std::thread::id> textThreads_;
  std::string longTail_;
  std::vector<std::unique_ptr<EndpointRow>> rows_;
  std::unique_ptr<List> list_;  // last: destroyed first, releasing into the members above
};

using ListTypes = ::testing::Types<MemoryList, ThreadedMemoryList>;
TYPED_TEST_SUITE(MemoryListTest, ListTypes);

// The fixture is a template base here, so its members are reached through this->; a bare name
// would not be looked up there.
TYPED_TEST(MemoryListTest, InsertAppendsAndItemsAreReadByIndex) {
  auto& list = *this->list_;
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_FALSE(list.GetItem(0, nullptr, nullptr));
  for (uint32_t id = 10; id < 13; ++id) EXPECT_EQ(list.InsertItem(this->NewRow(id)), static_cast<int>(id - 10));
  EXPECT_EQ(list.ItemCount(), 3);

  EndpointRow* row = nullptr;
  // Starts with bits set, so the zero expected below proves the state was written.
  uint32_t state = 0xFFu;
  ASSERT_TRUE(list.GetItem(2, &row, &state));
  EXPECT_EQ(row->pid, 12u);
  EXPECT_EQ(state, 0u);
  EXPECT_TRUE(list.GetItem(1, &row, nullptr));
  EXPECT_EQ(row->pid, 11u);
  for (int bad : {3, 4, -1, -2}) {
    // Cleared on each turn, so the check shows that a refused index leaves the caller's pointer
    // alone.
    row = nullptr;
    EXPECT_FALSE(list.GetItem(bad, &row, &state)) << bad;
    EXPECT_EQ(row, nullptr);
  }
}

// Inserts at given places and deletions in any mix leave the items as a plain array would,
// states and callback cells moving with their items.
TYPED_TEST(MemoryListTest, InsertAtPlacesAndDeletionsKeepTheArraysOrder) {
  auto& list = *this->list_;
  EXPECT_EQ(list.InsertItemAt(5, this->NewRow(1)), 0);   // past the end appends
  EXPECT_EQ(list.InsertItemAt(0, this->NewRow(2)), 0);
  EXPECT_EQ(list.InsertItemAt(1, this->NewRow(3)), 1);
  EXPECT_EQ(list.InsertItemAt(-4, this->NewRow(4)), 0);  // before the start: first
  // The array went from {1} to {2, 1}, then {2, 3, 1}, then {4, 2, 3, 1}.
  EXPECT_EQ(this->Ids(), (std::vector<uint32_t>{4, 2, 3, 1}));
  // Index 2 is row 3. The insert at 1 moves it to index 3, where its selection and its callback
  // mark must be found again.
  ASSERT_TRUE(list.SetItemState(2, ItemSelected, ItemSelected));
  ASSERT_TRUE(list.SetItemTextCallback(2, 3));
  EXPECT_EQ(list.InsertItemAt(1, this->NewRow(5)), 1);
  uint32_t state = 0;
  EndpointRow* row = nullptr;
  ASSERT_TRUE(list.GetItem(3, &row, &state));
  EXPECT_EQ(row->pid, 3u);
  EXPECT_EQ(state, ItemSelected);
  EXPECT_TRUE(list.IsTextCallback(3, 3));
  EXPECT_EQ(list.NextSelected(-1), 3);

  std::mt19937 rng(11);
  std::vector<uint32_t> expected = this->Ids();
  uint32_t next = 100;
  for (int step = 0; step < 3000; ++step) {
    int count = list.ItemCount();
    // Two steps in five delete, so the list grows over the run and both operations meet many
    // sizes. The test for zero comes first because the next line takes a remainder by count.
    if (count > 0 && rng() % 5 < 2) {
      int at = int(rng() % uint32_t(count));
      ASSERT_TRUE(list.DeleteItem(at));
      expected.erase(expected.begin() + at);
    } else {
      // One more place than there are items, so appending at the end is drawn too.
      int at = int(rng() % uint32_t(count + 1));
      ASSERT_EQ(list.InsertItemAt(at, this->NewRow(next)), at);
      expected.insert(expected.begin() + at, next++);
    }
    if (step % 500 == 0) ASSERT_EQ(this->Ids(), expected) << step;
  }
  EXPECT_EQ(this->Ids(), expected);
  // Ids from 100 up count the loop's inserts and 5 more came before it; what is no longer in the
  // list must have been released, once per row.
  EXPECT_EQ(this->Released().size(), size_t(next - 100 + 5) - expected.size());
  // A sort right after a deletion in the middle sees every item.
  ASSERT_TRUE(list.DeleteItem(list.ItemCount() / 2));
  // The size is still the one before the deletion, so this halves the same number as the list's
  // call above and drops the same element.
  expected.erase(expected.begin() + long(expected.size() / 2));
  ASSERT_TRUE(list.SortItems(
      [](const EndpointRow* a, const EndpointRow* b, void*) {
        return a->pid < b->pid ? -1 : (a->pid > b->pid ? 1 : 0);
      },
      nullptr));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(this->Ids(), expected);
}

// A refused row is not passed to the releaser either, so it remains the caller's to dispose of.
// The two accepted inserts are rows 1 and 4.
TYPED_TEST(MemoryListTest, RefusedInsertsReturnMinusOneAndKeepNothing) {
  auto& list = *this->list_;
  this->Fill(1, 1);
  list.RefuseNextInserts(2);
  EXPECT_EQ(list.InsertItem(this->NewRow(2)), -1);
  EXPECT_EQ(list.InsertItem(this->NewRow(3)), -1);
  EXPECT_EQ(list.InsertItem(this->NewRow(4)), 1);
  EXPECT_EQ(this->Ids(), (std::vector<uint32_t>{1, 4}));
  EXPECT_TRUE(this->Released().empty());
  EXPECT_EQ(list.Calls().refusedInserts, 2);
  EXPECT_EQ(list.Calls().inserts, 2);
}

TYPED_TEST(MemoryListTest, DeleteReleasesTheRowBeforeReturningAndShiftsLaterItems) {
  auto& list = *this->list_;
  this->Fill(0, 5);
  EndpointRow* doomed = list.Rows()[1];
  ASSERT_TRUE(list.DeleteItem(1));
  EXPECT_EQ(this->Released(), (std::vector<EndpointRow*>{doomed}));
  EXPECT_EQ(this->Ids(), (std::vector<uint32_t>{0, 2, 3, 4}));

  EXPECT_FALSE(list.DeleteItem(4));
  EXPECT_FALSE(list.DeleteItem(-1));
  EXPECT_EQ(this->Released().size(), 1u);

  // Walking down from the end and deleting as it goes visits every item once.
  for (int i = list.ItemCount() - 1; i >= 0; --i) {
    // From {0, 2, 3, 4} this deletes index 2 (row 3) and index 0 (row 0). Going down matters: a
    // deletion shifts only items already visited.
    if (i % 2 == 0) ASSERT_TRUE(list.DeleteItem(i));
  }
  EXPECT_EQ(this->Ids(), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(this->Released().size(), 3u);
  EXPECT_EQ(list.Calls().deleteItems, 3);
}

TYPED_TEST(MemoryListTest, DeleteAllReleasesEveryRowOnceOnTheListThread) {
  auto& list = *this->list_;
  this->Fill(0, 4);
  const std::vector<EndpointRow*> before = list.Rows();
  ASSERT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_EQ(this->Released(), before);
  // An empty list accepts the call too, and the releaser must not see the four rows again.
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(this->Released().size(), 4u);
  std::lock_guard<std::mutex> lock(this->mutex_);
  EXPECT_EQ(this->releaseThreads_, (std::set<std::thread::id>{ListThreadOf(list)}));
}

TYPED_TEST(MemoryListTest, DestroyingTheListReleasesWhatIsLeft) {
  this->Fill(0, 3);
  const std::vector<EndpointRow*> rows = this->list_->Rows();
  // Taken now, because after the reset there is no list left to ask.
  const std::thread::id listThread = ListThreadOf(*this->list_);
  this->list_.reset();
  EXPECT_EQ(this->Released(), rows);
  EXPECT_EQ(this->releaseThreads_, (std::set<std::thread::id>{listThread}));
}

TYPED_TEST(MemoryListTest, SelectionAndFocusPerItem) {
  auto& list = *this->list_;
  this->Fill(0, 6);
  const uint32_t both = ItemSelected | ItemFocused;
  EXPECT_EQ(list.NextSelected(-1), -1);
  ASSERT_TRUE(list.SetItemState(1, both, both));
  ASSERT_TRUE(list.SetItemState(4, ItemSelected, ItemSelected));
  EXPECT_FALSE(list.SetItemState(6, both, both));
  EXPECT_EQ(list.NextSelected(-1), 1);
  EXPECT_EQ(list.NextSelected(1), 4);
  EXPECT_EQ(list.NextSelected(4), -1);

  uint32_t state = 0;
  ASSERT_TRUE(list.GetItem(1, nullptr, &state));
  EXPECT_EQ(state, both);
  // Only one item holds the focus.
  ASSERT_TRUE(list.SetItemState(3, both, both));
  ASSERT_TRUE(list.GetItem(1, nullptr, &state));
  EXPECT_EQ(state, ItemSelected);

  // State stays with its item when earlier items go.
  ASSERT_TRUE(list.DeleteItem(0));
  // Without the old item 0, the items at 1, 3 and 4 are now at 0, 2 and 3. Index 2 is therefore
  // the focused item.
  EXPECT_EQ(list.NextSelected(-1), 0);
  ASSERT_TRUE(list.GetItem(2, nullptr, &state));
  EXPECT_EQ(state, both);

  // The mask names the selection alone, so clearing every item must leave the focus bit where it
  // is.
  ASSERT_TRUE(list.SetItemState(-1, 0, ItemSelected));
  EXPECT_EQ(list.NextSelected(-1), -1);
  ASSERT_TRUE(list.GetItem(2, nullptr, &state));
  EXPECT_EQ(state, ItemFocused);
  ASSERT_TRUE(list.SetItemState(-1, ItemSelected, ItemSelected));
  EXPECT_EQ(list.NextSelected(3), 4);
}

// The focus moves as the list control moves it; the same table runs against the real list.
TYPED_TEST(MemoryListTest, FocusMovesAsTheListControlMovesIt) {
  for (const ListFocusCase& c : ListFocusCases()) {
    SCOPED_TRACE(c.name);
    std::vector<EndpointRow> rows(size_t(c.items) + 1);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].pid = uint32_t(i);
    TypeParam list(nullptr);
    int row = -2;
    EXPECT_EQ(ApplyListFocusCase(list, c, rows, &row), c.expectedIndex);
    EXPECT_EQ(row, c.expectedRow);
    // A deletion at or before the focused index counts as a focus move; one after it does not. The
    // other kinds of change must leave the counter at 0.
    bool moved = c.change == ListFocusCase::Delete && c.at <= c.focused;
    EXPECT_EQ(list.Calls().focusMovesByDeletion, moved ? 1 : 0);
  }
}

// The top index keeps its number as items come and go and stays within the last page; the
// same table runs against the real list.
TYPED_TEST(MemoryListTest, TopIndexMovesAsTheListControlMovesIt) {
  constexpr int RowsInView = 14;
  for (const ListViewCase& c : ListViewCases()) {
    SCOPED_TRACE(c.name);
    std::vector<EndpointRow> rows(size_t(c.items) + 1);
    TypeParam list(nullptr);
    list.SetRowsInView(RowsInView);
    int top = ApplyListViewCase(list, c, rows);
    // The expectation is computed from the item count after the change, so the top's limit follows
    // the list's new length.
    EXPECT_EQ(top, ExpectedTop(c, list.ItemCount(), RowsInView));
  }
}

// Rows compare by pid / 10 alone: 31, 30 and 32 are equal, so their insertion order has to survive
// the sort.
int ById(const EndpointRow* a, const EndpointRow* b, void* context) {
  ++*static_cast<int*>(context);
  return static_cast<int>(a->pid / 10) - static_cast<int>(b->pid / 10);
}

TYPED_TEST(MemoryListTest, SortReordersByTheComparatorKeepingEqualRowsInPlace) {
  auto& list = *this->list_;
  for (uint32_t id : {31u, 12u, 30u, 11u, 20u, 32u, 10u}) ASSERT_GE(list.InsertItem(this->NewRow(id)), 0);
  ASSERT_TRUE(list.SetItemState(0, ItemSelected, ItemSelected));  // row 31
  int comparisons = 0;
  ASSERT_TRUE(list.SortItems(&ById, &comparisons));
  EXPECT_GT(comparisons, 0);
  EXPECT_EQ(this->Ids(), (std::vector<uint32_t>{12, 11, 10, 20, 31, 30, 32}));
  // Row 31 went from index 0 to index 4, behind 12, 11, 10 and 20, and took its selection along.
  EXPECT_EQ(list.NextSelected(-1), 4);
  EXPECT_FALSE(list.SortItems(nullptr, nullptr));
  EXPECT_EQ(list.Calls().sorts, 1);
}

// Gives -1, 0 or 1 at random whatever the rows, so no order can satisfy it.
int Coin(const EndpointRow*, const EndpointRow*, void* context) {
  return static_cast<int>((*static_cast<std::mt19937*>(context))() % 3) - 1;
}

TYPED_TEST(MemoryListTest, InconsistentComparatorStillLeavesEveryItem) {
  auto& list = *this->list_;
  this->Fill(0, 100);
  std::mt19937 rng(5);
  ASSERT_TRUE(list.SortItems(&Coin, &rng));
  // Once sorted, the ids must be exactly 0 to 99, which rules out both a lost and a doubled item.
  std::vector<uint32_t> ids = this->Ids();
  std::sort(ids.begin(), ids.end());
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ids[i], i);
}

TYPED_TEST(MemoryListTest, TextComesFromTheSourceForCallbackCellsCutToCapacity) {
  auto& list = *this->list_;
  this->Fill(7, 2);
  EXPECT_EQ(this->Text(1, 0), "row8/sub0");  // the item text is callback from the insert
  EXPECT_EQ(this->Text(1, 3), "");           // not marked yet
  ASSERT_TRUE(list.SetItemTextCallback(1, 3));
  EXPECT_TRUE(list.IsTextCallback(1, 3));
  EXPECT_FALSE(list.IsTextCallback(0, 3));
  EXPECT_EQ(this->Text(1, 3), "row8/sub3");
  EXPECT_EQ(this->Text(1, 3, 5), "row8");
  EXPECT_EQ(this->Text(1, 3, 1), "");
  EXPECT_EQ(this->Text(2, 0), "<none>");
  EXPECT_FALSE(list.SetItemTextCallback(2, 1));

  // A sub-item the list does not have is ignored.
  EXPECT_TRUE(list.SetItemTextCallback(0, 7));
  EXPECT_EQ(this->Text(0, 7), "");
  EXPECT_EQ(list.Calls().lastTextIndex, 0);
  EXPECT_EQ(list.Calls().lastTextSubItem, 7);

  // The source now has more text than the buffer takes: of 4096 bytes, 4095 hold characters and
  // one the terminator.
  this->longTail_.assign(5000, 'x');
  const std::string longText = this->Text(0, 0, 4096);
  EXPECT_EQ(longText.size(), 4095u);
  EXPECT_EQ(longText.substr(0, 9), "row7/sub0");
}

TYPED_TEST(MemoryListTest, RepaintRequestsAreRecorded) {
  auto& list = *this->list_;
  this->Fill(0, 3);
  EXPECT_TRUE(list.RedrawItems(1, 2));
  EXPECT_FALSE(list.RedrawItems(2, 3));
  EXPECT_FALSE(list.RedrawItems(2, 1));
  list.Invalidate(true);
  list.Invalidate(false);
  list.Update();
  const MemoryListCalls calls = list.Calls();
  // Refused requests are recorded as well. The last one, 2 to 1, is therefore what the recorded
  // range shows.
  EXPECT_EQ(calls.redraws, 3);
  EXPECT_EQ(calls.lastRedrawFirst, 2);
  EXPECT_EQ(calls.lastRedrawLast, 1);
  EXPECT_EQ(calls.invalidates, 2);
  EXPECT_FALSE(calls.lastInvalidateErase);
  EXPECT_EQ(calls.updates, 1);
}

TYPED_TEST(MemoryListTest, BatchRunsOnTheListThreadWithDirectOperations) {
  auto& list = *this->list_;
  this->Fill(0, 2);
  std::thread::id ranOn;
  int count = -1;
  list.RunOnListThread([&](ListControl& local) {
    ranOn = std::this_thread::get_id();
    // NewRow changes the fixture's rows on the list's thread; this works because the test thread
    // waits until the batch has ended. Two rows plus three, less the one deleted, make the count
    // of 4.
    for (uint32_t id = 2; id < 5; ++id) local.InsertItem(this->NewRow(id));
    local.DeleteItem(0);
    count = local.ItemCount();
    char text[32];
    local.GetItemText(0, 0, text, sizeof text);
  });
  EXPECT_EQ(ranOn, ListThreadOf(list));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(this->Ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(list.Calls().listThreadRuns, 1);
  std::lock_guard<std::mutex> lock(this->mutex_);
  EXPECT_EQ(this->releaseThreads_, (std::set<std::thread::id>{ListThreadOf(list)}));
  EXPECT_EQ(this->textThreads_, (std::set<std::thread::id>{ListThreadOf(list)}));
}

class ThreadedMemoryListTest : public MemoryListTest<ThreadedMemoryList> {};

std::thread::id comparatorThread;
int RecordThread(const EndpointRow* a, const EndpointRow* b, void*) {
  comparatorThread = std::this_thread::get_id();
  return static_cast<int>(a->pid) - static_cast<int>(b->pid);
}

TEST_F(ThreadedMemoryListTest, CallbacksRunOnTheUiThreadNotTheCaller) {
  Fill(0, 3);
  const std::thread::id ui = list_->UiThreadId();
  EXPECT_NE(ui, std::this_thread::get_id());
  char text[16];
  ASSERT_TRUE(list_->GetItemText(0, 0, text, sizeof text));
  ASSERT_TRUE(list_->SortItems(&RecordThread, nullptr));
  ASSERT_TRUE(list_->DeleteItem(0));
  EXPECT_EQ(comparatorThread, ui);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(textThreads_, (std::set<std::thread::id>{ui}));
  EXPECT_EQ(releaseThreads_, (std::set<std::thread::id>{ui}));
}

TEST_F(ThreadedMemoryListTest, PostedWorkRunsInOrderBeforeLaterCalls) {
  std::vector<int> order;  // touched on the UI thread only
  list_->Post([&] { order.push_back(1); });
  list_->Post([&] { order.push_back(2); });
  // Waiting here also covers the two posted items queued before it, so order can be read without a
  // lock and outlives their references to it.
  list_->RunOnUiThread([&] { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(ThreadedMemoryListTest, CallsFromTheUiThreadItselfRunDirectly) {
  Fill(0, 2);
  int count = -1;
  list_->RunOnUiThread([&] {
    // The outer list, not the local view: must not wait for itself.
    count = list_->ItemCount();
    list_->RunOnListThread([&](ListControl& local) { count += local.ItemCount(); });
  });
  // Two items counted through the outer list and the same two through the local view.
  EXPECT_EQ(count, 4);
}

// A worker changing the list while the UI thread paints: every change and every paint
// is serialised on the UI thread, so a row is never read after its release.
TEST_F(ThreadedMemoryListTest, WorkerChangesInterleaveWithUiActivity) {
  std::set<EndpointRow*> live;  // UI thread only, kept by the releaser below
  std::atomic<int> paints{0};
  std::atomic<bool> stop{false};
  std::unique_ptr<ThreadedMemoryList> list = std::make_unique<ThreadedMemoryList>(
      [&](EndpointRow* row) {
        EXPECT_EQ(live.erase(row), 1u);
        delete row;
      });
  ThreadedMemoryList& l = *list;

  std::thread worker([&] {
    for (int round = 0; round < 300; ++round) {
      EndpointRow* row = new EndpointRow();
      row->pid = static_cast<uint32_t>(round);
      // The row must be in live before it is inserted, since any release looks it up there. The
      // set is touched through the list's thread, so it needs no lock of its own.
      l.RunOnListThread([&](ListControl&) { live.insert(row); });
      if (l.InsertItem(row) < 0) ADD_FAILURE();
      if (round % 3 == 2) l.DeleteItem(0);
      if (round % 50 == 49) l.DeleteAllItems();
    }
    stop = true;
  });
  std::atomic<int> queued{0};
  while (!stop) {
    if (queued >= 8) {  // a few paints in flight, not an unbounded queue
      std::this_thread::yield();
      continue;
    }
    ++queued;
    l.Post([&] {
      EndpointRow* row = nullptr;
      // Already on the list's thread, these calls run directly, so no change can slip in between
      // two of them. The first index past the end stops the loop.
      for (int i = 0; l.GetItem(i, &row, nullptr); ++i) EXPECT_EQ(live.count(row), 1u);
      ++paints;
      --queued;
    });
  }
  worker.join();
  // The worker still uses the list through l, so it is joined first. Destroying the list releases
  // the rows that remain, and only then can live be expected empty.
  list.reset();
  EXPECT_GT(paints.load(), 0);
  EXPECT_TRUE(live.empty());
}

}  // namespace
}  // namespace porvane
