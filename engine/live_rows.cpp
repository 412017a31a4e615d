/*
 * Keeps a compact record for each row and finds records through an open-addressed hash table of
 * identities. A slot names the first record of its identity, the others follow through next, and
 * the first record's last gives the tail. records_ and rows_ share their numbering, and a removed
 * record's number waits in free_ for a later Add. The identity is copied into the record, so
 * comparing keys and removing a record do not read the row.
 */
#include "engine/live_rows.h"

#include <cstring>

namespace porvane {

static_assert(sizeof(LiveRow) == 64, "a live row record is one cache line");
// The identity is compared as one block of bytes in both records.
static_assert(offsetof(RowKey, remote) + 16 - offsetof(RowKey, localPort) == 36, "key block");
static_assert(offsetof(LiveRow, remote) + 16 - offsetof(LiveRow, localPort) == 36, "record block");

bool RowKey::operator==(const RowKey& other) const {
  return kind == other.kind && localPort == other.localPort &&
         std::memcmp(local, other.local, 16) == 0 && std::memcmp(remote, other.remote, 16) == 0;
}

size_t RowKeyHash::operator()(const RowKey& key) const {
  // Every table entry is hashed once a cycle: the five words are multiplied independently,
  // so the processor works on them side by side, and only the sum is mixed in turn.
  static const uint64_t factors[5] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                      0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
                                      0xFF51AFD7ED558CCDull};
  uint64_t words[5];
  static_assert(sizeof words == sizeof(RowKey), "the key is five words");
  std::memcpy(words, &key, sizeof words);
  uint64_t h = 0;
  // Each word's high bits are folded down first, because a multiplication carries only upwards.
  // The factors differ, so the same address as local or as remote adds a different amount.
  for (int i = 0; i < 5; ++i) h += (words[i] ^ (words[i] >> 31)) * factors[i];
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return size_t(h);
}

namespace {
RowKey MakeKey(int32_t kind, uint32_t localPort, uint32_t localAddr, const uint8_t* localAddr6,
               uint32_t remoteAddr, const uint8_t* remoteAddr6) {
  // Zeroed first because hashing and matching read all the bytes: an IPv4 address fills 4 of 16,
  // and a UDP key leaves remote at zero. State and remote port are not part of the key, so rows
  // that differ only in those share one chain.
  RowKey key{};
  key.kind = kind;
  key.localPort = localPort;
  if (IsIpv6Kind(kind))
    std::memcpy(key.local, localAddr6, 16);
  else
    std::memcpy(key.local, &localAddr, 4);
  if (kind == KindTcp) std::memcpy(key.remote, &remoteAddr, 4);
  if (kind == KindTcp6) std::memcpy(key.remote, remoteAddr6, 16);
  return key;
}

uint32_t HashOf(const RowKey& key) { return uint32_t(RowKeyHash()(key)); }

RowKey KeyOfRecord(const LiveRow& record) {
  RowKey key{};
  key.kind = record.kind;
  key.localPort = record.localPort;
  std::memcpy(key.local, record.local, 16);
  std::memcpy(key.remote, record.remote, 16);
  return key;
}
}  // namespace

RowKey KeyOfRow(const EndpointRow& row) {
  return MakeKey(row.kind, row.localPort, row.localAddr, row.localAddr6, row.remoteAddr,
                 row.remoteAddr6);
}

RowKey KeyOfEntry(const TableEntry& entry) {
  return MakeKey(entry.kind, entry.localPort, entry.localAddr, entry.localAddr6,
                 entry.remoteAddr, entry.remoteAddr6);
}

bool LiveRows::Matches(const LiveRow& record, const RowKey& key) const {
  // The 36 bytes run from localPort through both addresses, which holds only while the two structs
  // keep the layout asserted above.
  return record.kind == key.kind && std::memcmp(&record.localPort, &key.localPort, 36) == 0;
}

