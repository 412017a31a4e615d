#include <windows.h>

#include "shell/text_export.h"

namespace porvane {
namespace {

// Lines are gathered and written in pieces of about this size: one system call per row
// would make saving a long list slow.
constexpr size_t WritePieceSize = 64 * 1024;

class Win32SaveFile : public SaveFile {
 public:
  explicit Win32SaveFile(HANDLE file) : file_(file) {}
  ~Win32SaveFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  Win32SaveFile(const Win32SaveFile&) = delete;
  Win32SaveFile& operator=(const Win32SaveFile&) = delete;

  bool Write(const std::string& text) override {
    if (failed_ || file_ == INVALID_HANDLE_VALUE) return false;
    pending_ += text;
    return pending_.size() < WritePieceSize || Flush();
  }

  bool Close() override {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    bool whole = !failed_ && Flush();
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) whole = Fail(GetLastError());
    return whole;
  }

  uint32_t FailureCode() const override { return failureCode_; }

 private:
  bool Flush() {
    size_t done = 0;
    while (done < pending_.size()) {
      DWORD piece = static_cast<DWORD>(pending_.size() - done);
      DWORD written = 0;
      if (!WriteFile(file_, pending_.data() + done, piece, &written, nullptr)) return Fail(GetLastError());
      // A file that takes nothing without saying why is as full as a full disk.
      if (written == 0) return Fail(ERROR_DISK_FULL);
      done += written;
    }
    pending_.clear();
    return true;
  }

  bool Fail(DWORD code) {
    if (!failed_) failureCode_ = code;
    failed_ = true;
    return false;
  }

  HANDLE file_;
  std::string pending_;
  bool failed_ = false;
  uint32_t failureCode_ = 0;
};

class Win32SaveFiles : public SaveFiles {
 public:
  std::unique_ptr<SaveFile> Create(const std::string& path, uint32_t* failureCode) override {
    // As the C library's "w": created or cut to nothing, others may go on reading and writing.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (failureCode) *failureCode = GetLastError();
      return nullptr;
    }
    if (failureCode) *failureCode = 0;
    // A FIFO, pipe or device may take nothing until someone reads it, and the save runs on
    // the window's thread: only a file on a disk is written. Asked of this very handle, so
    // nothing can swap the target between the question and the writing.
    if (GetFileType(file) != FILE_TYPE_DISK) {
      CloseHandle(file);
      return nullptr;
    }
    return std::make_unique<Win32SaveFile>(file);
  }
};

}  // namespace

SaveFiles& SystemSaveFiles() {
  static Win32SaveFiles files;
  return files;
}

}  // namespace porvane
