// Starting a thread of the program's own (the lookup threads, the whois lookup); a test can
// make it fail.
#pragma once
#include <functional>
#include <thread>

namespace porvane {

class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // Runs body on a new thread; a thread that is not joinable when none could be started.
  virtual std::thread Start(std::function<void()> body) = 0;
};

// std::thread, a failure to start one given back as a thread that is not joinable.
ThreadStarter& StdThreadStarter();

}  // namespace porvane
