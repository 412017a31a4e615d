// Host mode's owners: which host process holds a socket inode, found by a background scan of
// the "ino:" lines of /proc/<pid>/fdinfo/<fd>. The listing of /proc/<pid>/fd tells which fds
// are sockets (bare: no size, no times), so only theirs are read. Reading one costs about
// 0.2-0.3 ms through Wine, so the scan is incremental: each wake does a bounded amount of
// work and the next one goes on from there, straight away while a round is under way.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/tick_clock.h"
#include "host/host_files.h"
#include "host/host_owners.h"
#include "host/host_process.h"

namespace porvane {

// What one wake may spend: file reads and folder listings, and milliseconds; whichever ends
// first. Work started on a file is finished, so a wake may pass the time by one file.
struct HostScanBudget {
  uint32_t files = 4000;
  uint32_t milliseconds = 600;
  // A number reused for a new socket (fd 7 closed, fd 7 opened) looks like an unchanged
  // folder. A known fd whose socket the tables listed and no longer list is read again in
  // any round; for the rest (a number that held a file or a socket never listed), a round
  // that misses an inode is followed by one that reads every fd again, but not more often
  // than this.
  uint32_t deepRoundGapMs = 10000;
  // While nothing new is looked for no round runs, and a process whose sockets were found
  // may end or its pid go to another meanwhile: the stat of each process owning a listed
  // socket is read again once no round has read it for this long.
  uint32_t ownerCheckGapMs = 10000;
};

// Counts for tests and measurements.
struct HostScanStats {
  uint32_t wakes = 0;
  uint32_t roundsDone = 0;
  uint32_t lastWakeFiles = 0;  // reads and listings of the last wake
  uint32_t lastWakeMs = 0;
  uint64_t totalFiles = 0;  // of the rounds, that look for owners
  uint64_t checkFiles = 0;  // of the owner checks, that only see whether owners live on
  bool idle = true;  // nothing left to look for that a scan could find now
};

// Owners: an inode belongs to the first process found holding it, for as long as that
// process still holds it; then to the next holder found (processes sharing a socket through
// fork or descriptor passing). Wine's server is the one exception: it holds the sockets of
// every Wine process, so any other holder found goes before it. A round visits the
// processes known to hold sockets first, then the others in pid order. A listed inode whose
// last holder let go of it (its fd closed with the socket passed on, its folder unreadable
// for a while) stays that holder's until another is found, but only while the holder is
// the same process: gone from /proc, or a new start time or comm, and it is nobody's.
class HostOwnerScan : public HostOwners {
 public:
  HostOwnerScan(HostFiles& files, HostTextEncoder& encoder, TickClock& clock,
                HostScanBudget budget = HostScanBudget());
  // Stops the scan thread and waits for it (it is within one file read of stopping).
  ~HostOwnerScan() override;
  HostOwnerScan(const HostOwnerScan&) = delete;
  HostOwnerScan& operator=(const HostOwnerScan&) = delete;

  // The thread that runs a wake whenever OwnersOf asks; without it, RunWake does the work.
  bool StartThread();

  void OwnersOf(const std::vector<uint64_t>& inodes, std::vector<uint32_t>& pids) override;
  bool OwnerText(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) override;

  // One wake's work on the calling thread (the scan thread's body; tests call it directly
  // when no thread was started). Not to be called while the thread runs. True when the
  // budget ended it with a round still under way.
  bool RunWake();
  HostScanStats Stats();

