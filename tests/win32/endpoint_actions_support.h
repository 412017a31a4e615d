// What the tests of the endpoint actions and the properties dialog stand between the window
// and the system: tables whose owners the test names (the platform here leaves them 0),
// process services that note what was opened and ended, and processes the test starts.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/table_platform.h"
#include "process/process_services.h"
#include "tests/forwarding_seams.h"
#include "tests/win32/modal_windows.h"
#include "tests/win32/own_socket_tables.h"

namespace porvane {
namespace wintest {
namespace driven {

// The test's own sockets in the system's tables (OwnSocketTables), except that the owner of every IPv4 endpoint with a named port (as
// its local or its remote port) is the process the test names; SetTcpEntry is written
// down, and passed on. The log puts each SetTcpEntry and each TCP table read in order.
class SteeredTables : public ForwardingTableCalls {
 public:
  SteeredTables() : ForwardingTableCalls(system_) {}
  void NameOwner(int port, uint32_t pid) {
    std::lock_guard<std::mutex> hold(mutex_);
    owners_[htons(static_cast<u_short>(port))] = pid;
  }
  std::vector<TcpRowRecord> Sets() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sets_;
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.clear();
    sets_.clear();
  }

  uint32_t GetExtendedTcpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    uint32_t result = system_.GetExtendedTcpTable(fn, table, size, order, family, tableClass, reserved);
    if (result == 0 && table && family == AF_INET) {
      // Owner tables: the pid rows (classes 3 to 5) after a 4-byte head, the module rows
      // (6 to 8) after an 8-byte one; the pid is the sixth word of each.
      if (tableClass >= 3 && tableClass <= 5) Steer(table, *size, 4, 24, 20, true);
      if (tableClass >= 6 && tableClass <= 8) Steer(table, *size, 8, 160, 20, true);
      Note("read");
    }
    return result;
  }
  uint32_t GetExtendedUdpTable(void* fn, void* table, uint32_t* size, bool order, uint32_t family,
                               uint32_t tableClass, uint32_t reserved) override {
    uint32_t result = system_.GetExtendedUdpTable(fn, table, size, order, family, tableClass, reserved);
    if (result == 0 && table && family == AF_INET && tableClass == 1) Steer(table, *size, 4, 12, 8, false);
    return result;
  }
  uint32_t SetTcpEntry(const TcpRowRecord& row) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      sets_.push_back(row);
      log_.push_back("set");
    }
    return system_.SetTcpEntry(row);
  }

 private:
  void Note(const char* what) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(what);
  }
  // Rows of rowSize bytes from `first`; local port at word 1 (TCP) or 1 (UDP), remote port
  // at word 4 (TCP only).
  void Steer(void* table, uint32_t size, size_t first, size_t rowSize, size_t pidAt, bool tcp) {
    uint8_t* bytes = static_cast<uint8_t*>(table);
    uint32_t count = 0;
    std::memcpy(&count, bytes, 4);
    std::lock_guard<std::mutex> hold(mutex_);
    for (uint32_t i = 0; i < count && first + (i + 1) * rowSize <= size; ++i) {
      uint8_t* row = bytes + first + i * rowSize;
      uint32_t localPort = 0, remotePort = 0;
      std::memcpy(&localPort, row + (tcp ? 8 : 4), 4);
      if (tcp) std::memcpy(&remotePort, row + 16, 4);
      auto owner = owners_.find(localPort & 0xFFFF);
      if (owner == owners_.end() && tcp) owner = owners_.find(remotePort & 0xFFFF);
      if (owner != owners_.end()) std::memcpy(row + pidAt, &owner->second, 4);
    }
  }

  OwnSocketTables system_;
  std::mutex mutex_;
  std::map<uint32_t, uint32_t> owners_;  // port in network order
  std::vector<TcpRowRecord> sets_;
  std::vector<std::string> log_;
};

// The system's process services, noting the handles opened with the terminate right, the
// terminations and the closes of those handles; the icons the dialog (the test's thread)
// asks for and destroys; and an id that the test says now names another process.
class WatchedProcesses : public ForwardingProcessServices {
 public:
  WatchedProcesses() : ForwardingProcessServices(SystemProcessServices()), testThread_(GetCurrentThreadId()) {}

  // From now on opening `pid` opens `newPid`, as if the id had been given to that process.
  void Reassign(uint32_t pid, uint32_t newPid) {
    std::lock_guard<std::mutex> hold(mutex_);
    reassigned_[pid] = newPid;
  }
  // The shell has no large (or no small) icon for any file.
  void WithoutIcons(bool large, bool small) {
    std::lock_guard<std::mutex> hold(mutex_);
    noLarge_ = large;
    noSmall_ = small;
  }

