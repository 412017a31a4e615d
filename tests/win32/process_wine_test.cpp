/*
 * Asks the process services about the test program itself, whose path, command line and id can be
 * learned independently from the system, and compares the answers. UnknownPid plays the process
 * that does not exist, for which the calls must fail or give a fixed text. Snapshots and icons
 * obtained from the services are given back by the test that took them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "process/owner_source.h"
#include "process/process_identity.h"
#include "process/process_services.h"

namespace porvane {
namespace {

std::string OwnPath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// Accepts both kinds of slash; a path without either is returned whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEST(ProcessWine, ImagePathOfOwnProcess) {
  char path[ProcessPathSize];
  ASSERT_TRUE(ProcessImagePath(SystemProcessServices(), GetCurrentProcessId(), path));
  // Windows file names ignore case, and the two sources may spell the path differently.
  EXPECT_EQ(lstrcmpiA(path, OwnPath().c_str()), 0) << path << " vs " << OwnPath();
}

TEST(ProcessWine, CommandLineOfOwnProcess) {
  char path[ProcessPathSize];
  ASSERT_TRUE(ProcessImagePath(SystemProcessServices(), GetCurrentProcessId(), path));
  char command[ProcessPathSize];
  ProcessCommandLine(SystemProcessServices(), GetCurrentProcessId(), command, sizeof command);
  // A command line longer than the buffer is expected cut to its size less one for the terminator,
  // not refused.
  EXPECT_EQ(std::string(command), std::string(GetCommandLineA()).substr(0, sizeof command - 1));
}

TEST(ProcessWine, ImagePathOfNoProcessFails) {
  char path[ProcessPathSize];
  EXPECT_FALSE(ProcessImagePath(SystemProcessServices(), UnknownPid, path));
  // The old content makes sure that the empty result was written by the call.
  char command[ProcessPathSize] = "junk";
  ProcessCommandLine(SystemProcessServices(), UnknownPid, command, sizeof command);
  EXPECT_STREQ(command, "");
}

TEST(ProcessWine, OwnerNameOfOwnProcessFromSnapshot) {
  ProcessServices& services = SystemProcessServices();
  const SnapshotHandle snapshot = services.TakeSnapshot();
  ASSERT_NE(snapshot, NoSnapshot);
  SnapshotOwners source(services, snapshot);
  const uint32_t pid = GetCurrentProcessId();
  char out[OwnerTextSize];
  source.NameOwner(pid, out, sizeof out, nullptr);
  char expected[OwnerTextSize];
  std::snprintf(expected, sizeof expected, "%s:%d", BaseName(OwnPath()).c_str(),
                static_cast<int>(pid));
  EXPECT_EQ(lstrcmpiA(out, expected), 0) << out << " vs " << expected;

  source.NameOwner(UnknownPid, out, sizeof out, nullptr);
  EXPECT_STREQ(out, "<non-existent>:-1");
  services.CloseSnapshot(snapshot);
}

TEST(ProcessWine, OwnProcessInTheSystemProcessList) {
  ProcessServices& services = SystemProcessServices();
  // The native queries must be bound before the process list is asked for.
  ASSERT_TRUE(BindNativeQueries(services, SharedNativeQueries()));
  const std::vector<uint8_t> list = services.QuerySystemProcessList();
  ASSERT_FALSE(list.empty());
  // The list is searched by the low 16 bits of the id, and the expected text carries the same cut
  // number: 70000 would become 4464.
  const uint32_t pid = GetCurrentProcessId() & 0xFFFF;
  char out[ProcessPathSize];
  ProcessNameFromList(services, list, pid, out);
  char expected[ProcessPathSize];
  std::snprintf(expected, sizeof expected, "%s:%d", BaseName(OwnPath()).c_str(),
                static_cast<int>(pid));
  EXPECT_EQ(lstrcmpiA(out, expected), 0) << out << " vs " << expected;
}

TEST(ProcessWine, IconOfOwnProcess) {
  ProcessServices& services = SystemProcessServices();
  IconHandle icon = IconForProcess(services, GetCurrentProcessId());
  // A process may have no icon, so null is accepted here; an icon that was returned must be
  // destroyed.
  if (icon) services.DestroyIcon(icon);
  EXPECT_EQ(IconForProcess(services, UnknownPid), nullptr);
  IconHandle large = IconForPath(services, OwnPath().c_str(), false);
  if (large) services.DestroyIcon(large);
}

}  // namespace
}  // namespace porvane
