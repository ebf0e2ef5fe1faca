/*
 * Draws text into mode 13h display memory as the BIOS teletype does, one 8x8 glyph per cell, with
 * a cursor that wraps and scrolls; BrightestColour picks the colour to draw in.
 */
#include "platform/pc/teletype.h"

#include <cstring>

#include "platform/pc/font8x8.h"

namespace pc {
namespace {

void DrawGlyph(uint8_t* vram, const TeletypeCursor& cursor, uint8_t colour, uint8_t ch) {
  // Cell origin: row 2, column 3 lies at 2*8*320 + 3*8 = 5144 bytes.
  uint8_t* cell = vram + (cursor.row * kGlyphSize) * kScreenWidth + cursor.col * kGlyphSize;
  for (int y = 0; y < kGlyphSize; ++y) {
    uint8_t bits = kFont8x8[ch][y];
    // Bit 7 is the leftmost pixel; clear bits paint colour 0, erasing what the cell held.
    for (int x = 0; x < kGlyphSize; ++x) cell[y * kScreenWidth + x] = (bits & (0x80 >> x)) ? colour : 0;
  }
}

void LineFeed(uint8_t* vram, TeletypeCursor& cursor) {
  if (cursor.row + 1 < kTeletypeRows) {
    ++cursor.row;
    return;
  }
  constexpr size_t kRowBytes = size_t{kGlyphSize} * kScreenWidth;
  static_assert(size_t{kTeletypeRows} * kRowBytes == kScreenBytes);
  // Shifts everything up one character row of 2560 bytes and clears the last; the cursor stays on
  // the last row.
  std::memmove(vram, vram + kRowBytes, kScreenBytes - kRowBytes);
  std::memset(vram + kScreenBytes - kRowBytes, 0, kRowBytes);
}

}  // namespace

void TeletypeWrite(uint8_t* vram, TeletypeCursor& cursor, uint8_t colour, const char* bytes, size_t count) {
  if (cursor.row >= kTeletypeRows) cursor.row = kTeletypeRows - 1;
  if (cursor.col >= kTeletypeColumns) cursor.col = kTeletypeColumns - 1;
  for (size_t i = 0; i < count; ++i) {
    uint8_t ch = static_cast<uint8_t>(bytes[i]);
    switch (ch) {
      case 7: break;
      case 8:
        if (cursor.col > 0) --cursor.col;
        break;
      case 10: LineFeed(vram, cursor); break;
      case 13: cursor.col = 0; break;
      default:
        DrawGlyph(vram, cursor, colour, ch);
        if (++cursor.col == kTeletypeColumns) {
          cursor.col = 0;
          LineFeed(vram, cursor);
        }
        break;
    }
  }
}

uint8_t BrightestColour(const uint8_t* dac) {
  int best = 0;
  int best_light = -1;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = dac + 3 * i;
    // Weighted as the eye weighs the primaries.
    int light = 30 * (e[0] & 63) + 59 * (e[1] & 63) + 11 * (e[2] & 63);
    // Strict comparison keeps the first of equal brightness; light ranges from 0 to 100*63 = 6300.
    if (light > best_light) {
      best = i;
      best_light = light;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace pc
