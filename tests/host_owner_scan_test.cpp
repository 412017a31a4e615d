#include "host/host_owner_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/host_process.h"
#include "process/process_identity.h"
#include "tests/engine_fakes.h"
#include "tests/fake_host_files.h"
#include "tests/hostile_names.h"

namespace porvane {
namespace {

std::string ProcPath(uint32_t pid, const std::string& leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// A scan with a file budget only: the clock stands still unless a test moves it.
class ScanFixture : public ::testing::Test {
 protected:
  explicit ScanFixture(uint32_t files = 100000) : scan_(proc_, AsciiHostTextEncoder(), clock_, Budget(files)) {}
  static HostScanBudget Budget(uint32_t files) {
    HostScanBudget budget;
    budget.files = files;
    budget.milliseconds = 1000000;
    budget.deepRoundGapMs = 0;
    return budget;
  }
  std::vector<uint32_t> Owners(const std::vector<uint64_t>& inodes) {
    std::vector<uint32_t> pids;
    scan_.OwnersOf(inodes, pids);
    return pids;
  }
  uint32_t Owner(uint64_t inode) { return Owners({inode})[0]; }
  std::string Text(uint32_t pid) {
    char text[OwnerTextSize] = "unset";
    return scan_.OwnerText(pid, text, sizeof text, nullptr) ? text : "<none>";
  }
  // A cycle: the inodes asked for, then the scan's wake.
  std::vector<uint32_t> Cycle(const std::vector<uint64_t>& inodes) {
    Owners(inodes);
    scan_.RunWake();
    return Owners(inodes);
  }

  FakeHostFiles proc_;
  FakeClock clock_;
  HostOwnerScan scan_;
};

TEST_F(ScanFixture, FindsOwnersThroughTheFdListingsAndNamesThemByComm) {
  proc_.AddProcess(100, "nginx");
  proc_.AddFd(100, 3, 5001);
  proc_.AddProcess(200, "sshd");
  proc_.AddFd(200, 0, 77);  // not a socket of the table: held, never asked for
  proc_.AddFd(200, 4, 5002);
  proc_.Put("/proc/net/tcp", "");  // names under /proc that are not pids are not processes

  EXPECT_EQ(Owners({5001, 5002}), (std::vector<uint32_t>{UnknownPid, UnknownPid}));
  scan_.RunWake();
  EXPECT_EQ(Owners({5001, 5002}), (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(Text(100), "nginx:100");
  EXPECT_EQ(Text(200), "sshd:200");
  EXPECT_EQ(Text(300), "<none>");
  EXPECT_EQ(proc_.Listings("/proc/net/fdinfo"), 0);
  EXPECT_EQ(proc_.Listings("/proc/net/fd"), 0);
}

// A kernel that gives sockets times lists no fd bare: then every fd's fdinfo is read, as
// the listing cannot tell a socket from a file.
TEST_F(ScanFixture, SocketsWithTimesAreFoundThroughTheInoLines) {
  proc_.SocketsCarryTimes();
  proc_.AddProcess(100, "nginx");
  proc_.AddFd(100, 3, 5001);
  proc_.AddProcess(200, "sshd");
  proc_.AddFd(200, 0, 77);
  proc_.AddFd(200, 4, 5002);
  EXPECT_EQ(Cycle({5001, 5002}), (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(proc_.Reads(ProcPath(200, "fdinfo/0")), 1);
}

// Once an fd listed bare is found holding a socket of the tables, an fd with times is a
// file, pipe or device: only the bare ones have their fdinfo read, in this round and after.
TEST_F(ScanFixture, OnlyFdsListedBareAreReadOnceOneHeldASocket) {
  proc_.AddProcess(100, "server");
  proc_.Put(ProcPath(100, "fdinfo/0"), "pos:\t0\nflags:\t02\nmnt_id:\t25\nino:\t12\n");  // a tty
  proc_.Put(ProcPath(100, "fdinfo/1"), "pos:\t0\nflags:\t02\nmnt_id:\t25\nino:\t13\n");  // a pipe
  proc_.AddFd(100, 3, 5001);
  proc_.AddProcess(200, "client");
  proc_.Put(ProcPath(200, "fdinfo/0"), "pos:\t0\nflags:\t02\nmnt_id:\t25\nino:\t14\n");
  proc_.AddFd(200, 4, 5002);
  EXPECT_EQ(Cycle({5001, 5002}), (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(proc_.Log("/fdinfo"), (std::vector<std::string>{ProcPath(100, "fdinfo/3"), ProcPath(200, "fdinfo/4")}));
  proc_.ClearLog();
  proc_.Put(ProcPath(200, "fdinfo/7"), "pos:\t0\nflags:\t02\nmnt_id:\t25\nino:\t15\n");
  proc_.AddFd(200, 8, 5003);
  EXPECT_EQ(Cycle({5001, 5002, 5003})[2], 200u);
  EXPECT_EQ(proc_.Log("/fdinfo"), (std::vector<std::string>{ProcPath(200, "fdinfo/8")}));
}

// A file's inode number belongs to its file system and may be any socket's: an fd on one of
// the mounts its process sees claims no socket, whoever is visited first.
TEST_F(ScanFixture, AFileWhoseInodeNumberIsASocketsClaimsNothing) {
  proc_.SocketsCarryTimes();  // no listing tells the file from the socket
  const std::string mounts =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "28 22 0:27 / /tmp rw,nosuid shared:5 - tmpfs tmpfs rw\n";
  proc_.AddProcess(100, "bash");
  proc_.Put(ProcPath(100, "mountinfo"), mounts);
  proc_.Put(ProcPath(100, "fdinfo/255"), "pos:\t120\nflags:\t0100000\nmnt_id:\t22\nino:\t5001\n");
  proc_.Put(ProcPath(100, "fdinfo/4"), "pos:\t0\nflags:\t0100000\nmnt_id:\t28\nino:\t5002\n");
  proc_.AddFd(100, 3, 5003);  // its own socket, on the socket mount no process sees
  proc_.AddProcess(200, "server");
  proc_.Put(ProcPath(200, "mountinfo"), mounts);
  proc_.AddFd(200, 3, 5001);

  Owners({5001, 5002, 5003});
  scan_.RunWake();
  EXPECT_EQ(Owners({5001, 5002, 5003}), (std::vector<uint32_t>{200, UnknownPid, 100}));
  // Read again by the deep round the miss brings, the file still claims nothing.
  proc_.AddFd(200, 4, 5004);
  Owners({5001, 5002, 5003, 5004});
  scan_.RunWake();
  EXPECT_EQ(Owners({5001, 5002, 5003, 5004}), (std::vector<uint32_t>{200, UnknownPid, 100, 200}));
  EXPECT_EQ(proc_.Reads(ProcPath(100, "fdinfo/255")), 2);
}

// A deep round reads every fd again, thousands for a busy process: a socket opened since the
// last round is read before them, not behind them.
TEST_F(ScanFixture, ADeepRoundReadsNewNumbersFirst) {
  proc_.SocketsCarryTimes();
  proc_.AddProcess(100, "many");
  std::vector<uint64_t> inodes;
  for (int fd = 0; fd < 50; ++fd) {
    proc_.AddFd(100, fd, 6000 + fd);
    inodes.push_back(6000 + fd);
  }
  inodes.push_back(99999);  // nobody's: the shallow round misses it and a deep round follows
  // Opened while the first round reads, after its listing.
  proc_.OnFirstAccess(ProcPath(100, "fdinfo/49"), [&] { proc_.AddFd(100, 50, 6050); });
  int knownReadsBefore = -1;
  proc_.OnFirstAccess(ProcPath(100, "fdinfo/50"), [&] { knownReadsBefore = proc_.Reads(ProcPath(100, "fdinfo/0")); });
  Owners(inodes);
  scan_.RunWake();
  EXPECT_EQ(knownReadsBefore, 1);
  EXPECT_EQ(proc_.Reads(ProcPath(100, "fdinfo/0")), 2) << "the deep round read it again";
  EXPECT_EQ(Owner(6050), 100u);
}

TEST_F(ScanFixture, AnInodeNumberTooLongToHoldClaimsNoSocket) {
  proc_.AddProcess(100, "forger");
  // 2^64 + 5001: wrapped, it would read as socket 5001.
  proc_.Put(ProcPath(100, "fdinfo/3"), "pos:\t0\nino:\t18446744073709556617\n");
  Owners({5001});
  scan_.RunWake();
  EXPECT_EQ(Owners({5001}), (std::vector<uint32_t>{UnknownPid}));
}

TEST_F(ScanFixture, InodeZeroIsNeverLookedFor) {
  proc_.AddProcess(100, "a");
  proc_.AddFd(100, 3, 5001);
  EXPECT_EQ(Owners({0, 0}), (std::vector<uint32_t>{UnknownPid, UnknownPid}));
  scan_.RunWake();
  EXPECT_EQ(proc_.Operations(), 0);
  EXPECT_TRUE(scan_.Stats().idle);
}

TEST_F(ScanFixture, SharedSocketBelongsToTheFirstFoundUntilItLetsGo) {
  // A parent and the child it forked hold the same listener; the round reads pids in order.
  proc_.AddProcess(100, "parent");
  proc_.AddFd(100, 3, 5001);
  proc_.AddProcess(200, "child");
  proc_.AddFd(200, 3, 5001);
  EXPECT_EQ(Cycle({5001})[0], 100u);

  // A lower pid found later does not take it over.
  proc_.AddProcess(50, "passed");
  proc_.AddFd(50, 9, 5001);
  proc_.AddFd(200, 4, 5002);  // something new to look for makes a round
  EXPECT_EQ(Cycle({5001, 5002}), (std::vector<uint32_t>{100, 200}));

  // The first owner closes it: the next holder found takes over.
  proc_.Remove(ProcPath(100, "fdinfo/3"));
  proc_.AddFd(200, 5, 5003);
  EXPECT_EQ(Cycle({5001, 5003}), (std::vector<uint32_t>{200, 200}));
}

TEST_F(ScanFixture, WineServerOwnsOnlyWhatNoWineProcessIsFoundHolding) {
  proc_.AddProcess(10, "wineserver64");
  proc_.AddFd(10, 20, 5001);
  proc_.AddFd(10, 21, 5002);
  proc_.AddProcess(300, "porvane.exe");
  proc_.AddFd(300, 40, 5001);
  EXPECT_EQ(Cycle({5001, 5002}), (std::vector<uint32_t>{300, 10}));
}

TEST(HostOwnerScanExit, ProcessExitingMidScanLeavesNoOwnerAndTheOthersAreFound) {
  struct Case {
    const char* what;
    bool socketsCarryTimes;
    const char* goneAt;
  };
  const Case cases[] = {
      {"between its folder's listing and the reading of its files", true, "fdinfo/3"},
      {"between its stat and its folder's listing", false, "fd"},
      {"between its folder's listing and its name's reading", false, "comm"},
      {"between its name's reading and the reading of its files", false, "fdinfo/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles proc;
    FakeClock clock;
    HostScanBudget budget;
    budget.deepRoundGapMs = 0;
    HostOwnerScan scan(proc, AsciiHostTextEncoder(), clock, budget);
    if (c.socketsCarryTimes) proc.SocketsCarryTimes();
    proc.AddProcess(100, "leaving");
    proc.AddFd(100, 3, 5001);
    proc.AddFd(100, 4, 5002);
    proc.AddProcess(200, "staying");
    proc.AddFd(200, 3, 5003);
    proc.OnFirstAccess(ProcPath(100, c.goneAt), [&] { proc.RemoveProcess(100); });
    auto cycle = [&](const std::vector<uint64_t>& inodes) {
      std::vector<uint32_t> pids;
      scan.OwnersOf(inodes, pids);
      scan.RunWake();
      scan.OwnersOf(inodes, pids);
      return pids;
    };

    EXPECT_EQ(cycle({5001, 5002, 5003}), (std::vector<uint32_t>{UnknownPid, UnknownPid, 200}));
    // The next round sees it gone from /proc and forgets its name.
    proc.AddFd(200, 4, 5004);
    cycle({5001, 5002, 5003, 5004});
    char text[OwnerTextSize];
    EXPECT_FALSE(scan.OwnerText(100, text, sizeof text, nullptr));
  }
}

TEST_F(ScanFixture, ExitAfterBeingFoundForgetsItsInodesAtTheNextRound) {
  proc_.AddProcess(100, "short");
  proc_.AddFd(100, 3, 5001);
  proc_.AddProcess(200, "long");
  EXPECT_EQ(Cycle({5001})[0], 100u);
  proc_.RemoveProcess(100);
  proc_.AddFd(200, 3, 5002);
  EXPECT_EQ(Cycle({5001, 5002}), (std::vector<uint32_t>{UnknownPid, 200}));
}

TEST_F(ScanFixture, UnreadableProcessKeepsItsSocketsUnknownAndTheScanGoesIdle) {
  proc_.AddProcess(1, "systemd");
  proc_.AddFd(1, 3, 5001);
  proc_.MakeUnreadable(ProcPath(1, "fdinfo"));
  proc_.AddProcess(100, "mine");
  proc_.AddFd(100, 3, 5002);

  for (int cycle = 0; cycle < 3; ++cycle) Cycle({5001, 5002});
  EXPECT_EQ(Owners({5001, 5002}), (std::vector<uint32_t>{UnknownPid, 100}));
  EXPECT_TRUE(scan_.Stats().idle);
  // Given up on until something new is asked for: no file is touched any more.
  int before = proc_.Operations();
  for (int cycle = 0; cycle < 5; ++cycle) Cycle({5001, 5002});
  EXPECT_EQ(proc_.Operations(), before);
}

TEST_F(ScanFixture, PidReusedWithAnotherNameForgetsTheOldInodes) {
  struct Case {
    const char* what;
    const char* newComm;
    uint64_t newStart;
  };
  const Case cases[] = {
      {"new start time, same name", "worker", 2000},
      {"same start time, new name (exec)", "other", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles proc;
    FakeClock clock;
    HostOwnerScan scan(proc, AsciiHostTextEncoder(), clock, Budget(100000));
    std::vector<uint32_t> pids;
    proc.AddProcess(100, "worker", 1000);
    proc.AddFd(100, 3, 5001);
    scan.OwnersOf({5001}, pids);
    scan.RunWake();
    scan.OwnersOf({5001}, pids);
    ASSERT_EQ(pids[0], 100u);

    // The same fd names, so only the identity tells the difference.
    proc.RemoveProcess(100);
    proc.AddProcess(100, c.newComm, c.newStart);
    proc.AddFd(100, 3, 6001);
    scan.OwnersOf({5001, 6001}, pids);
    scan.RunWake();
    // One answer without the pid, so that rows let go of the process it was.
    scan.OwnersOf({5001, 6001}, pids);
    EXPECT_EQ(pids, (std::vector<uint32_t>{UnknownPid, UnknownPid}));
    scan.OwnersOf({5001, 6001}, pids);
    EXPECT_EQ(pids, (std::vector<uint32_t>{UnknownPid, 100}));
    char text[OwnerTextSize];
    ASSERT_TRUE(scan.OwnerText(100, text, sizeof text, nullptr));
    EXPECT_EQ(std::string(text), std::string(c.newComm) + ":100");
  }
}

// Nothing new to look for, so no round runs: the owners of listed sockets have their stat
// read again once the gap has passed, and one gone or changed owns nothing any more.
TEST(HostOwnerScanCheck, OwnersOfListedSocketsAreCheckedAgainWhenNoRoundRuns) {
  struct Case {
    const char* what;
    std::function<void(FakeHostFiles&)> change;
    uint32_t owner;
  };
  const Case cases[] = {
      {"the same process", [](FakeHostFiles&) {}, 100},
      {"gone, its socket held on by another", [](FakeHostFiles& proc) { proc.RemoveProcess(100); }, UnknownPid},
      {"its pid another process's (a new start time)",
       [](FakeHostFiles& proc) {
         proc.RemoveProcess(100);
         proc.AddProcess(100, "worker", 2000);
       },
       UnknownPid},
      {"exec'd another program (a new comm)", [](FakeHostFiles& proc) { proc.AddProcess(100, "other", 1000); },
       UnknownPid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles proc;
    FakeClock clock;
    HostScanBudget budget;
    budget.ownerCheckGapMs = 10000;
    HostOwnerScan scan(proc, AsciiHostTextEncoder(), clock, budget);
    proc.AddProcess(100, "worker", 1000);
    proc.AddFd(100, 3, 5001);
    proc.AddProcess(200, "idle");
    std::vector<uint32_t> pids;
    scan.OwnersOf({5001}, pids);
    scan.RunWake();
    c.change(proc);
    clock.Advance(9000);
    const int before = proc.Operations();
    scan.OwnersOf({5001}, pids);
    scan.RunWake();
    EXPECT_EQ(proc.Operations(), before) << "checked before the gap";
    EXPECT_EQ(pids[0], 100u);

    clock.Advance(1000);
    proc.ClearLog();
    const uint64_t roundFiles = scan.Stats().totalFiles;
    scan.OwnersOf({5001}, pids);
    scan.RunWake();
    EXPECT_EQ(proc.Log("/proc/"), (std::vector<std::string>{"/proc/100/stat"}));
    // Counted apart: a check is no progress towards finding an owner.
    EXPECT_EQ(scan.Stats().totalFiles, roundFiles);
    EXPECT_EQ(scan.Stats().checkFiles, 1u);
    scan.OwnersOf({5001}, pids);
    EXPECT_EQ(pids[0], c.owner);
  }
}

class SmallBudgetScan : public ScanFixture {
 protected:
  SmallBudgetScan() : ScanFixture(5) {}
};

TEST_F(SmallBudgetScan, BudgetEndsAWakeAndTheNextGoesOnFromThere) {
  proc_.SocketsCarryTimes();
  proc_.AddProcess(100, "many");
  std::vector<uint64_t> inodes;
  for (int fd = 0; fd < 12; ++fd) {
    proc_.AddFd(100, fd, 7000 + fd);
    inodes.push_back(7000 + fd);
  }
  int wakes = 0;
  std::vector<uint32_t> pids = Owners(inodes);
  while (std::count(pids.begin(), pids.end(), 100u) < 12 && wakes < 20) {
    scan_.RunWake();
    ++wakes;
    EXPECT_LE(scan_.Stats().lastWakeFiles, 5u + 2u);  // + the comm and the mountinfo, read with its process
    pids = Owners(inodes);
    if (wakes == 1) EXPECT_LT(std::count(pids.begin(), pids.end(), 100u), 12);
  }
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 100u), 12);
  // /proc, stat, the folder, the comm, the mountinfo and 12 files at 5 a wake: 4 wakes, no
  // file read twice.
  EXPECT_EQ(wakes, 4);
  for (int fd = 0; fd < 12; ++fd) EXPECT_EQ(proc_.Reads(ProcPath(100, "fdinfo/" + std::to_string(fd))), 1) << fd;
}

TEST(HostOwnerScanTime, TimeBudgetEndsAWake) {
  FakeHostFiles proc;
  FakeClock clock;
  HostScanBudget budget;
  budget.files = 100000;
  budget.milliseconds = 10;
  HostOwnerScan scan(proc, AsciiHostTextEncoder(), clock, budget);
  proc.SocketsCarryTimes();
  proc.AddProcess(100, "slow");
  std::vector<uint64_t> inodes;
  for (int fd = 0; fd < 100; ++fd) {
    proc.AddFd(100, fd, 9000 + fd);
    inodes.push_back(9000 + fd);
    // Each file costs a millisecond.
    proc.OnFirstAccess(ProcPath(100, "fdinfo/" + std::to_string(fd)), [&] { clock.Advance(1); });
  }
  std::vector<uint32_t> pids;
  scan.OwnersOf(inodes, pids);
  scan.RunWake();
  EXPECT_LE(scan.Stats().lastWakeFiles, 15u);  // /proc, stat, folder, comm, mountinfo, 10 files
  scan.OwnersOf(inodes, pids);
  EXPECT_GT(std::count(pids.begin(), pids.end(), UnknownPid), 80);
  for (int wake = 0; wake < 20; ++wake) {
    scan.RunWake();
    scan.OwnersOf(inodes, pids);
  }
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 100u), 100);
}

TEST_F(ScanFixture, UnchangedFdFolderIsNotReadAgain) {
  proc_.SocketsCarryTimes();
  proc_.AddProcess(100, "steady");
  proc_.AddFd(100, 3, 5001);
  proc_.AddFd(100, 4, 5002);
  proc_.AddProcess(200, "busy");
  proc_.AddFd(200, 3, 5003);
  Cycle({5001, 5002, 5003});
  proc_.AddFd(200, 4, 5004);
  EXPECT_EQ(Cycle({5001, 5002, 5003, 5004})[3], 200u);
  EXPECT_EQ(proc_.Listings(ProcPath(100, "fd")), 2);
  EXPECT_EQ(proc_.Reads(ProcPath(100, "fdinfo/3")), 1);
  EXPECT_EQ(proc_.Reads(ProcPath(100, "fdinfo/4")), 1);
  EXPECT_EQ(proc_.Reads(ProcPath(200, "fdinfo/3")), 1);  // only the new fd of a changed folder
  EXPECT_EQ(proc_.Reads(ProcPath(200, "fdinfo/4")), 1);
}

TEST_F(ScanFixture, NumberReusedForAnotherSocketIsFoundByTheDeepRound) {
  proc_.AddProcess(100, "client");
  proc_.AddFd(100, 3, 77);  // a file, never in the tables
  proc_.AddFd(100, 4, 5001);
  Cycle({5001});
  // fd 3 closed and opened again for a socket between two looks: the folder reads the same.
  proc_.AddFd(100, 3, 5009);
  Cycle({5001, 5009});                       // the shallow round misses it...
  EXPECT_EQ(Cycle({5001, 5009})[1], 100u);   // ...the deep one after it does not
}

// A loopback load closing and opening hundreds of connections a second: each new socket
// takes the number its closed one left, so the folder never looks changed.
class ReusedNumbers : public ScanFixture {
 protected:
  ReusedNumbers() {
    proc_.SocketsCarryTimes();
    proc_.AddProcess(100, "churn");
    for (int fd = 3; fd < 13; ++fd) proc_.AddFd(100, fd, 5000 + uint64_t(fd));
    live_ = {5003, 5004, 5005, 5006, 5007, 5008, 5009, 5010, 5011, 5012};
    Cycle(live_);
  }
  void Replace(int fd, uint64_t inode) {
    proc_.AddFd(100, fd, inode);
    live_[size_t(fd - 3)] = inode;
  }
  std::vector<uint64_t> Without(uint64_t inode) const {
    std::vector<uint64_t> inodes = live_;
    inodes.erase(std::remove(inodes.begin(), inodes.end(), inode), inodes.end());
    return inodes;
  }
  std::vector<uint64_t> live_;
};

TEST_F(ReusedNumbers, ClosedSocketsNumberIsReadAgainInTheNextShallowRound) {
  Replace(5, 6005);
  Replace(9, 6009);
  proc_.ClearLog();
  std::vector<uint32_t> pids = Cycle(live_);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 100u), 10);
  // Only the two whose sockets left the tables, not every fd as a deep round would.
  EXPECT_EQ(proc_.Log("/fdinfo/").size(), 2u);
  EXPECT_EQ(scan_.Stats().idle, true);
}

TEST_F(ReusedNumbers, SocketGoneFromTheTablesButStillOpenIsReadOnceNotEveryRound) {
  // fd 4's socket is hidden (or reset, not yet closed): the same inode each time it is read.
  Replace(7, 6007);
  Cycle(Without(5004));
  proc_.ClearLog();
  Replace(8, 6008);
  EXPECT_EQ(Cycle(Without(5004))[4], 100u);
  EXPECT_EQ(proc_.Log(ProcPath(100, "fdinfo/4")).size(), 0u);
  EXPECT_EQ(proc_.Log(ProcPath(100, "fdinfo/8")).size(), 1u);
  // Listed again while a round looks, then closed and its number reused: found at once.
  Replace(12, 6012);
  Cycle(live_);
  Replace(4, 6004);
  EXPECT_EQ(Cycle(live_)[1], 100u);
}

TEST_F(ScanFixture, ProcessesHoldingSocketsAreScannedFirst) {
  for (uint32_t pid = 100; pid <= 104; ++pid) proc_.AddProcess(pid, "p" + std::to_string(pid));
  proc_.AddFd(104, 3, 5001);
  EXPECT_EQ(Cycle({5001})[0], 104u);
  proc_.ClearLog();
  proc_.AddFd(104, 4, 5002);
  Cycle({5001, 5002});
  std::vector<std::string> listed = proc_.Log("/fd");
  ASSERT_EQ(listed.size(), 6u);  // five folders and the new file
  EXPECT_EQ(listed[0], ProcPath(104, "fd"));
  EXPECT_EQ(listed[1], ProcPath(104, "fdinfo/4"));
  EXPECT_EQ(listed[2], ProcPath(100, "fd"));
}

TEST(HostOwnerScanAnswers, AnsweringNeverWaitsForTheScan) {
  // While the scan reads a file or lists a folder, the worker's questions are answered from
  // what is known.
  for (bool socketsCarryTimes : {true, false}) {
    SCOPED_TRACE(socketsCarryTimes ? "sockets with times" : "bare sockets");
    FakeHostFiles proc;
    FakeClock clock;
    HostOwnerScan scan(proc, AsciiHostTextEncoder(), clock);
    if (socketsCarryTimes) proc.SocketsCarryTimes();
    proc.AddProcess(100, "a");
    proc.AddFd(100, 3, 5001);
    proc.AddProcess(200, "b");
    proc.AddFd(200, 3, 5002);
    std::vector<uint32_t> seen, pids;
    proc.OnFirstAccess(ProcPath(200, socketsCarryTimes ? "fdinfo/3" : "fd"),
                       [&] { scan.OwnersOf({5001, 5002}, seen); });
    scan.OwnersOf({5001, 5002}, pids);
    scan.RunWake();
    EXPECT_EQ(seen, (std::vector<uint32_t>{100, UnknownPid}));
  }
}

TEST(HostOwnerScanThread, OwnsTenThousandSocketsOfOneProcessAndStops) {
  for (bool socketsCarryTimes : {true, false}) {
    SCOPED_TRACE(socketsCarryTimes ? "sockets with times" : "bare sockets");
    FakeHostFiles proc;
    if (socketsCarryTimes) proc.SocketsCarryTimes();
    HostScanBudget budget;
    budget.files = 2000;
    HostOwnerScan scan(proc, AsciiHostTextEncoder(), SystemTickClock(), budget);
    ASSERT_TRUE(scan.StartThread());
    for (uint32_t pid = 2; pid < 60; ++pid) {
      proc.AddProcess(pid, "idle");
      for (int fd = 0; fd < 20; ++fd) proc.AddFd(pid, fd, 100000 + pid * 100 + fd);
    }
    proc.AddProcess(4242, "holder");
    std::vector<uint64_t> inodes;
    for (int fd = 0; fd < 10000; ++fd) {
      proc.AddFd(4242, fd + 3, 1000000 + fd);
      inodes.push_back(1000000 + fd);
    }
    std::vector<uint32_t> pids;
    auto start = std::chrono::steady_clock::now();
    // One question a "cycle"; the answers never wait on the scan thread.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      scan.OwnersOf(inodes, pids);
      if (std::count(pids.begin(), pids.end(), 4242u) == 10000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 4242u), 10000);
    char text[OwnerTextSize];
    ASSERT_TRUE(scan.OwnerText(4242, text, sizeof text, nullptr));
    EXPECT_STREQ(text, "holder:4242");
    EXPECT_GE(scan.Stats().wakes, 6u);  // 11,000 files at 2,000 a wake
  }
}

// One question is enough: a wake the budget cut short goes straight on, so a refresh that
// asks once a second never leaves the scan idle for most of it.
TEST(HostOwnerScanThread, AWakeCutShortGoesOnWithoutAnotherQuestion) {
  FakeHostFiles proc;
  proc.SocketsCarryTimes();
  proc.AddProcess(4242, "holder");
  std::vector<uint64_t> inodes;
  for (int fd = 0; fd < 3000; ++fd) {
    proc.AddFd(4242, fd + 3, 2000000 + fd);
    inodes.push_back(2000000 + fd);
  }
  HostScanBudget budget;
  budget.files = 200;
  HostOwnerScan scan(proc, AsciiHostTextEncoder(), SystemTickClock(), budget);
  ASSERT_TRUE(scan.StartThread());
  std::vector<uint32_t> pids;
  scan.OwnersOf(inodes, pids);
  auto start = std::chrono::steady_clock::now();
  while (scan.Stats().roundsDone == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HostScanStats stats = scan.Stats();
  EXPECT_EQ(stats.roundsDone, 1u);
  EXPECT_GE(stats.wakes, 15u);  // 3,000 files at 200 a wake
  scan.OwnersOf(inodes, pids);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), 4242u), 3000);
}

// Code points to the code page, as the Win32 flavour's encoder gives them for a few.
class FewCharacters : public HostTextEncoder {
 public:
  bool Encode(uint32_t codePoint, std::string& out) override {
    static const std::map<uint32_t, std::string> known = {{0x4E2D, "中"}, {0x6587, "文"}, {0x00E9, "\xA8\xA6"}};
    auto found = known.find(codePoint);
    if (found == known.end()) return false;
    out += found->second;
    return true;
  }
};

TEST(HostTextToAnsi, ConvertsUtf8AndMarksWhatCannotBeShown) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string ansi;
  };
  const Case cases[] = {
      {"ascii", "nginx", "nginx"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87-d", std::string("中文") + "-d"},
      {"latin", "caf\xC3\xA9", "caf\xA8\xA6"},
      {"not in the code page", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"stray continuation byte", "a\x80" "b", "a?b"},
      {"invalid byte", "\xFF", "?"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"cut at the end", "ab\xE4\xB8", "ab??"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"NUL", std::string("a\0b", 3), "a b"},
      {"control bytes", "a\tb\r\nc\x1B[0m\x7F", "a?b??c?[0m?"},
  };
  FewCharacters encoder;
  for (const Case& c : cases) EXPECT_EQ(HostTextToAnsi(c.utf8, encoder), c.ansi) << c.what;
  EXPECT_EQ(HostTextToAnsi("\xE4\xB8\xAD", AsciiHostTextEncoder()), "?");
}

TEST(HostProcessName, CommThenTheCommandLinesFirstWord) {
  struct Case {
    const char* what;
    const char* comm;  // nullptr: no comm file
    std::string commandLine;
    std::string text;
  };
  const Case cases[] = {
      {"comm", "nginx\n", std::string("/usr/sbin/nginx\0-g\0", 19), "nginx:42"},
      {"comm with spaces", "Web Content\n", "", "Web Content:42"},
      {"empty comm", "\n", std::string("/usr/sbin/sshd\0-D\0", 18), "sshd:42"},
      {"no comm", nullptr, std::string("python3\0x.py\0", 13), "python3:42"},
      {"nothing", nullptr, "", "<non-existent>:42"},
      {"utf-8 comm", "\xE4\xB8\xAD\n", "", std::string("中") + ":42"},
  };
  FewCharacters encoder;
  for (const Case& c : cases) {
    FakeHostFiles proc;
    if (c.comm) proc.Put("/proc/42/comm", c.comm);
    if (!c.commandLine.empty()) proc.Put("/proc/42/cmdline", c.commandLine);
    EXPECT_EQ(HostOwnerText(proc, 42, encoder), c.text) << c.what;
  }
}

// Whatever bytes a comm or a command line holds, the owner text stays one cell of one line.
TEST(HostProcessName, HostileNamesKeepNoControlByte) {
  FewCharacters encoder;
  for (const HostileName& name : HostileNames()) {
    FakeHostFiles proc;
    proc.Put("/proc/42/comm", name.text + "\n");
    EXPECT_EQ(HostOwnerText(proc, 42, encoder), name.owner + ":42") << name.what;
  }
  // No comm to read: the command line's first word, as a forged row.
  FakeHostFiles proc;
  proc.Put("/proc/42/comm", "\n");
  proc.Put("/proc/42/cmdline", std::string("/tmp/sshd:1\tTCP\t0.0.0.0:22\t0.0.0.0:0\tLISTENING\r\n\0-D\0", 52));
  EXPECT_EQ(HostOwnerText(proc, 42, encoder), "sshd:1?TCP?0.0.0.0:22?0.0.0.0:0?LISTENING??:42");
}

TEST(HostProcessIdentity, StartTimeAndCommFromStat) {
  HostProcessIdentity identity;
  ASSERT_TRUE(ParseHostStat("77 (we) ird) S 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 123456 9 9 18\n", identity));
  EXPECT_EQ(identity.comm, "we) ird");
  EXPECT_EQ(identity.startTime, 123456u);
  EXPECT_FALSE(ParseHostStat("77 (cut) S 1 77", identity));
  EXPECT_FALSE(ParseHostStat("garbage", identity));
}

TEST(HostProcessProperties, PathFromMapsAndCommandLineWithSpaces) {
  FakeHostFiles proc;
  proc.Put("/proc/42/comm", "python3\n");
  proc.Put("/proc/42/stat", FakeHostFiles::StatLine(42, "python3", 1000));
  proc.Put("/proc/42/maps",
           "00400000-00401000 r--p 00000000 00:00 0 \n"
           "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234   /usr/lib/locale/C.utf8/LC_CTYPE\n"
           "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 5678   /usr/bin/python3.11\n"
           "7f0000000000-7f0000001000 r--p 00000000 08:01 9      /usr/lib/libc.so.6\n");
  proc.Put("/proc/42/cmdline", std::string("python3\0-c\0print(1)\0", 21));
  char path[260];
  ASSERT_TRUE(HostImagePath(proc, 42, AsciiHostTextEncoder(), path, sizeof path));
  EXPECT_STREQ(path, "/usr/bin/python3.11");
  char commandLine[260];
  HostCommandLine(proc, 42, AsciiHostTextEncoder(), commandLine, sizeof commandLine);
  EXPECT_STREQ(commandLine, "python3 -c print(1)");
  HostCommandLine(proc, 42, AsciiHostTextEncoder(), commandLine, 8);
  EXPECT_STREQ(commandLine, "python3");

  // Without maps, an absolute first word; a kernel thread has neither.
  proc.Remove("/proc/42/maps");
  proc.Put("/proc/42/cmdline", std::string("/usr/bin/python3\0-c\0", 20));
  ASSERT_TRUE(HostImagePath(proc, 42, AsciiHostTextEncoder(), path, sizeof path));
  EXPECT_STREQ(path, "/usr/bin/python3");
  proc.Put("/proc/2/comm", "kthreadd\n");
  proc.Put("/proc/2/maps", "");
  proc.Put("/proc/2/cmdline", "");
  EXPECT_FALSE(HostImagePath(proc, 2, AsciiHostTextEncoder(), path, sizeof path));
  HostCommandLine(proc, 2, AsciiHostTextEncoder(), commandLine, sizeof commandLine);
  EXPECT_STREQ(commandLine, "");
}

// The image path is the file of the mapping holding the start of the text (the stat's field
// 26), whatever name the process gives itself or maps a file under.
TEST(HostProcessProperties, TheNameNeverChoosesTheImagePath) {
  struct Case {
    const char* what;
    std::string comm;
    std::string lowest;  // a file the process mapped below everything else, or empty
    std::string exe;     // the path the text mapping shows
    std::string path;
  };
  const std::string python = "/usr/bin/python3.11";
  const Case cases[] = {
      {"a library's file name", "libc.so.6", "", python, python},
      {"a library's file name, that file mapped lowest", "libc.so.6", "/tmp/libc.so.6", python, python},
      {"[heap]", "[heap]", "/tmp/decoy", python, python},
      {"the executable's own name, a file of that name mapped lowest", "python3.11", "/tmp/python3.11", python, python},
      {"empty", "", "/tmp/decoy", python, python},
      {"with a slash", "tmp/python3.11", "/tmp/python3.11", python, python},
      {"a mapped file's name before \" (deleted)\"", "web", "/tmp/web (deleted)", python, python},
      {"the executable itself deleted", "python3.11", "", python + " (deleted)", python},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles proc;
    proc.Put("/proc/42/comm", c.comm + "\n");
    proc.Put("/proc/42/stat", FakeHostFiles::StatLine(42, c.comm, 1000));
    std::string maps;
    if (!c.lowest.empty()) maps += "00010000-00011000 r--p 00000000 08:01 77     " + c.lowest + "\n";
    maps += "55d0c0000000-55d0c0001000 r--p 00000000 08:01 5678   " + c.exe + "\n"
            "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 5678   " + c.exe + "\n"
            "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0      [heap]\n"
            "7f0000000000-7f0000001000 r--p 00000000 08:01 9      /usr/lib/x86_64-linux-gnu/libc.so.6\n"
            "7f0000001000-7f0000002000 r-xp 00001000 08:01 9      /usr/lib/x86_64-linux-gnu/libc.so.6\n"
            "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n";
    proc.Put("/proc/42/maps", maps);
    proc.Put("/proc/42/cmdline", std::string("/tmp/decoy\0", 11));
    char path[260] = "";
    ASSERT_TRUE(HostImagePath(proc, 42, AsciiHostTextEncoder(), path, sizeof path));
    EXPECT_EQ(std::string(path), c.path);
  }
}

// When maps cannot say (no start of the text, or it lies in no file), an absolute first word
// of the command line; never a mapped file chosen by name.
TEST(HostProcessProperties, WithoutTheTextMappingThePathIsTheCommandLines) {
  struct Case {
    const char* what;
    const char* stat;  // nullptr: the stat's own line with the text at 0x55d0c0001000
    uint64_t startCode;
    std::string maps;
    std::string commandLine;
    const char* path;  // nullptr: none
  };
  const std::string libc = "7f0000001000-7f0000002000 r-xp 00001000 08:01 9      /usr/lib/x86_64-linux-gnu/libc.so.6\n";
  const std::string absolute("/usr/bin/python3.11\0-c\0", 23);
  const std::string relative("python3\0-c\0", 11);
  const Case cases[] = {
      {"the text on anonymous pages", nullptr, 0x55d0c0001000ull,
       "55d0c0001000-55d0c0002000 r-xp 00000000 00:00 0 \n" + libc, absolute, "/usr/bin/python3.11"},
      {"the text on anonymous pages, a relative first word", nullptr, 0x55d0c0001000ull,
       "55d0c0001000-55d0c0002000 r-xp 00000000 00:00 0 \n" + libc, relative, nullptr},
      {"the start of the text in no mapping", nullptr, 0x10000ull, libc, absolute, "/usr/bin/python3.11"},
      {"another user's process (the kernel shows 1)", nullptr, 1, libc, absolute, "/usr/bin/python3.11"},
      {"a stat without field 26", "42 (libc.so.6) S 1 42 42 0 -1 4194304 100 0 0 0 1 1 0 0 20 0 1 0 1000 1000 100\n",
       0, libc, absolute, "/usr/bin/python3.11"},
      {"no stat", "", 0, libc, absolute, "/usr/bin/python3.11"},
      {"a kernel thread", nullptr, 0, "", "", nullptr},
      {"an old-style executable, its text in its first mapping", nullptr, 0x401230ull,
       "00400000-00452000 r-xp 00000000 08:01 5678   /usr/local/bin/oldstyle\n" + libc, relative,
       "/usr/local/bin/oldstyle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles proc;
    proc.Put("/proc/42/comm", "libc.so.6\n");
    if (!c.stat) proc.Put("/proc/42/stat", FakeHostFiles::StatLine(42, "libc.so.6", 1000, c.startCode));
    else if (c.stat[0]) proc.Put("/proc/42/stat", c.stat);
    proc.Put("/proc/42/maps", c.maps);
    proc.Put("/proc/42/cmdline", c.commandLine);
    char path[260] = "";
    EXPECT_EQ(HostImagePath(proc, 42, AsciiHostTextEncoder(), path, sizeof path), c.path != nullptr);
    if (c.path) EXPECT_STREQ(path, c.path);
  }
}

// The properties of the process the row was given, and of no later one with its pid.
TEST(HostProcessProperties, ShownOnlyForTheProcessOfTheStartTime) {
  struct Case {
    const char* what;
    std::function<void(FakeHostFiles&)> change;
    bool shown;
  };
  const Case cases[] = {
      {"the same process", [](FakeHostFiles&) {}, true},
      {"gone", [](FakeHostFiles& proc) { proc.RemoveProcess(42); }, false},
      {"its pid another process's", [](FakeHostFiles& proc) { proc.AddProcess(42, "web", 2000, "/usr/bin/web"); }, false},
      {"its pid reused while its files are read",
       [](FakeHostFiles& proc) {
         proc.OnFirstAccess("/proc/42/cmdline",
                            [&proc] { proc.Put("/proc/42/stat", FakeHostFiles::StatLine(42, "web", 2000)); });
       },
       false},
      {"the same process with no path to show", [](FakeHostFiles& proc) {
         proc.Remove("/proc/42/maps");
         proc.Put("/proc/42/cmdline", "web");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostFiles proc;
    proc.AddProcess(42, "web", 1000, std::string("/usr/bin/web\0--x\0", 17));
    proc.Put("/proc/42/maps", "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 5678   /usr/bin/web\n");
    c.change(proc);
    char path[260] = "unset", commandLine[260] = "unset";
    EXPECT_EQ(HostProcessProperties(proc, 42, 1000, AsciiHostTextEncoder(), path, sizeof path, commandLine,
                                    sizeof commandLine),
              c.shown);
    if (c.shown) {
      EXPECT_STREQ(path, "/usr/bin/web");
      EXPECT_STREQ(commandLine, "/usr/bin/web --x");
    }
  }
}

TEST(HostProcessProperties, ControlBytesInThePathAndTheCommandLineBecomeQuestionMarks) {
  FakeHostFiles proc;
  proc.Put("/proc/42/comm", "web\n");
  proc.Put("/proc/42/stat", FakeHostFiles::StatLine(42, "web", 1000));
  proc.Put("/proc/42/maps", "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 5678   /opt/a\tb\x7F/web\n");
  proc.Put("/proc/42/cmdline", std::string("web\0-c\0print(1)\r\nimport\tos\0\0", 28));
  char path[260];
  ASSERT_TRUE(HostImagePath(proc, 42, AsciiHostTextEncoder(), path, sizeof path));
  EXPECT_STREQ(path, "/opt/a?b?/web");
  char commandLine[260];
  HostCommandLine(proc, 42, AsciiHostTextEncoder(), commandLine, sizeof commandLine);
  EXPECT_STREQ(commandLine, "web -c print(1)??import?os") << "the NULs between words are still spaces";

  // The path from the command line's first word, when maps names none.
  proc.Remove("/proc/42/maps");
  proc.Put("/proc/42/cmdline", std::string("/usr/bin/a\rb\0-x\0", 16));
  ASSERT_TRUE(HostImagePath(proc, 42, AsciiHostTextEncoder(), path, sizeof path));
  EXPECT_STREQ(path, "/usr/bin/a?b");
}

TEST(HostProcessProperties, CutNeverSplitsADoubleByteCharacter) {
  FakeHostFiles proc;
  proc.Put("/proc/42/cmdline", "a\xE4\xB8\xAD\xE4\xB8\xAD");
  FewCharacters encoder;
  char commandLine[5];  // room for "a" and one character of two bytes, not two
  HostCommandLine(proc, 42, encoder, commandLine, sizeof commandLine);
  EXPECT_EQ(std::string(commandLine), std::string("a") + "中");
}

class KnownHostOwners : public HostOwners {
 public:
  void OwnersOf(const std::vector<uint64_t>&, std::vector<uint32_t>&) override {}
  bool OwnerText(uint32_t pid, char* out, size_t outSize, uint64_t*) override {
    if (pid != 1234) return false;
    CopyText(out, outSize, "python3:1234");
    return true;
  }
};

TEST(HostOwnerNameText, ComesFromTheHostScanNeverFromTheSnapshot) {
  FakeProcesses processes;
  processes.AddProcess(1234, "windows.exe");  // a Windows process sharing the number
  KnownHostOwners host;
  OwnerSource& source = host;
  EXPECT_TRUE(source.Available());
  char text[OwnerTextSize];
  uint64_t started = 0;
  EXPECT_TRUE(source.NameOwner(1234, text, sizeof text, &started));
  EXPECT_STREQ(text, "python3:1234");
  EXPECT_FALSE(source.NameOwner(99, text, sizeof text, &started));
  EXPECT_STREQ(text, "<non-existent>:99");
  EXPECT_FALSE(source.NameOwner(UnknownPid, text, sizeof text, &started));
  EXPECT_STREQ(text, "<non-existent>:-1");
  EXPECT_EQ(processes.SnapshotsOpen(), 0);
}

}  // namespace
}  // namespace porvane
