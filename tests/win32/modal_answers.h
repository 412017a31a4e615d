// Answers the modal windows (common dialogs, message boxes) that the test thread opens. A
// thread timer, which their own message loops dispatch, looks for each new one and hands
// it to the next expected answer; anything unexpected is cancelled and written down, and
// after a gross time limit every one of them is cancelled, so no test waits on a window
// that nobody closes.
#pragma once
#include <windows.h>
#include <dlgs.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace porvane {
namespace wintest {
namespace answers {

struct ModalWindow {
  HWND window = nullptr;
  HWND owner = nullptr;
  std::string title;
  std::string text;  // the window's static texts, one a line: a message box's message
};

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

inline BOOL CALLBACK AddStaticText(HWND child, LPARAM lines) {
  std::string text = WindowText(child);
  if (ClassOf(child) == "Static" && !text.empty()) {
    std::string& all = *reinterpret_cast<std::string*>(lines);
    if (!all.empty()) all += '\n';
    all += text;
  }
  return TRUE;
}

inline void PressButton(HWND dialog, int id) {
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
inline void ChooseFileName(const ModalWindow& dialog, const std::string& name) {
  SetWindowTextA(FileNameBox(dialog.window), name.c_str());
  PressButton(dialog.window, IDOK);
}

class ModalAnswers {
 public:
  using Answer = std::function<void(const ModalWindow&)>;

  explicit ModalAnswers(int limitMs = 60000) : limitMs_(limitMs), start_(GetTickCount()) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 50, &Tick);
  }
  ~ModalAnswers() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  // The next modal window must carry this title; answer decides what is done with it.
  ModalAnswers& Then(const std::string& title, Answer answer) {
    steps_.push_back({title, std::move(answer)});
    return *this;
  }

  const std::vector<ModalWindow>& Seen() const { return seen_; }
  // Each window that no answer expected, as its title and text.
  const std::vector<std::string>& Unexpected() const { return unexpected_; }
  bool AllAnswered() const { return next_ == steps_.size(); }
  bool TimedOut() const { return timedOut_; }

 private:
  struct Step {
    std::string title;
    Answer answer;
  };

  static BOOL CALLBACK AddModal(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && ClassOf(window) == "#32770")
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (current_ && !current_->busy_) current_->Look();
  }

  void Look() {
    busy_ = true;
    std::vector<HWND> open;
    EnumThreadWindows(GetCurrentThreadId(), &AddModal, reinterpret_cast<LPARAM>(&open));
    // A closed window's handle may come back for a new one.
    for (auto it = handled_.begin(); it != handled_.end();) it = IsWindow(*it) ? std::next(it) : handled_.erase(it);
    if (GetTickCount() - start_ > static_cast<DWORD>(limitMs_)) {
      timedOut_ = true;
      for (HWND window : open) PressButton(window, IDCANCEL);
    }
    for (HWND window : open) {
      if (!handled_.insert(window).second) continue;
      ModalWindow found;
      found.window = window;
      found.owner = GetWindow(window, GW_OWNER);
      found.title = WindowText(window);
      EnumChildWindows(window, &AddStaticText, reinterpret_cast<LPARAM>(&found.text));
      seen_.push_back(found);
      if (next_ < steps_.size() && steps_[next_].title == found.title) {
        steps_[next_++].answer(found);
      } else {
        unexpected_.push_back(found.title + ": " + found.text);
        PressButton(window, IDCANCEL);
      }
    }
    busy_ = false;
  }

  static inline ModalAnswers* current_ = nullptr;
  int limitMs_;
  DWORD start_;
  UINT_PTR timer_ = 0;
  bool busy_ = false;
  bool timedOut_ = false;
  std::vector<Step> steps_;
  size_t next_ = 0;
  std::set<HWND> handled_;
  std::vector<ModalWindow> seen_;
  std::vector<std::string> unexpected_;
};

}  // namespace answers
}  // namespace wintest
}  // namespace porvane
