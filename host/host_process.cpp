/*
 * Turns a pid into display text by reading its /proc files through HostFiles and parsing them with
 * the small helpers at the top. Names come from comm or the command line, image paths from stat
 * and maps, or else the command line. The parsing helpers work on raw bytes; HostTextToAnsi
 * converts the result, and only then does CopyCut shorten it, because the cut depends on code page
 * bytes. No process data is kept between calls, and a pid can change hands between two reads,
 * which HostProcessProperties guards against by comparing start times.
 */
#include "host/host_process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/outside_text.h"

namespace porvane {
namespace {

constexpr size_t NameFileBytes = 256;
constexpr size_t CommandLineBytes = 64 * 1024;
constexpr size_t MapsBytes = 256 * 1024;
constexpr size_t StatBytes = 4096;

class AsciiEncoder : public HostTextEncoder {
 public:
  bool Encode(uint32_t codePoint, std::string& out) override {
    if (codePoint >= 0x80) return false;
    out.push_back(static_cast<char>(codePoint));
    return true;
  }
};

// The character starting at text[at] and its length in bytes; length 0 for a byte that does
// not start a well-formed sequence (overlong forms and surrogates included).
size_t DecodeOne(const std::string& text, size_t at, uint32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) {
    // Callers must pass at < text.size(): the lead byte is read before any length check.
    codePoint = lead;
    return 1;
  }
  size_t length;
  uint32_t minimum;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 on would pass 0x10FFFF, so neither is
  // taken as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    uint8_t next = byte(at + i);
    if ((next & 0xC0u) != 0x80u) return 0;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the 0x800
  // of three bytes, and F4 90 80 80 to 0x110000.
  if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

// The longest front of text within maxBytes that does not end inside a double-byte
// character of code page 936 (a lead byte is 0x81..0xFE).
size_t CutLength(const std::string& text, size_t maxBytes) {
  size_t at = 0;
  while (at < text.size()) {
    // A lead byte with nothing after it counts as one byte, so the walk never steps past the end.
    size_t step = static_cast<uint8_t>(text[at]) >= 0x81 && at + 1 < text.size() ? 2 : 1;
    // With maxBytes 3 and "ab" followed by a two-byte character, at is 2 and 2 + 2 exceeds 3, so
    // the cut falls after "ab" and not inside the character.
    if (at + step > maxBytes) break;
    at += step;
  }
  return at;
}

// One byte is held back for the terminator, so out always ends in a NUL once it has any room. The
// text must already be in code page 936; UTF-8 would be cut at the wrong places.
void CopyCut(const std::string& text, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  size_t count = CutLength(text, outSize - 1);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
}

// The kernel separates arguments with NULs, so this is the first argument; text without a NUL
// comes back whole.
std::string FirstWord(const std::string& commandLine) {
  size_t end = commandLine.find('\0');
  return commandLine.substr(0, end == std::string::npos ? commandLine.size() : end);
}

// "/usr/bin/sh" gives "sh", "sh" stays as it is, and a path ending in a slash gives the empty
// text.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path field of one maps line ("addr perms offset dev inode   path"); empty when the
// mapping is not of a file.
std::string MappedPath(const std::string& line) {
  size_t at = 0;
  // Each pass skips the padding and then one field; after five, at stands on the space behind the
  // inode.
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::string();
    at = line.find(' ', at);
    if (at == std::string::npos) return std::string();
  }
  at = line.find_first_not_of(' ', at);
  // Pseudo names such as "[heap]" and "[stack]" do not start with a slash and are refused with the
  // anonymous mappings.
  if (at == std::string::npos || line[at] != '/') return std::string();
  std::string path = line.substr(at);
  const char deleted[] = " (deleted)";
  // The kernel adds this suffix once the file is unlinked: "/bin/a (deleted)" becomes "/bin/a".
  if (path.size() > sizeof deleted - 1 &&
      path.compare(path.size() - (sizeof deleted - 1), sizeof deleted - 1, deleted) == 0)
    path.resize(path.size() - (sizeof deleted - 1));
  return path;
}

// The hexadecimal number at text[at], at moved past it; false when there is none or it
// does not fit.
bool HexAt(const std::string& text, size_t& at, uint64_t& value) {
  value = 0;
  size_t first = at;
  for (; at < text.size(); ++at) {
    char c = text[at];
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') digit = uint64_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = uint64_t(c - 'A' + 10);
    else break;
    // With any of the top four bits set, one more shift would lose them; sixteen digits fit, and a
    // seventeenth fails unless the number began with zeros.
    if (value >> 60) return false;
    value = value << 4 | digit;
  }
  return at > first;
}

// The mapping that holds the address: the start of the executable's text, which the
// kernel set from the executable's own headers, so no name the process gives itself (its
// comm, a library's or a file it maps) chooses it. Empty when the mapping has no file.
std::string PathFromMaps(const std::string& maps, uint64_t address) {
  size_t start = 0;
  while (start < maps.size()) {
    size_t end = maps.find('\n', start);
    if (end == std::string::npos) break;  // a line the read cut short
    const std::string line = maps.substr(start, end - start);
    start = end + 1;
    size_t at = 0;
    uint64_t low = 0, high = 0;
    if (!HexAt(line, at, low) || at >= line.size() || line[at++] != '-' || !HexAt(line, at, high)) continue;
    // The upper bound is exclusive: in "00400000-00452000" the address 0x452000 belongs to a later
    // mapping. The search ends at the first match even if that has no file.
    if (address >= low && address < high) return MappedPath(line);
  }
  return std::string();
}

// An unreadable comm and an empty one give the same empty text, which sends HostProcessName to the
// command line.
std::string ReadComm(HostFiles& files, uint32_t pid) {
  std::string comm;
  if (!files.ReadHostFile(HostProcPath(pid, "comm"), NameFileBytes, comm)) return std::string();
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

}  // namespace

HostTextEncoder& AsciiHostTextEncoder() {
  static AsciiEncoder encoder;
  return encoder;
}

std::string HostTextToAnsi(const std::string& utf8, HostTextEncoder& encoder) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t codePoint = 0;
    size_t length = DecodeOne(utf8, at, codePoint);
    if (length == 0) {
      out.push_back('?');
      ++at;
      continue;
    }
    at += length;
    // Done before MaskControlBytes, which would otherwise see the NULs between arguments as
    // control bytes.
    if (codePoint == 0) {
      out.push_back(' ');
    } else if (codePoint < 0x80) {
      out.push_back(static_cast<char>(codePoint));
    } else {
      std::string bytes;
      if (encoder.Encode(codePoint, bytes) && !bytes.empty())
        out += bytes;
      else
        out.push_back('?');
    }
  }
  MaskControlBytes(out);
  return out;
}

