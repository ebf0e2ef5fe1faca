// The standard VGA palette, apart from the block so that every emulated PC
// (the browser's too) loads the same colours on a mode set.
#include <cstring>

#include "platform/pc/dac.h"

namespace pc {

void DefaultPalette(uint8_t dac[kPaletteBytes]) {
  static const uint8_t kCga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
      {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const uint8_t kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // the colour wheel: 24 hues, as steps 0..4 between the group's low and high level
  static const uint8_t kWheel[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                        {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                        {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                        {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  static const uint8_t kLevels[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  std::memset(dac, 0, kPaletteBytes);
  for (int i = 0; i < 16; ++i) std::memcpy(dac + 3 * i, kCga[i], 3);
  for (int i = 0; i < 16; ++i) std::memset(dac + 3 * (16 + i), kGrey[i], 3);
  for (int g = 0; g < 9; ++g) {
    for (int h = 0; h < 24; ++h) {
      uint8_t* e = dac + 3 * (32 + g * 24 + h);
      for (int c = 0; c < 3; ++c) e[c] = kLevels[g][kWheel[h][c]];
    }
  }
}

}  // namespace pc
