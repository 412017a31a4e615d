// Which rows the whois command is offered for, and the host name it looks up.
#pragma once
#include <string>

#include "base/endpoint_row.h"

namespace porvane {

// An IPv4 TCP row whose remote text is final (no name lookup pending) and holds a ":" and a
// "." (a name or address with its port; "localhost:port" and "*:*" have no dot). The caller
// holds the row store's lock.
bool CanWhois(const EndpointRow& row);

// The remote text up to its first ":": the host without its port.
std::string WhoisHostName(const char* remoteName);

}  // namespace porvane
