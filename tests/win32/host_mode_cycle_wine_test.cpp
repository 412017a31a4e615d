// Host mode's steady cycle with many real sockets of a Linux process (the run is measured by
// hand: start `python3 tools/hold_sockets.py 10000`, set PORVANE_HOST_HELD_SOCKETS to the
// number it holds, and run HostModeCycle.*). Prints "FIGURE" lines; without the variable the
// test has nothing to measure and is skipped. It holds only bounds a stalled cycle breaks.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/win32/host_mode_support.h"

namespace porvane {
namespace wintest {
namespace {

int HeldHostSockets() {
  char text[32] = {};
  DWORD length = GetEnvironmentVariableA("PORVANE_HOST_HELD_SOCKETS", text, sizeof text);
  return length > 0 && length < sizeof text ? std::atoi(text) : 0;
}

// As the program's own message loop does: a message sent from the worker is answered at
// once, not after a sleep, so a cycle's hand-overs to the list cost what they cost.
bool AnswerUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

struct Figures {
  std::vector<uint32_t> values;
  uint32_t Median() {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
  }
  uint32_t Max() { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

class HostModeCycle : public AppTest {
 protected:
  void Cycle() {
    uint32_t before = app_->engine.cyclesDone.load();
    Command(*app_, IDM_REFRESH);
    ASSERT_TRUE(AnswerUntil([&] { return app_->engine.cyclesDone.load() > before; }, 300000));
  }
  int UnknownOwners() {
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    int unknown = 0;
    for (EndpointRow* row : rows) unknown += row && row->pid == UnknownPid;
    return unknown;
  }
};

TEST_F(HostModeCycle, SteadyCycleWithAHostProcessesSockets) {
  const int held = HeldHostSockets();
  if (held <= 0) GTEST_SKIP() << "no Linux process holds sockets for this run";
  StorePausedDefaults();
  Start(HostModeOptions());
  ASSERT_TRUE(app_->hostMode);
  // Until the list shows every held socket, and the owners have had their time to come.
  ASSERT_TRUE(AnswerUntil(
      [&] {
        if (ItemCount(app_->endpointList) >= held) return true;
        Command(*app_, IDM_REFRESH);
        PumpFor(200);
        return false;
      },
      120000));
  // The cycles after the list filled, while the owner scan is still catching up: until
  // every row has its owner, or none has come for 5 s (other users' sockets stay unknown).
  Figures catchingUp;
  DWORD began = GetTickCount(), lastFound = began;
  int unknown = UnknownOwners();
  while (unknown > 0 && GetTickCount() - lastFound < 5000 && GetTickCount() - began < 60000) {
    Cycle();
    catchingUp.values.push_back(app_->engine.lastCycleMs.load());
    int now = UnknownOwners();
    if (now < unknown) lastFound = GetTickCount();
    unknown = now;
  }
  std::printf("FIGURE host_catching_up_cycles %zu\n", catchingUp.values.size());
  std::printf("FIGURE host_catching_up_ms %lu\n", static_cast<unsigned long>(lastFound - began));
  std::printf("FIGURE host_catching_up_cycle_median_ms %u\n", catchingUp.Median());
  std::printf("FIGURE host_catching_up_cycle_max_ms %u\n", catchingUp.Max());
  std::printf("FIGURE host_rows_without_owner %d\n", unknown);
  Figures total, tables;
  for (int i = 0; i < 20; ++i) {
    Cycle();
    total.values.push_back(app_->engine.lastCycleMs.load());
    tables.values.push_back(app_->engine.lastTableReadMs.load());
  }
  std::printf("FIGURE host_rows %d\n", ItemCount(app_->endpointList));
  std::printf("FIGURE host_steady_cycle_median_ms %u\n", total.Median());
  std::printf("FIGURE host_steady_cycle_max_ms %u\n", total.Max());
  std::printf("FIGURE host_steady_tables_median_ms %u\n", tables.Median());
  std::printf("FIGURE host_steady_tables_max_ms %u\n", tables.Max());
  EXPECT_LT(total.Median(), 10000u) << "a steady cycle stalled";
}

}  // namespace
}  // namespace wintest
}  // namespace porvane
