// The VGA's DAC as every emulated PC keeps it, in MachineState::dac: 256
// registers of red, green and blue, six bits each. In the shared block it is
// written by the video BIOS of whichever program sets a mode or loads colours,
// and read by whoever latches or shows a picture, in another process. The
// two sides meet through dac_serial, a sequence count:
//   - a writer changes the registers only inside a DacChange, which holds
//     dac_lock and makes the count odd for the change and even again after it;
//   - a reader takes the registers with CopyDac, which copies until it holds a
//     copy that began and ended at the same even count, so that it never takes
//     half of one palette and half of the next. When it finds the count odd
//     it waits for dac_lock rather than for the count: the lock comes free
//     when the writer is done, and also when the writer dies, as the kernel
//     gives it up with the process. How long a writer takes never counts, so
//     a writer that the machine keeps from running is waited for, however
//     long, and one that died is never waited for.
#pragma once

#include <cstdint>

#include "platform/pc/machine_state.h"
#include "platform/pc/vga.h"

namespace pc {

// One change of the DAC, from construction to destruction.
class DacChange {
 public:
  explicit DacChange(MachineState& s);
  ~DacChange();
  DacChange(const DacChange&) = delete;
  DacChange& operator=(const DacChange&) = delete;

 private:
  MachineState& s_;
};

// Copies the kPaletteBytes of the DAC to out, whole. A writer that died in
// the middle of a change leaves the count odd: the first to take the lock
// after it makes the count even again, and the registers are taken as the
// dead writer left them.
void CopyDac(MachineState& s, uint8_t out[kPaletteBytes]);

// The standard VGA palette that a mode set loads (6-bit values).
void DefaultPalette(uint8_t dac[kPaletteBytes]);

}  // namespace pc