bool ParseHostStat(const std::string& stat, HostProcessIdentity& out) {
  // The comm may hold spaces and parentheses of its own: it ends at the last ')'.
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  // "7 (a) b) S" gives the comm "a) b". The comm is stored before the start time is parsed, so out
  // may be half filled when the result is false.
  out.comm = stat.substr(open + 1, close - open - 1);
  return HostStatNumber(stat, 22, out.startTime);
}

bool HostStatNumber(const std::string& stat, int field, uint64_t& out) {
  size_t close = stat.rfind(')');
  if (close == std::string::npos || field < 3) return false;
  size_t at = close + 1;
  // Counting starts at 3 because the pid and the comm lie before the last ')': in "7 (sh) S 1 7"
  // field 4 is 1, while field 3 is a letter and fails the digit test.
  for (int current = 3;; ++current) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    size_t end = stat.find_first_of(" \n", at);
    if (end == std::string::npos) end = stat.size();
    if (current == field) {
      // Only spaces are skipped above, so at a newline end equals at and the loop stays there
      // until the count reaches the field wanted, which then fails as missing.
      if (end == at) return false;
      uint64_t value = 0;
      for (size_t i = at; i < end; ++i) {
        if (stat[i] < '0' || stat[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(stat[i] - '0');
        // Tests before multiplying, so a number beyond 64 bits fails instead of wrapping; out is
        // written only on success.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
      }
      out = value;
      return true;
    }
    at = end;
  }
}

std::string HostProcPath(uint32_t pid, const char* leaf) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/%s", pid, leaf);
  return path;
}

