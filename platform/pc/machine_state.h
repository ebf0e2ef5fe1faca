// What the emulated PC's adapter and BIOS hold between calls: the video mode,
// the BIOS cursor and the DAC. Every PC keeps one: a program's own PC and the
// browser page's in the process, the shared PC inside the display block
// (platform/shared/block.h), where another process reads it while a program
// changes it. So its fields are atomics, and the DAC has its sequence count
// and its lock (dac.h); the state knows nothing of where it is kept.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/pc/vga.h"

namespace pc {

struct MachineState {
  std::atomic<uint32_t> mode;         // 0x03 text, 0x13 graphics
  std::atomic<uint32_t> mode_serial;  // bumped at every mode set
  std::atomic<uint32_t> cursor;       // BIOS cursor: row << 8 | column
  std::atomic<uint32_t> dac_serial;   // the DAC's sequence count (dac.h)
  uint8_t dac[kPaletteBytes];         // red, green, blue; 6-bit values
  // Held by whoever changes the DAC for the length of the change (dac.h).
  // Where processes share the state it is robust: when its holder dies, the
  // next to take it is told so. All zero, it is a plain mutex of the process.
  pthread_mutex_t dac_lock;
};

}  // namespace pc
