/*
 * Carries out one whois exchange over TCP: resolve the server's name, connect, send the request,
 * collect the answer. Converse runs the steps in that order and stops at the first nonzero result,
 * which is a socket error code; 0 means success throughout. The connect, send and receive steps
 * share one select-based wait and one start time, taken after the name is resolved, so resolution
 * does not count against the conversation's total.
 */
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "whois/whois_network_win32.h"

namespace porvane {
namespace {

constexpr u_short WhoisPort = 43;
constexpr int ChunkSize = 4096;

// The fallback keeps a failure from being returned as 0, which callers read as success.
uint32_t LastError(uint32_t fallback) {
  int error = WSAGetLastError();
  return error != 0 ? static_cast<uint32_t>(error) : fallback;
}

// Sole owner of the socket, closing it on every return path of Converse. Copying is deleted
// because two owners would close the same handle twice.
class SocketHandle {
 public:
  explicit SocketHandle(SOCKET s) : s_(s) {}
  ~SocketHandle() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  SOCKET Get() const { return s_; }
  bool Valid() const { return s_ != INVALID_SOCKET; }

 private:
  SOCKET s_;
};

// The socket stays non-blocking from the connect on: every step waits in select, so no
// step outlasts the bounds, whatever the server does.
class Conversation {
 public:
  Conversation(SOCKET s, uint32_t stepMs, uint32_t totalMs)
      : s_(s), stepMs_(stepMs), totalMs_(totalMs), begin_(GetTickCount()) {}

  uint32_t Connect(const sockaddr_in& address) {
    u_long nonBlocking = 1;
    if (ioctlsocket(s_, FIONBIO, &nonBlocking) != 0) return LastError(WSAEINVAL);
    if (connect(s_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) return static_cast<uint32_t>(error);
    bool failed = false;
    // Winsock reports a finished connect as writable and a failed one in the except set, so Wait
    // watches both.
    uint32_t waited = Wait(false, &failed);
    if (waited != 0) return waited;
    int status = 0;
    int size = sizeof status;
    if (getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&status), &size) != 0)
      return LastError(WSAEINVAL);
    if (status != 0) return static_cast<uint32_t>(status);
    // Covers a connect flagged as failed while SO_ERROR reads 0; without it the failure would pass
    // as success.
    return failed ? WSAECONNREFUSED : 0;
  }

  uint32_t SendAll(const char* request) {
    size_t length = std::strlen(request);
    size_t sent = 0;
    while (sent < length) {
      // send may accept less than offered, so the offset advances by what it took. A 5000-byte
      // request offers 4096 bytes, then 904 if the first piece went whole.
      int piece = static_cast<int>(std::min<size_t>(length - sent, ChunkSize));
      int done = send(s_, request + sent, piece, 0);
      if (done > 0) {
        sent += static_cast<size_t>(done);
        continue;
      }
      if (done == 0) return WSAECONNRESET;
      int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return static_cast<uint32_t>(error);
      uint32_t waited = Wait(false, nullptr);
      if (waited != 0) return waited;
    }
    return 0;
  }

  // Until the server closes or the cap. Once some of the answer has arrived, a time-out or
  // a failed receive only ends it: servers often keep the connection open after the record.
  uint32_t ReceiveAll(std::string& answer) {
    const size_t before = answer.size();
    // Compares with the starting size because the caller's string may already hold text, and only
    // bytes received here count as an answer.
    auto ended = [&](uint32_t error) { return answer.size() > before ? 0u : error; };
    char chunk[ChunkSize];
    while (answer.size() < WhoisAnswerCap) {
      uint32_t waited = Wait(true, nullptr);
      if (waited != 0) return ended(waited);
      int room = static_cast<int>(std::min<size_t>(WhoisAnswerCap - answer.size(), sizeof chunk));
      int got = recv(s_, chunk, room, 0);
      // An orderly close is success even if nothing arrived.
      if (got == 0) return 0;
      if (got == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) continue;
        return ended(static_cast<uint32_t>(error));
      }
      answer.append(chunk, static_cast<size_t>(got));
    }
    return 0;
  }

 private:
  // Until the socket is readable (or writable), bounded by the step's and the whole
  // conversation's time; WSAETIMEDOUT when either runs out.
  uint32_t Wait(bool readable, bool* failed) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    uint32_t elapsed = GetTickCount() - begin_;
    uint32_t left = elapsed < totalMs_ ? totalMs_ - elapsed : 0;
    // With a 10000 ms step and a 60000 ms total, a wait begun at 55000 ms gets 5000 ms.
    uint32_t ms = std::min(stepMs_, left);
    if (ms == 0) return WSAETIMEDOUT;
    fd_set ready;
    fd_set broken;
    // select overwrites its sets, so they are rebuilt for each wait.
    FD_ZERO(&ready);
    FD_ZERO(&broken);
    FD_SET(s_, &ready);
    FD_SET(s_, &broken);
    timeval wait;
    wait.tv_sec = static_cast<long>(ms / 1000);
    wait.tv_usec = static_cast<long>(ms % 1000) * 1000;
    int count = readable ? select(0, &ready, nullptr, &broken, &wait)
                         : select(0, nullptr, &ready, &broken, &wait);
    if (count == SOCKET_ERROR) return LastError(WSAEINVAL);
    if (count == 0) return WSAETIMEDOUT;
    if (failed != nullptr) *failed = FD_ISSET(s_, &broken) != 0;
    return 0;
  }

  SOCKET s_;
  uint32_t stepMs_;
  uint32_t totalMs_;
  DWORD begin_;
};

}  // namespace

uint32_t ResolveWhoisServer(const char* server, WhoisServerAddress& address) {
  const hostent* entry = gethostbyname(server);
  if (entry == nullptr) return LastError(WSAHOST_NOT_FOUND);
  if (entry->h_addrtype != AF_INET || entry->h_length != 4 || entry->h_addr_list == nullptr ||
      entry->h_addr_list[0] == nullptr)
    return WSANO_DATA;
  // Copied at once, since Winsock owns the entry and may reuse it; the bytes stay in network
  // order, so Converse converts only the port.
  std::memcpy(&address.ipv4, entry->h_addr_list[0], 4);
  address.port = WhoisPort;
  return 0;
}

uint32_t WinsockWhoisNetwork::Converse(const char* server, const char* request,
                                       std::string& answer) {
  WhoisServerAddress target;
  uint32_t resolved = resolver_ ? resolver_(server, target) : WSAHOST_NOT_FOUND;
  if (resolved != 0) return resolved;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(target.port);
  address.sin_addr.s_addr = target.ipv4;

  SocketHandle s(socket(AF_INET, SOCK_STREAM, 0));
  if (!s.Valid()) return LastError(WSAENOBUFS);
  Conversation conversation(s.Get(), timeoutMs_, conversationMs_);
  uint32_t error = conversation.Connect(address);
  if (error == 0) error = conversation.SendAll(request);
  if (error == 0) error = conversation.ReceiveAll(answer);
  return error;
}

}  // namespace porvane
