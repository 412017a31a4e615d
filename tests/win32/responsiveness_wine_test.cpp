// The window keeps answering while a cycle reads and merges large tables. The figures it
// prints (lines starting "FIGURE") are the measurements of the run; bench/run_benchmarks.sh
// runs it with 10,000 sockets and sets them beside the goal. The test itself holds only a
// bound that a window blocked for a whole table read breaks, whatever the machine's load.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "shell/app_win32.h"
#include "tests/win32/app_test_support.h"
#include "tests/win32/socket_holder.h"

namespace porvane {
namespace {

using namespace wintest;

// Enough sockets that the platform's table read takes seconds, so a window that waited
// for it would miss the bound many times over.
constexpr int DefaultHeldSockets = 2000;
constexpr DWORD StallMs = 1000;

int HeldSockets() {
  char text[32] = {};
  DWORD length = GetEnvironmentVariableA("PORVANE_HELD_SOCKETS", text, sizeof text);
  int count = length > 0 && length < sizeof text ? std::atoi(text) : 0;
  return count >= 2 ? count : DefaultHeldSockets;
}

// From a second thread, a message round trip to the window every ~10 ms.
class RoundTripProbe {
 public:
  explicit RoundTripProbe(HWND window) : window_(window), thread_([this] { Run(); }) {}
  ~RoundTripProbe() { Stop(); }
  // Called on the window's thread: it goes on answering messages until the probe has
  // ended, or a round trip in flight would wait for a thread that no longer listens.
  void Stop() {
    stop_ = true;
    while (!finished_) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      Sleep(1);
    }
    if (thread_.joinable()) thread_.join();
  }
  DWORD Longest() const { return longest_; }
  int Count() const { return count_; }
  int Slow() const { return slow_; }
  int Unanswered() const { return unanswered_; }

 private:
  void Run() {
    while (!stop_) {
      LARGE_INTEGER frequency, begin, end;
      QueryPerformanceFrequency(&frequency);
      QueryPerformanceCounter(&begin);
      DWORD_PTR result = 0;
      LRESULT answered = SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      QueryPerformanceCounter(&end);
      DWORD ms = static_cast<DWORD>((end.QuadPart - begin.QuadPart) * 1000 / frequency.QuadPart);
      if (!answered) ++unanswered_;
      if (ms > StallMs) ++slow_;
      longest_ = std::max<DWORD>(longest_, ms);
      ++count_;
      Sleep(10);
    }
    finished_ = true;
  }

