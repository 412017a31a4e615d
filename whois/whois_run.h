// One whois lookup at a time on a thread of its own, so that the window asking for it keeps
// answering input, painting and refresh cycles for as long as the servers take.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/thread_starter.h"
#include "whois/whois_client.h"

namespace porvane {

struct WhoisFinished {
  std::string hostName;
  WhoisOutcome outcome;
};

// Start, Busy and Take belong to one thread (the window's); only the lookup runs elsewhere.
class WhoisRun {
 public:
  explicit WhoisRun(ThreadStarter& starter = StdThreadStarter()) : starter_(starter) {}
  // Waits for a lookup still running: it uses the network it was given.
  ~WhoisRun();
  WhoisRun(const WhoisRun&) = delete;
  WhoisRun& operator=(const WhoisRun&) = delete;

  // Looks hostName up through network on a new thread, which calls finished (on that
  // thread) once the outcome can be taken. False, nothing started, while an earlier lookup
  // has not been taken or when no thread can be had. network must outlive the lookup.
  bool Start(WhoisNetwork& network, const std::string& hostName, std::function<void()> finished);
  // From Start until Take has handed the outcome over.
  bool Busy() const { return busy_; }
  // The finished lookup's host name and outcome, once. False while it still runs, or when
  // there is none to take (a late or repeated notice).
  bool Take(WhoisFinished& finished);

 private:
  ThreadStarter& starter_;
  std::thread thread_;
  bool busy_ = false;
  std::atomic<bool> done_{false};
  WhoisFinished result_;  // written by the lookup before done_, read after it
};

}  // namespace porvane
