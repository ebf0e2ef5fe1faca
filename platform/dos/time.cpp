#include "platform/dos/time.h"

#include <cerrno>
#include <ctime>

namespace dos {
namespace {
void (*g_hook)(long) = nullptr;
}  // namespace

void SetDelayHook(void (*hook)(long milliseconds)) { g_hook = hook; }

void delay(long milliseconds) {
  if (g_hook) return g_hook(milliseconds);
  if (milliseconds <= 0) return;
  timespec left{static_cast<time_t>(milliseconds / 1000), (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace dos
