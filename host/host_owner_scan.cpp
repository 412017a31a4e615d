#include "host/host_owner_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/endpoint_row.h"

namespace porvane {
namespace {

constexpr size_t StatBytes = 4096;
constexpr size_t FdInfoBytes = 512;
constexpr size_t MountInfoBytes = 1 << 20;

bool IsNumber(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

uint32_t NumberOf(const std::string& name) {
  uint64_t value = 0;
  for (char c : name) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value > 0xFFFFFFFEull ? 0 : static_cast<uint32_t>(value);
}

// The number after a line's label ("ino:"), blanks allowed before it; 0 when there is none
// or it does not fit.
uint64_t NumberAfter(const std::string& text, size_t at, size_t end) {
  uint64_t value = 0;
  bool digits = false;
  for (size_t i = at; i < end; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // A number that does not fit names no socket: taking it wrapped could claim another's.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
    digits = true;
  }
  return digits ? value : 0;
}

struct FdInfo {
  uint64_t inode = 0;  // 0 when it has no "ino:" line
  bool hasMount = false;
  uint64_t mount = 0;
};

FdInfo ParseFdInfo(const std::string& fdInfo) {
  FdInfo info;
  size_t at = 0;
  while (at < fdInfo.size()) {
    size_t end = fdInfo.find('\n', at);
    if (end == std::string::npos) end = fdInfo.size();
    if (fdInfo.compare(at, 4, "ino:") == 0) {
      info.inode = NumberAfter(fdInfo, at + 4, end);
    } else if (fdInfo.compare(at, 7, "mnt_id:") == 0) {
      info.hasMount = true;
      info.mount = NumberAfter(fdInfo, at + 7, end);
    }
    at = end + 1;
  }
  return info;
}

// The first field of every line of a mountinfo text: the mount's id.
std::vector<uint32_t> MountIdsOf(const std::string& mountInfo) {
  std::vector<uint32_t> ids;
  size_t at = 0;
  while (at < mountInfo.size()) {
    size_t end = mountInfo.find('\n', at);
    if (end == std::string::npos) end = mountInfo.size();
    size_t field = mountInfo.find(' ', at);
    uint64_t id = NumberAfter(mountInfo, at, field == std::string::npos || field > end ? end : field);
    if (id != 0 && id <= UINT32_MAX) ids.push_back(static_cast<uint32_t>(id));
    at = end + 1;
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

HostOwnerScan::HostOwnerScan(HostFiles& files, HostTextEncoder& encoder, TickClock& clock,
                             HostScanBudget budget)
    : files_(files), encoder_(encoder), clock_(clock), budget_(budget), lastCheck_(clock.Now()) {}

HostOwnerScan::~HostOwnerScan() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HostOwnerScan::StartThread() {
  if (thread_.joinable()) return true;
  thread_ = std::thread([this] { ThreadBody(); });
  return thread_.joinable();
}

void HostOwnerScan::ThreadBody() {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stop_ || wakeDue_; });
      if (stop_) return;
      wakeDue_ = false;
    }
    // A wake cut short by its budget goes straight on: waiting for the next cycle's question
    // would leave the scan idle most of each second while a churning host outruns it.
    while (RunWake()) {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
    }
  }
}

void HostOwnerScan::OwnersOf(const std::vector<uint64_t>& inodes, std::vector<uint32_t>& pids) {
  pids.assign(inodes.size(), UnknownPid);
  std::lock_guard<std::mutex> hold(lock_);
  std::unordered_set<uint64_t> wanted;
  socketPids_.clear();
  listed_.clear();
  uint32_t lastOwner = UnknownPid;
  for (size_t i = 0; i < inodes.size(); ++i) {
    uint64_t inode = inodes[i];
    if (inode == 0) continue;  // TIME_WAIT and the like: no socket left to own
    listed_.insert(inode);
    auto found = holders_.find(inode);
    if (found != holders_.end() && !found->second.pids.empty()) {
      const uint32_t owner = found->second.pids.front();
      // Found again as another process: one answer without it lets rows drop the old one.
      if (!renewed_.empty() && renewed_.count(owner)) continue;
      pids[i] = owner;
      if (owner != lastOwner) socketPids_.insert(lastOwner = owner);
      continue;
    }
    // Kept, and looked for all the same: whoever holds it now is the owner to find.
    if (!kept_.empty()) {
      pids[i] = KeptOwner(inode);
      if (pids[i] != UnknownPid) socketPids_.insert(pids[i]);
    }
    wanted.insert(inode);
    if (!wanted_.count(inode)) fresh_.insert(inode);
  }
  wanted_.swap(wanted);
  renewed_.clear();
  for (auto it = kept_.begin(); it != kept_.end();)
    it = listed_.count(it->first) && KeptOwner(it->first) != UnknownPid ? std::next(it) : kept_.erase(it);
  // What is no longer asked for need not be looked for.
  for (auto it = fresh_.begin(); it != fresh_.end();)
    it = wanted_.count(*it) ? std::next(it) : fresh_.erase(it);
  if (!socketPids_.empty() && !busy_ && clock_.Now() - lastCheck_ >= budget_.ownerCheckGapMs) checkDue_ = true;
  if (checkDue_ || (!wanted_.empty() && (busy_ || !fresh_.empty() || deepDue_))) {
    wakeDue_ = true;
    wake_.notify_one();
  }
}

bool HostOwnerScan::OwnerText(uint32_t pid, char* out, size_t outSize, uint64_t* startTime) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = owners_.find(pid);
  if (found == owners_.end() || !out || outSize == 0) return false;
  CopyText(out, outSize, found->second.text.c_str());
  if (startTime) *startTime = found->second.startTime;
  return true;
}

