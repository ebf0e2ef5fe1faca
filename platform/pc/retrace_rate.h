// The rate of the VGA's vertical retrace in mode 0x13, and a delay in
// milliseconds as the whole retrace periods it spans: one home for every part
// that counts time in retraces (the emulated PC's clock, the exporter's frame
// times, the importer's pace and the messages that print a rate).
#pragma once

#include <cstdint>

namespace pc {

// 70.086 retraces a second: exactly 35043 periods in 500 s.
inline constexpr int64_t kRetraceRateNum = 35043;  // periods per kRetraceRateDen seconds
inline constexpr int64_t kRetraceRateDen = 500;
inline constexpr double kRetraceHz = static_cast<double>(kRetraceRateNum) / kRetraceRateDen;
inline constexpr double kRetracePeriodMs = 1000.0 / kRetraceHz;  // 14.268 ms

// The emulated PC's clock counts nanoseconds: a period there is the whole
// number nearest to 1e9 * 500 / 35043 = 14268184.79.
inline constexpr int64_t kRetracePeriodNs =
    (int64_t{2'000'000'000} * kRetraceRateDen + kRetraceRateNum) / (2 * kRetraceRateNum);

// The retrace periods for which a frame stays when the program waits ms after
// drawing it and then for the retrace: the first retrace that begins after
// the delay, so ceil(ms / period), and at least one (a delay of 0 or less
// waits not at all). Exact for any delay: ms * 35043 / 500000 rounded up.
constexpr int64_t PeriodsForDelay(int64_t ms) {
  if (ms <= 0) return 1;
  constexpr int64_t kMs = 1000 * kRetraceRateDen;  // kRetraceRateNum periods
  return ms / kMs * kRetraceRateNum + (ms % kMs * kRetraceRateNum + kMs - 1) / kMs;
}

// Milliseconds from the start of retrace period 0 to the start of period n, exactly.
constexpr double PeriodsToMs(int64_t periods) {
  return static_cast<double>(periods) * 1000.0 * kRetraceRateDen / kRetraceRateNum;
}

// Periods (0 or more) as ticks of a clock of ticks_per_second, rounded to the
// nearest (a GIF's centiseconds, a WebP's milliseconds). The whole groups of
// kRetraceRateNum periods count apart, so no product outgrows 64 bits before
// the ticks themselves would.
constexpr int64_t PeriodsToTicks(int64_t periods, int64_t ticks_per_second) {
  return periods / kRetraceRateNum * ticks_per_second * kRetraceRateDen +
         (periods % kRetraceRateNum * ticks_per_second * kRetraceRateDen * 2 + kRetraceRateNum) /
             (2 * kRetraceRateNum);
}

}  // namespace pc
