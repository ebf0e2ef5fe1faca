// A show's time: the rate of the VGA's vertical retrace in mode 0x13, which
// every frame waits for, and what follows from it: a delay in milliseconds as
// the whole retrace periods it spans, a source's frame rate as periods per
// show frame, and the source time that a show frame shows. The one home of the
// rate for every part that counts time in retraces: the emulated PCs' clocks,
// the exporter's frame times, the importer's and the studio's pace, and the
// messages that print a rate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace show {

// 70.086 retraces a second: exactly 35043 periods in 500 s.
inline constexpr int64_t kRetraceRateNum = 35043;  // periods per kRetraceRateDen seconds
inline constexpr int64_t kRetraceRateDen = 500;
inline constexpr double kRetraceHz = static_cast<double>(kRetraceRateNum) / kRetraceRateDen;
inline constexpr double kRetracePeriodMs = 1000.0 / kRetraceHz;  // 14.268 ms

// The retrace periods for which a frame stays when the program waits ms after
// drawing it and then for the retrace: the first retrace that begins after
// the delay, so ceil(ms / period), and at least one (a delay of 0 or less
// waits not at all). Exact for any delay: ms * kRetraceRateNum / (1000 *
// kRetraceRateDen) rounded up.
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
         (periods % kRetraceRateNum * ticks_per_second * kRetraceRateDen * 2 + kRetraceRateNum) / (2 * kRetraceRateNum);
}

// ---- the pace of a show made from a source: a show frame lasts a whole
// number of retrace periods, and shows the source as it is at the middle of
// that time.

// Periods per show frame for a source of the given frame rate: the nearest
// whole number, at least one.
inline int PeriodsForRate(double framesPerSecond) {
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return 1;
  const double periods = std::floor(kRetraceHz / framesPerSecond + 0.5);
  if (periods < 1) return 1;
  return periods > 65535 ? 65535 : static_cast<int>(periods);
}

// Periods per frame when the player waits ms after each frame: the delay and
// the wait for the next retrace after it (PeriodsForDelay), at most 65535.
inline int PeriodsForSpeed(long ms) { return static_cast<int>(std::min<int64_t>(PeriodsForDelay(ms), 65535)); }

// The player's delay (celshow's speed) that makes a frame last the given
// periods: half a period short of them, so that the drawing, which takes a
// little of the first period, never pushes the frame into one more.
inline long SpeedForPeriods(int periods) {
  if (periods < 1) periods = 1;
  return static_cast<long>(std::floor((periods - 0.5) * kRetracePeriodMs + 0.5));
}

// The source time (seconds from the show's start) that show frame k shows.
inline double FrameTime(int64_t k, int periods) {
  return (static_cast<double>(k) + 0.5) * periods * kRetracePeriodMs / 1000.0;
}

// How many show frames a source of the given length fills: every frame whose
// middle lies within it, and at least one.
inline int64_t FramesFor(double seconds, int periods) {
  const double frames = std::ceil(seconds * 1000.0 / (periods * kRetracePeriodMs) - 0.5);
  if (!(frames >= 1)) return 1;
  return frames > 1e12 ? int64_t{1000000000000} : static_cast<int64_t>(frames);
}

}  // namespace show
