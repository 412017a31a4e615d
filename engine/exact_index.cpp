/*
 * Finds the records that agree with a table entry without walking a whole identity. groups_ holds
 * the first and last record of each group, and next_ links the records between them. IndexIdentity
 * has to run before Append or FirstOf does anything for an identity.
 */
#include "engine/exact_index.h"

namespace porvane {

size_t ExactIndex::KeyHash::operator()(const Key& key) const {
  uint64_t h = RowKeyHash()(key.identity);
  h ^= (uint64_t(uint32_t(key.state)) << 32 | key.remotePort) * 0x9E3779B97F4A7C15ull;
  // State sits in bits 32 and up, and a multiplication carries only upwards, so without this fold
  // the low half would ignore the state.
  h ^= h >> 29;
  return size_t(h);
}

ExactIndex::Key ExactIndex::KeyOf(const RowKey& identity, int32_t state, uint32_t remotePort) {
  // A UDP row matches any entry of its identity exactly.
  bool tcp = IsTcpKind(identity.kind);
  return Key{identity, tcp ? state : 0, tcp ? remotePort : 0};
}

void ExactIndex::Link(const Key& key, uint32_t at) {
  if (next_.size() <= at) next_.resize(size_t(at) + 1, NoLiveRow);
  // Clear leaves next_ as it is, so a link from an earlier cycle may still stand here.
  next_[at] = NoLiveRow;
  auto [group, added] = groups_.try_emplace(key, Group{at, at});
  if (added) return;
  next_[group->second.last] = at;
  group->second.last = at;
}

ExactIndex::Chained* ExactIndex::SpanOf(const RowKey& identity) {
  if (lastIdentity_ && *lastIdentity_ == identity) return lastSpan_;
  auto found = identities_.find(identity);
  if (found == identities_.end()) return nullptr;
  lastIdentity_ = &found->first;
  lastSpan_ = &found->second;
  return lastSpan_;
}

bool ExactIndex::IndexIdentity(const LiveRows& rows, const RowKey& identity) {
  uint32_t begin = uint32_t(chained_.size());
  auto [span, added] = identities_.emplace(identity, Chained{begin, begin});
  if (!added) return false;
  for (uint32_t at = rows.Find(identity); at != NoLiveRow; at = rows[at].next) {
    Link(KeyOf(identity, rows[at].state, rows[at].remotePort), at);
    chained_.push_back(at);
  }
  span->second.end = uint32_t(chained_.size());
  return true;
}

void ExactIndex::Append(const LiveRows& rows, const RowKey& identity, uint32_t at) {
  if (!Indexed(identity)) return;
  // The record joins its group but not chained_, so LastWaiting does not see it.
  Link(KeyOf(identity, rows[at].state, rows[at].remotePort), at);
}

bool ExactIndex::FirstOf(const RowKey& identity, const TableEntry& entry, uint32_t* first) {
  if (!Indexed(identity)) return false;
  auto group = groups_.find(KeyOf(identity, entry.state, entry.remotePort));
  *first = group == groups_.end() ? NoLiveRow : group->second.first;
  return true;
}

void ExactIndex::Clear() {
  // Both point into identities_ and would dangle once it is cleared.
  lastIdentity_ = nullptr;
  lastSpan_ = nullptr;
  identities_.clear();
  chained_.clear();
  groups_.clear();
}

}  // namespace porvane
