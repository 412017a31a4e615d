// A whois network from a script: each server's replies in order, its last one repeated;
// every conversation asked of it is recorded.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "whois/whois_client.h"

namespace porvane {

struct WhoisReply {
  uint32_t error = 0;
  std::string answer;  // appended even when error is set: what arrived before the failure
};

struct WhoisAsked {
  std::string server;
  std::string request;
};
inline bool operator==(const WhoisAsked& a, const WhoisAsked& b) {
  return a.server == b.server && a.request == b.request;
}

class ScriptedWhoisNetwork : public WhoisNetwork {
 public:
  ScriptedWhoisNetwork() = default;
  explicit ScriptedWhoisNetwork(std::map<std::string, std::vector<WhoisReply>> script)
      : script_(std::move(script)) {}

  void Script(const std::string& server, std::vector<WhoisReply> replies) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_[server] = std::move(replies);
  }

  // A server without a script is a name that does not resolve.
  uint32_t Converse(const char* server, const char* request, std::string& answer) override {
    std::lock_guard<std::mutex> hold(mutex_);
    asked_.push_back({server, request});
    auto found = script_.find(server);
    if (found == script_.end() || found->second.empty()) return WhoisErrorHostNotFound;
    size_t& next = used_[server];
    const WhoisReply& reply = found->second[std::min(next, found->second.size() - 1)];
    ++next;
    answer += reply.answer;
    return reply.error;
  }

  std::vector<WhoisAsked> Asked() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<WhoisReply>> script_;
  std::map<std::string, size_t> used_;
  std::vector<WhoisAsked> asked_;
};

// The directory's name for the server of a top-level domain.
inline std::string DirectoryServer(const std::string& topLevelDomain) {
  return topLevelDomain + "." + WhoisDirectorySuffix;
}

}  // namespace porvane
