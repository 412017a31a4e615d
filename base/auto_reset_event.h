// An auto-reset event: signals that arrive while nobody waits collapse into one wake-up.
#pragma once
#include <condition_variable>
#include <mutex>

namespace porvane {

class AutoResetEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_ = true;
    wake_.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [this] { return signalled_; });
    signalled_ = false;
  }
  // False when the time ran out without a signal.
  template <class Duration>
  bool WaitFor(Duration timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!wake_.wait_for(hold, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
};

}  // namespace porvane
