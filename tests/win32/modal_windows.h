// The dialogs, message boxes and common dialogs that this thread shows while a test waits
// in their modal loops. A thread timer, which their own loops dispatch, hands each new one
// once to the test's handler; what the handler leaves alone is closed, and a window left
// open past a gross time limit fails the test and is ended, so that no test hangs on a box
// that nobody answers.
#pragma once
#include <windows.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace porvane {
namespace wintest {

// Message box controls: the text, and the icon (this platform's number for it).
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

inline std::string ControlText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

inline bool IsDialogWindow(HWND window) { return ClassOf(window) == "#32770"; }

// Other dialogs may number a label 0xFFFF too; only a message box holds both controls.
inline bool IsMessageBox(HWND window) {
  return GetDlgItem(window, MessageBoxTextId) != nullptr && GetDlgItem(window, MessageBoxIconId) != nullptr;
}

// A click on a dialog's button, posted: the dialog takes it in its own loop.
inline void Press(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The file name box of a file dialog: an edit box or, in newer layouts, a combo box.
inline HWND FileNameBox(HWND dialog) {
  for (int id : {cmb13, edt1}) {
    HWND box = GetDlgItem(dialog, id);
    if (box && IsWindowVisible(box)) return box;
  }
  return nullptr;
}

// Types a name into a file dialog and presses its OK button.
inline void ChooseFileName(HWND dialog, const std::string& name) {
  SetWindowTextA(FileNameBox(dialog), name.c_str());
  Press(dialog, IDOK);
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

// A dialog or message box as the user saw it when it came up.
struct SeenWindow {
  HWND window = nullptr;
  HWND owner = nullptr;
  bool ownerIsDialog = false;
  std::string caption;
  std::string text;       // a message box's message; empty for other dialogs
  HICON icon = nullptr;   // a message box's icon
  std::set<int> buttons;  // the ids of its visible push buttons
  bool closedByWatch = false;
};

inline BOOL CALLBACK AddButton(HWND child, LPARAM ids) {
  if (lstrcmpiA(ClassOf(child).c_str(), "Button") == 0 && IsWindowVisible(child))
    reinterpret_cast<std::set<int>*>(ids)->insert(GetDlgCtrlID(child));
  return TRUE;
}

inline SeenWindow Describe(HWND window) {
  SeenWindow seen;
  seen.window = window;
  seen.owner = GetWindow(window, GW_OWNER);
  seen.ownerIsDialog = seen.owner && IsDialogWindow(seen.owner);
  seen.caption = WindowText(window);
  if (IsMessageBox(window)) {
    seen.text = ControlText(window, MessageBoxTextId);
    seen.icon = reinterpret_cast<HICON>(SendDlgItemMessageA(window, MessageBoxIconId, STM_GETICON, 0, 0));
  }
  EnumChildWindows(window, &AddButton, reinterpret_cast<LPARAM>(&seen.buttons));
  return seen;
}

class ModalWatch {
 public:
  // Runs inside the window's modal loop. True when it answered the window (a posted Press
  // counts) or keeps it open for now; false lets the watch close it: a message box with
  // OK, any other dialog with Cancel.
  using Handler = std::function<bool(const SeenWindow&)>;
  static constexpr DWORD DefaultLimitMs = 60000;

  // onTick runs at every tick that found no new window; limitMs is how long any one window
  // may stay open.
  explicit ModalWatch(Handler handler = nullptr, std::function<void()> onTick = nullptr,
                      DWORD limitMs = DefaultLimitMs)
      : handler_(std::move(handler)), onTick_(std::move(onTick)), limitMs_(limitMs) {
    timer_ = SetTimer(nullptr, 0, 20, &Tick);
    Watches().push_back(this);
  }
  ~ModalWatch() {
    KillTimer(nullptr, timer_);
    std::vector<ModalWatch*>& all = Watches();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;

  // Every window seen, in the order they came up.
  const std::vector<SeenWindow>& Seen() const { return seen_; }
  // Whether some window had to be ended at the time limit.
  bool TimedOut() const { return timedOut_; }

 private:
  struct Open {
    HWND window;
    DWORD since;
  };

  static std::vector<ModalWatch*>& Watches() {
    static std::vector<ModalWatch*> all;
    return all;
  }

  static BOOL CALLBACK Collect(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && IsDialogWindow(window))
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
  }

  // While watches are nested, the newest alone answers.
  static void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD) {
    std::vector<ModalWatch*>& all = Watches();
    if (!all.empty() && all.back()->timer_ == timer) all.back()->Look();
  }

  // A handler that pumps messages brings the next ticks in here: they leave it be.
  void Look() {
    if (busy_) return;
    busy_ = true;
    // A closed window's handle may come back for a new one.
    open_.erase(std::remove_if(open_.begin(), open_.end(), [](const Open& o) { return !IsWindow(o.window); }),
                open_.end());
    std::vector<HWND> shown;
    EnumThreadWindows(GetCurrentThreadId(), &Collect, reinterpret_cast<LPARAM>(&shown));
    bool fresh = false;
    for (HWND window : shown) {
      auto known = std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.window == window; });
      if (known != open_.end()) {
        if (GetTickCount() - known->since > limitMs_) EndLeftOpen(*known);
        continue;
      }
      fresh = true;
      open_.push_back({window, GetTickCount()});
      seen_.push_back(Describe(window));
      const SeenWindow seen = seen_.back();
      if (!(handler_ && handler_(seen)) && IsWindow(window) && IsWindowVisible(window)) {
        Press(window, IsMessageBox(window) ? IDOK : IDCANCEL);
        seen_[seen_.size() - 1].closedByWatch = true;
      }
    }
    if (!fresh && onTick_) onTick_();
    busy_ = false;
  }