HostScanStats HostOwnerScan::Stats() {
  std::lock_guard<std::mutex> hold(lock_);
  return stats_;
}

bool HostOwnerScan::Spend() {
  if (wakeFiles_ >= budget_.files) return false;
  if (clock_.Now() - wakeStart_ >= budget_.milliseconds) return false;
  ++wakeFiles_;
  return true;
}

bool HostOwnerScan::RunWake() {
  wakeStart_ = clock_.Now();
  wakeFiles_ = 0;
  CheckOwners();
  const uint32_t checkFiles = wakeFiles_;
  bool cutShort = false;
  for (;;) {
    if (!round_.active && !BeginRound()) break;
    if (round_.inProcess) {
      auto found = processes_.find(round_.pid);
      if (found == processes_.end()) {
        round_.inProcess = false;
      } else if (!ReadPending(round_.pid, found->second)) {
        cutShort = true;
        break;
      }
      if (!round_.inProcess) {
        if (round_.inLater) round_.inLater = false;
        else ++round_.next;
      }
    }
    while (round_.next < round_.order.size()) {
      if (!VisitProcess(round_.order[round_.next])) {
        cutShort = true;
        break;
      }
      ++round_.next;
    }
    if (cutShort || !ReadLater()) {
      cutShort = true;
      break;
    }
    EndRound();
  }
  std::lock_guard<std::mutex> hold(lock_);
  ++stats_.wakes;
  stats_.lastWakeFiles = wakeFiles_;
  stats_.lastWakeMs = clock_.Now() - wakeStart_;
  stats_.totalFiles += wakeFiles_ - checkFiles;
  stats_.checkFiles += checkFiles;
  stats_.idle = !round_.active && !deepDue_ && fresh_.empty();
  return cutShort && round_.active;
}

void HostOwnerScan::CheckOwners() {
  std::vector<uint32_t> pids;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!checkDue_ || round_.active) return;
    checkDue_ = false;
    lastCheck_ = clock_.Now();
    pids.assign(socketPids_.begin(), socketPids_.end());
  }
  std::string stat;
  for (uint32_t pid : pids) {
    auto known = processes_.find(pid);
    if (known == processes_.end()) continue;
    if (!Spend()) return;  // the rest at the next check
    HostProcessIdentity identity;
    if (!files_.ReadHostFile(HostProcPath(pid, "stat"), StatBytes, stat) || !ParseHostStat(stat, identity) ||
        identity != known->second.identity)
      Forget(pid);
  }
}

