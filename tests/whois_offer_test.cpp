/*
 * Checks when a row of the endpoint list offers a whois lookup, how the host name is taken from
 * its remote text, and how WhoisRun carries out one lookup on a thread of its own. A run goes from
 * Start through a finished notice to Take, and stays busy until the outcome is taken.
 * GatedWhoisNetwork holds a lookup inside its conversation for as long as a test needs, and
 * Notices counts the finished callbacks, so the tests wait for events rather than guess at timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/endpoint_row.h"
#include "tests/fake_name_services.h"
#include "tests/fake_whois_network.h"
#include "whois/whois_offer.h"
#include "whois/whois_run.h"

namespace porvane {
namespace {

EndpointRow RowOf(int32_t kind, const char* remoteName, uint8_t remoteNameFinal) {
  // The other fields are zeroed, so a row differs only in what the test sets.
  EndpointRow row = {};
  row.kind = kind;
  row.remoteNameFinal = remoteNameFinal;
  CopyText(row.remoteName, sizeof row.remoteName, remoteName);
  return row;
}

TEST(CanWhois, OnlyFinalIpv4TcpRemoteTextsWithAPortAndADot) {
  struct Case {
    const char* what;
    int32_t kind;
    const char* remoteName;
    uint8_t final;
    bool offered;
  };
  const Case cases[] = {
      {"TCP with a resolved name and service", KindTcp, "host.example.com:http", 1, true},
      {"TCP still showing its address while the lookup is pending", KindTcp, "192.0.2.7:443", 0, false},
      {"TCP whose lookup failed: the numeric text is final", KindTcp, "192.0.2.7:443", 1, true},
      {"TCPV6 with a resolved name", KindTcp6, "host.example.com:http", 1, false},
      {"UDP without a remote end", KindUdp, "*:*", 1, false},
      {"UDP with a resolved-looking text", KindUdp, "host.example.com:53", 1, false},
      {"UDPV6", KindUdp6, "host.example.com:53", 1, false},
      {"localhost has no dot", KindTcp, "localhost:8080", 1, false},
      {"a dot without a port", KindTcp, "host.example.com", 1, false},
      {"empty remote text", KindTcp, "", 1, false},
      {"a kind outside the four", 7, "host.example.com:http", 1, false},
  };
  for (const Case& c : cases) {
    EndpointRow row = RowOf(c.kind, c.remoteName, c.final);
    EXPECT_EQ(CanWhois(row), c.offered) << c.what;
  }
}

TEST(CanWhois, ATextFillingItsWholeSlotIsNeverReadPastIt) {
  EndpointRow row = RowOf(KindTcp, "", 1);
  // Fills the slot without a terminator. Kind and final flag are already right, so only a dot and
  // a colon are lacking, and reading on into the next field would supply both.
  std::memset(row.remoteName, 'a', sizeof row.remoteName);
  // The bytes right after the slot would make the text look offerable.
  std::memcpy(row.remoteNumeric, "b.c:d", 6);
  EXPECT_FALSE(CanWhois(row));
}

TEST(WhoisHostName, TheTextBeforeTheFirstColon) {
  struct Case {
    const char* remote;
    const char* host;
  };
  // The first colon counts, even if more follow. With nothing before it the host is empty, a name
  // WhoisLookup refuses as not found.
  const Case cases[] = {
      {"host.example.com:http", "host.example.com"},
      {"192.0.2.7:443", "192.0.2.7"},
      {"host.example.com", "host.example.com"},
      {"a.b:c:d", "a.b"},
      {":80", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WhoisHostName(c.remote), c.host) << c.remote;
  EXPECT_EQ(WhoisHostName(nullptr), "");
}

// A network whose conversations wait until the test opens the gate.
class GatedWhoisNetwork : public WhoisNetwork {
 public:
  uint32_t Converse(const char* server, const char* request, std::string& answer) override {
    std::unique_lock<std::mutex> hold(mutex_);
    asked_ += std::string(server) + " " + request;
    ++entered_;
    changed_.notify_all();
    // Waiting releases the mutex, so Open, Asked and WaitEntered work while a conversation is held
    // here. The request is recorded before the wait, and a gate already open lets the call pass at
    // once.
    changed_.wait(hold, [this] { return open_; });
    answer += "Domain ID: 1\n";
    ++returned_;
    return 0;
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The limit turns a lookup that never starts into a failed test instead of a hanging one.
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return entered_ >= count; });
  }
  int Returned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return returned_;
  }
  std::string Asked() {
    std::lock_guard<std::mutex> hold(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int entered_ = 0;
  int returned_ = 0;
  std::string asked_;
};

// The finished notices, as the window would receive them.
class Notices {
 public:
  // The callback keeps a plain pointer to this object, which must therefore live until the last
  // notice has come. It notifies with the mutex held, so a waiter cannot return before the
  // notification is done.
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> hold(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(WhoisRun, TheOutcomeIsHandedOverOnceAfterTheNotice) {
  ScriptedWhoisNetwork network;
  network.Script(DirectoryServer("COM"), {{0, "Registrant:\nName\n"}});
  network.Script(DirectoryServer("ORG"), {{10061, ""}});
  WhoisRun run;
  Notices notices;

  ASSERT_TRUE(run.Start(network, "www.example.com", notices.Callback()));
  // Holds even if the lookup has already finished, since only Take ends the busy state.
  EXPECT_TRUE(run.Busy());
  ASSERT_TRUE(notices.WaitFor(1));
  WhoisFinished finished;
  ASSERT_TRUE(run.Take(finished));
  EXPECT_EQ(finished.hostName, "www.example.com");
  EXPECT_EQ(finished.outcome.error, 0u);
  EXPECT_TRUE(finished.outcome.shown);
  EXPECT_EQ(finished.outcome.text, "Name\r\n");
  EXPECT_FALSE(run.Busy());
  WhoisFinished again;
  EXPECT_FALSE(run.Take(again)) << "a repeated notice must find nothing";

  // The next lookup starts afresh: nothing of the first one is left in its outcome.
  ASSERT_TRUE(run.Start(network, "www.example.org", notices.Callback()));
  ASSERT_TRUE(notices.WaitFor(2));
  // Takes into the object still filled from the first lookup, so a field left unwritten would show
  // the old text.
  ASSERT_TRUE(run.Take(finished));
  EXPECT_EQ(finished.hostName, "www.example.org");
  EXPECT_EQ(finished.outcome.error, 10061u);
  EXPECT_FALSE(finished.outcome.shown);
  EXPECT_EQ(finished.outcome.text, "");
  EXPECT_EQ(notices.Count(), 2);
}

TEST(WhoisRun, OneLookupAtATime) {
  GatedWhoisNetwork gated;
  ScriptedWhoisNetwork other;
  WhoisRun run;
  Notices notices;
  ASSERT_TRUE(run.Start(gated, "a.example.com", notices.Callback()));
  // Makes sure the lookup is inside its conversation, so that the refusals below meet one that is
  // really running.
  ASSERT_TRUE(gated.WaitEntered(1));

  // A refused Start must leave the other network unused, which the empty list at the end confirms.
  EXPECT_FALSE(run.Start(other, "b.example.com", notices.Callback()));
  WhoisFinished finished;
  EXPECT_FALSE(run.Take(finished)) << "taken while it still runs";
  EXPECT_TRUE(run.Busy());

  gated.Open();
  ASSERT_TRUE(notices.WaitFor(1));
  // Finished but not yet taken: still no second lookup.
  EXPECT_FALSE(run.Start(other, "b.example.com", notices.Callback()));
  ASSERT_TRUE(run.Take(finished));
  EXPECT_EQ(finished.hostName, "a.example.com");
  EXPECT_EQ(gated.Asked(), DirectoryServer("COM") + " EXAMPLE.COM\r\n");
  EXPECT_TRUE(other.Asked().empty());
}

TEST(WhoisRun, NoThreadMeansNothingStarted) {
  SwitchableStarter starter;
  starter.failing = true;
  ScriptedWhoisNetwork network;
  network.Script(DirectoryServer("COM"), {{0, "Record\n"}});
  WhoisRun run(starter);
  Notices notices;
  // A thread that cannot be started must leave the run idle, with nothing to take and no notice
  // sent. The same run then works as soon as threads can be had, and the final count of 1 belongs
  // to that second start.
  EXPECT_FALSE(run.Start(network, "www.example.com", notices.Callback()));
  EXPECT_FALSE(run.Busy());
  WhoisFinished finished;
  EXPECT_FALSE(run.Take(finished));

  starter.failing = false;
  ASSERT_TRUE(run.Start(network, "www.example.com", notices.Callback()));
  ASSERT_TRUE(notices.WaitFor(1));
  EXPECT_TRUE(run.Take(finished));
  EXPECT_EQ(notices.Count(), 1);
}

TEST(WhoisRun, GoingAwayWaitsForTheLookupStillRunning) {
  GatedWhoisNetwork gated;
  Notices notices;
  // Held by pointer so that the test can choose the moment of destruction.
  auto run = std::make_unique<WhoisRun>();
  ASSERT_TRUE(run->Start(gated, "a.example.com", notices.Callback()));
  ASSERT_TRUE(gated.WaitEntered(1));
  // The gate opens only after a delay, so the reset below normally begins while the conversation
  // is still blocked. It needs a thread of its own because the reset does not return until the
  // lookup ends.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gated.Open();
  });
  run.reset();
  // The lookup was done with the network before the run let it go.
  EXPECT_EQ(gated.Returned(), 1);
  // Read without waiting: the notice must have been given by the time the destructor returns,
  // since after that nobody would keep the callback's target alive for it.
  EXPECT_EQ(notices.Count(), 1);
  opener.join();
}

}  // namespace
}  // namespace porvane
