// The identity index of the refresh worker against a plain map of the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/refresh_engine.h"
#include "tests/engine_fakes.h"

namespace porvane {
namespace {

RowKey KeyOf(int id) {
  TableEntry entry = TcpEntry(StoredAddress(10, 0, 0, 1 + id % 3), 1000 + id, StoredAddress(10, 1, 0, 1),
                              443, TcpStateEstablished, 1);
  return KeyOfEntry(entry);
}

std::vector<EndpointRow*> RowsOf(RowIndex& index, int id) {
  std::vector<EndpointRow*> rows;
  if (RowIndex::Bucket* bucket = index.Find(KeyOf(id)))
    for (size_t i = 0; i < bucket->Size(); ++i) rows.push_back(bucket->At(i));
  return rows;
}

// Adds and removals in random order, through growth and the closing of removed slots: every
// identity keeps exactly its rows, in the order they were added.
TEST(RowIndex, KeepsEveryIdentitysRowsThroughAddsAndRemovals) {
  std::mt19937 rng(7);
  std::vector<EndpointRow> rows(3000);
  RowIndex index;
  std::map<int, std::vector<EndpointRow*>> expected;
  for (int step = 0; step < 20000; ++step) {
    int id = int(rng() % 1500);
    auto& listed = expected[id];
    if (listed.empty() || rng() % 3 != 0) {
      EndpointRow* row = &rows[rng() % rows.size()];
      if (std::find(listed.begin(), listed.end(), row) != listed.end()) continue;
      index.Add(KeyOf(id), row);
      listed.push_back(row);
    } else {
      EndpointRow* row = listed[rng() % listed.size()];
      index.Remove(KeyOf(id), row);
      listed.erase(std::find(listed.begin(), listed.end(), row));
    }
    if (step % 997 == 0)
      for (const auto& [key, want] : expected) ASSERT_EQ(RowsOf(index, key), want) << key;
  }
  for (const auto& [key, want] : expected) EXPECT_EQ(RowsOf(index, key), want) << key;
  EXPECT_EQ(index.Find(KeyOf(4000)), nullptr);

  // A row that is not there leaves its identity alone; Clear forgets everything.
  EndpointRow stray{};
  index.Remove(KeyOf(1), &stray);
  index.Remove(KeyOf(4000), &stray);
  EXPECT_EQ(RowsOf(index, 1), expected[1]);
  index.Clear();
  for (int id = 0; id < 1500; ++id) ASSERT_EQ(index.Find(KeyOf(id)), nullptr);
  index.Add(KeyOf(3), &rows[3]);
  EXPECT_EQ(RowsOf(index, 3), std::vector<EndpointRow*>{&rows[3]});
}

TEST(RowIndex, ReorderPutsAnIdentitysRowsInTheGivenOrder) {
  EndpointRow a{}, b{}, c{};
  RowIndex index;
  for (EndpointRow* row : {&a, &b, &c}) index.Add(KeyOf(5), row);
  RowIndex::Reorder(*index.Find(KeyOf(5)), {&c, &a, &b});
  EXPECT_EQ(RowsOf(index, 5), (std::vector<EndpointRow*>{&c, &a, &b}));
  index.Remove(KeyOf(5), &c);
  EXPECT_EQ(RowsOf(index, 5), (std::vector<EndpointRow*>{&a, &b}));
  index.Remove(KeyOf(5), &a);
  index.Remove(KeyOf(5), &b);
  EXPECT_EQ(index.Find(KeyOf(5)), nullptr);
}

}  // namespace
}  // namespace porvane
