/*
 * Gives CLOCK_MONOTONIC as nanoseconds and sleeps to an absolute point on it.
 */
#include "platform/shared/monotonic.h"

#include <cerrno>
#include <ctime>

namespace pc {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t when_ns) {
  timespec ts{static_cast<time_t>(when_ns / 1000000000), static_cast<long>(when_ns % 1000000000)};
  // Only EINTR restarts; the absolute deadline keeps restarts from adding time.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace pc
