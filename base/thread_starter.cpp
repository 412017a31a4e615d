/*
 * Starts a body on a std::thread and turns the std::system_error of a failed start into an empty
 * thread, so callers check joinable() instead of catching.
 */
#include "base/thread_starter.h"

#include <system_error>
#include <utility>

namespace porvane {
namespace {

class StandardThreadStarter : public ThreadStarter {
 public:
  std::thread Start(std::function<void()> body) override {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error&) {
      return std::thread();
    }
  }
};

}  // namespace

ThreadStarter& StdThreadStarter() {
  static StandardThreadStarter starter;
  return starter;
}

}  // namespace porvane