 private:
  struct KnownFd {
    uint64_t inode = 0;  // as last read; 0 for none
    bool bare = false;   // as its folder entry was listed
    bool read = false;   // its fdinfo was read (else it is known by its listing only)
    bool listed = false;  // a cycle's tables have listed the inode
  };
  struct Process {
    HostProcessIdentity identity;
    uint64_t generation = 0;  // new whenever the pid is seen as another process
    std::map<std::string, KnownFd> fds;  // by fd name
    bool readable = true;
    // The ids of the mounts in its /proc/<pid>/mountinfo, sorted. A socket lives on the
    // kernel's own socket mount, which no process sees there; an fd on one of these is a file,
    // however its inode number happens to match a socket's.
    std::vector<uint32_t> fileMounts;
    bool mountsRead = false;
  };
  // Fds read after every process is listed, each set with its process.
  struct Later {
    uint32_t pid = 0;
    uint64_t generation = 0;
    std::vector<HostFolderEntry> entries;
    bool unsure = false;  // not bare: read only while no socket was seen bare
  };
  // Where the round stands; only the scan thread touches it.
  struct Round {
    bool active = false;
    bool deep = false;  // reads every fd again, not only new ones
    std::vector<uint32_t> order;
    size_t next = 0;
    // The process being read when the budget ended, and its fds still to read.
    uint32_t pid = 0;
    std::vector<HostFolderEntry> pending;
    size_t pendingNext = 0;
    bool inProcess = false;
    // The fds a listing could not tell, then the deep round's reads again.
    std::vector<Later> later, again;
    size_t laterNext = 0;
    bool inLater = false;  // the process being read is one of later's
  };
  struct Holders {
    std::vector<uint32_t> pids;  // in the order found; the first is the owner
  };
  struct Owner {
    std::string text;
    uint64_t startTime = 0;
    uint64_t generation = 0;
  };
  struct Kept {
    uint32_t pid;
    uint64_t generation;
  };

  bool Spend();  // counts one file; false once the budget is used up
  void CheckOwners();
  bool BeginRound();
  bool VisitProcess(uint32_t pid);  // false when the budget ended inside it
  bool ReadPending(uint32_t pid, Process& process);
  bool ReadLater();  // false when the budget ended it
  void EndRound();
  void Forget(uint32_t pid);
  bool IsWineServer(uint32_t pid) const;
  void AddHolder(uint64_t inode, uint32_t pid);  // under lock_
  // Under lock_; a listed inode left without holders is kept as the pid's unless it is gone.
  void RemoveHolder(uint64_t inode, uint32_t pid, bool gone = false);
  uint32_t KeptOwner(uint64_t inode) const;  // under lock_; UnknownPid when none
  void ThreadBody();

  HostFiles& files_;
  HostTextEncoder& encoder_;
  TickClock& clock_;
  const HostScanBudget budget_;

  // Scan thread only.
  std::map<uint32_t, Process> processes_;
  Round round_;
  uint32_t wakeStart_ = 0;
  uint32_t wakeFiles_ = 0;
  uint64_t generations_ = 0;
  bool bareSockets_ = false;  // an fd listed bare held a socket of the tables

  // Shared with the refresh worker, under lock_.
  std::mutex lock_;
  std::unordered_map<uint64_t, Holders> holders_;
  std::unordered_map<uint32_t, Owner> owners_;  // every pid whose inodes may be handed out
  std::unordered_map<uint64_t, Kept> kept_;    // listed inodes their last holder let go of
  std::unordered_set<uint64_t> listed_;       // every inode of this cycle's tables
  std::unordered_set<uint64_t> wanted_;       // this cycle's inodes without an owner
  std::unordered_set<uint32_t> socketPids_;   // owners of this cycle's inodes
  // Owners forgotten since the last answer (gone, or another process by now): the next
  // answer gives none of their inodes an owner, so that no row shows the old process under
  // the pid the scan may have found again already.
  std::unordered_set<uint32_t> renewed_;
  std::unordered_set<uint64_t> fresh_;        // wanted, and looked for by no round yet
  std::unordered_set<uint64_t> roundFresh_;   // the fresh inodes the running round looks for
  bool deepDue_ = false;  // a round left fresh inodes unfound: read every fd once more
  bool hadDeep_ = false;
  uint32_t lastDeepStart_ = 0;
  uint32_t lastCheck_;   // when a round or a check last read the owners' stat files
  bool checkDue_ = false;
  bool busy_ = false;     // a round is under way
  bool wakeDue_ = false;
  bool stop_ = false;
  HostScanStats stats_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace porvane
