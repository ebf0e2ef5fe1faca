// The host's monotonic clock (CLOCK_MONOTONIC), in nanoseconds.
#pragma once

#include <cstdint>

namespace pc {

int64_t MonotonicNs();
void SleepUntilNs(int64_t when_ns);

}  // namespace pc
