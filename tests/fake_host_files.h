// An in-memory /proc for host mode: files and folders by host path, with hooks that let a
// test change the tree in the middle of a scan, reads cut short, and a count of every read
// and listing.
#pragma once
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host_files.h"

namespace porvane {

class FakeHostFiles : public HostFiles {
 public:
  bool ReadHostFile(const std::string& path, size_t maxBytes, std::string& out) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++reads_[path];
      ++operations_;
      hook = TakeHook(path);
    }
    if (hook) hook();
    std::lock_guard<std::mutex> hold(lock_);
    out.clear();
    auto found = files_.find(path);
    if (found == files_.end()) return false;
    size_t length = std::min(found->second.size(), maxBytes);
    auto cut = cuts_.find(path);
    if (cut != cuts_.end()) length = std::min(length, cut->second);
    out.assign(found->second, 0, length);
    return true;
  }

  bool ListHostFolder(const std::string& path, std::vector<std::string>& names) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++listings_[path];
      ++operations_;
      hook = TakeHook(path);
    }
    if (hook) hook();
    std::lock_guard<std::mutex> hold(lock_);
    if (unreadable_.count(path)) return false;
    names.clear();
    const std::string prefix = path + "/";
    bool any = false;
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      any = true;
      std::string rest = it->first.substr(prefix.size());
      std::string name = rest.substr(0, rest.find('/'));
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return any || folders_.count(path) != 0;
  }

  // A process's fd folder lists what its fdinfo folder holds: each fd bare when AddFd put it
  // as a socket.
  bool ListHostFolderEntries(const std::string& path, std::vector<HostFolderEntry>& entries) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++listings_[path];
      ++operations_;
      hook = TakeHook(path);
    }
    if (hook) hook();
    std::lock_guard<std::mutex> hold(lock_);
    entries.clear();
    const bool fds = path.size() >= 3 && path.compare(path.size() - 3, 3, "/fd") == 0;
    const std::string folder = fds ? path + "info" : path;
    if (unreadable_.count(path) || unreadable_.count(folder)) return false;
    const std::string prefix = folder + "/";
    bool any = false;
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      any = true;
      std::string rest = it->first.substr(prefix.size());
      std::string name = rest.substr(0, rest.find('/'));
      if (!entries.empty() && entries.back().name == name) continue;
      HostFolderEntry entry;
      entry.name = name;
      entry.bare = fds && sockets_.count(it->first) != 0 && !socketsCarryTimes_;
      entries.push_back(entry);
    }
    return any || folders_.count(folder) != 0;
  }

  // As a kernel that gives sockets times: no fd lists bare, so every fd is read.
  void SocketsCarryTimes() {
    std::lock_guard<std::mutex> hold(lock_);
    socketsCarryTimes_ = true;
  }

  void Put(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[path] = text;
    sockets_.erase(path);
  }
  void Remove(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    files_.erase(path);
    sockets_.erase(path);
  }
  void RemoveTree(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string prefix = path + "/";
    for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
      it = files_.erase(it);
    for (auto it = sockets_.lower_bound(prefix); it != sockets_.end() && it->compare(0, prefix.size(), prefix) == 0;)
      it = sockets_.erase(it);
    folders_.erase(path + "/fdinfo");
  }
  // The next reads of the path end after `bytes`, as a read cut short would.
  void CutAt(const std::string& path, size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    cuts_[path] = bytes;
  }
  void Uncut() {
    std::lock_guard<std::mutex> hold(lock_);
    cuts_.clear();
  }
  void MakeFolder(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    folders_.insert(path);
  }
  void MakeUnreadable(const std::string& folder) {
    std::lock_guard<std::mutex> hold(lock_);
    unreadable_.insert(folder);
  }

  // Where a stat line says the executable's text starts, unless told otherwise: inside the
  // text mapping "55d0c0001000-55d0c0002000 r-xp" the tests' maps give.
  static constexpr uint64_t StartCode = 0x55d0c0001000ull;
  static std::string StatLine(uint32_t pid, const std::string& comm, uint64_t startTime,
                              uint64_t startCode = StartCode) {
    char stat[512];
    std::snprintf(stat, sizeof stat,
                  "%u (%s) S 1 %u %u 0 -1 4194304 100 0 0 0 1 1 0 0 20 0 1 0 %llu 1000 100 18446744073709551615 "
                  "%llu %llu 140737488347136 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
                  pid, comm.c_str(), pid, pid, static_cast<unsigned long long>(startTime),
                  static_cast<unsigned long long>(startCode), static_cast<unsigned long long>(startCode + 0x800));
    return stat;
  }

  // A process with a stat line, a comm and a command line, and an fdinfo folder.
  void AddProcess(uint32_t pid, const std::string& comm, uint64_t startTime = 1000,
                  const std::string& commandLine = std::string()) {
    const std::string base = "/proc/" + std::to_string(pid);
    Put(base + "/stat", StatLine(pid, comm, startTime));
    Put(base + "/comm", comm + "\n");
    Put(base + "/cmdline", commandLine);
    MakeFolder(base + "/fdinfo");
  }
  // A socket: its fdinfo on the socket mount no process sees, its fd entry bare.
  void AddFd(uint32_t pid, int fd, uint64_t inode) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
    Put(path, "pos:\t0\nflags:\t02000002\nmnt_id:\t8\nino:\t" + std::to_string(inode) + "\n");
    std::lock_guard<std::mutex> hold(lock_);
    sockets_.insert(path);
  }
  void RemoveProcess(uint32_t pid) { RemoveTree("/proc/" + std::to_string(pid)); }

  // Runs once, on the first read or listing of the path, before it is answered.
  using Hook = std::function<void()>;
  void OnFirstAccess(const std::string& path, Hook hook) {
    std::lock_guard<std::mutex> hold(lock_);
    hooks_[path] = std::move(hook);
  }

  int Reads(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    return reads_[path];
  }
  int Listings(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    return listings_[path];
  }
  int Operations() {
    std::lock_guard<std::mutex> hold(lock_);
    return operations_;
  }
  // Every path read or listed since the last ClearLog, in order, filtered by a part of it.
  std::vector<std::string> Log(const std::string& part) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> order;
    for (const std::string& path : log_)
      if (path.find(part) != std::string::npos) order.push_back(path);
    return order;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> hold(lock_);
    log_.clear();
  }

 private:
  Hook TakeHook(const std::string& path) {
    log_.push_back(path);
    auto found = hooks_.find(path);
    if (found == hooks_.end()) return Hook();
    Hook hook = std::move(found->second);
    hooks_.erase(found);
    return hook;
  }

  std::mutex lock_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> unreadable_;
  std::set<std::string> sockets_;  // fdinfo paths AddFd put
  bool socketsCarryTimes_ = false;
  std::map<std::string, size_t> cuts_;
  std::map<std::string, Hook> hooks_;
  std::map<std::string, int> reads_;
  std::map<std::string, int> listings_;
  std::vector<std::string> log_;
  int operations_ = 0;
};

}  // namespace porvane
