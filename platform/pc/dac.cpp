// The DAC's sequence count and lock: the writer's bracket and the reader's copy.
#include "platform/pc/dac.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pc {
namespace {

// Takes the DAC's lock. When its holder died in the middle of a change, the
// count it left odd is made even again: the registers keep what that writer
// had put there, and they are the DAC from now on.
void TakeDacLock(MachineState& s) {
  if (pthread_mutex_lock(&s.dac_lock) == EOWNERDEAD) {
    if (s.dac_serial.load(std::memory_order_relaxed) & 1) s.dac_serial.fetch_add(1, std::memory_order_release);
    pthread_mutex_consistent(&s.dac_lock);
  }
}

}  // namespace

DacChange::DacChange(MachineState& s) : s_(s) {
  TakeDacLock(s_);
  s_.dac_serial.fetch_add(1, std::memory_order_acq_rel);  // odd: being changed
}

DacChange::~DacChange() {
  s_.dac_serial.fetch_add(1, std::memory_order_release);
  pthread_mutex_unlock(&s_.dac_lock);
}

void CopyDac(MachineState& s, uint8_t out[kPaletteBytes]) {
  for (;;) {
    const uint32_t before = s.dac_serial.load(std::memory_order_acquire);
    if (before & 1) {
      // A change is under way, or its writer died in it. The lock answers
      // which: it comes free when the writer ends its change or dies, and
      // under it no change is half done.
      TakeDacLock(s);
      std::memcpy(out, s.dac, sizeof s.dac);
      pthread_mutex_unlock(&s.dac_lock);
      return;
    }
    std::memcpy(out, s.dac, sizeof s.dac);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.dac_serial.load(std::memory_order_relaxed) == before) return;
    // a change came meanwhile: copy again
  }
}

}  // namespace pc
