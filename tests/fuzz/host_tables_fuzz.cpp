// Host mode's /proc/net parser on arbitrary file bytes, for each of the four tables. The
// first byte picks the table, whether listeners are kept, how the text is handed over (the
// parser directly, or a read through the host files cut at a bound) and how many entries an
// earlier table left; the rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/endpoint_row.h"
#include "base/net_order.h"
#include "host/host_tables.h"
#include "tests/fake_host_files.h"
#include "tests/fuzz/fuzz_input.h"

namespace porvane {
namespace {

// Lines as the parser sees them: every end of line ends one, and a cut last line is one.
size_t LinesOf(const char* text, size_t length) {
  size_t lines = static_cast<size_t>(std::count(text, text + length, '\n'));
  if (length > 0 && text[length - 1] != '\n') ++lines;
  return lines;
}

bool KnownTcpState(int32_t state) {
  for (uint32_t linuxState = 1; linuxState <= 12; ++linuxState)
    if (MibStateOfLinuxTcp(linuxState) == state) return true;
  return false;
}

}  // namespace
}  // namespace porvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  const uint8_t choice = input.Byte();
  const HostTable& table = HostTables[choice & 3];
  const bool withListeners = (choice & 4) != 0;
  const bool throughFiles = (choice & 8) != 0;
  const size_t earlier = (choice >> 4) % 3;
  const std::string rest = input.Rest();

  std::vector<TableEntry> entries(earlier);
  for (TableEntry& e : entries) std::memset(&e, 0x5A, sizeof e);
  const std::vector<TableEntry> before = entries;
  HostTableBuffers buffers;
  buffers.inodes.assign(earlier, 0x5A5A5A5Au);

  HostParseCounts counts;
  size_t length = rest.size();
  if (throughFiles) {
    FakeHostFiles files;
    files.Put(table.path, rest);
    FUZZ_CHECK(ReadHostTable(files, table, withListeners, buffers, entries, counts));
    FUZZ_CHECK(files.Reads(table.path) == files.Operations());
  } else {
    // Exactly the file's bytes, so that a read past its end is one past an allocation.
    std::unique_ptr<char[]> text(new char[rest.size() ? rest.size() : 1]);
    std::memcpy(text.get(), rest.data(), rest.size());
    counts = ParseHostTable(text.get(), rest.size(), table.kind, withListeners, entries,
                            buffers.inodes);
  }
  length = std::min(length, HostTableMaxBytes);

  FUZZ_CHECK(entries.size() == before.size() + counts.entries);
  FUZZ_CHECK(buffers.inodes.size() == entries.size());
  FUZZ_CHECK(before.empty() || std::memcmp(entries.data(), before.data(), before.size() * sizeof(TableEntry)) == 0);
  for (size_t i = 0; i < earlier; ++i) FUZZ_CHECK(buffers.inodes[i] == 0x5A5A5A5Au);
  FUZZ_CHECK(counts.entries + counts.skipped <= LinesOf(rest.data(), length));

  const bool tcp = IsTcpKind(table.kind);
  const bool v6 = IsIpv6Kind(table.kind);
  for (size_t i = before.size(); i < entries.size(); ++i) {
    const TableEntry& e = entries[i];
    FUZZ_CHECK(e.kind == table.kind);
    FUZZ_CHECK(e.pid == UnknownPid);
    FUZZ_CHECK(e.localPort <= 0xFFFFu && e.remotePort <= 0xFFFFu);
    if (tcp) {
      FUZZ_CHECK(KnownTcpState(e.state));
      if (!withListeners) FUZZ_CHECK(e.state != TcpStateListening);
    } else {
      FUZZ_CHECK(e.state == UdpRowState);
      FUZZ_CHECK(e.remoteAddr == 0 && e.remotePort == 0 && IsZeroAddress6(e.remoteAddr6));
    }
    if (v6) {
      FUZZ_CHECK(e.localAddr == 0 && e.remoteAddr == 0);
      if (IsZeroAddress6(e.remoteAddr6)) FUZZ_CHECK(e.remotePort == 0);
    } else {
      FUZZ_CHECK(IsZeroAddress6(e.localAddr6) && IsZeroAddress6(e.remoteAddr6));
      if (e.remoteAddr == 0) FUZZ_CHECK(e.remotePort == 0);
    }
  }
  return 0;
}
