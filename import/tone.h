// What a picture's levels become before they are stored: brightness,
// contrast and gamma as ffmpeg's eq filter means them, and the grey show's 64
// levels, rounded down or dithered in a fixed pattern.
#pragma once

#include <array>
#include <cstdint>

#include "import/picture.h"

namespace importer {

struct Tone {
  double brightness = 0;  // -1 to 1, added
  double contrast = 1;    // -1000 to 1000, around the middle grey
  double gamma = 1;       // 0.1 to 10

  bool Identity() const { return brightness == 0 && contrast == 1 && gamma == 1; }
  // Each of the 256 levels as the three settings leave it.
  std::array<uint8_t, 256> Table() const;
};

// Applies the table to every colour of a screen of the given kind (alpha is left alone).
void ApplyTone(const std::array<uint8_t, 256>& table, Pixels kind, uint8_t* screen);

// The 256 levels of a screen of luminance as the show's 64 greys (each a
// multiple of 4): rounded down, or with a fixed 4x4 ordered pattern that
// spreads the steps between two greys over neighbouring pixels. The pattern
// belongs to the pixel's place, not to the frame, so an unchanged picture
// stays unchanged.
void GreyLevels(const uint8_t* luma, bool dither, uint8_t* cell);

}  // namespace importer
