// The host system's own files, as Wine shows them under the DOS drive that maps "/". Host
// mode reads /proc through here; paths are host paths ("/proc/net/tcp").
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace porvane {

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // The file's bytes, at most maxBytes of them; false when it cannot be opened or read.
  virtual bool ReadHostFile(const std::string& path, size_t maxBytes, std::string& out) = 0;
  // The names of a folder's entries, without "." and ".."; false when it cannot be listed.
  virtual bool ListHostFolder(const std::string& path, std::vector<std::string>& names) = 0;
};

// The running system's host files when the program runs under Wine and the host's
// /proc/net/tcp can be read through it; nullptr otherwise (Windows flavour only).
HostFiles* SystemHostFiles();
// The DOS drive that maps "/": "Z:" unless Wine says otherwise (Windows flavour only).
std::string HostRootDrive();

}  // namespace porvane
