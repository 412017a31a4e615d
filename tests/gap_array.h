// An array with a movable gap: an insertion or deletion costs the distance from the last
// one, so a run of them sweeping one way over the array costs one pass in all.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace porvane {

template <class T>
class GapArray {
 public:
  size_t size() const { return data_.size() - gapSize_; }
  bool empty() const { return size() == 0; }
  T& operator[](size_t i) { return data_[i < gapStart_ ? i : i + gapSize_]; }
  const T& operator[](size_t i) const { return data_[i < gapStart_ ? i : i + gapSize_]; }

  void insert(size_t at, const T& value) {
    if (gapSize_ == 0) Widen();
    MoveGapTo(at);
    data_[gapStart_++] = value;
    --gapSize_;
  }
  void push_back(const T& value) { insert(size(), value); }
  void erase(size_t at) {
    MoveGapTo(at);
    ++gapSize_;
  }
  void clear() {
    data_.clear();
    gapStart_ = gapSize_ = 0;
  }
  // The items in order as one block; valid until the next insertion or deletion.
  T* contiguous() {
    MoveGapTo(size());
    return data_.data();
  }
  void swap(GapArray& other) {
    data_.swap(other.data_);
    std::swap(gapStart_, other.gapStart_);
    std::swap(gapSize_, other.gapSize_);
  }

 private:
  void MoveGapTo(size_t at) {
    if (at < gapStart_) {
      std::move_backward(data_.begin() + long(at), data_.begin() + long(gapStart_),
                         data_.begin() + long(gapStart_ + gapSize_));
    } else if (at > gapStart_) {
      std::move(data_.begin() + long(gapStart_ + gapSize_), data_.begin() + long(at + gapSize_),
                data_.begin() + long(gapStart_));
    }
    gapStart_ = at;
  }
  void Widen() {
    size_t count = size();
    MoveGapTo(count);
    size_t grown = std::max<size_t>(16, count * 2);
    data_.resize(grown);
    gapSize_ = grown - count;
  }

  std::vector<T> data_;
  size_t gapStart_ = 0;
  size_t gapSize_ = 0;
};

}  // namespace porvane
