// The BIOS keyboard buffer as the shared display block holds it: written by
// the device (the window's keys), by the programs (their terminal's keys) and
// by celdisplay --key, read by the program that looks at the keyboard.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

inline constexpr int kRingSize = 16;

// The BIOS keyboard buffer: 16 entries of scan code and character, lock-free
// for any number of writers and one reader (a bounded queue with a sequence
// number per slot). A full ring drops the key.
struct KeyRing {
  std::atomic<uint32_t> head;  // next entry to read
  std::atomic<uint32_t> tail;  // next entry to write; also the word a waiting reader sleeps on
  std::atomic<uint32_t> seq[kRingSize];
  std::atomic<uint16_t> key[kRingSize];  // scan code << 8 | character
};

// Keyboard ring operations (work on any mapped block).
bool RingPush(KeyRing& ring, uint8_t scan, uint8_t ch);
bool RingPop(KeyRing& ring, uint8_t* scan, uint8_t* ch);
bool RingEmpty(const KeyRing& ring);
// Takes every key out of the buffer.
void RingClear(KeyRing& ring);
// Sleeps until the ring may have a key or timeout_ms has passed (no spinning).
void RingWait(KeyRing& ring, int timeout_ms);

}  // namespace pc
