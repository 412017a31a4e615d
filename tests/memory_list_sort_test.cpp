// The in-memory list's sort against a plain stable sort, on the orders a list meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/memory_list.h"

namespace porvane {
namespace {

// The context is the test's own counter, raised once per call, so the test can bound what a sort
// costs. Plain subtraction cannot overflow here, because the test's keys lie between 0 and 5000.
int ByState(const EndpointRow* a, const EndpointRow* b, void* comparisons) {
  ++*static_cast<long*>(comparisons);
  return a->state - b->state;
}

enum class Shape { Random, Sorted, Reversed, FewKeys, SortedWithNewTail };

struct SortCase {
  Shape shape;
  int count;
};

class MemoryListSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(MemoryListSort, OrdersAsAStableSortDoes) {
  const SortCase& c = GetParam();
  // The seed comes from the case alone, so a failing case repeats with the same keys. The shape's
  // number is part of it: reordering the enumerators would change the random data.
  std::mt19937 rng(uint32_t(c.count) * 31 + uint32_t(c.shape));
  std::vector<EndpointRow> rows(size_t(c.count));
  for (int i = 0; i < c.count; ++i) {
    rows[size_t(i)] = EndpointRow{};
    int32_t key = 0;
    switch (c.shape) {
      case Shape::Random: key = int32_t(rng() % 1000); break;
      // Runs of three equal keys (0, 0, 0, 1, 1, 1) make a lost tie order visible even in sorted
      // input.
      case Shape::Sorted: key = i / 3; break;
      case Shape::Reversed: key = c.count - i; break;
      case Shape::FewKeys: key = int32_t(rng() % 3); break;
      case Shape::SortedWithNewTail:
        // With 5000 rows the first 4900 have their index as key and the last 100 a random key
        // below 5000.
        key = i < c.count - c.count / 50 ? i : int32_t(rng() % uint32_t(c.count));
        break;
    }
    rows[size_t(i)].state = key;
    rows[size_t(i)].pid = uint32_t(i);  // tells equal rows apart
  }
  MemoryList list(nullptr);
  for (EndpointRow& row : rows) ASSERT_GE(list.InsertItem(&row), 0);
  long comparisons = 0;
  ASSERT_TRUE(list.SortItems(&ByState, &comparisons));

  std::vector<EndpointRow*> expected;
  for (EndpointRow& row : rows) expected.push_back(&row);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const EndpointRow* a, const EndpointRow* b) { return a->state < b->state; });
  // Pointers are compared, not keys, so two equal rows that changed places fail the test.
  EXPECT_EQ(list.Rows(), expected);
  // A list in order, or with a few new rows at its end, costs about one comparison a row.
  if (c.shape == Shape::Sorted || c.shape == Shape::SortedWithNewTail)
    EXPECT_LT(comparisons, 2L * c.count + 64);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MemoryListSort,
                         ::testing::Values(SortCase{Shape::Random, 1}, SortCase{Shape::Random, 2},
                                           SortCase{Shape::Random, 777},
                                           SortCase{Shape::Sorted, 1000},
                                           SortCase{Shape::Reversed, 513},
                                           SortCase{Shape::FewKeys, 600},
                                           SortCase{Shape::SortedWithNewTail, 5000}));

}  // namespace
}  // namespace porvane
