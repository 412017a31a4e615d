// Whether a host action took effect. Its tool runs on its own under Wine and says nothing
// back, so the cycles after it look: the sockets it was to destroy gone from the tables, the
// process it signalled gone from /proc. What is still there two cycles on, and a settling
// time after the tool was started, did not take effect.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/table_entry.h"
#include "host/host_files.h"
#include "host/host_process.h"

namespace porvane {

enum class HostAction { CloseConnections, EndProcess };
enum class HostActionFailure {
  ToolNotStarted,  // the host program could not be started at all
  NoEffect,        // started, but what it was to end is still there
};

// Told when a host action failed: on the list's thread when its tool would not start, on
// the refresh worker when the cycles found no effect. The shell words it.
class HostActionNotice {
 public:
  virtual ~HostActionNotice() = default;
  virtual void HostActionFailed(HostAction action, HostActionFailure failure) = 0;
};

// Long enough for a started tool to have run on a busy host.
constexpr uint32_t HostActionSettleMs = 1000;

class HostActionWatch {
 public:
  // The list's thread, once the tools were started.
  void WatchSockets(const std::vector<TableEntry>& ends, uint32_t now);
  void WatchProcess(uint32_t pid, const HostProcessIdentity& identity, uint32_t now);

  // The refresh worker: a host cycle begins reading its tables, and has read them. The
  // actions that did not take effect are taken off the watch and returned.
  void CycleBegins(uint32_t now);
  std::vector<HostAction> CycleRead(const std::vector<TableEntry>& entries, HostFiles& files);

  bool Watching();

 private:
  struct Watched {
    uint64_t id = 0;
    HostAction action = HostAction::CloseConnections;
    std::vector<TableEntry> ends;
    uint32_t pid = 0;
    HostProcessIdentity identity;
    uint32_t startedAt = 0;
    uint64_t cycleBefore = 0;  // the cycles begun before it started
  };
  void Add(Watched watched);

  std::mutex lock_;
  std::vector<Watched> watched_;
  uint64_t nextId_ = 1;
  uint64_t cyclesBegun_ = 0;
  uint32_t cycleBegan_ = 0;  // when the current cycle began
};

}  // namespace porvane
