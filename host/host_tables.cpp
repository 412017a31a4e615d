/*
 * Parses the kernel's socket tables into TableEntry rows with the byte order and state numbers of
 * the Windows tables. ReadHostTable loads a file into a reusable buffer, ParseHostTable splits it
 * into lines, and ParseLine takes each apart with a LineReader, strictly left to right. An entry
 * and its inode are appended together, so the two vectors must be equally long beforehand for one
 * index to mean the same socket in both.
 */
#include "host/host_tables.h"

#include <cstring>

#include "base/endpoint_row.h"
#include "base/net_order.h"

namespace porvane {

const HostTable HostTables[4] = {
    {"/proc/net/tcp", KindTcp},
    {"/proc/net/tcp6", KindTcp6},
    {"/proc/net/udp", KindUdp},
    {"/proc/net/udp6", KindUdp6},
};

// The Linux number is the index, so the order of the array matters; 0 and anything from 13 on give
// TcpStateUnknown, which makes ParseLine reject the line.
int32_t MibStateOfLinuxTcp(uint32_t linuxState) {
  static const int32_t Mib[] = {
      TcpStateUnknown,
      TcpStateEstablished,  // 1 ESTABLISHED
      TcpStateSynSent,      // 2 SYN_SENT
      TcpStateSynRcvd,      // 3 SYN_RECV
      TcpStateFinWait1,     // 4 FIN_WAIT1
      TcpStateFinWait2,     // 5 FIN_WAIT2
      TcpStateTimeWait,     // 6 TIME_WAIT
      TcpStateClosed,       // 7 CLOSE
      TcpStateCloseWait,    // 8 CLOSE_WAIT
      TcpStateLastAck,      // 9 LAST_ACK
      TcpStateListening,    // 10 LISTEN
      TcpStateClosing,      // 11 CLOSING
      TcpStateSynRcvd,      // 12 NEW_SYN_RECV
  };
  return linuxState < sizeof Mib / sizeof Mib[0] ? Mib[linuxState] : TcpStateUnknown;
}

namespace {

// One line, read field by field; any field not as the kernel writes it fails the line.
class LineReader {
 public:
  // The cursor only moves forward, and a failed read may leave it partway through a field, so a
  // line is given up at its first failure and not retried.
  LineReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool Spaces() {
    const char* start = p_;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
    return p_ > start;
  }
  void OptionalSpaces() { Spaces(); }
  bool Char(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // `digits` hex digits; what must follow them is the caller's to check.
  bool Hex(int digits, uint32_t& value) {
    // The length is checked first because the text is a slice of a larger buffer with no
    // terminator at the end of the line.
    if (end_ - p_ < digits) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
      int digit = HexDigit(p_[i]);
      if (digit < 0) return false;
      value = (value << 4) | uint32_t(digit);
    }
    p_ += digits;
    return true;
  }
  // One or more hex digits, value unused.
  bool AnyHex() {
    const char* start = p_;
    while (p_ < end_ && HexDigit(*p_) >= 0) ++p_;
    return p_ > start;
  }
  bool Decimal(uint64_t& value) {
    const char* start = p_;
    value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      uint64_t digit = uint64_t(*p_ - '0');
      // A number that would pass 64 bits fails the line instead of wrapping into a wrong inode.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++p_;
    }
    return p_ > start;
  }
  bool SignedDecimal() {
    // The result is ignored because the minus sign is optional.
    Char('-');
    uint64_t ignored;
    return Decimal(ignored);
  }
  // The field just read ends here: a space or the end of the line follows.
  bool FieldEnds() const { return p_ == end_ || *p_ == ' ' || *p_ == '\t'; }
  bool StartsWith(const char* word) const {
    size_t n = std::strlen(word);
    return size_t(end_ - p_) >= n && std::memcmp(p_, word, n) == 0;
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  const char* p_;
  const char* end_;
};

// The kernel prints each 32-bit word of an address as the number its bytes make in memory,
// which on the little-endian hosts Wine runs on is the number read from network-order bytes
// low byte first.
void PutWordBytes(uint32_t printed, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(printed >> (8 * i));
}

uint32_t StoredAddressOf(uint32_t printed) {
  uint8_t bytes[4];
  PutWordBytes(printed, bytes);
  uint32_t stored;
  // Copied as bytes, not computed, so the number keeps network order in memory whatever the host's
  // own order.
  std::memcpy(&stored, bytes, sizeof stored);
  return stored;
}

// A port as the tables keep it: network order in the low 16 bits.
uint32_t StoredPortOf(uint32_t port) {
  // Port 631 is 0x0277: the bytes are 02 77 00 00, which a little-endian machine reads as 0x7702.
  uint8_t bytes[4] = {uint8_t(port >> 8), uint8_t(port), 0, 0};
  uint32_t stored;
  std::memcpy(&stored, bytes, sizeof stored);
  return stored;
}

// "0100007F:0277": an IPv4 word or four IPv6 words, a colon, the port.
bool Endpoint(LineReader& line, bool ipv6, uint32_t& addr, uint8_t* addr6, uint32_t& port) {
  uint32_t word = 0;
  if (ipv6) {
    for (int i = 0; i < 4; ++i) {
      if (!line.Hex(8, word)) return false;
      PutWordBytes(word, addr6 + 4 * i);
    }
  } else {
    if (!line.Hex(8, word)) return false;
    addr = StoredAddressOf(word);
  }
  uint32_t hostPort = 0;
  if (!line.Char(':') || !line.Hex(4, hostPort)) return false;
  port = StoredPortOf(hostPort);
  return true;
}

// Left is a well-formed line the caller did not want, so it counts neither as an entry nor as
// skipped.
enum class LineResult { Entry, Left, Bad };

// Fields that are not kept are still checked, so a line in another layout is rejected before a
// wrong column can pass for the inode. Entry and inode may be partly filled unless the result is
// Entry.
LineResult ParseLine(const char* begin, const char* end, int32_t kind, bool withListeners,
                     TableEntry& entry, uint64_t& inode) {
  LineReader line(begin, end);
  const bool ipv6 = IsIpv6Kind(kind);
  const bool tcp = IsTcpKind(kind);
  entry = TableEntry{};
  entry.kind = kind;
  entry.pid = UnknownPid;
  uint64_t slot = 0, number = 0;
  uint32_t state = 0;
  uint32_t remoteAddr = 0, remotePort = 0;
  uint8_t remoteAddr6[16] = {};
  line.OptionalSpaces();
  if (!line.Decimal(slot) || !line.Char(':') || !line.Spaces()) return LineResult::Bad;
  if (!Endpoint(line, ipv6, entry.localAddr, entry.localAddr6, entry.localPort) || !line.Spaces())
    return LineResult::Bad;
  if (!Endpoint(line, ipv6, remoteAddr, remoteAddr6, remotePort) || !line.Spaces())
    return LineResult::Bad;
  if (!line.Hex(2, state) || !line.Spaces()) return LineResult::Bad;
  // tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  if (!line.AnyHex() || !line.Char(':') || !line.AnyHex() || !line.Spaces()) return LineResult::Bad;
  if (!line.AnyHex() || !line.Char(':') || !line.AnyHex() || !line.Spaces()) return LineResult::Bad;
  if (!line.AnyHex() || !line.Spaces()) return LineResult::Bad;
  if (!line.Decimal(number) || !line.Spaces()) return LineResult::Bad;
  if (!line.SignedDecimal() || !line.Spaces()) return LineResult::Bad;
  // What follows the inode is ignored, but the inode itself must end cleanly: "123x" fails.
  if (!line.Decimal(inode) || !line.FieldEnds()) return LineResult::Bad;

  // For UDP the remote endpoint and the state have been checked for form only and are dropped
  // here.
  if (!tcp) {
    entry.state = UdpRowState;
    return LineResult::Entry;
  }
  entry.state = MibStateOfLinuxTcp(state);
  if (entry.state == TcpStateUnknown) return LineResult::Bad;
  if (entry.state == TcpStateListening && !withListeners) return LineResult::Left;
  // An unset remote address forces the remote port to 0, whatever the line gave.
  bool remoteUnset = ipv6 ? IsZeroAddress6(remoteAddr6) : remoteAddr == 0;
  if (ipv6)
    std::memcpy(entry.remoteAddr6, remoteAddr6, 16);
  else
    entry.remoteAddr = remoteAddr;
  entry.remotePort = remoteUnset ? 0 : remotePort;
  return LineResult::Entry;
}

// Asked only for the first line of a text; a heading anywhere else goes to ParseLine, fails there
// and counts as skipped.
bool IsHeading(const char* begin, const char* end) {
  LineReader line(begin, end);
  line.OptionalSpaces();
  return line.StartsWith("sl ");
}

}  // namespace

HostParseCounts ParseHostTable(const char* text, size_t length, int32_t kind, bool withListeners,
                               std::vector<TableEntry>& entries, std::vector<uint64_t>& inodes) {
  HostParseCounts counts;
  if (kind < KindTcp || kind > KindUdp6) return counts;
  const char* end = text + length;
  size_t lines = 0;
  // Counts the line ends first so that both vectors grow at most once per table; the heading and
  // rejected lines make this a slight overestimate.
  for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))));
       ++p)
    ++lines;
  entries.reserve(entries.size() + lines);
  inodes.reserve(inodes.size() + lines);
  bool first = true;
  for (const char* begin = text; begin < end;) {
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size_t(end - begin)));
    if (!newline) {
      ++counts.skipped;  // cut off by the bound or by the read
      break;
    }
    bool heading = first && IsHeading(begin, newline);
    first = false;
    if (!heading) {
      TableEntry entry;
      uint64_t inode = 0;
      switch (ParseLine(begin, newline, kind, withListeners, entry, inode)) {
        case LineResult::Entry:
          entries.push_back(entry);
          inodes.push_back(inode);
          ++counts.entries;
          break;
        case LineResult::Left: break;
        case LineResult::Bad: ++counts.skipped; break;
      }
    }
    begin = newline + 1;
  }
  return counts;
}

bool ReadHostTable(HostFiles& files, const HostTable& table, bool withListeners,
                   HostTableBuffers& buffers, std::vector<TableEntry>& entries,
                   HostParseCounts& counts) {
  // Reset before the read, so a failed read reports zeros and not the previous table's counts.
  counts = HostParseCounts{};
  if (!files.ReadHostFile(table.path, HostTableMaxBytes, buffers.text)) return false;
  // The bound is applied again to what was read; a line it cuts has no newline and is counted as
  // skipped.
  size_t length = buffers.text.size() < HostTableMaxBytes ? buffers.text.size() : HostTableMaxBytes;
  // Neither entries nor buffers.inodes is cleared here, so successive tables add up in both; a
  // caller starting afresh must empty the two together.
  counts = ParseHostTable(buffers.text.data(), length, table.kind, withListeners, entries,
                          buffers.inodes);
  return true;
}

}  // namespace porvane
