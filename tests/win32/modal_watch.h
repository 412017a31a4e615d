// Dialogs and message boxes that this thread shows while a test waits in their modal loops:
// each is written down and handed to the test's handler once, from inside its own loop, and
// closed when the handler leaves it open, so that no test hangs on a box nobody answers.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace porvane {
namespace wintest {

constexpr int MessageBoxTextId = 0xFFFF;
constexpr int MessageBoxIconId = 0x0440;

inline std::string WindowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

inline std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// A plain top-level window to own the boxes.
class OwnerWindow {
 public:
  OwnerWindow()
      : window_(CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 120,
                                400, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr)) {}
  ~OwnerWindow() { DestroyWindow(window_); }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  HWND Get() const { return window_; }

 private:
  HWND window_;
};

struct ShownBox {
  HWND window = nullptr;
  HWND owner = nullptr;
  std::string caption;
  std::string text;  // a message box's text; empty for other dialogs
  HICON icon = nullptr;  // a message box's icon
  bool closedByWatch = false;
};

inline ShownBox DescribeBox(HWND box) {
  ShownBox shown;
  shown.window = box;
  shown.owner = GetWindow(box, GW_OWNER);
  shown.caption = WindowText(box);
  if (HWND text = GetDlgItem(box, MessageBoxTextId)) shown.text = WindowText(text);
  shown.icon = reinterpret_cast<HICON>(SendDlgItemMessageA(box, MessageBoxIconId, STM_GETICON, 0, 0));
  return shown;
}

class ModalWatch {
 public:
  // Runs inside the box's modal loop. True when it answered the box (or posted the answer):
  // the watch then leaves the box alone unless it stays open for long; false lets the
  // watch close it.
  using Handler = std::function<bool(HWND box)>;

  explicit ModalWatch(Handler handler = nullptr) : handler_(std::move(handler)) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 20, &Tick);
  }
  ~ModalWatch() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;

  std::vector<ShownBox> shown;

 private:
  // Gives up on a box that its handler and the close request both left open.
  static constexpr DWORD GiveUpMs = 20000;

  static BOOL CALLBACK Visit(HWND window, LPARAM) {
    ModalWatch& self = *current_;
    if (!IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
    for (size_t i = 0; i < self.shown.size(); ++i)
      if (self.shown[i].window == window) {
        if (GetTickCount() - self.closeAsked_[i] > GiveUpMs) {
          ADD_FAILURE() << "the box '" << self.shown[i].caption << "' would not close";
          EndDialog(window, 0);
        }
        return TRUE;
      }
    self.shown.push_back(DescribeBox(window));
    self.closeAsked_.push_back(GetTickCount());
    size_t index = self.shown.size() - 1;
    bool answered = self.handler_ && self.handler_(window);
    if (!answered && IsWindow(window) && IsWindowVisible(window)) {
      // A message box answers its OK button; every other box here knows Cancel.
      bool messageBox = GetDlgItem(window, MessageBoxTextId) != nullptr;
      PostMessageA(window, WM_COMMAND, messageBox ? IDOK : IDCANCEL, 0);
      current_->shown[index].closedByWatch = true;
      current_->closeAsked_[index] = GetTickCount();
    }
    return TRUE;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (current_) EnumThreadWindows(GetCurrentThreadId(), &Visit, 0);
  }

  static inline ModalWatch* current_ = nullptr;
  Handler handler_;
  UINT_PTR timer_ = 0;
  std::vector<DWORD> closeAsked_;
};

}  // namespace wintest
}  // namespace porvane
