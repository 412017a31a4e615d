// Addresses and ports as the platform's tables store them, made from their parts: the
// address's bytes in network order in memory, the port's two bytes likewise at the start
// of its 32-bit word.
#pragma once
#include <cstdint>
#include <cstring>

namespace porvane {

inline uint32_t StoredAddress(int a, int b, int c, int d) {
  const uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline uint32_t StoredPort(int port) {
  const uint8_t bytes[4] = {uint8_t(port >> 8), uint8_t(port & 0xFF), 0, 0};
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace porvane