// Returns the slot that holds the key, or the free slot where it would go. The table must not be
// empty, since the mask would wrap around. The stored hash is compared first, so most foreign
// slots are passed without loading their record.
size_t LiveRows::SlotOf(const RowKey& key, uint32_t hash) const {
  size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  // Linear probing; the table is never more than half full, so a free slot ends the probe.
  while (slots_[at].first != NoLiveRow &&
         !(slots_[at].hash == hash && Matches(records_[slots_[at].first], key)))
    at = (at + 1) & mask;
  return at;
}

uint32_t LiveRows::Find(const RowKey& key) const {
  if (used_ == 0) return NoLiveRow;
  return slots_[SlotOf(key, HashOf(key))].first;
}

void LiveRows::FindBlock(const RowKey* keys, size_t count, uint32_t* firsts) const {
  // Keys beyond FindBlockSize are ignored and their places in firsts are left unwritten, so longer
  // lists have to be passed in blocks.
  count = count < FindBlockSize ? count : FindBlockSize;
  if (used_ == 0) {
    for (size_t i = 0; i < count; ++i) firsts[i] = NoLiveRow;
    return;
  }
  // Each step is a sweep of independent loads, so the processor has the whole block's
  // slots, then the whole block's records, on their way at once.
  const size_t mask = slots_.size() - 1;
  uint32_t hashes[FindBlockSize];
  Slot home[FindBlockSize];
  int32_t kinds[FindBlockSize];
  for (size_t i = 0; i < count; ++i) hashes[i] = HashOf(keys[i]);
  for (size_t i = 0; i < count; ++i) home[i] = slots_[hashes[i] & mask];
  for (size_t i = 0; i < count; ++i)
    kinds[i] = home[i].first != NoLiveRow ? records_[home[i].first].kind : -1;
  for (size_t i = 0; i < count; ++i) {
    bool atHome = home[i].first != NoLiveRow && home[i].hash == hashes[i] &&
                  kinds[i] == keys[i].kind && Matches(records_[home[i].first], keys[i]);
    // A key not met in its home slot may still lie further along, so it gets the full probe, which
    // gives NoLiveRow when it is absent.
    firsts[i] = atHome ? home[i].first : slots_[SlotOf(keys[i], hashes[i])].first;
  }
}

void LiveRows::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  // The size stays a power of two, so that hash & mask reaches every slot.
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, NoLiveRow});
  size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.first == NoLiveRow) continue;
    // Every identity is in the table once, so the first free slot from its home is its own.
    size_t at = slot.hash & mask;
    while (slots_[at].first != NoLiveRow) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

uint32_t LiveRows::Add(EndpointRow* row) {
  // used_ counts identities, not rows. With 64 slots, 32 identities fit and an Add that finds 32
  // in use doubles the table, since 33 * 2 is more than 64. This comes before SlotOf, which needs
  // a table with a free slot.
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  uint32_t at;
  if (!free_.empty()) {
    at = free_.back();
    free_.pop_back();
  } else {
    at = uint32_t(records_.size());
    records_.emplace_back();
    rows_.push_back(nullptr);
  }
  RowKey key = KeyOfRow(*row);
  LiveRow& record = records_[at];
  record = LiveRow{};
  rows_[at] = row;
  record.phaseTime = row->phaseTime;
  record.kind = int8_t(row->kind);
  record.localPort = key.localPort;
  std::memcpy(record.local, key.local, 16);
  std::memcpy(record.remote, key.remote, 16);
  record.state = row->state;
  record.remotePort = row->remotePort;
  record.pid = row->pid;
  record.next = NoLiveRow;
  record.cyclePhase = uint8_t(row->phase);
  record.phase = uint8_t(row->phase);
  // Only the first record of a chain has its last kept up to date; a new record starts as a chain
  // of one.
  record.last = at;

  uint32_t hash = HashOf(key);
  size_t slot = SlotOf(key, hash);
  if (slots_[slot].first == NoLiveRow) {
    slots_[slot] = Slot{hash, at};
    ++used_;
    return at;
  }
  LiveRow& first = records_[slots_[slot].first];
  // The tail is reached through last, so adding to a long chain needs no walk.
  records_[first.last].next = at;
  first.last = at;
  return at;
}

