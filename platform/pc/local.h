// The program's own PC (platform_pc_local): linked instead of the shared PC by
// programs that run the player's code to look at frames rather than to show
// them. Everything of pc.h works on it; this adds what only it offers.
#pragma once

#include <cstdint>

namespace pc {

// The retraces that have begun, as seen through port 0x3DA: a program that
// waits for each retrace once sees this count go up by one per wait.
uint64_t RetracesBegun();

}  // namespace pc
