#include "whois/whois_run.h"

#include <utility>

namespace porvane {

WhoisRun::~WhoisRun() {
  if (thread_.joinable()) thread_.join();
}

bool WhoisRun::Start(WhoisNetwork& network, const std::string& hostName,
                     std::function<void()> finished) {
  if (busy_) return false;
  if (thread_.joinable()) thread_.join();
  done_.store(false);
  result_ = WhoisFinished();
  result_.hostName = hostName;
  WhoisNetwork* target = &network;
  // The thread works on its own copy of the name; result_ is not touched until it is done.
  thread_ = starter_.Start([this, target, hostName, finished = std::move(finished)] {
    WhoisOutcome outcome = WhoisLookup(*target, hostName.c_str());
    result_.outcome = std::move(outcome);
    done_.store(true, std::memory_order_release);
    if (finished) finished();
  });
  if (!thread_.joinable()) return false;
  busy_ = true;
  return true;
}

bool WhoisRun::Take(WhoisFinished& finished) {
  if (!busy_ || !done_.load(std::memory_order_acquire)) return false;
  // Only the notice is left for the thread to send; it ends at once.
  thread_.join();
  finished = std::move(result_);
  result_ = WhoisFinished();
  busy_ = false;
  return true;
}

}  // namespace porvane