bool HostOwnerScan::BeginRound() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (wanted_.empty()) return false;
    bool deep = deepDue_ && (!hadDeep_ || clock_.Now() - lastDeepStart_ >= budget_.deepRoundGapMs);
    if (fresh_.empty() && !deep) return false;
    if (deep) {
      deepDue_ = false;
      hadDeep_ = true;
      lastDeepStart_ = clock_.Now();
    }
    round_ = Round();
    round_.deep = deep;
    roundFresh_ = fresh_;
    fresh_.clear();
    round_.order.assign(socketPids_.begin(), socketPids_.end());
    busy_ = true;
    // The round reads every process's stat.
    checkDue_ = false;
    lastCheck_ = clock_.Now();
  }
  round_.active = true;
  std::vector<std::string> names;
  if (!Spend() || !files_.ListHostFolder("/proc", names)) {
    // Looked for again at the next wake.
    std::lock_guard<std::mutex> hold(lock_);
    fresh_.insert(roundFresh_.begin(), roundFresh_.end());
    if (round_.deep) deepDue_ = true;
    round_.active = busy_ = false;
    return false;
  }
  std::vector<uint32_t> listed;
  for (const std::string& name : names)
    if (IsNumber(name) && NumberOf(name) != 0) listed.push_back(NumberOf(name));
  std::sort(listed.begin(), listed.end());
  // Whoever is not listed any more has exited.
  std::vector<uint32_t> gone;
  for (const auto& entry : processes_)
    if (!std::binary_search(listed.begin(), listed.end(), entry.first)) gone.push_back(entry.first);
  for (uint32_t pid : gone) Forget(pid);

  std::vector<uint32_t>& order = round_.order;
  order.erase(std::remove_if(order.begin(), order.end(),
                             [&](uint32_t pid) { return !std::binary_search(listed.begin(), listed.end(), pid); }),
              order.end());
  std::sort(order.begin(), order.end());
  size_t first = order.size();
  for (uint32_t pid : listed)
    if (!std::binary_search(order.begin(), order.begin() + static_cast<long>(first), pid)) order.push_back(pid);
  return true;
}

bool HostOwnerScan::VisitProcess(uint32_t pid) {
  if (!Spend()) return false;
  std::string stat;
  HostProcessIdentity identity;
  if (!files_.ReadHostFile(HostProcPath(pid, "stat"), StatBytes, stat) || !ParseHostStat(stat, identity)) {
    Forget(pid);
    return true;
  }
  auto known = processes_.find(pid);
  if (known != processes_.end() && known->second.identity != identity) Forget(pid);
  auto made = processes_.try_emplace(pid);
  Process& process = made.first->second;
  if (made.second) process.generation = ++generations_;
  process.identity = identity;

  if (!Spend()) return false;
  std::vector<HostFolderEntry> entries;
  if (!files_.ListHostFolderEntries(HostProcPath(pid, "fd"), entries)) {
    // Another user's process, or one that has just exited.
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& fd : process.fds) RemoveHolder(fd.second.inode, pid);
    process.fds.clear();
    process.readable = false;
    return true;
  }
  process.readable = true;
  std::sort(entries.begin(), entries.end(),
            [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name < b.name; });
  round_.pending.clear();
  std::vector<HostFolderEntry> unsure, again;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto byName = [](const HostFolderEntry& entry, const std::string& name) { return entry.name < name; };
    for (auto it = process.fds.begin(); it != process.fds.end();) {
      auto entry = std::lower_bound(entries.begin(), entries.end(), it->first, byName);
      if (entry != entries.end() && entry->name == it->first) {
        ++it;
        continue;
      }
      RemoveHolder(it->second.inode, pid);
      it = process.fds.erase(it);
    }
    for (const HostFolderEntry& entry : entries) {
      auto found = process.fds.find(entry.name);
      if (found != process.fds.end() && found->second.bare == entry.bare) {
        KnownFd& fd = found->second;
        if (!fd.read) continue;  // no socket, as its listing showed
        // A listed socket gone from the tables: its number may hold a new socket now, as a
        // descriptor closed is the first one the next socket takes.
        if (listed_.count(fd.inode)) {
          fd.listed = true;
        } else if (fd.listed) {
          round_.pending.push_back(entry);
          continue;
        }
        if (round_.deep) again.push_back(entry);
        continue;
      }
      if (found != process.fds.end()) {
        RemoveHolder(found->second.inode, pid);
        process.fds.erase(found);
      }
      if (entry.bare)
        round_.pending.push_back(entry);
      else if (!bareSockets_)
        unsure.push_back(entry);
      else  // a file, pipe or device
        process.fds.emplace(entry.name, KnownFd{0, false, false, false});
    }
  }
  // New numbers first; every process listed, the fds a listing could not tell, then a deep
  // round's reads again, so the sockets opened since the last round are not kept waiting
  // behind thousands of reads.
  if (!unsure.empty()) round_.later.push_back(Later{pid, process.generation, std::move(unsure), true});
  if (!again.empty()) round_.again.push_back(Later{pid, process.generation, std::move(again), false});
  if (round_.pending.empty()) return true;
  round_.pid = pid;
  round_.pendingNext = 0;
  round_.inProcess = true;
  return ReadPending(pid, process);
}

