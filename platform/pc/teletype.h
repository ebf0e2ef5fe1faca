// Text on the mode 13h screen, written as the BIOS teletype writes it: 40
// columns by 25 rows of 8x8 characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/vga.h"

namespace pc {

inline constexpr int kGlyphSize = 8;  // a character's width and height in pixels
inline constexpr int kTeletypeColumns = kScreenWidth / kGlyphSize;
inline constexpr int kTeletypeRows = kScreenHeight / kGlyphSize;

struct TeletypeCursor {
  uint8_t row = 0;
  uint8_t col = 0;
};

// Writes bytes at the cursor into the kScreenBytes of mode 13h display memory and
// moves the cursor on. Carriage return goes to column 0, line feed one row
// down, backspace one column left (never past column 0), bell draws nothing;
// every other byte is a character, drawn in `colour` on colour 0. Past the
// last column the cursor wraps to the next row; below the last row the screen
// scrolls up a row and the new row is colour 0. A cursor outside the screen
// is brought inside first.
void TeletypeWrite(uint8_t* vram, TeletypeCursor& cursor, uint8_t colour, const char* bytes, size_t count);

// The colour that shows brightest with this DAC (256 entries of red, green,
// blue), the first of equals: the colour text is drawn in, so that it can be
// read whatever palette a program loaded (white 15 with the BIOS's own
// colours, 252 with a grey ramp).
uint8_t BrightestColour(const uint8_t* dac);

}  // namespace pc
