/*
 * Builds the words that close a TCP connection or end a process on the Linux host, and tells
 * whether a pid still names the same process. FindHostTools supplies the programs, the two command
 * builders append arguments to them, and HostProgramCommandLine joins the result into one line for
 * Wine. An empty vector or string means there is nothing to run.
 */
#include "host/host_actions.h"

#include <cstdio>

#include "base/endpoint_row.h"
#include "base/net_order.h"

namespace porvane {
namespace {

constexpr size_t StatBytes = 4096;

std::string Ipv4Text(uint32_t stored) {
  const uint32_t a = HostOrderAddress(stored);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return text;
}

// In brackets, as ss takes an IPv6 address; eight groups, uncompressed.
std::string Ipv6Text(const uint8_t* bytes) {
  std::string text = "[";
  for (int group = 0; group < 8; ++group) {
    char part[8];
    std::snprintf(part, sizeof part, group ? ":%x" : "%x", (bytes[2 * group] << 8) | bytes[2 * group + 1]);
    text += part;
  }
  return text + "]";
}

bool SafeWord(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string("/._-=:[],").find(c) == std::string::npos) return false;
  }
  return true;
}

// A readable file with at least one byte counts as present. If there is none, the first place is
// returned, so the tool still has a path; `places` must not be empty.
std::string FirstPresent(HostFiles& files, const std::vector<std::string>& places) {
  std::string head;
  for (const std::string& place : places)
    if (files.ReadHostFile(place, 4, head) && !head.empty()) return place;
  return places.front();
}

}  // namespace

HostTools FindHostTools(HostFiles& files) {
  HostTools tools;
  tools.closeSocket = {FirstPresent(files, {"/usr/bin/ss", "/bin/ss", "/usr/sbin/ss", "/sbin/ss"})};
  tools.signalProcess = {FirstPresent(files, {"/usr/bin/kill", "/bin/kill"})};
  return tools;
}

std::vector<std::string> CloseSocketCommand(const HostTools& tools, const TableEntry& entry) {
  if (!IsTcpKind(entry.kind) || entry.state == TcpStateListening || entry.remotePort == 0) return {};
  const bool v6 = entry.kind == KindTcp6;
  std::vector<std::string> argv = tools.closeSocket;
  // Each part of the filter is a word of its own, because HostProgramCommandLine refuses a word
  // with a space in it.
  const std::vector<std::string> words = {
      "-K", v6 ? "-6" : "-4", "-t", "-n",
      "src", v6 ? Ipv6Text(entry.localAddr6) : Ipv4Text(entry.localAddr),
      "sport", "=", std::to_string(HostOrderPort(entry.localPort)),
      "dst", v6 ? Ipv6Text(entry.remoteAddr6) : Ipv4Text(entry.remoteAddr),
      "dport", "=", std::to_string(HostOrderPort(entry.remotePort))};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> SignalProcessCommand(const HostTools& tools, uint32_t pid) {
  // kill takes 0 as its own process group, not as one process.
  if (pid == 0 || pid == UnknownPid) return {};
  std::vector<std::string> argv = tools.signalProcess;
  argv.insert(argv.end(), {"-s", "TERM", std::to_string(pid)});
  return argv;
}

std::string HostProgramCommandLine(const std::string& drive, const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0][0] != '/') return std::string();
  for (const std::string& word : argv)
    if (!SafeWord(word)) return std::string();
  std::string line = "\"" + drive;
  for (char c : argv[0]) line += c == '/' ? '\\' : c;
  line += '"';
  for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  return line;
}

bool ReadHostProcessIdentity(HostFiles& files, uint32_t pid, HostProcessIdentity& out) {
  std::string stat;
  if (!files.ReadHostFile(HostProcPath(pid, "stat"), StatBytes, stat) || !ParseHostStat(stat, out)) return false;
  // A zombie has ended; its stat stays until its parent reaps it.
  const size_t close = stat.rfind(')');
  // The name in parentheses may itself hold ')' or spaces, so the state is sought after the last
  // ')': in "42 (a) b) S 1" it is S.
  const size_t state = stat.find_first_not_of(' ', close + 1);
  return state != std::string::npos && stat[state] != 'Z' && stat[state] != 'X';
}

// A failed read counts as gone, and a reused pid fails the comparison by its start time.
bool HostProcessIsStill(HostFiles& files, uint32_t pid, const HostProcessIdentity& identity) {
  HostProcessIdentity now;
  return ReadHostProcessIdentity(files, pid, now) && now == identity;
}

}  // namespace porvane
