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

using FileInfoByHandleEx = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD);

// Wine gives every time of a file as its Unix time; an inode with no times reads as 1970.
constexpr LONGLONG UnixEpoch = 116444736000000000LL;

bool Bare(const FILE_ID_BOTH_DIR_INFO& info) {
  return !(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.EndOfFile.QuadPart == 0 &&
         info.AllocationSize.QuadPart == 0 && info.CreationTime.QuadPart == UnixEpoch &&
         info.LastAccessTime.QuadPart == UnixEpoch && info.LastWriteTime.QuadPart == UnixEpoch &&
         info.ChangeTime.QuadPart == UnixEpoch;
}

class WineHostFiles : public HostFiles {
 public:
  WineHostFiles(const std::string& drive, FileInfoByHandleEx infoByHandle)
      : drive_(drive), infoByHandle_(infoByHandle) {}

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

  // Wine answers a listing with each entry's stat, the link followed, in the calling process:
  // one open for the folder, where opening each entry's file costs the server three calls.
  bool ListHostFolderEntries(const std::string& path, std::vector<HostFolderEntry>& entries) override {
    entries.clear();
    std::string dosPath;
    if (!infoByHandle_ || !DosPath(path, dosPath)) return false;
    FileHandle folder(CreateFileA(dosPath.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.Valid()) return false;
    std::vector<LONGLONG> buffer(8192);  // 64 KiB, 8-byte aligned
    const DWORD bytes = DWORD(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!infoByHandle_(folder.Get(), kind, buffer.data(), bytes)) return GetLastError() == ERROR_NO_MORE_FILES;
      kind = FileIdBothDirectoryInfo;
      const char* at = reinterpret_cast<const char*>(buffer.data());
      const char* end = at + bytes;
      for (;;) {
        const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const int wide = int(info.FileNameLength / sizeof(WCHAR));
        char name[MAX_PATH * 2];
        const int length = wide > 0 && reinterpret_cast<const char*>(info.FileName + wide) <= end
                               ? WideCharToMultiByte(CP_ACP, 0, info.FileName, wide, name, sizeof name, nullptr,
                                                     nullptr)
                               : 0;
        if (length > 0 && !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.')) {
          HostFolderEntry entry;
          entry.name.assign(name, size_t(length));
          entry.bare = Bare(info);
          entries.push_back(std::move(entry));
        }
        if (info.NextEntryOffset == 0 || info.NextEntryOffset > size_t(end - at)) break;
        at += info.NextEntryOffset;
      }
    }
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
  FileInfoByHandleEx infoByHandle_;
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
  ModuleRef kernel32 = modules.ModuleHandle("kernel32.dll");
  static WineHostFiles files(RootDrive(modules),
                             kernel32 ? reinterpret_cast<FileInfoByHandleEx>(
                                            modules.ProcAddress(kernel32, "GetFileInformationByHandleEx"))
                                      : nullptr);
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
