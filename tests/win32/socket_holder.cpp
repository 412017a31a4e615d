/*
 * Runs both sides of a helper process that keeps loopback TCP connections open. The child opens a
 * listener and connected pairs, prints READY with the pair count and port, then blocks on standard
 * input until it closes. The parent starts its own executable as that child over two pipes,
 * gathers its output until the READY line is whole, and later closes the input pipe to release it.
 * The READY format and the parent's parsing must change together.
 */
#include <winsock2.h>

#include "tests/win32/socket_holder.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace porvane {
namespace wintest {
namespace {

// Reset on close: the held connections leave no TIME_WAIT entries behind for later tests.
void AbortOnClose(SOCKET s) {
  linger now = {};
  now.l_onoff = 1;
  now.l_linger = 0;
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

}  // namespace

int RunSocketHolder(int count) {
  std::vector<SOCKET> sockets;
  sockets.reserve(static_cast<size_t>(count) + 1);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = LoopbackAddress(0);
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::printf("FAILED listener %d\n", WSAGetLastError());
    return 2;
  }
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  sockets.push_back(listener);

  int pairs = 0;
  int error = 0;
  // An odd count rounds down: 7 gives 3 pairs, which with the listener makes 7 sockets.
  for (; pairs < count / 2; ++pairs) {
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client == INVALID_SOCKET) {
      error = WSAGetLastError();
      break;
    }
    sockaddr_in target = LoopbackAddress(static_cast<u_short>(port));
    // One thread can play both ends because the system completes the handshake from the listen
    // backlog, before accept is called.
    if (connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      error = WSAGetLastError();
      closesocket(client);
      break;
    }
    SOCKET accepted = accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
      error = WSAGetLastError();
      // This client did connect, unlike the one above, so it needs the reset as well.
      AbortOnClose(client);
      closesocket(client);
      break;
    }
    AbortOnClose(client);
    AbortOnClose(accepted);
    sockets.push_back(client);
    sockets.push_back(accepted);
  }
  // Under Wine the owner search of the tables reads every descriptor of every process for
  // each row, so 10,000 sockets used here would make one table read take many minutes.
  // Handles that were never used have no descriptor in this process: keep only those.
  std::vector<HANDLE> held;
  held.reserve(sockets.size());
  HANDLE self = GetCurrentProcess();
  for (SOCKET s : sockets) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(self, reinterpret_cast<HANDLE>(s), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      CloseHandle(reinterpret_cast<HANDLE>(s));
      held.push_back(copy);
    } else {
      held.push_back(reinterpret_cast<HANDLE>(s));
    }
  }
  // Stopping early is not fatal: the pairs made so far are held and READY reports their number,
  // which may be below count / 2.
  if (error) std::printf("STOPPED after %d pairs: error %d\n", pairs, error);
  std::printf("READY %d %d\n", pairs, port);
  std::fflush(stdout);

  // Held until the test closes our input (or ends us).
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char byte;
  DWORD got = 0;
  while (ReadFile(input, &byte, 1, &got, nullptr) && got != 0) {
  }
  for (HANDLE h : held) CloseHandle(h);
  return 0;
}

bool SocketHolderProcess::Start(int count, int timeoutMs) {
  SECURITY_ATTRIBUTES inherit = {};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  if (!CreatePipe(&childInput, &input_, &inherit, 0)) return false;
  if (!CreatePipe(&outputPipe_, &childOutput, &inherit, 0)) {
    CloseHandle(childInput);
    return false;
  }
  // If the child inherited the write end of its own input, closing ours would never end its
  // ReadFile, and Stop would run into its timeout.
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outputPipe_, HANDLE_FLAG_INHERIT, 0);

  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string command = std::string("\"") + path + "\" " + HoldSocketsFlag + std::to_string(count);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childOutput;
  PROCESS_INFORMATION started = {};
  BOOL ok = CreateProcessA(path, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &started);
  CloseHandle(childInput);
  // With our copy of the write end gone, the pipe breaks when the child exits, and the peek below
  // fails instead of finding it empty for good.
  CloseHandle(childOutput);
  if (!ok) {
    output_ = "CreateProcessA failed: " + std::to_string(GetLastError());
    return false;
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;

  // The newline counts too: a chunk may end inside the numbers, and "READY 50" cut from "READY
  // 5000 40000" would parse wrongly.
  auto readyLine = [this] {
    size_t ready = output_.find("READY");
    return ready != std::string::npos && output_.find('\n', ready) != std::string::npos;
  };
  DWORD begin = GetTickCount();
  while (!readyLine()) {
    if (GetTickCount() - begin > static_cast<DWORD>(timeoutMs)) return false;
    DWORD waiting = 0;
    // Peeking first keeps ReadFile from blocking past the timeout.
    if (!PeekNamedPipe(outputPipe_, nullptr, 0, nullptr, &waiting, nullptr)) return false;
    if (waiting == 0) {
      // This wait is also the pause between polls.
      if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) return false;
      continue;
    }
    std::string chunk(waiting, '\0');
    DWORD got = 0;
    if (!ReadFile(outputPipe_, &chunk[0], waiting, &got, nullptr)) return false;
    output_.append(chunk, 0, got);
  }
  size_t ready = output_.find("READY");
  if (std::sscanf(output_.c_str() + ready, "READY %d %d", &pairs_, &port_) != 2) return false;
  own_.emplace(true, port_, GetProcessId(process_));
  return true;
}

// Also cleans up after a failed Start, and may run twice, since the handles are cleared. The input
// must close before the wait, as that is what lets the child leave; one still running after 20
// seconds is terminated.
void SocketHolderProcess::Stop() {
  own_.reset();
  if (input_) CloseHandle(input_);
  input_ = nullptr;
  if (process_) {
    if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }
  process_ = nullptr;
  if (outputPipe_) CloseHandle(outputPipe_);
  outputPipe_ = nullptr;
}

}  // namespace wintest
}  // namespace porvane
