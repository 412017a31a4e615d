// Addresses and ports as the platform's tables store them: network byte order in memory,
// a port in the low 16 bits of a 32-bit word. Read byte by byte, so the host's own order
// never matters.
#pragma once
#include <cstdint>
#include <cstring>

namespace porvane {

// Address families as the platform numbers them.
constexpr uint32_t FamilyIpv4 = 2;   // AF_INET
constexpr uint32_t FamilyIpv6 = 23;  // AF_INET6 as the platform numbers it

inline uint32_t HostOrderAddress(uint32_t stored) {
  uint8_t bytes[4];
  std::memcpy(bytes, &stored, sizeof bytes);
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

inline uint32_t HostOrderPort(uint32_t stored) {
  uint16_t low = static_cast<uint16_t>(stored);
  uint8_t bytes[2];
  std::memcpy(bytes, &low, sizeof bytes);
  return (uint32_t{bytes[0]} << 8) | bytes[1];
}

// The unspecified IPv6 address (::).
inline bool IsZeroAddress6(const uint8_t* bytes) {
  for (int i = 0; i < 16; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace porvane
