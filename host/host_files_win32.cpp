#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "base/module_services.h"
#include "host/host_files.h"

namespace porvane {
namespace {

// A handle closed by its own kind's call on every path.
template <BOOL(WINAPI* Close)(HANDLE)>
class HeldHandle {
 public:
  explicit HeldHandle(HANDLE handle) : handle_(handle) {}
  ~HeldHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) Close(handle_);
  }
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
using FileHandle = HeldHandle<CloseHandle>;
using FindHandle = HeldHandle<FindClose>;

// /proc files give no size. Wine's ReadFile reads until the buffer is full or the file
// ends, so a read that gives fewer bytes than asked has seen the end; each read after it
// would only make the kernel walk its socket table again. A file's buffer is sized from
// the last read of its kind, so a table is read in one call.
constexpr size_t FirstRead = 64 * 1024;

// "/proc/123/fdinfo/7" -> "/proc/#/fdinfo/#": one size for every file of a kind.
std::string FileKind(const std::string& path) {
  std::string kind;
  kind.reserve(path.size());
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at + 1);
    if (end == std::string::npos) end = path.size();
    size_t first = at + 1;
    bool digits = end > first;
    for (size_t i = first; i < end && digits; ++i) digits = path[i] >= '0' && path[i] <= '9';
    if (digits)
      kind.append("/#");
    else
      kind.append(path, at, end - at);
    at = end;
  }
  return kind;
}

class WineHostFiles : public HostFiles {
 public:
  explicit WineHostFiles(const std::string& drive) : drive_(drive) {}

  bool ReadHostFile(const std::string& path, size_t maxBytes, std::string& out) override {
    out.clear();
    std::string dosPath;
    if (!DosPath(path, dosPath)) return false;
    FileHandle file(CreateFileA(dosPath.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return false;
    const std::string kind = FileKind(path);
    size_t size = std::min(maxBytes, SizeFor(kind));
    bool ended = false;
    size_t had = 0;
    while (had < maxBytes) {
      out.resize(size);
      DWORD want = DWORD(std::min<size_t>(size - had, MAXDWORD));
      DWORD got = 0;
      if (!ReadFile(file.Get(), &out[had], want, &got, nullptr)) {
        out.clear();
        return false;
      }
      had += got <= want ? got : want;
      if (got < want) {
        ended = true;
        break;
      }
      size = size > maxBytes / 2 ? maxBytes : size * 2;  // full: there may be more
    }
    out.resize(had);
    Remember(kind, had, ended);
    return true;
  }

  bool ListHostFolder(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    std::string dosPath;
    if (!DosPath(path, dosPath)) return false;
    if (dosPath.back() != '\\') dosPath += '\\';
    dosPath += '*';
    WIN32_FIND_DATAA found;
    FindHandle find(FindFirstFileA(dosPath.c_str(), &found));
    if (!find.Valid()) return false;
    do {
      if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) continue;
      names.emplace_back(found.cFileName);
    } while (FindNextFileA(find.Get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES;
  }

 private:
  // "/proc/net/tcp" -> "Z:\proc\net\tcp". Only absolute host paths, never one that climbs.
  bool DosPath(const std::string& path, std::string& out) const {
    if (path.empty() || path[0] != '/' || path.find('\\') != std::string::npos ||
        path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0) ||
        path.size() >= MAX_PATH - drive_.size())
      return false;
    out = drive_;
    for (char c : path) out += c == '/' ? '\\' : c;
    return true;
  }

  size_t SizeFor(const std::string& kind) {
    std::lock_guard<std::mutex> hold(sizesLock_);
    auto found = sizes_.find(kind);
    return found == sizes_.end() ? FirstRead : found->second;
  }
  // Room for the file as last read and a quarter more, so a table that grew a little
  // still ends inside the buffer; a read cut at its bound only ever grows the size.
  void Remember(const std::string& kind, size_t bytes, bool ended) {
    size_t size = bytes + bytes / 4 + 4096;
    std::lock_guard<std::mutex> hold(sizesLock_);
    size_t& kept = sizes_.emplace(kind, FirstRead).first->second;
    kept = ended ? size : std::max(kept, size);
  }

  std::string drive_;
  std::mutex sizesLock_;
  std::map<std::string, size_t> sizes_;
};

using WineGetDosFileName = WCHAR*(CDECL*)(const char*);

// The drive that maps "/": "Z:" unless Wine says otherwise.
std::string RootDrive(ModuleServices& modules) {
  std::string drive = "Z:";
  ModuleRef kernel32 = modules.ModuleHandle("kernel32.dll");
  auto toDos = kernel32 ? reinterpret_cast<WineGetDosFileName>(
                              modules.ProcAddress(kernel32, "wine_get_dos_file_name"))
                        : nullptr;
  if (!toDos) return drive;
  WCHAR* name = toDos("/");
  if (!name) return drive;
  const WCHAR* at = name;
  if (at[0] == L'\\' && at[1] == L'\\' && at[2] == L'?' && at[3] == L'\\') at += 4;
  if (((at[0] >= L'A' && at[0] <= L'Z') || (at[0] >= L'a' && at[0] <= L'z')) && at[1] == L':')
    drive = std::string{char(at[0]), ':'};
  HeapFree(GetProcessHeap(), 0, name);
  return drive;
}

HostFiles* DetectHostFiles() {
  ModuleServices& modules = SystemModuleServices();
  ModuleRef ntdll = modules.ModuleHandle("ntdll.dll");
  if (!ntdll || !modules.ProcAddress(ntdll, "wine_get_version")) return nullptr;
  static WineHostFiles files(RootDrive(modules));
  std::string probe;
  if (!files.ReadHostFile("/proc/net/tcp", 4096, probe) || probe.empty()) return nullptr;
  return &files;
}

}  // namespace

std::string HostRootDrive() {
  static const std::string drive = RootDrive(SystemModuleServices());
  return drive;
}

HostFiles* SystemHostFiles() {
  static HostFiles* const files = DetectHostFiles();
  return files;
}

}  // namespace porvane