  HWND window_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<DWORD> longest_{0};
  std::atomic<int> count_{0};
  std::atomic<int> slow_{0};
  std::atomic<int> unanswered_{0};
  std::thread thread_;
};

// The longest stretch the window's thread spent in one call while waiting: messages sent
// by other threads run inside PeekMessageA, posted ones inside DispatchMessageA.
struct LongestCall {
  DWORD ms = 0;
  DWORD at = 0;  // GetTickCount when it began
  UINT message = 0;
  bool dispatch = false;
};

bool PumpMeasured(const std::function<bool()>& done, int timeoutMs, LongestCall& longest) {
  DWORD start = GetTickCount();
  auto note = [&](DWORD began, UINT message, bool dispatch) {
    DWORD ms = GetTickCount() - began;
    if (ms <= longest.ms) return;
    longest.ms = ms;
    longest.at = began;
    longest.message = message;
    longest.dispatch = dispatch;
  };
  while (!done()) {
    if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
    MSG message;
    while (true) {
      DWORD began = GetTickCount();
      BOOL got = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
      note(began, 0, false);
      if (!got) break;
      if (message.message == WM_QUIT) continue;
      began = GetTickCount();
      TranslateMessage(&message);
      DispatchMessageA(&message);
      note(began, message.message, true);
    }
    Sleep(5);
  }
  return true;
}

void PrintLongest(const char* what, const LongestCall& longest, DWORD cycleStart) {
  std::printf("FIGURE %s_longest_ui_call_ms=%lu at_ms=%ld %s message=0x%x\n", what,
              static_cast<unsigned long>(longest.ms), static_cast<long>(longest.at - cycleStart),
              longest.dispatch ? "dispatching" : "in PeekMessageA", longest.message);
}

class Responsiveness : public AppTest {};

TEST_F(Responsiveness, WindowAnswersWhileManyEndpointsAreRead) {
  SocketHolderProcess holder;
  const int held = HeldSockets();
  ASSERT_TRUE(holder.Start(held, 180000)) << holder.Output();
  std::printf("FIGURE held_pairs=%d held_sockets=%d\n", holder.Pairs(), 2 * holder.Pairs() + 1);
  ASSERT_EQ(holder.Pairs(), held / 2) << holder.Output();
  StorePausedDefaults();

  // The first cycle starts while the window is being made; its table read takes long
  // enough that the probe is running before it ends.
  app_ = new App;
  DWORD fillStart = GetTickCount();
  AppStartOptions options;
  options.tableCalls = &ownTables_;  // the holder's sockets, whatever else the machine holds
  ASSERT_TRUE(StartApp(*app_, GetModuleHandleA(nullptr), SW_SHOWNORMAL, options));
  RoundTripProbe fill(app_->mainWindow);
  LongestCall fillLongest;
  ASSERT_TRUE(PumpMeasured([&] { return app_->engine.cyclesDone.load() >= 1; }, 600000, fillLongest))
      << "the first cycle did not finish";
  fill.Stop();
  PrintLongest("fill", fillLongest, fillStart);
  uint32_t fillCycleMs = app_->engine.lastCycleMs.load();
  uint32_t fillTableMs = app_->engine.lastTableReadMs.load();
  int rows = ItemCount(app_->endpointList);
  std::printf("FIGURE rows=%d\n", rows);
  std::printf("FIGURE fill_cycle_ms=%u fill_table_read_ms=%u\n", fillCycleMs, fillTableMs);
  std::printf("FIGURE fill_roundtrips=%d fill_longest_roundtrip_ms=%lu over_%lums=%d\n",
              fill.Count(), static_cast<unsigned long>(fill.Longest()),
              static_cast<unsigned long>(StallMs), fill.Slow());
  EXPECT_GE(rows, 2 * holder.Pairs() + 1);
  EXPECT_EQ(fill.Unanswered(), 0);
  EXPECT_EQ(fill.Slow(), 0) << "longest round trip " << fill.Longest() << " ms";

  // A steady cycle over the same rows: every entry confirmed, nothing inserted.
  RoundTripProbe steady(app_->mainWindow);
  DWORD steadyStart = GetTickCount();
  Command(*app_, IDM_REFRESH);
  LongestCall steadyLongest;
  ASSERT_TRUE(PumpMeasured([&] { return app_->engine.cyclesDone.load() >= 2; }, 600000, steadyLongest))
      << "the refresh did not finish";
  steady.Stop();
  PrintLongest("cycle", steadyLongest, steadyStart);
  uint32_t cycleMs = app_->engine.lastCycleMs.load();
  std::printf("FIGURE cycle_ms=%u table_read_ms=%u\n", cycleMs, app_->engine.lastTableReadMs.load());
  std::printf("FIGURE cycle_roundtrips=%d cycle_longest_roundtrip_ms=%lu over_%lums=%d\n",
              steady.Count(), static_cast<unsigned long>(steady.Longest()),
              static_cast<unsigned long>(StallMs), steady.Slow());
  EXPECT_EQ(steady.Unanswered(), 0);
  EXPECT_EQ(steady.Slow(), 0) << "longest round trip " << steady.Longest() << " ms";
  // The probe really ran across the cycle.
  EXPECT_GE(steady.Count(), static_cast<int>(cycleMs / StallMs));

  // One full repaint of the list, timed on this thread.
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  InvalidateRect(app_->endpointList, nullptr, TRUE);
  UpdateWindow(app_->endpointList);
  QueryPerformanceCounter(&end);
  double repaintMs = static_cast<double>(end.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart;
  std::printf("FIGURE repaint_ms=%.1f\n", repaintMs);
  std::fflush(stdout);
  RecordProperty("cycle_ms", static_cast<int>(cycleMs));
  RecordProperty("fill_cycle_ms", static_cast<int>(fillCycleMs));
  RecordProperty("repaint_ms", static_cast<int>(repaintMs));
}

}  // namespace
}  // namespace porvane
