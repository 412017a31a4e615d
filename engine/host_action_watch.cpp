/*
 * Checks over the refresh cycles whether what a host tool was to end is gone. WatchSockets and
 * WatchProcess add a watch, CycleBegins counts and times the cycle, and CycleRead compares the
 * watches with the entries just read or with /proc, drops the settled ones and returns the
 * failures. CycleBegins has to precede CycleRead in a cycle, which judges by its count and time.
 * One mutex guards this state.
 */
#include "engine/host_action_watch.h"

#include <algorithm>
#include <cstring>

#include "base/endpoint_row.h"
#include "host/host_actions.h"

namespace porvane {
namespace {

bool SameEnds(const TableEntry& a, const TableEntry& b) {
  // State is left out of the comparison: a connection that only changed state is still there.
  if (a.kind != b.kind || a.localPort != b.localPort || a.remotePort != b.remotePort) return false;
  if (IsIpv6Kind(a.kind))
    return std::memcmp(a.localAddr6, b.localAddr6, 16) == 0 && std::memcmp(a.remoteAddr6, b.remoteAddr6, 16) == 0;
  return a.localAddr == b.localAddr && a.remoteAddr == b.remoteAddr;
}

bool Listed(const TableEntry& end, const std::vector<TableEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [&](const TableEntry& e) { return SameEnds(e, end); });
}

}  // namespace

void HostActionWatch::Add(Watched watched) {
  std::lock_guard<std::mutex> hold(lock_);
  watched.id = nextId_++;
  // Taken under the same lock as the count, so a cycle already begun never judges this watch.
  watched.cycleBefore = cyclesBegun_;
  watched_.push_back(std::move(watched));
}

void HostActionWatch::WatchSockets(const std::vector<TableEntry>& ends, uint32_t now) {
  Watched watched;
  watched.action = HostAction::CloseConnections;
  watched.ends = ends;
  watched.startedAt = now;
  Add(std::move(watched));
}

void HostActionWatch::WatchProcess(uint32_t pid, const HostProcessIdentity& identity, uint32_t now) {
  Watched watched;
  watched.action = HostAction::EndProcess;
  watched.pid = pid;
  watched.identity = identity;
  watched.startedAt = now;
  Add(std::move(watched));
}

void HostActionWatch::CycleBegins(uint32_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  ++cyclesBegun_;
  cycleBegan_ = now;
}

std::vector<HostAction> HostActionWatch::CycleRead(const std::vector<TableEntry>& entries, HostFiles& files) {
  std::vector<Watched> now;
  uint64_t cycle = 0;
  uint32_t began = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (watched_.empty()) return {};
    now = watched_;
    cycle = cyclesBegun_;
    began = cycleBegan_;
  }
  // /proc is read outside the lock: the list's thread may add a watch meanwhile.
  std::vector<uint64_t> done;
  std::vector<HostAction> failed;
  for (const Watched& w : now) {
    if (cycle <= w.cycleBefore) continue;  // this cycle began before the tool was started
    // One listed end is enough for the whole action to remain; a watch without ends counts as
    // done.
    const bool remains = w.action == HostAction::EndProcess
                             ? HostProcessIsStill(files, w.pid, w.identity)
                             : std::any_of(w.ends.begin(), w.ends.end(),
                                           [&](const TableEntry& end) { return Listed(end, entries); });
    if (!remains) {
      // Added after 5 cycles, a watch may succeed in cycle 6 but fails in cycle 7 at the earliest,
      // and only if that cycle began 1000 ms or more after the start.
      done.push_back(w.id);
    } else if (cycle - w.cycleBefore >= 2 && began - w.startedAt >= HostActionSettleMs) {
      done.push_back(w.id);
      failed.push_back(w.action);
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Erased by id, since watched_ may have grown since it was copied.
  watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                [&](const Watched& w) {
                                  return std::find(done.begin(), done.end(), w.id) != done.end();
                                }),
                 watched_.end());
  return failed;
}

bool HostActionWatch::Watching() {
  std::lock_guard<std::mutex> hold(lock_);
  return !watched_.empty();
}

}  // namespace porvane