void LiveRows::FreeSlot(size_t at) {
  slots_[at] = Slot{0, NoLiveRow};
  --used_;
  // Close the gap, so that no probe stops short.
  size_t mask = slots_.size() - 1;
  for (size_t gap = at, next = (at + 1) & mask; slots_[next].first != NoLiveRow;
       next = (next + 1) & mask) {
    size_t home = slots_[next].hash & mask;
    // The entry may fill the gap unless its home lies cyclically within (gap, next].
    bool stays = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
    // Say gap is 62 and next is 0 in a table of 64. An entry with home 63 stays, as its probe
    // never crosses 62; one with home 62 moves, or its probe would end at the gap.
    if (stays) continue;
    slots_[gap] = slots_[next];
    slots_[next] = Slot{0, NoLiveRow};
    gap = next;
  }
}

void LiveRows::Remove(uint32_t at) {
  // A number out of range or already free is ignored, so a second removal cannot put it on free_
  // twice.
  if (at >= records_.size() || records_[at].kind == FreeRecord) return;
  const LiveRow& record = records_[at];
  RowKey key = KeyOfRecord(record);
  size_t slot = SlotOf(key, HashOf(key));
  if (slots_[slot].first == at) {
    if (record.next == NoLiveRow) {
      FreeSlot(slot);
    } else {
      slots_[slot].first = record.next;
      // The new first record takes over the tail, which the next Add to this identity relies on.
      records_[record.next].last = record.last;
    }
  } else if (slots_[slot].first != NoLiveRow) {
    LiveRow& first = records_[slots_[slot].first];
    uint32_t before = slots_[slot].first;
    // The links run one way, so the record before this one is found by walking from the first; the
    // cost grows with the chain.
    while (records_[before].next != NoLiveRow && records_[before].next != at)
      before = records_[before].next;
    if (records_[before].next == at) {
      records_[before].next = record.next;
      if (first.last == at) first.last = before;
    }
  }
  records_[at].kind = FreeRecord;
  records_[at].next = NoLiveRow;
  rows_[at] = nullptr;
  // The next Add may reuse this number for another row, so a number kept from before the removal
  // no longer identifies this one.
  free_.push_back(at);
}

uint32_t LiveRows::RecordOf(const EndpointRow* row) const {
  if (!row) return NoLiveRow;
  // Rows of one identity have equal keys, so the pointer decides which record is meant.
  for (uint32_t at = Find(KeyOfRow(*row)); at != NoLiveRow; at = records_[at].next)
    if (rows_[at] == row) return at;
  return NoLiveRow;
}

// Expects every record of one identity, each once; one left out would drop off the chain. With 7,
// 3, 5 the slot names 7, the links run 7 to 3 to 5, and the last of 7 becomes 5.
void LiveRows::Reorder(const std::vector<uint32_t>& records) {
  if (records.empty()) return;
  RowKey key = KeyOfRecord(records_[records.front()]);
  size_t slot = SlotOf(key, HashOf(key));
  if (slots_[slot].first == NoLiveRow) return;
  slots_[slot].first = records.front();
  for (size_t i = 0; i + 1 < records.size(); ++i) records_[records[i]].next = records[i + 1];
  records_[records.back()].next = NoLiveRow;
  records_[records.front()].last = records.back();
}

void LiveRows::Clear() {
  records_.clear();
  rows_.clear();
  free_.clear();
  slots_.clear();
  // With no slots left, Find and FindBlock depend on this zero to return before they probe.
  used_ = 0;
}

}  // namespace porvane
