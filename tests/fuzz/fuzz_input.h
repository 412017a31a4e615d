// What a fuzz target reads its choices from: the input, byte by byte, then zeros once it
// runs out, so that every input, however short, is a whole case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace porvane {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - at_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // Up to `count` bytes, fewer when the input ends first.
  std::string Bytes(size_t count) {
    count = count < Remaining() ? count : Remaining();
    std::string out(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return out;
  }
  std::string Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A broken invariant: says which and aborts, which libFuzzer keeps as a crash and the
// corpus replay reports as a failed test.
[[noreturn]] inline void FuzzFailed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace porvane

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::porvane::FuzzFailed(__FILE__, __LINE__, #condition))
