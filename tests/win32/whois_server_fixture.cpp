/*
 * Plays a scripted TCP server for tests on one background thread. Start binds and listens, then
 * launches Serve, which takes one connection for each step, reads the request line, records it and
 * lets Play act out the step. The test's thread shares requests_ with it under a mutex and the two
 * flags as atomics. Sockets are non-blocking and socket waits are short polls, so that Stop can
 * set its flag and join without hanging on a client.
 */
#include "tests/win32/whois_server_fixture.h"

#include <utility>

#include "tests/win32/socket_holder.h"

namespace porvane {
namespace wintest {
namespace {

constexpr int PollMs = 50;
constexpr DWORD RequestWaitMs = 20000;  // gross: a client that sends no line at all
// Gross: a client that never lets go still gets its end, so a faulty test fails, not hangs.
constexpr DWORD StepLimitMs = 30000;

// True when s became readable (or writable) within ms.
bool Ready(SOCKET s, bool readable, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait = {ms / 1000, (ms % 1000) * 1000};
  int count = readable ? select(0, &set, nullptr, nullptr, &wait) : select(0, nullptr, &set, nullptr, &wait);
  return count > 0;
}

void NonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

WhoisServerStep Answer(std::vector<std::string> chunks, int pauseMs) {
  WhoisServerStep step;
  step.chunks = std::move(chunks);
  step.pauseMs = pauseMs;
  return step;
}

WhoisServerStep AnswerAndLinger(std::vector<std::string> chunks, int pauseMs) {
  WhoisServerStep step = Answer(std::move(chunks), pauseMs);
  step.kind = WhoisServerStep::Kind::Linger;
  return step;
}

WhoisServerStep StepOf(WhoisServerStep::Kind kind, int pauseMs) {
  WhoisServerStep step;
  step.kind = kind;
  step.pauseMs = pauseMs;
  return step;
}

// Runs from A to W and starts over at index 23. As 23 does not divide 4096, losing a whole block
// still shifts the pattern, by two letters, and shows.
char FloodByte(size_t index) { return static_cast<char>('A' + index % 23); }

bool WhoisServerFixture::Start(std::vector<WhoisServerStep> steps) {
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return false;
  sockaddr_in address = LoopbackAddress();
  int length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return false;
  }
  NonBlocking(listener_);
  port_ = ntohs(address.sin_port);
  // Port and script are set before the thread exists, so Serve reads the script without a lock.
  steps_ = std::move(steps);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// The flag comes first and the listener is closed last, since Serve uses it until the join. A
// second call, such as the destructor's after an explicit one, finds nothing left to do.
void WhoisServerFixture::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

std::vector<std::string> WhoisServerFixture::Requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

bool WhoisServerFixture::Finished(int timeoutMs) {
  DWORD begin = GetTickCount();
  // The flag is also set when Stop cuts the script short; without a successful Start it stays
  // false and the whole timeout passes.
  while (!finished_) {
    if (GetTickCount() - begin > static_cast<DWORD>(timeoutMs)) return false;
    Sleep(10);
  }
  return true;
}

void WhoisServerFixture::Serve() {
  for (const WhoisServerStep& step : steps_) {
    SOCKET connection = INVALID_SOCKET;
    while (!stop_ && connection == INVALID_SOCKET) {
      if (Ready(listener_, true, PollMs)) connection = accept(listener_, nullptr, nullptr);
    }
    if (connection == INVALID_SOCKET) break;
    NonBlocking(connection);
    BOOL noDelay = TRUE;  // each chunk its own segment
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);

    std::string request;
    DWORD begin = GetTickCount();
    while (!stop_ && request.find('\n') == std::string::npos && GetTickCount() - begin < RequestWaitMs) {
      if (!Ready(connection, true, PollMs)) continue;
      char buffer[256];
      int got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    {
      // Recorded before Play sends anything, so a client that has received an answer byte can
      // already find its request here. An empty request is recorded too, which keeps one entry for
      // each connection.
      std::lock_guard<std::mutex> hold(mutex_);
      requests_.push_back(request);
    }
    Play(connection, step);
    closesocket(connection);
  }
  finished_ = true;
}

void WhoisServerFixture::Play(SOCKET connection, const WhoisServerStep& step) {
  using Kind = WhoisServerStep::Kind;
  DWORD begin = GetTickCount();
  auto going = [&] { return !stop_ && GetTickCount() - begin < StepLimitMs; };
  auto sendChunks = [&] {
    for (size_t i = 0; i < step.chunks.size() && !stop_; ++i) {
      // The pause goes between chunks, not before the first: five chunks at 400 ms make 1600 ms.
      if (i > 0 && step.pauseMs > 0) Sleep(static_cast<DWORD>(step.pauseMs));
      if (!SendAll(connection, step.chunks[i].data(), step.chunks[i].size())) return false;
    }
    return true;
  };
  // Until the client closes: its receive then finds the end, or an error.
  auto keepUntilClientCloses = [&] {
    while (going()) {
      if (!Ready(connection, true, PollMs)) continue;
      char buffer[256];
      if (recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    }
  };
  switch (step.kind) {
    case Kind::Answer:
      // Ends only the sending side, so the client reads the chunks and then the end of the stream.
      if (sendChunks()) shutdown(connection, SD_SEND);
      return;
    case Kind::Silent:
      keepUntilClientCloses();
      return;
    case Kind::Linger:
      if (sendChunks()) keepUntilClientCloses();
      return;
    case Kind::Flood: {
      std::string block(4096, '\0');
      for (size_t sent = 0; going(); sent += block.size()) {
        // sent carries the position across blocks: the second block starts at FloodByte(4096),
        // which is C.
        for (size_t i = 0; i < block.size(); ++i) block[i] = FloodByte(sent + i);
        if (!SendAll(connection, block.data(), block.size())) return;
      }
      return;
    }
    case Kind::Trickle:
      for (size_t sent = 0; going(); ++sent) {
        char byte = FloodByte(sent);
        if (!SendAll(connection, &byte, 1)) return;
        Sleep(static_cast<DWORD>(step.pauseMs));
      }
      return;
  }
}

bool WhoisServerFixture::SendAll(SOCKET s, const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length && !stop_) {
    int done = send(s, data + sent, static_cast<int>(length - sent), 0);
    if (done > 0) {
      sent += static_cast<size_t>(done);
    } else if (done == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      // The send buffer is full: waits at most 50 ms for room, then looks at stop_ again.
      Ready(s, false, PollMs);
    } else {
      return false;
    }
  }
  return sent == length;
}

// Binding gets a port that is free at that moment, and the socket never listens. 0 means none
// could be had.
uint16_t ClosedLoopbackPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = LoopbackAddress();
  int length = sizeof address;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  closesocket(s);
  return port;
}

WhoisResolver LoopbackResolver(std::map<std::string, uint16_t> ports, std::vector<std::string>* asked) {
  return [ports = std::move(ports), asked](const char* server, WhoisServerAddress& address) -> uint32_t {
    // Records the name before looking it up, so names that do not resolve are listed too. The
    // vector has to outlive every copy of the resolver.
    if (asked != nullptr) asked->push_back(server);
    auto found = ports.find(server);
    if (found == ports.end()) return WSAHOST_NOT_FOUND;
    address.ipv4 = htonl(INADDR_LOOPBACK);
    address.port = found->second;
    return 0;
  };
}

}  // namespace wintest
}  // namespace porvane
