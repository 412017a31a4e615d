// The whois client: the registration record of the domain a host name belongs to, asked of
// whois servers over TCP port 43.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace porvane {

// The DNS domain under which the whois server of every top-level domain T is published as
// the host "T.<suffix>".
extern const char WhoisDirectorySuffix[];

// The top-level domains whose registries keep thin records: their domain is the last two
// labels of a host name, whatever comes before.
constexpr int GenericTldCount = 7;
extern const char GenericTldTable[GenericTldCount][32];

// What one lookup may cost at the most.
constexpr uint32_t WhoisTimeoutMs = 15000;          // each connect and each receive
constexpr size_t WhoisAnswerCap = 1024 * 1024;      // bytes kept of one answer
constexpr int WhoisRequestCap = 8;                  // requests of one lookup
constexpr size_t WhoisTextCapacity = 100;           // 99 characters and a terminator

// The socket error codes a lookup ends with on its own account (Winsock's values).
constexpr uint32_t WhoisErrorTimedOut = 10060;      // WSAETIMEDOUT
constexpr uint32_t WhoisErrorNameTooLong = 10063;   // WSAENAMETOOLONG
constexpr uint32_t WhoisErrorHostNotFound = 11001;  // WSAHOST_NOT_FOUND

// One TCP conversation with a whois server, as the platform offers it.
class WhoisNetwork {
 public:
  virtual ~WhoisNetwork() = default;
  // Resolves the server's name, connects to its whois port, sends request whole, and
  // appends what arrives to answer until the server closes, WhoisAnswerCap is reached, or a
  // receive fails or times out. Every connect and receive waits at most WhoisTimeoutMs.
  // 0 once any of the answer has arrived, however the receiving ended: many servers keep
  // the connection open after the record, so a time-out or a reset then only ends the
  // answer. Otherwise 0 when the server closed without a byte, or the platform's socket
  // error code (a time-out gives its time-out code). The lookup takes a non-empty answer
  // as the answer whatever the result. Called on whichever thread runs the lookup.
  virtual uint32_t Converse(const char* server, const char* request, std::string& answer) = 0;
};

struct WhoisOutcome {
  uint32_t error = 0;     // 0, or the socket error code that ended the lookup
  bool shown = false;     // text holds what the output control is to show
  std::string text;       // CR LF line ends
};

// True when topLevelDomain is one of GenericTldTable exactly (case-sensitive).
bool IsGenericTld(const char* topLevelDomain);

// One conversation: "Connecting to <server>..." on standard output, then network.Converse.
// The answer is cleared first; the result is network.Converse's as it came.
uint32_t WhoisQuery(WhoisNetwork& network, const char* server, const char* request,
                    std::string& answer);

// The whole lookup of one host name (without its port). Keeps no state between calls, so
// it may run on any thread.
WhoisOutcome WhoisLookup(WhoisNetwork& network, const char* hostName);

}  // namespace porvane
