// The refresh worker's live-row records against a plain map of the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/live_rows.h"
#include "tests/engine_fakes.h"

namespace porvane {
namespace {

TableEntry EntryOf(int id) {
  return TcpEntry(StoredAddress(10, 0, 0, 1 + id % 3), 1000 + id, StoredAddress(10, 1, 0, 1), 443,
                  TcpStateEstablished, 1);
}

// A row of the identity id; `serial` tells rows of one identity apart.
void MakeRow(EndpointRow& row, int id, uint32_t serial) {
  TableEntry entry = EntryOf(id);
  row = EndpointRow{};
  row.kind = entry.kind;
  row.localAddr = entry.localAddr;
  row.localPort = entry.localPort;
  row.remoteAddr = entry.remoteAddr;
  row.remotePort = entry.remotePort;
  row.state = entry.state;
  row.pid = serial;
  row.phase = PhaseNew;
}

std::vector<EndpointRow*> RowsOf(const LiveRows& rows, int id) {
  std::vector<EndpointRow*> found;
  for (uint32_t at = rows.Find(KeyOfEntry(EntryOf(id))); at != NoLiveRow; at = rows[at].next)
    found.push_back(rows.RowOf(at));
  return found;
}

// Adds and removals in random order, through growth, the reuse of freed records and the
// closing of freed slots: every identity keeps exactly its rows, in the order they came.
TEST(LiveRows, KeepEveryIdentitysRowsThroughAddsAndRemovals) {
  std::mt19937 rng(7);
  std::vector<EndpointRow> storage(20000);
  size_t used = 0;
  LiveRows rows;
  std::map<int, std::vector<EndpointRow*>> expected;
  for (int step = 0; step < 20000; ++step) {
    int id = int(rng() % 1500);
    auto& listed = expected[id];
    if (listed.empty() || rng() % 3 != 0) {
      EndpointRow* row = &storage[used++];
      MakeRow(*row, id, uint32_t(step));
      uint32_t at = rows.Add(row);
      ASSERT_EQ(rows.RowOf(at), row);
      listed.push_back(row);
    } else {
      EndpointRow* row = listed[rng() % listed.size()];
      uint32_t at = rows.RecordOf(row);
      ASSERT_NE(at, NoLiveRow);
      rows.Remove(at);
      ASSERT_EQ(rows.RecordOf(row), NoLiveRow);
      listed.erase(std::find(listed.begin(), listed.end(), row));
    }
    if (step % 997 == 0)
      for (const auto& [key, want] : expected) ASSERT_EQ(RowsOf(rows, key), want) << key;
  }
  size_t live = 0;
  for (const auto& [key, want] : expected) {
    EXPECT_EQ(RowsOf(rows, key), want) << key;
    live += want.size();
  }
  EXPECT_EQ(rows.Count(), live);
  EXPECT_EQ(rows.Find(KeyOfEntry(EntryOf(4000))), NoLiveRow);

  rows.Clear();
  for (int id = 0; id < 1500; ++id) ASSERT_EQ(rows.Find(KeyOfEntry(EntryOf(id))), NoLiveRow);
  EXPECT_EQ(rows.Count(), 0u);
}

// A record carries what the merge compares, taken from its row.
TEST(LiveRows, RecordHoldsTheRowsIdentityAndComparedFields) {
  EndpointRow row;
  MakeRow(row, 9, 77);
  row.state = TcpStateCloseWait;
  LiveRows rows;
  uint32_t at = rows.Add(&row);
  const LiveRow& record = rows[at];
  EXPECT_EQ(record.state, TcpStateCloseWait);
  EXPECT_EQ(record.remotePort, row.remotePort);
  EXPECT_EQ(record.pid, 77u);
  EXPECT_EQ(record.cyclePhase, PhaseNew);
  EXPECT_EQ(record.phase, PhaseNew);
  EXPECT_EQ(rows.Find(KeyOfRow(row)), at);
  // Another kind with the same addresses and port is another identity.
  TableEntry udp = EntryOf(9);
  udp.kind = KindUdp;
  EXPECT_EQ(rows.Find(KeyOfEntry(udp)), NoLiveRow);
}

TEST(LiveRows, ReorderChainsAnIdentitysRowsInTheGivenOrder) {
  EndpointRow a, b, c;
  MakeRow(a, 5, 1);
  MakeRow(b, 5, 2);
  MakeRow(c, 5, 3);
  LiveRows rows;
  uint32_t ra = rows.Add(&a), rb = rows.Add(&b), rc = rows.Add(&c);
  rows.Reorder({rc, ra, rb});
  EXPECT_EQ(RowsOf(rows, 5), (std::vector<EndpointRow*>{&c, &a, &b}));
  rows.Remove(rc);
  EXPECT_EQ(RowsOf(rows, 5), (std::vector<EndpointRow*>{&a, &b}));
  rows.Remove(rb);
  EXPECT_EQ(RowsOf(rows, 5), (std::vector<EndpointRow*>{&a}));
  rows.Remove(ra);
  EXPECT_EQ(rows.Find(KeyOfRow(a)), NoLiveRow);
  // A freed record is not freed twice.
  rows.Remove(ra);
  EXPECT_EQ(rows.Count(), 0u);
}

// A new row goes last of its identity, whatever order and removals came before it.
TEST(LiveRows, AddGoesLastAfterReorderAndRemovals) {
  std::vector<EndpointRow> made(6);
  for (size_t i = 0; i < made.size(); ++i) MakeRow(made[i], 5, uint32_t(i));
  LiveRows rows;
  uint32_t r0 = rows.Add(&made[0]), r1 = rows.Add(&made[1]), r2 = rows.Add(&made[2]);
  rows.Reorder({r2, r0, r1});
  rows.Add(&made[3]);
  EXPECT_EQ(RowsOf(rows, 5), (std::vector<EndpointRow*>{&made[2], &made[0], &made[1], &made[3]}));
  rows.Remove(rows.RecordOf(&made[3]));  // the last
  rows.Add(&made[4]);
  EXPECT_EQ(RowsOf(rows, 5), (std::vector<EndpointRow*>{&made[2], &made[0], &made[1], &made[4]}));
  rows.Remove(r2);  // the first
  rows.Remove(rows.RecordOf(&made[4]));
  rows.Add(&made[5]);
  EXPECT_EQ(RowsOf(rows, 5), (std::vector<EndpointRow*>{&made[0], &made[1], &made[5]}));
}

}  // namespace
}  // namespace porvane
