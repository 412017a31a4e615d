// What a host process is, read from its /proc files: the owner name, the image path and the
// command line, in the code page the list shows. Host pids are never Windows process ids.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_files.h"

namespace porvane {

// Turns one Unicode character into bytes of the program's code page (936); false when the
// code page has no such character.
class HostTextEncoder {
 public:
  virtual ~HostTextEncoder() = default;
  virtual bool Encode(uint32_t codePoint, std::string& out) = 0;
};

// The portable stand-in: ASCII only.
HostTextEncoder& AsciiHostTextEncoder();
// Code page 936 through WideCharToMultiByte (Win32 flavour only).
HostTextEncoder& SystemHostTextEncoder();

// Linux texts are UTF-8: every character the encoder cannot give, and every byte that is not
// part of a well-formed sequence, becomes '?'. NULs become spaces, then every other control
// byte '?' (MaskControlBytes).
std::string HostTextToAnsi(const std::string& utf8, HostTextEncoder& encoder);

// The start time (clock ticks after boot, field 22) and the comm of a /proc/<pid>/stat text.
struct HostProcessIdentity {
  uint64_t startTime = 0;
  std::string comm;
  bool operator==(const HostProcessIdentity& other) const {
    return startTime == other.startTime && comm == other.comm;
  }
  bool operator!=(const HostProcessIdentity& other) const { return !(*this == other); }
};
bool ParseHostStat(const std::string& stat, HostProcessIdentity& out);
// Field number `field` (3 on: those after the comm) of a stat text; false when it is missing
// or not a number.
bool HostStatNumber(const std::string& stat, int field, uint64_t& out);

// "/proc/<pid>/<leaf>".
std::string HostProcPath(uint32_t pid, const char* leaf);

// The process's name as Linux shows it, converted: /proc/<pid>/comm without its newline, or
// when that is empty or unreadable the command line's first word cut to its file name. Empty
// when neither can be had.
std::string HostProcessName(HostFiles& files, uint32_t pid, HostTextEncoder& encoder);
// "name:pid", or "<non-existent>:pid" when the process has no name to read.
std::string HostOwnerText(HostFiles& files, uint32_t pid, HostTextEncoder& encoder);

// The executable's path. /proc/<pid>/exe is a link whose text cannot be read through the
// DOS drive, so the path comes from /proc/<pid>/maps: the file of the mapping that holds the
// start of the text (the stat's field 26, which the kernel took from the executable's own
// headers; no name the process gives itself or its files can choose it), else from an
// absolute first word of the command line. False when neither gives one (kernel threads,
// processes of other users, exited).
bool HostImagePath(HostFiles& files, uint32_t pid, HostTextEncoder& encoder, char* out, size_t outSize);
// The image path and the command line of the process that started at startTime; false when
// that process is gone or its pid is another process's by now (the start time is read
// before the other files and again after them), or no image path can be had.
bool HostProcessProperties(HostFiles& files, uint32_t pid, uint64_t startTime, HostTextEncoder& encoder,
                           char* path, size_t pathSize, char* commandLine, size_t commandLineSize);
// /proc/<pid>/cmdline with its NULs as spaces, converted and cut to outSize - 1 bytes; the
// empty text when it cannot be read.
void HostCommandLine(HostFiles& files, uint32_t pid, HostTextEncoder& encoder, char* out, size_t outSize);

}  // namespace porvane
