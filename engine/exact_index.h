// Within one cycle, the records of identities with several rows, grouped by what an exact
// match compares besides the identity: a server's thousands of connections from one host are
// one identity, and walking all of it for every entry would cost the square of their number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/table_entry.h"
#include "engine/live_rows.h"

namespace porvane {

class ExactIndex {
 public:
  bool Indexed(const RowKey& identity) { return SpanOf(identity) != nullptr; }
  // Groups the identity's records as they are chained now (in list order); records added to
  // it later come through Append. False, nothing done, when it is indexed already.
  bool IndexIdentity(const LiveRows& rows, const RowKey& identity);
  // The record just added last to its identity; nothing when the identity is not indexed.
  void Append(const LiveRows& rows, const RowKey& identity, uint32_t at);
  // The first record, in chain order, that agrees with the entry on its state and remote port
  // (TCP; every record of a UDP identity agrees), or NoLiveRow; false when the identity is
  // not indexed. A record's fields changed after it was grouped (a changed row) leave it in
  // its old group: such a row has taken its entry and matches nothing more this cycle.
  bool FirstOf(const RowKey& identity, const TableEntry& entry, uint32_t* first);
  uint32_t Next(uint32_t at) const { return next_[at]; }
  // The last record, in chain order, of those the identity had when it was indexed that
  // `waits` holds for, or NoLiveRow; false when the identity is not indexed. The records
  // passed over are not looked at again this cycle: a row that stops waiting for an entry
  // during a merge does not wait again in it, and a row created in it never waits.
  template <class Waits>
  bool LastWaiting(const RowKey& identity, Waits waits, uint32_t* last);
  void Clear();

 private:
  struct Key {
    RowKey identity;
    int32_t state;
    uint32_t remotePort;
    bool operator==(const Key& other) const {
      return state == other.state && remotePort == other.remotePort && identity == other.identity;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Group {
    uint32_t first;
    uint32_t last;
  };
  static Key KeyOf(const RowKey& identity, int32_t state, uint32_t remotePort);
  void Link(const Key& key, uint32_t at);

  // Of each indexed identity, the span of `chained_` that holds its records as they were
  // chained when it was indexed, less those found no longer waiting at the end.
  struct Chained {
    uint32_t begin;
    uint32_t end;
  };
  // The identity's span, or nullptr when it is not indexed. One entry is asked about
  // several times in a row (a server's connections are one identity), so the last one
  // asked is kept.
  Chained* SpanOf(const RowKey& identity);
  std::unordered_map<RowKey, Chained, RowKeyHash> identities_;
  const RowKey* lastIdentity_ = nullptr;  // elements of identities_ do not move
  Chained* lastSpan_ = nullptr;
  std::vector<uint32_t> chained_;
  std::unordered_map<Key, Group, KeyHash> groups_;
  std::vector<uint32_t> next_;  // by record: the next of its group, or NoLiveRow
};

template <class Waits>
bool ExactIndex::LastWaiting(const RowKey& identity, Waits waits, uint32_t* last) {
  Chained* found = SpanOf(identity);
  if (!found) return false;
  Chained& span = *found;
  while (span.end > span.begin && !waits(chained_[span.end - 1])) --span.end;
  *last = span.end > span.begin ? chained_[span.end - 1] : NoLiveRow;
  return true;
}

}  // namespace porvane
