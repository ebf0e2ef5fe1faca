// The rate of the emulated VGA's vertical retrace: the rate that shows are
// made for (show/timing.h), under the names the PCs and the exporter count
// time by, and the period of the PCs' clock, which counts nanoseconds.
#pragma once

#include <cstdint>

#include "show/timing.h"

namespace pc {

using show::kRetraceHz;
using show::kRetracePeriodMs;
using show::kRetraceRateDen;
using show::kRetraceRateNum;
using show::PeriodsForDelay;
using show::PeriodsToMs;
using show::PeriodsToTicks;

// The emulated PC's clock counts nanoseconds: a period there is the whole
// number nearest to 1e9 * kRetraceRateDen / kRetraceRateNum (14268184.79).
inline constexpr int64_t kRetracePeriodNs =
    (int64_t{2'000'000'000} * kRetraceRateDen + kRetraceRateNum) / (2 * kRetraceRateNum);

}  // namespace pc
