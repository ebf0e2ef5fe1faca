#include "import/tone.h"

#include <cmath>

#include "import/fit.h"

namespace importer {

std::array<uint8_t, 256> Tone::Table() const {
  std::array<uint8_t, 256> table{};
  if (Identity()) {
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return table;
  }
  // eq holds its settings in single precision
  const double brightness = static_cast<float>(this->brightness);
  const double contrast = static_cast<float>(this->contrast);
  const double gamma = static_cast<float>(this->gamma);
  if (gamma == 1.0 && std::fabs(contrast) < 8) {
    // without a gamma, eq works in fixed point: the same integers here, so
    // that a level comes out as ffmpeg makes it
    const int c = static_cast<int>(contrast * 256 * 16);
    const int b = (static_cast<int>(100.0 * brightness + 100.0) * 511) / 200 - 128 - c / 32;
    for (int i = 0; i < 256; ++i) {
      const int v = ((i * c) >> 12) + b;
      table[static_cast<size_t>(i)] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return table;
  }
  const double g = 1.0 / gamma;
  for (int i = 0; i < 256; ++i) {
    double v = contrast * (i / 255.0 - 0.5) + 0.5 + brightness;
    if (v <= 0) {
      table[static_cast<size_t>(i)] = 0;
      continue;
    }
    v = std::pow(v, g);
    table[static_cast<size_t>(i)] = v >= 1 ? 255 : static_cast<uint8_t>(256.0 * v);
  }
  return table;
}

void ApplyTone(const std::array<uint8_t, 256>& table, Pixels kind, uint8_t* screen) {
  const int bytes = static_cast<int>(kind);
  const int colours = kind == Pixels::kRgba ? 3 : bytes;
  for (int i = 0; i < kScreenPixels; ++i)
    for (int c = 0; c < colours; ++c) screen[i * bytes + c] = table[screen[i * bytes + c]];
}

void GreyLevels(const uint8_t* luma, bool dither, uint8_t* cell) {
  if (!dither) {
    for (int i = 0; i < kScreenPixels; ++i) cell[i] = luma[i] & 0xFC;
    return;
  }
  // Bayer's 4x4 thresholds, as quarters of a grey step
  static constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int y = 0; y < fit::kScreenHeight; ++y)
    for (int x = 0; x < fit::kScreenWidth; ++x) {
      const int i = y * fit::kScreenWidth + x;
      // a level's place between two greys (its low two bits, in sixteenths)
      // against the threshold of its place decides whether it goes up
      const int v = luma[i];
      const int up = (v & 3) * 4 > kBayer[y & 3][x & 3] ? 4 : 0;
      const int level = (v & 0xFC) + up;
      cell[i] = static_cast<uint8_t>(level > 252 ? 252 : level);
    }
}

}  // namespace importer