  struct IconAsked {
    bool small;
    IconHandle icon;
  };
  struct Counts {
    std::vector<uint32_t> terminateOpens;  // the pids asked for
    int terminations = 0;
    int terminateHandlesClosed = 0;
    std::vector<IconAsked> iconsAsked;  // on the test's thread
    std::vector<IconHandle> iconsDestroyed;
  };
  Counts Seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return counts_;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(mutex_);
    counts_ = Counts();
  }

  ProcessHandle OpenProcess(uint32_t access, bool inherit, uint32_t pid) override {
    uint32_t target = pid;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = reassigned_.find(pid);
      if (found != reassigned_.end()) target = found->second;
      if (access & ProcessTerminateAccess) counts_.terminateOpens.push_back(pid);
    }
    ProcessHandle process = inner_.OpenProcess(access, inherit, target);
    if (process && (access & ProcessTerminateAccess)) {
      std::lock_guard<std::mutex> hold(mutex_);
      terminateHandles_.insert(process);
    }
    return process;
  }
  void CloseProcess(ProcessHandle process) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (terminateHandles_.erase(process)) ++counts_.terminateHandlesClosed;
    }
    inner_.CloseProcess(process);
  }
  bool TerminateProcess(ProcessHandle process, uint32_t exitCode) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++counts_.terminations;
    }
    return inner_.TerminateProcess(process, exitCode);
  }
  IconHandle FileIcon(const char* path, bool smallIcon) override {
    bool none;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      none = smallIcon ? noSmall_ : noLarge_;
    }
    IconHandle icon = none ? nullptr : inner_.FileIcon(path, smallIcon);
    if (GetCurrentThreadId() == testThread_) {
      std::lock_guard<std::mutex> hold(mutex_);
      counts_.iconsAsked.push_back({smallIcon, icon});
    }
    return icon;
  }
  void DestroyIcon(IconHandle icon) override {
    if (GetCurrentThreadId() == testThread_) {
      std::lock_guard<std::mutex> hold(mutex_);
      counts_.iconsDestroyed.push_back(icon);
    }
    inner_.DestroyIcon(icon);
  }

 private:
  const DWORD testThread_;
  std::mutex mutex_;
  std::map<uint32_t, uint32_t> reassigned_;
  std::set<ProcessHandle> terminateHandles_;
  bool noLarge_ = false;
  bool noSmall_ = false;
  Counts counts_;
};

inline std::string OwnDirectory() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string own = path;
  return own.substr(0, own.find_last_of("\\/") + 1);
}

// A program beside this one, started with a flag that ends it with this process.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { End(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::string& exeName) {
    path_ = OwnDirectory() + exeName;
    commandLine_ = "\"" + path_ + "\" --parent=" + std::to_string(GetCurrentProcessId());
    std::string buffer = commandLine_;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(path_.c_str(), &buffer[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
      return false;
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    pid_ = started.dwProcessId;
    return true;
  }
  void End() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  uint32_t Pid() const { return pid_; }
  const std::string& Path() const { return path_; }
  const std::string& CommandLine() const { return commandLine_; }

 private:
  HANDLE process_ = nullptr;
  uint32_t pid_ = 0;
  std::string path_;
  std::string commandLine_;
};

// Whether a process runs, seen through a handle of our own taken while it still did.
class ProcessWatch {
 public:
  explicit ProcessWatch(uint32_t pid) : process_(OpenProcess(SYNCHRONIZE, FALSE, pid)) {}
  ~ProcessWatch() {
    if (process_) CloseHandle(process_);
  }
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  bool Valid() const { return process_ != nullptr; }
  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Until it ends or the time is up; whether it ended.
  bool WaitForEnd(DWORD ms) const { return process_ && WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE process_;
};

// Makes exactly these items of the list selected, the first of them focused.
inline void SelectItems(HWND list, const std::vector<int>& indexes) {
  LVITEMA state = {};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  for (size_t i = 0; i < indexes.size(); ++i) {
    state.state = LVIS_SELECTED | (i == 0 ? LVIS_FOCUSED : 0);
    SendMessageA(list, LVM_SETITEMSTATE, indexes[i], reinterpret_cast<LPARAM>(&state));
  }
}

}  // namespace driven
}  // namespace wintest
}  // namespace porvane
