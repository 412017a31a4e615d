// The endpoint actions in host mode: rows of the host's sockets are never acted on.
#include "engine/endpoint_actions.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/engine_rig.h"
#include "tests/fake_host_files.h"

namespace porvane {
namespace {

class CountingQuestion : public EndProcessQuestion {
 public:
  bool AskToEnd(const char*) override {
    ++asked;
    return true;
  }
  int asked = 0;
};

bool RefreshWasSignalled(RefreshEngine& engine) { return engine.refreshEvent.WaitFor(std::chrono::milliseconds(0)); }

TEST(HostModeActions, NeitherCloseNorEndTouchesAHostRowAndBothStillRefresh) {
  EngineRig<> rig;
  rig.tables.SetTcp({TcpEntry(StoredAddress(127, 0, 0, 1), 5000, StoredAddress(127, 0, 0, 1), 6000,
                              TcpStateEstablished, 100)});
  rig.Cycle();
  ASSERT_EQ(rig.Count(), 1);
  rig.list->SetItemState(0, ItemSelected, ItemSelected);
  // The rows are the host's from now on: pid 100 is a Linux process, whatever Windows says.
  FakeHostFiles host;
  rig.engine.seams.mode = RunMode::Host;
  rig.engine.seams.hostFiles = &host;
  RefreshWasSignalled(rig.engine);

  CloseSelectedConnections(rig.engine);
  EXPECT_TRUE(rig.tables.TcpEntriesSet().empty());
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));

  CountingQuestion question;
  EndSelectedProcess(rig.engine, question);
  EXPECT_EQ(question.asked, 0);
  EXPECT_TRUE(RefreshWasSignalled(rig.engine));

  // The same selection outside host mode is acted on, so the refusal above is host mode's.
  rig.engine.seams.mode = RunMode::IpHelper;
  rig.engine.seams.hostFiles = nullptr;
  CloseSelectedConnections(rig.engine);
  EXPECT_EQ(rig.tables.TcpEntriesSet().size(), 1u);
  EndSelectedProcess(rig.engine, question);
  EXPECT_EQ(question.asked, 1);
}

}  // namespace
}  // namespace porvane
