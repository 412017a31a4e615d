// Sockets held for a test: one socket closed with its holder, and a second process of the
// test program that keeps many loopback connections open, so a test can watch the window
// while the tables are large.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>

#include "tests/win32/own_socket_tables.h"

namespace porvane {
namespace wintest {

// A socket closed when its holder goes, or earlier by Close.
class Socket {
 public:
  explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET Get() const { return s_; }
  bool Valid() const { return s_ != INVALID_SOCKET; }
  void Reset(SOCKET s) {
    Close();
    s_ = s;
  }
  void Close() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  SOCKET s_;
};

// 127.0.0.1 and the port (0: any), for bind and connect.
inline sockaddr_in LoopbackAddress(u_short port = 0) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

constexpr char HoldSocketsFlag[] = "--hold-sockets=";

// The holder's side, run by main instead of the tests: a loopback listener and count/2
// connected pairs, then "READY <pairs> <port>" on standard output; the sockets are held
// until standard input closes. The process exit code.
int RunSocketHolder(int count);

// The test's side: starts this program as a holder and waits for it to be ready.
class SocketHolderProcess {
 public:
  SocketHolderProcess() = default;
  SocketHolderProcess(const SocketHolderProcess&) = delete;
  SocketHolderProcess& operator=(const SocketHolderProcess&) = delete;
  ~SocketHolderProcess() { Stop(); }

  // False when the process could not be started or did not report ready in time; the
  // holder's own words are then in Output().
  bool Start(int count, int timeoutMs);
  // Lets the holder go (closes its input), and ends it by its handle if it lingers.
  void Stop();
  int Pairs() const { return pairs_; }
  int ListenerPort() const { return port_; }
  DWORD Pid() const { return process_ ? GetProcessId(process_) : 0; }
  const std::string& Output() const { return output_; }

 private:
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;   // our end of its standard input
  HANDLE outputPipe_ = nullptr;
  std::string output_;
  int pairs_ = 0;
  int port_ = 0;
  std::optional<OwnPort> own_;  // its listener's port, owned by the holder
};

}  // namespace wintest
}  // namespace porvane
