// The emulated vertical retrace and port 0x3DA that shows it, for every PC
// whose retrace runs on a clock: the shared PC's (platform/shared/clock.h) and the
// browser page's.
#pragma once

#include <cstdint>

#include "platform/pc/retrace_rate.h"

namespace pc {

// The emulated retrace: one every kRetracePeriodNs (the rate of show/timing.h), about 64 us long.
inline constexpr int64_t kRetraceLengthNs = 64000;

// The retrace that began last at PC time t (-1 before retrace 0), and when retrace n begins.
inline int64_t RetraceIndex(int64_t t) { return t < 0 ? -1 : t / kRetracePeriodNs; }
inline int64_t RetraceTime(int64_t n) { return n * kRetracePeriodNs; }

// Port 0x3DA as one program reads it: bit 3 is set during the retrace. A read
// that would see the same state of the same retrace period as the read before
// sleeps until the next edge and returns the state after it, so that polling
// for the retrace costs no CPU and never misses one.
struct RetracePort {
  // the state of the retrace seen by the last read
  bool have_last = false;
  int64_t last_period = 0;
  bool last_in_retrace = false;
};

struct RetraceRead {
  int64_t period;     // the retrace period the read saw
  bool in_retrace;    // bit 3
  bool waited;        // the read slept to an edge
  bool new_period;    // the first read that saw this period
};

// A read at PC time now; wait_until sleeps until a PC time.
RetraceRead ReadRetracePort(RetracePort& port, int64_t now, void (*wait_until)(int64_t pc_time));

}  // namespace pc
