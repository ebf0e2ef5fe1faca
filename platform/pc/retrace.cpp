/*
 * Reads port 0x3DA from PC time, sleeping instead of repeating the last read's state, and moves a
 * Schedule on after a wait.
 */
#include "platform/pc/retrace.h"

namespace pc {

RetraceRead ReadRetracePort(RetracePort& port, int64_t now, void (*wait_until)(int64_t pc_time)) {
  RetraceRead r{};
  r.period = RetraceIndex(now);
  // Before time 0 the period is -1, which is never in retrace.
  r.in_retrace = r.period >= 0 && now - RetraceTime(r.period) < kRetraceLengthNs;
  if (port.have_last && r.period == port.last_period && r.in_retrace == port.last_in_retrace) {
    // The same state as last time: sleep to the next edge instead of spinning.
    if (r.in_retrace) {
      wait_until(RetraceTime(r.period) + kRetraceLengthNs);
      r.in_retrace = false;
    } else {
      ++r.period;
      wait_until(RetraceTime(r.period));
      r.in_retrace = true;
    }
    r.waited = true;
  }
  // Compared after any sleep, so a read that slept into the next period counts as new.
  r.new_period = !(port.have_last && r.period == port.last_period);
  port.have_last = true;
  port.last_period = r.period;
  port.last_in_retrace = r.in_retrace;
  return r;
}

int64_t Schedule::Reached(int64_t target, int64_t now) {
  set_ = true;
  if (now < target) {
    at_ = now;
    return 0;
  }
  if (now - target <= kMostBehindNs) {
    at_ = target;
    return 0;
  }
  // Whole periods only, keeping target's place in the period and staying at most one period behind
  // now.
  const int64_t jump = (now - target) / kRetracePeriodNs * kRetracePeriodNs;
  at_ = target + jump;
  return jump;
}

}  // namespace pc