bool HostOwnerScan::ReadLater() {
  round_.later.insert(round_.later.end(), std::make_move_iterator(round_.again.begin()),
                      std::make_move_iterator(round_.again.end()));
  round_.again.clear();
  while (round_.laterNext < round_.later.size()) {
    Later& item = round_.later[round_.laterNext++];
    auto found = processes_.find(item.pid);
    if (found == processes_.end() || found->second.generation != item.generation || !found->second.readable)
      continue;
    Process& process = found->second;
    round_.pending.clear();
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (HostFolderEntry& entry : item.entries) {
        if (item.unsure && bareSockets_) {
          // A socket seen bare since: an fd with times holds none.
          process.fds.emplace(entry.name, KnownFd{0, false, false, false});
          continue;
        }
        round_.pending.push_back(std::move(entry));
      }
    }
    if (round_.pending.empty()) continue;
    round_.pid = item.pid;
    round_.pendingNext = 0;
    round_.inProcess = true;
    round_.inLater = true;
    if (!ReadPending(item.pid, process)) return false;
    round_.inLater = false;
  }
  return true;
}

bool HostOwnerScan::ReadPending(uint32_t pid, Process& process) {
  bool needText;
  {
    std::lock_guard<std::mutex> hold(lock_);
    needText = !owners_.count(pid);
  }
  if (needText) {
    // Before any of its inodes can be handed out, so every owner given has its text.
    ++wakeFiles_;
    std::string text = HostOwnerText(files_, pid, encoder_);
    std::lock_guard<std::mutex> hold(lock_);
    owners_[pid] = Owner{text, process.identity.startTime, process.generation};
  }
  if (!process.mountsRead) {
    // Unreadable, it keeps none: every fd's inode is then taken as it comes, as before.
    ++wakeFiles_;
    std::string mounts;
    if (files_.ReadHostFile(HostProcPath(pid, "mountinfo"), MountInfoBytes, mounts))
      process.fileMounts = MountIdsOf(mounts);
    process.mountsRead = true;
  }
  const std::string folder = HostProcPath(pid, "fdinfo/");
  std::string text;
  while (round_.pendingNext < round_.pending.size()) {
    if (!Spend()) return false;
    const HostFolderEntry& entry = round_.pending[round_.pendingNext++];
    const std::string& name = entry.name;
    uint64_t inode = 0;
    bool file = false;
    if (files_.ReadHostFile(folder + name, FdInfoBytes, text)) {
      FdInfo info = ParseFdInfo(text);
      inode = info.inode;
      file = info.hasMount && std::binary_search(process.fileMounts.begin(), process.fileMounts.end(), info.mount);
    }
    // A file's inode number is its file system's own and may equal any socket's: the fd is
    // known, as holding no socket, and claims none.
    if (file) inode = 0;
    std::lock_guard<std::mutex> hold(lock_);
    // The listing's sign is sound on this kernel: from now on an fd with times is no socket.
    if (entry.bare && inode != 0 && listed_.count(inode)) bareSockets_ = true;
    auto old = process.fds.find(name);
    if (old != process.fds.end()) {
      if (old->second.inode == inode) {
        // Still the same socket, hidden or not yet closed: read again only once it is
        // listed once more and goes.
        old->second.listed = listed_.count(inode) != 0;
        continue;
      }
      RemoveHolder(old->second.inode, pid);
      process.fds.erase(old);
    }
    if (file) {
      process.fds.emplace(name, KnownFd{0, entry.bare, true, false});
      continue;
    }
    if (inode == 0) continue;  // closed meanwhile: seen again if it comes back
    process.fds.emplace(name, KnownFd{inode, entry.bare, true, listed_.count(inode) != 0});
    AddHolder(inode, pid);
  }
  round_.inProcess = false;
  return true;
}

