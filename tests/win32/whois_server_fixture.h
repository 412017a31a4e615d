// A whois server on 127.0.0.1 for the tests, and the resolver that leads the client to it.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "whois/whois_network_win32.h"

namespace porvane {
namespace wintest {

// What the server does with one connection once it has read the request line.
struct WhoisServerStep {
  enum class Kind {
    Answer,   // sends chunks in order, pauseMs apart, then closes
    Silent,   // sends nothing and keeps the connection until the client closes it
    Flood,    // sends FloodByte(0), FloodByte(1), ... until the client goes
    Trickle,  // sends one byte every pauseMs until the client goes
    Linger,   // sends chunks as Answer does, then keeps the connection as Silent does
  };
  Kind kind = Kind::Answer;
  std::vector<std::string> chunks;
  int pauseMs = 0;
};

WhoisServerStep Answer(std::vector<std::string> chunks, int pauseMs = 0);
WhoisServerStep AnswerAndLinger(std::vector<std::string> chunks, int pauseMs = 0);
WhoisServerStep StepOf(WhoisServerStep::Kind kind, int pauseMs = 0);
char FloodByte(size_t index);

// One thread takes the connections in turn, each with the next step of the script; past the
// last step it takes no more. Every socket is on 127.0.0.1.
class WhoisServerFixture {
 public:
  WhoisServerFixture() = default;
  WhoisServerFixture(const WhoisServerFixture&) = delete;
  WhoisServerFixture& operator=(const WhoisServerFixture&) = delete;
  ~WhoisServerFixture() { Stop(); }

  // False when no listener could be had.
  bool Start(std::vector<WhoisServerStep> steps);
  // Stops taking connections, lets go of any it holds and waits for its thread.
  void Stop();
  uint16_t Port() const { return port_; }
  // What each connection sent up to its first line feed (all of it if none came).
  std::vector<std::string> Requests() const;
  // Waits for the script to be played to its end; false when that takes over timeoutMs.
  bool Finished(int timeoutMs);

 private:
  void Serve();
  void Play(SOCKET connection, const WhoisServerStep& step);
  bool SendAll(SOCKET s, const char* data, size_t length);

  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::vector<WhoisServerStep> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A loopback port nobody listens on: a connection to it is refused.
uint16_t ClosedLoopbackPort();

// Names to 127.0.0.1 with a port each; other names do not resolve (WSAHOST_NOT_FOUND). The
// names asked are recorded in asked when it is given.
WhoisResolver LoopbackResolver(std::map<std::string, uint16_t> ports,
                               std::vector<std::string>* asked = nullptr);

}  // namespace wintest
}  // namespace porvane
