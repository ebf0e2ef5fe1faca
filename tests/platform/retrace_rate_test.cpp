// The retrace rate in its three units (the exact ratio, hertz, the emulated
// clock's nanoseconds) and a delay in whole retrace periods, tied to the
// retraces that the emulated PC's clock puts on its port.
#include "platform/pc/retrace_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/pc/retrace.h"

namespace {

TEST(RetraceRate, EveryUnitIsTheOneRate) {
  // the hertz every program printed and computed with before it had one home
  EXPECT_EQ(pc::kRetraceHz, 70.086);
  EXPECT_EQ(pc::kRetracePeriodMs, 1000.0 / 70.086);
  // the emulated clock's period: the nanosecond nearest to 1e9 / 70.086
  EXPECT_EQ(pc::kRetracePeriodNs, 14268185);
  const double exact_ns = 1e9 * double(pc::kRetraceRateDen) / double(pc::kRetraceRateNum);
  EXPECT_LE(std::abs(double(pc::kRetracePeriodNs) - exact_ns), 0.5);
  EXPECT_EQ(pc::PeriodsToMs(pc::kRetraceRateNum), 1000.0 * pc::kRetraceRateDen);
}

TEST(RetraceRate, ADelayLastsTheRetracesThatBeginInIt) {
  const struct {
    int64_t ms, periods;
  } cases[] = {{INT64_MIN, 1},
               {-100, 1},
               {0, 1},
               {1, 1},
               {14, 1},
               {15, 2},
               {28, 2},
               {29, 3},
               {40, 3},
               {100, 8},
               {1000, 71},
               {500000, 35043},
               {500001, 35044},
               {41977, 2943},
               // no delay overflows: INT64_MAX * 35043 / 500000, rounded up
               {INT64_MAX, 646429252575003818}};
  for (const auto& c : cases) EXPECT_EQ(pc::PeriodsForDelay(c.ms), c.periods) << c.ms;
}

// The exporter counts periods in the exact ratio; celshow's frames last what
// the emulated clock's retraces make of its delay, in whole nanoseconds: the
// retrace after the one that began last when the delay ends. The two agree up
// to a delay of 41976 ms (2942 periods); from there on the clock's period,
// 0.21 ns longer than the exact one, makes some delays one period shorter.
TEST(RetraceRate, TheClockOfTheEmulatedPcAgreesWithTheRatio) {
  int64_t first_difference = 0;
  for (int64_t ms = 1; ms <= 1'000'000; ++ms) {
    const int64_t on_the_clock = pc::RetraceIndex(ms * 1'000'000) + 1;
    const int64_t exact = pc::PeriodsForDelay(ms);
    if (on_the_clock != exact && first_difference == 0) first_difference = ms;
    ASSERT_TRUE(on_the_clock == exact || on_the_clock == exact - 1) << ms;
  }
  EXPECT_EQ(first_difference, 41977);
}

TEST(RetraceRate, PeriodsAsTicksRoundToTheNearest) {
  const struct {
    int64_t periods, ticks_per_second, ticks;
  } cases[] = {{0, 100, 0},
               {1, 100, 1},
               {2, 100, 3},
               {3, 100, 4},
               {1, 1000, 14},
               {3, 1000, 43},
               {35043, 100, 50000},
               {70086, 1000, 1000000},
               // 7 periods: 99.877 ms, 9.988 cs
               {7, 1000, 100},
               {7, 100, 10},
               // a show of pictures that each stay 2^32 - 1 ms, 10^7 of them: no overflow on the way
               {int64_t{301017078} * 10'000'000, 1000, 42949672973204349}};
  for (const auto& c : cases) {
    EXPECT_EQ(pc::PeriodsToTicks(c.periods, c.ticks_per_second), c.ticks) << c.periods << " at " << c.ticks_per_second;
  }
}

}  // namespace
