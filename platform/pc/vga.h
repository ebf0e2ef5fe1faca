// The VGA's mode 13h as everything around the emulated PC sees it: the size of
// the screen, the DAC that colours it, and a view of both as they are now.
// Written once here for the programs, the PCs, the display device, the web
// player and the exporter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// 320 pixels of one byte per row, 200 rows from the top: 64000 bytes of
// display memory from 0xA0000, pixel (x, y) at byte y * 320 + x.
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr size_t kScreenBytes = size_t{kScreenWidth} * kScreenHeight;
// A monitor shows the 200 rows at 4:3, as 240 rows of square pixels would be.
inline constexpr int kAspectHeight = kScreenWidth * 3 / 4;

// The DAC: 256 registers of red, green, blue, 6-bit values, in register order,
// as the video BIOS loads a block of them from a table.
inline constexpr int kDacRegisters = 256;
inline constexpr size_t kPaletteBytes = 3 * size_t{kDacRegisters};

// A 6-bit DAC intensity as an 8-bit one, the top bits repeated into the
// bottom ones: 0 stays 0 and 63 becomes 255. Bits above the sixth are not
// the DAC's and are dropped.
constexpr uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// A view of the screen: the video mode (0x13 graphics, 0x03 text), display
// memory (at least kScreenBytes) and the DAC (kPaletteBytes, 6-bit values).
struct ScreenState {
  uint8_t mode;
  const uint8_t* vram;
  const uint8_t* dac;
};

}  // namespace pc
