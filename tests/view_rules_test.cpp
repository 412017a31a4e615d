/*
 * Checks the small rules between the window and its stored settings: which placement is
 * remembered, which menu command stands for a refresh period, and which image index shows an
 * option. Placed gives the placement tests a known rectangle, so that a stored value can be told
 * from one left alone. The other tests pass plain numbers and share no state.
 */
#include <gtest/gtest.h>

#include "shell/resource.h"
#include "shell/settings.h"
#include "shell/view_rules.h"

namespace porvane {
namespace {

Settings Placed() {
  Settings s = DefaultSettings(true, ListFontRecord{});
  s.WindowLeft = 10;
  s.WindowTop = 20;
  s.WindowWidth = 300;
  s.WindowHeight = 200;
  return s;
}

TEST(WindowPlacement, NormalWindowStoresItsOuterRectangle) {
  Settings s = Placed();
  // Starts as maximized, so that the 0 below proves the flag is cleared.
  s.Maximized = 1;
  // The arguments are edges, not sizes: 545 - (-5) gives 550 and 540 - 40 gives 500.
  StoreWindowPlacement(s, -5, 40, 545, 540, false, false);
  EXPECT_EQ(s.WindowLeft, -5);
  EXPECT_EQ(s.WindowTop, 40);
  EXPECT_EQ(s.WindowWidth, 550);
  EXPECT_EQ(s.WindowHeight, 500);
  EXPECT_EQ(s.Maximized, 0);
}

TEST(WindowPlacement, MinimizedOrMaximizedKeepsTheLastNormalRectangle) {
  struct Case {
    bool minimized, maximized;
    uint8_t storedMaximized;
  } cases[] = {{false, true, 1}, {true, false, 0}, {true, true, 1}};
  for (const Case& c : cases) {
    Settings s = Placed();
    // The flag follows the maximized argument even while minimized, as the third case shows.
    StoreWindowPlacement(s, -32000, -32000, -31840, -31970, c.minimized, c.maximized);
    EXPECT_EQ(s.WindowLeft, 10);
    EXPECT_EQ(s.WindowTop, 20);
    EXPECT_EQ(s.WindowWidth, 300);
    EXPECT_EQ(s.WindowHeight, 200);
    EXPECT_EQ(s.Maximized, c.storedMaximized) << c.minimized << c.maximized;
  }
}

TEST(RefreshRate, OnlyTheFourPeriodsHaveAMenuItem) {
  EXPECT_EQ(RefreshRateCommand(1000), uint32_t(IDM_RATE_1S));
  EXPECT_EQ(RefreshRateCommand(2000), uint32_t(IDM_RATE_2S));
  EXPECT_EQ(RefreshRateCommand(5000), uint32_t(IDM_RATE_5S));
  EXPECT_EQ(RefreshRateCommand(0), uint32_t(IDM_RATE_PAUSED));
  EXPECT_EQ(RefreshRateCommand(3000), 0u);
  EXPECT_EQ(RefreshRateCommand(1), 0u);
}

TEST(OptionImages, AnyNonZeroByteCountsAsOn) {
  EXPECT_EQ(ResolveButtonImage(1), 2);
  EXPECT_EQ(ResolveButtonImage(0), 3);
  EXPECT_EQ(ResolveButtonImage(7), 2);
  EXPECT_EQ(UnconnectedButtonImage(1), 4);
  EXPECT_EQ(UnconnectedButtonImage(0), 5);
  EXPECT_EQ(UnconnectedButtonImage(255), 4);
}

}  // namespace
}  // namespace porvane
