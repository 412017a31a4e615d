// The refresh worker's own record of every row it knows is alive, found by identity.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/endpoint_row.h"
#include "base/table_entry.h"

namespace porvane {

// Identity of a row: kind, local address and port, and for TCP kinds the remote address.
struct RowKey {
  int32_t kind;
  uint32_t localPort;
  uint8_t local[16];
  uint8_t remote[16];
  bool operator==(const RowKey& other) const;
};
struct RowKeyHash {
  size_t operator()(const RowKey& key) const;
};
RowKey KeyOfRow(const EndpointRow& row);
RowKey KeyOfEntry(const TableEntry& entry);

constexpr uint32_t NoLiveRow = 0xFFFFFFFFu;
constexpr int8_t FreeRecord = -1;

// What a cycle reads of a row for every table entry, in one cache line: the row itself is
// 1.7 KB and holds these fields in three different lines.
struct alignas(64) LiveRow {
  uint32_t localPort;
  uint8_t local[16];
  uint8_t remote[16];
  int32_t state;
  uint32_t remotePort;
  uint32_t pid;
  uint32_t next;  // the identity's next record, or NoLiveRow
  uint32_t phaseTime;  // the worker's copy of the row's
  int8_t kind;         // FreeRecord: the record is free
  // The phase as the cycle in progress sees it; `phase` is what the row was last given.
  uint8_t cyclePhase;
  uint8_t phase;
  uint32_t last;  // on the identity's first record: its last, so that an Add does not walk
};

// The records, and an open-addressed index from identity to the first record of it. The
// records of one identity are chained in the order a walk of the list would meet them.
class LiveRows {
 public:
  // The identity's first record, or NoLiveRow.
  uint32_t Find(const RowKey& key) const;
  // Find for up to FindBlockSize keys at once, the cache misses of all of them overlapping.
  static constexpr size_t FindBlockSize = 32;
  void FindBlock(const RowKey* keys, size_t count, uint32_t* firsts) const;
  // A record for the row (identity, state, remote port, pid, phase and its time taken from
  // it), last of its identity. Records may move: references to them do not survive an Add.
  uint32_t Add(EndpointRow* row);
  // Frees the record; the others of its identity keep their order.
  void Remove(uint32_t at);
  // The record of the row, or NoLiveRow.
  uint32_t RecordOf(const EndpointRow* row) const;
  // Chains one identity's records in the given order (exactly the records it has).
  void Reorder(const std::vector<uint32_t>& records);
  void Clear();

  LiveRow& operator[](uint32_t at) { return records_[at]; }
  const LiveRow& operator[](uint32_t at) const { return records_[at]; }
  // The row of a record in use; none for a free one. Kept apart from the records, which
  // a cycle reads far more often than it follows them to their rows.
  EndpointRow* RowOf(uint32_t at) const { return rows_[at]; }
  // Records in use and free alike.
  uint32_t Size() const { return uint32_t(records_.size()); }
  size_t Count() const { return records_.size() - free_.size(); }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t first;  // NoLiveRow: the slot is free
  };
  size_t SlotOf(const RowKey& key, uint32_t hash) const;  // its slot, or the free one it would take
  bool Matches(const LiveRow& record, const RowKey& key) const;
  void Grow();
  void FreeSlot(size_t at);

  std::vector<LiveRow> records_;
  std::vector<EndpointRow*> rows_;
  std::vector<uint32_t> free_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace porvane
