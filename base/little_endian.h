// Little-endian fields of a byte buffer (the platform's records, version blocks, the stored
// settings), read byte by byte so neither the host's order nor alignment matters.
#pragma once
#include <cstddef>
#include <cstdint>

namespace porvane {

inline uint16_t LoadLe16(const uint8_t* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* bytes, size_t offset) {
  return static_cast<uint32_t>(LoadLe16(bytes, offset)) |
         (static_cast<uint32_t>(LoadLe16(bytes, offset + 2)) << 16);
}

}  // namespace porvane
