/*
 * Keeps the keyboard buffer as a bounded ring in which each slot's sequence number tells whose
 * turn it is. A writer fills slot pos when it reads pos, and the reader takes it at pos + 1, then
 * hands it back for the next lap as pos + kRingSize. Writers claim places by moving tail and the
 * reader by moving head; a reader with nothing to take sleeps on tail's futex.
 */
#include "platform/shared/key_ring.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace pc {
namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

bool RingPush(KeyRing& ring, uint8_t scan, uint8_t ch) {
  uint32_t pos = ring.tail.load(std::memory_order_relaxed);
  for (;;) {
    auto& slot = ring.seq[pos % kRingSize];
    uint32_t s = slot.load(std::memory_order_acquire);
    // The difference is signed so that it stays right when the counters wrap: at pos 20 (slot 4),
    // a slot still holding the unread key of pos 4 reads 5, diff is -15, and the ring is full.
    int32_t diff = static_cast<int32_t>(s - pos);
    if (diff == 0) {
      if (ring.tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        ring.key[pos % kRingSize].store(static_cast<uint16_t>(scan << 8 | ch), std::memory_order_relaxed);
        slot.store(pos + 1, std::memory_order_release);
        // Wakes every reader sleeping in RingWait, since tail has changed.
        Futex(&ring.tail, FUTEX_WAKE, 1 << 30, nullptr);
        return true;
      }
    } else if (diff < 0) {
      return false;  // full: the key is dropped, as the BIOS drops it
    } else {
      pos = ring.tail.load(std::memory_order_relaxed);
    }
  }
}

bool RingPop(KeyRing& ring, uint8_t* scan, uint8_t* ch) {
  uint32_t pos = ring.head.load(std::memory_order_relaxed);
  for (;;) {
    auto& slot = ring.seq[pos % kRingSize];
    uint32_t s = slot.load(std::memory_order_acquire);
    int32_t diff = static_cast<int32_t>(s - (pos + 1));
    if (diff == 0) {
      if (ring.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        uint16_t k = ring.key[pos % kRingSize].load(std::memory_order_relaxed);
        slot.store(pos + kRingSize, std::memory_order_release);
        *scan = static_cast<uint8_t>(k >> 8);
        *ch = static_cast<uint8_t>(k & 0xFF);
        return true;
      }
    } else if (diff < 0) {
      return false;
    } else {
      pos = ring.head.load(std::memory_order_relaxed);
    }
  }
}

bool RingEmpty(const KeyRing& ring) {
  uint32_t pos = ring.head.load(std::memory_order_relaxed);
  uint32_t s = ring.seq[pos % kRingSize].load(std::memory_order_acquire);
  return s != pos + 1;
}

void RingClear(KeyRing& ring) {
  uint8_t scan, ch;
  while (RingPop(ring, &scan, &ch)) {
  }
}

void RingWait(KeyRing& ring, int timeout_ms) {
  // Tail is read before the emptiness check, so a key pushed in between changes it and FUTEX_WAIT
  // returns at once instead of sleeping.
  uint32_t t = ring.tail.load(std::memory_order_acquire);
  if (!RingEmpty(ring)) return;
  timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  Futex(&ring.tail, FUTEX_WAIT, t, &ts);
}

}  // namespace pc
