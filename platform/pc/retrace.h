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
  int64_t period;   // the retrace period the read saw
  bool in_retrace;  // bit 3
  bool waited;      // the read slept to an edge
  bool new_period;  // the first read that saw this period
};

// A read at PC time now; wait_until sleeps until a PC time.
RetraceRead ReadRetracePort(RetracePort& port, int64_t now, void (*wait_until)(int64_t pc_time));

// The most a program's schedule stays behind the clock: further behind, it
// gives up the time lost and goes on from the clock (and the show's sound
// waits for the pictures).
inline constexpr int64_t kMostBehindNs = 1000000000;

// The PC time a program should be at, as its waits for the retrace and its
// delays lay it out: the show's timeline, not the wall's. Running costs the
// schedule nothing, as on the virtual clock. A wait whose end lies ahead
// sleeps to it; one whose end has already passed (the machine took the
// processor away, or the program woke late) ends at once, a retrace that the
// program missed counting as waited, so that the pictures catch up with the
// time they lost instead of carrying it to the end of the show.
class Schedule {
 public:
  // The time the program is at: its schedule; one that has none, or one
  // ahead of the clock (a clock that began again), begins now.
  int64_t Time(int64_t now) {
    if (!set_ || at_ > now) set_ = true, at_ = now;
    return at_;
  }
  // A wait that ends at PC time target has ended at PC time now (at once
  // when target had passed, early when it was cut short): the schedule goes
  // on from target, or from now when the wait was cut. More than
  // kMostBehindNs behind, it goes on from the last moment before now that is
  // a whole number of retrace periods after target, so that the pictures
  // keep their place in the period. Returns how far it jumped (0 for none).
  int64_t Reached(int64_t target, int64_t now);
  // A wait that is no part of the show's timing (for a key, a mode set):
  // the program goes on from the clock.
  void Forget() { set_ = false; }

 private:
  bool set_ = false;
  int64_t at_ = 0;
};

}  // namespace pc