  void EndLeftOpen(Open& open) {
    timedOut_ = true;
    ADD_FAILURE() << "the window '" << WindowText(open.window) << "' was left open; ending it";
    EndDialog(open.window, IDCANCEL);
    open.since = GetTickCount();  // once a limit, until its loop lets it go
  }

  Handler handler_;
  std::function<void()> onTick_;
  DWORD limitMs_;
  UINT_PTR timer_ = 0;
  bool busy_ = false;
  bool timedOut_ = false;
  std::vector<Open> open_;
  std::vector<SeenWindow> seen_;
};

// A handler that answers every window with the button `id`.
inline ModalWatch::Handler AnswerWith(int id) {
  return [id](const SeenWindow& window) {
    Press(window.window, id);
    return true;
  };
}

// Expected windows in order: each must carry the caption named for it, and its answer
// decides what is done with it. Whatever else comes up is closed and written down.
class ModalAnswers {
 public:
  using Answer = std::function<void(const SeenWindow&)>;

  ModalAnswers() = default;
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  ModalAnswers& Then(const std::string& caption, Answer answer) {
    steps_.push_back({caption, std::move(answer)});
    return *this;
  }

  const std::vector<SeenWindow>& Seen() const { return watch_.Seen(); }
  // Each window that no answer expected, as its caption and text.
  const std::vector<std::string>& Unexpected() const { return unexpected_; }
  bool AllAnswered() const { return next_ == steps_.size(); }
  bool TimedOut() const { return watch_.TimedOut(); }

 private:
  struct Step {
    std::string caption;
    Answer answer;
  };

  bool Dispatch(const SeenWindow& window) {
    if (next_ < steps_.size() && steps_[next_].caption == window.caption) {
      steps_[next_++].answer(window);
      return true;
    }
    unexpected_.push_back(window.caption + ": " + window.text);
    return false;
  }

  std::vector<Step> steps_;
  size_t next_ = 0;
  std::vector<std::string> unexpected_;
  // Last, so that its timer is gone before the steps are.
  ModalWatch watch_{[this](const SeenWindow& window) { return Dispatch(window); }};
};

}  // namespace wintest
}  // namespace porvane
