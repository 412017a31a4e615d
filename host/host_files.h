// The host system's own files, as Wine shows them under the DOS drive that maps "/". Host
// mode reads /proc through here; paths are host paths ("/proc/net/tcp").
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace porvane {

// A folder entry as the listing tells it, a link followed to what it leads to. Wine gives
// no inode number for what lies on another device than the folder, as a socket does.
struct HostFolderEntry {
  std::string name;
  // No size and every time the Unix epoch: what a socket's inode shows (the kernel sets no
  // times on it); a file, pipe or device has at least its change time.
  bool bare = false;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // The file's bytes, at most maxBytes of them; false when it cannot be opened or read.
  virtual bool ReadHostFile(const std::string& path, size_t maxBytes, std::string& out) = 0;
  // The names of a folder's entries, without "." and ".."; false when it cannot be listed.
  virtual bool ListHostFolder(const std::string& path, std::vector<std::string>& names) = 0;
  // The same, each name with what its entry leads to; false when it cannot be listed.
  virtual bool ListHostFolderEntries(const std::string& path, std::vector<HostFolderEntry>& entries) = 0;
};

// The running system's host files when the program runs under Wine and the host's
// /proc/net/tcp can be read through it; nullptr otherwise (Windows flavour only).
HostFiles* SystemHostFiles();
// The DOS drive that maps "/": "Z:" unless Wine says otherwise (Windows flavour only).
std::string HostRootDrive();

}  // namespace porvane
