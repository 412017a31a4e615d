// The host's own connection tables, /proc/net/tcp, tcp6, udp and udp6, as the entries the
// IP Helper tables give: addresses and ports in the order the rows keep, MIB states, and
// beside each entry the socket inode its owner is found by.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/table_entry.h"
#include "host/host_files.h"

namespace porvane {

struct HostTable {
  const char* path;
  int32_t kind;  // ProtocolKind of its entries
};
// In merge order: TCP4, TCP6, UDP4, UDP6.
extern const HostTable HostTables[4];

// A table beyond this is read as far as it goes (about 200,000 TCP lines).
constexpr size_t HostTableMaxBytes = size_t{32} << 20;

// The MIB state of a Linux TCP state; TcpStateUnknown for one it does not know.
int32_t MibStateOfLinuxTcp(uint32_t linuxState);

struct HostParseCounts {
  size_t entries = 0;  // appended
  size_t skipped = 0;  // lines that did not parse (the heading is not counted)
};

// One table's text. Appends an entry and its inode for every line that parses, leaving
// out listening TCP entries unless withListeners; a last line without its end of line is a
// cut one and is skipped. Every pid is UnknownPid.
HostParseCounts ParseHostTable(const char* text, size_t length, int32_t kind, bool withListeners,
                               std::vector<TableEntry>& entries, std::vector<uint64_t>& inodes);

// What the host tables keep from cycle to cycle, so that a cycle's megabytes of text and its
// inodes do not cost fresh memory every second.
struct HostTableBuffers {
  std::string text;
  std::vector<uint64_t> inodes;  // beside the cycle's entries, one for one
  std::vector<uint32_t> pids;
};

// Reads a table in one go, at most HostTableMaxBytes, and parses it. False, appending
// nothing, when the file cannot be read.
bool ReadHostTable(HostFiles& files, const HostTable& table, bool withListeners,
                   HostTableBuffers& buffers, std::vector<TableEntry>& entries,
                   HostParseCounts& counts);

}  // namespace porvane
