#include "platform/dos/time.h"

#include <cstdint>
#include <ctime>

#include "platform/dos/terminal_keys.h"

namespace dos {
namespace {
void (*g_hook)(long) = nullptr;
}  // namespace

void SetDelayHook(void (*hook)(long milliseconds)) { g_hook = hook; }

// The delay is cut short by a pending SIGINT, SIGTERM or SIGHUP, which the
// program takes as Esc right after it: however long the delay, the show ends at once.
void delay(long milliseconds) {
  if (g_hook) return g_hook(milliseconds);
  if (milliseconds <= 0) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t start = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  // a delay past what 64 bits of nanoseconds reach lasts until a signal ends it
  const int64_t most = (INT64_MAX - start) / 1000000;
  const int64_t deadline = milliseconds >= most ? INT64_MAX : start + int64_t{milliseconds} * 1000000;
  SleepUnlessInterrupted(deadline);
}

}  // namespace dos
