// The system's host and service databases, and how a finished lookup is announced.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/net_order.h"

namespace porvane {

class NameServices {
 public:
  virtual ~NameServices() = default;
  // Reverse lookup (gethostbyaddr): the official name copied and cut to nameSize;
  // false when no name was found.
  virtual bool HostByAddr(const uint8_t* addr, int length, int family, char* name,
                          size_t nameSize) = 0;
  // Service lookup (getservbyport) with the port in network order in the low 16 bits;
  // the official name copied and cut to nameSize, false when the database has none.
  virtual bool ServiceByPort(uint32_t portNetworkOrder, const char* protocol, char* name,
                             size_t nameSize) = 0;
  // The machine's own host name (gethostname): 0 on success, non-zero on failure.
  virtual int HostName(char* buffer, int size) = 0;
  // Whether byte starts a double-byte character of the system's code page (IsDBCSLeadByte),
  // so that a name is never folded or cut inside a character.
  virtual bool IsLeadByte(unsigned char) { return false; }
};

class LookupNotifier {
 public:
  virtual ~LookupNotifier() = default;
  // Called on the lookup thread after each finished lookup, no lock held.
  virtual void LookupFinished() = 0;
};

// Winsock 1.1; the caller has started Winsock. Lives until the process ends.
NameServices& SystemNameServices();

}  // namespace porvane
