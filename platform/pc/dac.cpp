// The DAC's sequence count: the writer's bracket and the reader's copy.
#include "platform/pc/dac.h"

#include <sched.h>

#include <atomic>
#include <cstring>

namespace pc {

DacChange::DacChange(BlockHeader& h) : h_(h) {
  h_.dac_serial.fetch_add(1, std::memory_order_acq_rel);  // odd: being changed
}

DacChange::~DacChange() { h_.dac_serial.fetch_add(1, std::memory_order_release); }

void CopyDac(const BlockHeader& h, uint8_t out[kPaletteBytes]) {
  // A change is a few hundred bytes copied: a writer is out of it at once,
  // unless the machine took the processor from it, which a yield gives back.
  // A count that stays at the same odd value through this many yields belongs
  // to a writer that died in its change; it is remembered, so that only the
  // first reader after that death waits for it.
  constexpr int kStuckTries = 1000;
  static std::atomic<uint32_t> stuck{0};  // an odd count found never to end; 0 for none
  uint32_t odd = 0;
  int odd_tries = 0;
  for (;;) {
    const uint32_t before = h.dac_serial.load(std::memory_order_acquire);
    std::memcpy(out, h.dac, sizeof h.dac);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!(before & 1)) {
      if (h.dac_serial.load(std::memory_order_relaxed) == before) return;
      continue;  // a change came meanwhile: its writer lives, so the next copy is whole
    }
    if (before == stuck.load(std::memory_order_relaxed)) return;
    if (before != odd) {
      odd = before;
      odd_tries = 0;
    } else if (++odd_tries >= kStuckTries) {
      stuck.store(before, std::memory_order_relaxed);
      return;
    }
    sched_yield();
  }
}

}  // namespace pc