std::string HostProcessName(HostFiles& files, uint32_t pid, HostTextEncoder& encoder) {
  std::string name = ReadComm(files, pid);
  // The fallback is chosen on the raw comm, before conversion.
  if (name.empty()) {
    std::string commandLine;
    if (files.ReadHostFile(HostProcPath(pid, "cmdline"), CommandLineBytes, commandLine))
      name = FileNameOf(FirstWord(commandLine));
  }
  return HostTextToAnsi(name, encoder);
}

std::string HostOwnerText(HostFiles& files, uint32_t pid, HostTextEncoder& encoder) {
  std::string name = HostProcessName(files, pid, encoder);
  char suffix[16];
  // Printed as signed, so 0xFFFFFFFF shows as ":-1"; the longest suffix, ":-2147483648", fits with
  // its terminator.
  std::snprintf(suffix, sizeof suffix, ":%d", static_cast<int32_t>(pid));
  return (name.empty() ? std::string("<non-existent>") : name) + suffix;
}

// Out is written only on success, and a path too long for it is cut yet still returns true.
bool HostImagePath(HostFiles& files, uint32_t pid, HostTextEncoder& encoder, char* out, size_t outSize) {
  if (!out || outSize == 0) return false;
  std::string path;
  std::string stat;
  std::string maps;
  uint64_t startCode = 0;
  // 0 is a kernel thread's, 1 what a process of another user shows.
  if (files.ReadHostFile(HostProcPath(pid, "stat"), StatBytes, stat) && HostStatNumber(stat, 26, startCode) &&
      startCode > 1 && files.ReadHostFile(HostProcPath(pid, "maps"), MapsBytes, maps))
    path = PathFromMaps(maps, startCode);
  if (path.empty()) {
    std::string commandLine;
    if (files.ReadHostFile(HostProcPath(pid, "cmdline"), CommandLineBytes, commandLine)) {
      std::string word = FirstWord(commandLine);
      // A relative first word is refused, since nothing read here tells which directory it was
      // relative to.
      if (!word.empty() && word[0] == '/') path = word;
    }
  }
  if (path.empty()) return false;
  CopyCut(HostTextToAnsi(path, encoder), out, outSize);
  return true;
}

bool HostProcessProperties(HostFiles& files, uint32_t pid, uint64_t startTime, HostTextEncoder& encoder,
                           char* path, size_t pathSize, char* commandLine, size_t commandLineSize) {
  // Compares the start time alone: the comm can change during a process's life, so a difference
  // there would not prove another process.
  const auto stillThatProcess = [&] {
    std::string stat;
    HostProcessIdentity identity;
    return files.ReadHostFile(HostProcPath(pid, "stat"), StatBytes, stat) && ParseHostStat(stat, identity) &&
           identity.startTime == startTime;
  };
  // Emptied first because the early return below would leave the caller's old text in it; path
  // gets no such reset.
  if (commandLine && commandLineSize) commandLine[0] = '\0';
  if (!stillThatProcess() || !HostImagePath(files, pid, encoder, path, pathSize)) return false;
  HostCommandLine(files, pid, encoder, commandLine, commandLineSize);
  // The pid may have been reused while the files were read. On false both buffers may already hold
  // text, possibly of another process, so they count only when the result is true.
  return stillThatProcess();
}

// Trailing NULs are dropped before conversion, or each would show as a space at the end; those
// between arguments stay and become the separating spaces.
void HostCommandLine(HostFiles& files, uint32_t pid, HostTextEncoder& encoder, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  out[0] = '\0';
  std::string commandLine;
  if (!files.ReadHostFile(HostProcPath(pid, "cmdline"), CommandLineBytes, commandLine)) return;
  while (!commandLine.empty() && commandLine.back() == '\0') commandLine.pop_back();
  CopyCut(HostTextToAnsi(commandLine, encoder), out, outSize);
}

}  // namespace porvane
