#include "whois/whois_offer.h"

#include <cstring>

namespace porvane {

bool CanWhois(const EndpointRow& row) {
  if (row.kind != KindTcp || row.remoteNameFinal != 1) return false;
  // The slot is fixed; a text that filled it without a terminator is never read past it.
  const char* text = row.remoteName;
  const void* end = std::memchr(text, '\0', sizeof row.remoteName);
  size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : 0;
  std::string remote(text, length);
  return remote.find(':') != std::string::npos && remote.find('.') != std::string::npos;
}

std::string WhoisHostName(const char* remoteName) {
  if (remoteName == nullptr) return std::string();
  std::string host(remoteName);
  size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
  return host;
}

}  // namespace porvane
