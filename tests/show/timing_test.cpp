// Time on the screen: periods per frame, the player's speed, and the frames a source fills.
#include "show/timing.h"

#include <gtest/gtest.h>

#include "platform/pc/retrace.h"

namespace {

TEST(Timing, PeriodsFollowTheSourceRate) {
  struct {
    double fps;
    int periods;
  } cases[] = {{10, 7}, {25, 3}, {30, 2}, {29.97, 2}, {24, 3}, {60, 1}, {120, 1}, {1, 70}, {0.5, 140}, {0, 1}, {-3, 1}};
  for (auto c : cases) EXPECT_EQ(show::PeriodsForRate(c.fps), c.periods) << c.fps;
}

TEST(Timing, SpeedAndPeriodsAgree) {
  // the speed a user gives: the delay and the wait for the retrace after it
  EXPECT_EQ(show::PeriodsForSpeed(500), 36);
  EXPECT_EQ(show::PeriodsForSpeed(100), 8);
  EXPECT_EQ(show::PeriodsForSpeed(14), 1);
  EXPECT_EQ(show::PeriodsForSpeed(0), 1);
  EXPECT_EQ(show::PeriodsForSpeed(2000000), 65535);  // the most a frame of the plan holds
  // the speed printed (and stored) for a number of periods gives those periods
  // back, to celexport (the exact ratio) and on the emulated PC's clock alike
  for (int periods = 1; periods <= 65535; ++periods) {
    const long speed = show::SpeedForPeriods(periods);
    ASSERT_EQ(show::PeriodsForSpeed(speed), periods) << periods;
    ASSERT_EQ(pc::RetraceIndex(int64_t{speed} * 1000000) + 1, periods) << periods;
  }
  EXPECT_EQ(show::SpeedForPeriods(7), 93);
}

TEST(Timing, FramesCoverTheSource) {
  // 3 s at 7 periods a frame (99.9 ms): the middles of 30 frames lie within it
  EXPECT_EQ(show::FramesFor(3.0, 7), 30);
  // a GIF of 0.8 s at 7 periods: 8 frames
  EXPECT_EQ(show::FramesFor(0.8, 7), 8);
  // a source shorter than half a frame still gives one
  EXPECT_EQ(show::FramesFor(0.001, 7), 1);
  EXPECT_NEAR(show::FrameTime(0, 7), 0.0499, 0.0001);
  EXPECT_NEAR(show::FrameTime(29, 7), 2.9463, 0.0001);
}

}  // namespace
