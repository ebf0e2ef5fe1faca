// Time on the screen: a show frame lasts a whole number of retrace periods,
// and shows the source as it is at the middle of that time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/pc/retrace_rate.h"

namespace timing {

// Periods per show frame for a source of the given frame rate: the nearest
// whole number, at least one.
inline int PeriodsForRate(double framesPerSecond) {
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return 1;
  const double periods = std::floor(pc::kRetraceHz / framesPerSecond + 0.5);
  if (periods < 1) return 1;
  return periods > 65535 ? 65535 : static_cast<int>(periods);
}

// Periods per frame when the player waits ms after each frame: the delay and
// the wait for the next retrace after it (pc::PeriodsForDelay), at most 65535.
inline int PeriodsForSpeed(long ms) { return static_cast<int>(std::min<int64_t>(pc::PeriodsForDelay(ms), 65535)); }

// The player's delay (celshow's speed) that makes a frame last the given
// periods: half a period short of them, so that the drawing, which takes a
// little of the first period, never pushes the frame into one more.
inline long SpeedForPeriods(int periods) {
  if (periods < 1) periods = 1;
  return static_cast<long>(std::floor((periods - 0.5) * pc::kRetracePeriodMs + 0.5));
}

// The source time (seconds from the show's start) that show frame k shows.
inline double FrameTime(int64_t k, int periods) {
  return (static_cast<double>(k) + 0.5) * periods * pc::kRetracePeriodMs / 1000.0;
}

// How many show frames a source of the given length fills: every frame whose
// middle lies within it, and at least one.
inline int64_t FramesFor(double seconds, int periods) {
  const double frames = std::ceil(seconds * 1000.0 / (periods * pc::kRetracePeriodMs) - 0.5);
  if (!(frames >= 1)) return 1;
  return frames > 1e12 ? int64_t{1000000000000} : static_cast<int64_t>(frames);
}

}  // namespace timing
