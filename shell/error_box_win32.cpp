/*
 * Shows message boxes and fetches the system's wording for error codes. ShowErrorBox gets that
 * wording, has ErrorBoxText join and cut it, and passes the result to ShowMessageBox.
 * SystemMessage owns the system's buffer, so both users copy the text into a std::string before it
 * goes.
 */
#include "shell/error_box_win32.h"

#include <string>

#include "shell/error_text.h"
#include "shell/ui_texts.h"

namespace porvane {
namespace {

// The system's message text for a code, released when it goes.
class SystemMessage {
 public:
  explicit SystemMessage(DWORD code) {
    // Code 0 has a system text too, one that reports success; it must not follow an error.
    if (code == 0) return;
    // The system allocates the buffer and stores its address in text_, hence the cast.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   reinterpret_cast<char*>(&text_), 0, nullptr);
  }
  ~SystemMessage() {
    if (text_) LocalFree(text_);
  }
  SystemMessage(const SystemMessage&) = delete;
  SystemMessage& operator=(const SystemMessage&) = delete;

  const char* Text() const { return text_; }

 private:
  char* text_ = nullptr;
};

}  // namespace

bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

std::string SystemErrorText(DWORD code) {
  SystemMessage system(code);
  return system.Text() ? std::string(system.Text()) : std::string();
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  return MessageBoxA(owner, text, caption, style);
}

int ShowErrorBox(HWND owner, const char* text, DWORD code) {
  SystemMessage system(code);
  std::string shown = ErrorBoxText(text, system.Text(), IsAnsiLeadByte);
  ShowMessageBox(owner, shown.c_str(), BoxCaption, MB_OK | MB_ICONERROR);
  return -1;
}

}  // namespace porvane
