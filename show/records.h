// The records of an animation file: a stream of them, each opened by a 16-bit
// little-endian tag, until the end record. Positions and counts are in pixel
// pairs (the 32000 16-bit words of the screen). celpress writes them, celshow
// plays them, and every other program reads and writes them through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "show/screen.h"

namespace show {

// ---- the record tags
inline constexpr uint16_t AnimEnd = 0x0000;       // the end of the animation
inline constexpr uint16_t AnimEndFrame = 0x1000;  // the end of a frame
inline constexpr uint16_t AnimWord = 0x2000;      // position, pair: one pixel pair
inline constexpr uint16_t AnimRun = 0x3000;       // position, count, count pairs
inline constexpr uint16_t AnimFull = 0x4000;      // the whole screen
inline constexpr uint16_t AnimPalette = 0x5000;   // 256 entries of red, green, blue

// The pixel pairs of the screen, which positions and counts name.
inline constexpr size_t kScreenPairs = kScreenPixels / 2;
// A palette record's entries: 256 of red, green, blue (6-bit values), as the
// video BIOS loads a block of DAC registers.
inline constexpr size_t kPaletteBytes = 3 * 256;

// A 16-bit word as the file stores it, low byte first, at the end of the bytes.
inline void PutWord(std::vector<uint8_t>* out, size_t value) {
  out->push_back(static_cast<uint8_t>(value & 0xFF));
  out->push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}
// A tag with its two header words (position and pair or count): one 6-byte record head.
inline void PutTagWords(std::vector<uint8_t>* out, uint16_t tag, size_t first, size_t second) {
  PutWord(out, tag);
  PutWord(out, first);
  PutWord(out, second);
}

}  // namespace show

// The tags under the names that celpress's and celshow's code know them by.
using show::AnimEnd;
using show::AnimEndFrame;
using show::AnimFull;
using show::AnimPalette;
using show::AnimRun;
using show::AnimWord;
