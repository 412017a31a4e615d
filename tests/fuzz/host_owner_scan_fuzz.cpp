// Host mode's owner scan on an arbitrary /proc built from the input, driven synchronously
// (RunWake, no thread), together with the per-process readers the properties use. The
// input is a script: each step puts a process, a descriptor, a raw file or a junk name into
// the tree, takes one out, or runs a cycle (the owners asked for, a wake with a budget the
// input picks, the owners again) and checks what the scan hands out.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "host/host_owner_scan.h"
#include "host/host_process.h"
#include "tests/fake_host_files.h"
#include "tests/fuzz/fuzz_input.h"

namespace porvane {
namespace {

class SteppingClock : public TickClock {
 public:
  uint32_t Now() override { return now_ += step; }
  uint32_t step = 0;

 private:
  uint32_t now_ = 0;
};

constexpr char Canary = '\x7E';

// A pid from a few that collide often, now and then any number at all.
uint32_t PickPid(FuzzInput& input) {
  uint8_t b = input.Byte();
  if (b < 0xF0) return 100u + b % 8;
  return input.U32();
}

uint64_t PickInode(FuzzInput& input) {
  uint8_t b = input.Byte();
  if (b < 0xF0) return 5000u + b % 16;
  return static_cast<uint64_t>(input.U32()) << (b & 7);
}

std::string PickText(FuzzInput& input) { return input.Bytes(input.Byte()); }

const char* const Leaves[] = {"stat", "comm", "cmdline", "maps", "fdinfo/3", "fdinfo/x", "fdinfo/"};

// Text written into a buffer of outSize with canaries behind it: terminated within it,
// nothing written past it.
std::string Bounded(const std::vector<char>& buffer, size_t outSize) {
  for (size_t i = outSize; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == Canary);
  const void* end = std::memchr(buffer.data(), '\0', outSize);
  FUZZ_CHECK(end != nullptr);
  return std::string(buffer.data(), static_cast<const char*>(end));
}

// ":<pid>" closes an owner text.
bool EndsWithPid(const std::string& text, uint32_t pid) {
  std::string suffix = ":" + std::to_string(static_cast<int32_t>(pid));
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void CheckReaders(FakeHostFiles& proc, uint32_t pid, FuzzInput& input) {
  const size_t outSize = 1 + input.Byte() % 300;
  std::vector<char> buffer(outSize + 8, Canary);
  if (HostImagePath(proc, pid, AsciiHostTextEncoder(), buffer.data(), outSize)) Bounded(buffer, outSize);
  std::fill(buffer.begin(), buffer.end(), Canary);
  HostCommandLine(proc, pid, AsciiHostTextEncoder(), buffer.data(), outSize);
  Bounded(buffer, outSize);
  std::string owner = HostOwnerText(proc, pid, AsciiHostTextEncoder());
  FUZZ_CHECK(EndsWithPid(owner, pid));
  FUZZ_CHECK(owner.find('\0') == std::string::npos);
}

}  // namespace
}  // namespace porvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  FakeHostFiles proc;
  SteppingClock clock;
  HostScanBudget budget;
  budget.files = 1 + input.Byte() % 64;
  budget.milliseconds = 1 + input.Byte();
  budget.deepRoundGapMs = input.Byte();
  HostOwnerScan scan(proc, AsciiHostTextEncoder(), clock, budget);

  std::set<uint32_t> holders;  // every pid an fdinfo file was ever put under
  std::set<uint64_t> inodes;   // every inode an "ino:" line was ever written with
  std::vector<uint32_t> given;
  for (int step = 0; step < 64 && input.Remaining() > 0; ++step) {
    const uint8_t op = input.Byte();
    switch (op % 8) {
      case 0: {  // a well-formed process
        uint32_t pid = PickPid(input);
        std::string comm = (op & 0x80) ? "wineserver" : PickText(input);
        proc.AddProcess(pid, comm, input.U16(), PickText(input));
        break;
      }
      case 1: {  // a socket descriptor
        uint32_t pid = PickPid(input);
        uint64_t inode = PickInode(input);
        proc.AddFd(pid, input.Byte() % 8, inode);
        holders.insert(pid);
        inodes.insert(inode);
        break;
      }
      case 2: {  // any bytes in one of a process's files
        uint32_t pid = PickPid(input);
        const char* leaf = Leaves[input.Byte() % (sizeof Leaves / sizeof Leaves[0])];
        std::string text = input.Bytes(input.U16() % 1024);
        proc.Put(HostProcPath(pid, leaf), text);
        if (std::strncmp(leaf, "fdinfo/", 7) == 0) holders.insert(pid);
        break;
      }
      case 3: {  // a file with an arbitrary name, anywhere under /proc
        std::string name = PickText(input);
        proc.Put("/proc/" + name, PickText(input));
        if (name.find("/fdinfo/") != std::string::npos) {
          // Whatever a pid-like name stands for: every pid it could be read as.
          holders.insert(static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10)));
        }
        break;
      }
      case 4: proc.RemoveProcess(PickPid(input)); break;
      case 5: proc.MakeUnreadable(HostProcPath(PickPid(input), "fdinfo")); break;
      case 6: clock.step = input.Byte() % 4 == 0 ? input.Byte() : 0; break;
      default: {  // a cycle
        std::vector<uint64_t> asked;
        for (uint8_t n = input.Byte() % 12; n > 0; --n) asked.push_back(input.Byte() < 32 ? 0 : PickInode(input));
        std::vector<uint32_t> pids;
        scan.OwnersOf(asked, pids);
        for (uint8_t wakes = 1 + input.Byte() % 3; wakes > 0; --wakes) scan.RunWake();
        scan.OwnersOf(asked, pids);
        FUZZ_CHECK(pids.size() == asked.size());
        for (size_t i = 0; i < asked.size(); ++i) {
          if (asked[i] == 0) FUZZ_CHECK(pids[i] == UnknownPid);
          if (pids[i] == UnknownPid) continue;
          FUZZ_CHECK(holders.count(pids[i]) == 1);
          given.push_back(pids[i]);
        }
        break;
      }
    }
  }

  for (uint32_t pid : given) {
    const size_t outSize = 1 + input.Byte() % (OwnerTextSize + 8);
    std::vector<char> buffer(outSize + 8, Canary);
    uint64_t startTime = 0;
    if (!scan.OwnerText(pid, buffer.data(), outSize, &startTime)) continue;
    std::string text = Bounded(buffer, outSize);
    if (text.size() + 1 < outSize) FUZZ_CHECK(EndsWithPid(text, pid));  // not cut
  }
  for (uint32_t pid : holders) {
    CheckReaders(proc, pid, input);
    HostProcessIdentity identity;
    std::string stat;
    if (proc.ReadHostFile(HostProcPath(pid, "stat"), 4096, stat)) ParseHostStat(stat, identity);
  }
  return 0;
}
