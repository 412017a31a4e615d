// Host mode's two actions on the Linux host: a TCP socket destroyed by its four numbers
// through ss, and a process sent SIGTERM through kill. The tools are the host's own programs
// started by absolute path; their arguments are made from numbers only, never from a text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/table_entry.h"
#include "host/host_files.h"
#include "host/host_process.h"

namespace porvane {

// Each tool is an absolute host path followed by words of its own, put before the action's
// arguments (a test puts a privilege drop or a stand-in there).
struct HostTools {
  std::vector<std::string> closeSocket = {"/usr/bin/ss"};
  std::vector<std::string> signalProcess = {"/usr/bin/kill"};
};

// The tools where this host has them: the first of the usual places whose file can be read
// (/usr/bin, then /bin and the sbin folders of systems that keep them apart), else the first.
HostTools FindHostTools(HostFiles& files);

// Starts a program of the Linux host. Under Wine it runs on its own: no standard handles and
// nothing to wait on, so what it did shows only in /proc afterwards.
class HostPrograms {
 public:
  virtual ~HostPrograms() = default;
  // argv[0] is an absolute host path; false when it could not be started.
  virtual bool StartHostProgram(const std::vector<std::string>& argv) = 0;
};

// The Win32 side (Windows flavour only): CreateProcessA of the program through the drive
// that maps "/".
HostPrograms& SystemHostPrograms();

// "ss -K -4|-6 -t -n src A sport = P dst B dport = Q" after the tool's words, for a TCP
// entry of either family; empty for anything else (UDP, a listener, no remote end).
std::vector<std::string> CloseSocketCommand(const HostTools& tools, const TableEntry& entry);
// "kill -s TERM PID" after the tool's words; empty for pid 0 and UnknownPid.
std::vector<std::string> SignalProcessCommand(const HostTools& tools, uint32_t pid);

// The Windows command line that starts argv under Wine: the program as its path on `drive`
// (the one that maps "/"), in quotes, then the arguments. Empty when the program is not an
// absolute path or a word holds anything but letters, digits and "/._-=:[]," (so nothing
// a word holds can be read as a quote, a space or a second word).
std::string HostProgramCommandLine(const std::string& drive, const std::vector<std::string>& argv);

// Whether the pid is still the process of that identity: its stat can be read, names the
// same start time and comm, and it is not a zombie.
bool HostProcessIsStill(HostFiles& files, uint32_t pid, const HostProcessIdentity& identity);
// The pid's identity now; false when it is gone, unreadable or a zombie.
bool ReadHostProcessIdentity(HostFiles& files, uint32_t pid, HostProcessIdentity& out);

}  // namespace porvane
