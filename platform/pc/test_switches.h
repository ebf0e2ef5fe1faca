// Switches of the emulated PC that only tests, benchmarks and fuzz targets
// throw; the programs never do, and see the PC of pc.h as it is built.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc/real_mode_call.h"

namespace pc {

// Installs a real-mode interrupt handler in place of the emulated one (or
// removes it with an empty function). For tests of what passes through the bridge.
using RealModeHandler = std::function<void(RealModeCall&)>;
void SetRealModeHandler(int intno, RealModeHandler handler);

// Whether setting mode 0x13 starts a display device when none is running
// (default true). Tests of the programs' code switch it off.
void SetDeviceAutostart(bool on);

// A retrace that never ends: port 0x3DA always shows bit 3, so that a program
// that waits for the retrace runs at full speed (for fuzzing). Off by default.
void SetEndlessRetrace(bool on);

// On the virtual clock: PC time moves on by ns while the program runs, as it
// does on the real clock when the machine takes the processor away from the
// program (load, SIGSTOP) for that long. Nothing on the real clock.
void StallClock(int64_t ns);

// Releases every block of conventional memory (a reboot of DOS), for tests.
void ResetConventionalMemory();

}  // namespace pc
