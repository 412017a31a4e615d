// A fixed set of rows, asked about every listed row in turn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/endpoint_row.h"

namespace porvane {

// Open addressing in one block a quarter full: asking it about each of 50,000 listed rows
// stays in the nearest cache, where a node-based set costs a pointer chase per question.
class RowSet {
 public:
  explicit RowSet(const std::vector<EndpointRow*>& rows) {
    size_t size = 16;
    while (size < rows.size() * 4) size *= 2;
    slots_.assign(size, nullptr);
    mask_ = size - 1;
    for (const EndpointRow* row : rows) {
      size_t at = SlotOf(row);
      while (slots_[at] && slots_[at] != row) at = (at + 1) & mask_;
      slots_[at] = row;
    }
  }
  bool Contains(const EndpointRow* row) const {
    for (size_t at = SlotOf(row); slots_[at]; at = (at + 1) & mask_)
      if (slots_[at] == row) return true;
    return false;
  }

 private:
  size_t SlotOf(const EndpointRow* row) const {
    uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(row)) * 0x9E3779B97F4A7C15ull;
    return size_t(bits >> 32) & mask_;
  }
  std::vector<const EndpointRow*> slots_;
  size_t mask_ = 0;
};

}  // namespace porvane