void HostOwnerScan::EndRound() {
  std::lock_guard<std::mutex> hold(lock_);
  bool missed = false;
  for (uint64_t inode : roundFresh_)
    if (wanted_.count(inode) && !holders_.count(inode)) missed = true;
  // A shallow round missed some: one deep round follows (not more often than the gap). A
  // deep round that misses is given up until new inodes come (other users' sockets).
  if (missed && !round_.deep) deepDue_ = true;
  roundFresh_.clear();
  round_.active = false;
  busy_ = false;
  ++stats_.roundsDone;
}

void HostOwnerScan::Forget(uint32_t pid) {
  auto found = processes_.find(pid);
  std::lock_guard<std::mutex> hold(lock_);
  if (found != processes_.end()) {
    for (const auto& fd : found->second.fds) RemoveHolder(fd.second.inode, pid, true);
    processes_.erase(found);
  }
  owners_.erase(pid);
  if (socketPids_.count(pid)) renewed_.insert(pid);
}

bool HostOwnerScan::IsWineServer(uint32_t pid) const {
  auto found = processes_.find(pid);
  return found != processes_.end() && found->second.identity.comm.compare(0, 10, "wineserver") == 0;
}

void HostOwnerScan::AddHolder(uint64_t inode, uint32_t pid) {
  if (!kept_.empty()) kept_.erase(inode);
  std::vector<uint32_t>& pids = holders_[inode].pids;
  if (std::find(pids.begin(), pids.end(), pid) != pids.end()) return;
  // Wine's server holds every socket of a Wine process; the process itself, when it holds
  // the socket too, is the owner to show.
  if (!pids.empty() && IsWineServer(pids.front()) && !IsWineServer(pid))
    pids.insert(pids.begin(), pid);
  else
    pids.push_back(pid);
}

void HostOwnerScan::RemoveHolder(uint64_t inode, uint32_t pid, bool gone) {
  auto found = holders_.find(inode);
  if (found == holders_.end()) return;
  std::vector<uint32_t>& pids = found->second.pids;
  pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
  if (!pids.empty()) return;
  holders_.erase(found);
  auto owner = owners_.find(pid);
  if (!gone && owner != owners_.end() && listed_.count(inode))
    kept_[inode] = Kept{pid, owner->second.generation};
}

uint32_t HostOwnerScan::KeptOwner(uint64_t inode) const {
  auto kept = kept_.find(inode);
  if (kept == kept_.end()) return UnknownPid;
  auto owner = owners_.find(kept->second.pid);
  return owner != owners_.end() && owner->second.generation == kept->second.generation ? kept->second.pid
                                                                                       : UnknownPid;
}

}  // namespace porvane
