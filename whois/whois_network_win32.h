// The whois conversation over Winsock: IPv4, TCP, every connect and receive bounded.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "whois/whois_client.h"

namespace porvane {

struct WhoisServerAddress {
  uint32_t ipv4 = 0;  // network order
  uint16_t port = 0;  // host order
};

// Where a whois server's name leads: 0, or the socket error code of a failed resolution.
using WhoisResolver = std::function<uint32_t(const char* server, WhoisServerAddress& address)>;

// The system's way: the first IPv4 address gethostbyname gives, and port 43.
uint32_t ResolveWhoisServer(const char* server, WhoisServerAddress& address);

// A server that trickles a byte now and then passes every receive's bound; the whole
// conversation has one as well, and what arrived by then is the answer.
constexpr uint32_t WhoisConversationMs = 60000;

// Needs Winsock started. Holds no connection between calls, so one object may serve
// lookups on any thread.
class WinsockWhoisNetwork : public WhoisNetwork {
 public:
  WinsockWhoisNetwork()
      : WinsockWhoisNetwork(ResolveWhoisServer, WhoisTimeoutMs, WhoisConversationMs) {}
  // Tests aim the conversations elsewhere (a server on loopback) and wait less.
  WinsockWhoisNetwork(WhoisResolver resolver, uint32_t timeoutMs, uint32_t conversationMs)
      : resolver_(std::move(resolver)), timeoutMs_(timeoutMs), conversationMs_(conversationMs) {}

  uint32_t Converse(const char* server, const char* request, std::string& answer) override;

 private:
  WhoisResolver resolver_;
  uint32_t timeoutMs_;       // each connect, send and receive
  uint32_t conversationMs_;  // all of them together
};

}  // namespace porvane
