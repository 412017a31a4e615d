#include <winsock2.h>
#include <windows.h>

#include <new>

#include "base/endpoint_row.h"
#include "names/name_services.h"

namespace porvane {
namespace {

class WinsockNameServices : public NameServices {
 public:
  bool HostByAddr(const uint8_t* addr, int length, int family, char* name,
                  size_t nameSize) override {
    // The entry is storage that the next call overwrites; callers serialise lookups.
    const hostent* entry = gethostbyaddr(reinterpret_cast<const char*>(addr), length, family);
    if (entry == nullptr || entry->h_name == nullptr) return false;
    CopyText(name, nameSize, entry->h_name);
    return true;
  }

  bool ServiceByPort(uint32_t portNetworkOrder, const char* protocol, char* name,
                     size_t nameSize) override {
    const servent* entry = getservbyport(static_cast<int>(portNetworkOrder), protocol);
    if (entry == nullptr || entry->s_name == nullptr) return false;
    CopyText(name, nameSize, entry->s_name);
    return true;
  }

  int HostName(char* buffer, int size) override { return gethostname(buffer, size); }

  bool IsLeadByte(unsigned char byte) override { return IsDBCSLeadByte(byte) != FALSE; }
};

}  // namespace

NameServices& SystemNameServices() {
  // Never destroyed: lookup threads may still use it while the process ends.
  alignas(WinsockNameServices) static unsigned char storage[sizeof(WinsockNameServices)];
  static NameServices* services = new (storage) WinsockNameServices();
  return *services;
}

}  // namespace porvane
