#include <winsock2.h>
#include <windows.h>

#include <new>
#include <string>

#include "base/endpoint_row.h"
#include "base/module_services.h"
#include "names/name_services.h"
#include "names/service_table.h"

namespace porvane {
namespace {

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text.append(chunk, got);
  }
  CloseHandle(file);
  return ok;
}

// Winsock's getservbyport reads the services file again on every call; the table reads it
// once. Empty with loaded false when the file cannot be read.
struct LoadedServices {
  ServiceTable table;
  bool loaded = false;
};

LoadedServices LoadServices() {
  LoadedServices services;
  std::string folder = SystemModuleServices().SystemDirectory();
  std::string text;
  if (folder.empty() || !ReadWholeFile(folder + "\\drivers\\etc\\services", text)) return services;
  services.table = ServiceTable::Parse(text.data(), text.size());
  services.loaded = true;
  return services;
}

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
    static const LoadedServices services = LoadServices();
    if (services.loaded) {
      const char* found = services.table.Find(uint16_t(HostOrderPort(portNetworkOrder)), protocol);
      if (found == nullptr) return false;
      CopyText(name, nameSize, found);
      return true;
    }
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
