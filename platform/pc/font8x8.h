// The 8x8 character set of the emulated video BIOS, in code page 437 order.
#pragma once

#include <cstdint>

namespace pc {

// Eight rows per character from the top; bit 7 is the leftmost pixel.
extern const uint8_t kFont8x8[256][8];

}  // namespace pc
