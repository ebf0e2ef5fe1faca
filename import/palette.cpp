// One palette for the whole show. libimagequant chooses it from the colours
// of every frame; its entries are multiples of 4, which the screen's 6-bit
// colour registers hold exactly. Without dithering libimagequant maps each
// frame too. Ordered dithering adds the same small pattern to every frame, so
// a still part of the picture maps to the same indices from frame to frame and
// costs nothing in the later frames (which error diffusion would not give).
#include "import/palette.h"

#include <libimagequant.h>

#include <climits>
#include <cstring>

#include "import/picture.h"

// libgomp's, which libimagequant runs on.
extern "C" void omp_set_num_threads(int threads);

namespace importer {

namespace {

// An 8x8 Bayer matrix: thresholds 0 to 63, spread evenly over every 2x2, 4x4 and 8x8 block.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};
// The pattern's reach: a pixel moves by up to half of this either way.
constexpr int kDitherSpread = 24;

std::string Why(liq_error error) {
  switch (error) {
    case LIQ_OUT_OF_MEMORY: return "not enough memory for the palette";
    case LIQ_QUALITY_TOO_LOW: return "the palette is too far from the pictures";
    default: return "libimagequant refused the pictures (error " + std::to_string(static_cast<int>(error)) + ")";
  }
}

}  // namespace

Palette::Palette() {
  // libimagequant's work here is a frame of 320x200 at a time: OpenMP's
  // threads gain nothing on it (a 20 s colour clip took as long either
  // way) and spin on the other cores between frames. It runs on the
  // calling thread.
  omp_set_num_threads(1);
  attr_ = liq_attr_create();
  if (attr_) {
    liq_set_max_colors(attr_, 256);
    // entries that are multiples of 4: the screen's registers hold 6 bits
    liq_set_min_posterization(attr_, 2);
    histogram_ = liq_histogram_create(attr_);
  }
}

Palette::~Palette() {
  if (result_) liq_result_destroy(result_);
  if (histogram_) liq_histogram_destroy(histogram_);
  if (attr_) liq_attr_destroy(attr_);
}

namespace {

constexpr size_t kFrameBytes = size_t{4} * kScreenPixels;

// True when the frame is the one kept; else keeps it.
bool Again(const uint8_t* rgba, std::vector<uint8_t>* kept) {
  if (kept->size() == kFrameBytes && std::memcmp(kept->data(), rgba, kFrameBytes) == 0) return true;
  kept->assign(rgba, rgba + kFrameBytes);
  return false;
}

}  // namespace

bool Palette::Add(const uint8_t* rgba, std::string* why) {
  if (!histogram_) {
    *why = Why(LIQ_OUT_OF_MEMORY);
    return false;
  }
  if (Again(rgba, &added_)) return true;
  liq_image* image = liq_image_create_rgba(attr_, rgba, fit::kScreenWidth, fit::kScreenHeight, 0);
  if (!image) {
    *why = Why(LIQ_OUT_OF_MEMORY);
    return false;
  }
  liq_error error = liq_histogram_add_image(histogram_, attr_, image);
  liq_image_destroy(image);
  if (error != LIQ_OK) {
    *why = Why(error);
    return false;
  }
  return true;
}

bool Palette::Choose(std::string* why) {
  liq_error error = liq_histogram_quantize(histogram_, attr_, &result_);
  if (error != LIQ_OK) {
    *why = Why(error);
    return false;
  }
  liq_set_dithering_level(result_, 0);
  const liq_palette* palette = liq_get_palette(result_);
  count_ = static_cast<int>(palette->count);
  colours_.fill(0);
  for (int i = 0; i < count_; ++i) {
    colours_[3 * i] = palette->entries[i].r & 0xFC;
    colours_[3 * i + 1] = palette->entries[i].g & 0xFC;
    colours_[3 * i + 2] = palette->entries[i].b & 0xFC;
  }
  return true;
}

std::array<uint8_t, 768> Palette::Registers() const {
  std::array<uint8_t, 768> registers{};
  for (size_t i = 0; i < registers.size(); ++i) registers[i] = colours_[i] >> 2;
  return registers;
}

bool Palette::Map(const uint8_t* rgba, Dither dither, uint8_t* indices, std::string* why) {
  if (!indices_.empty() && dither == mappedDither_ && Again(rgba, &mapped_)) {
    std::memcpy(indices, indices_.data(), indices_.size());
    return true;
  }
  mapped_.assign(rgba, rgba + kFrameBytes);
  indices_.clear();
  if (!MapAnew(rgba, dither, indices, why)) return false;
  indices_.assign(indices, indices + kScreenPixels);
  mappedDither_ = dither;
  return true;
}

bool Palette::MapAnew(const uint8_t* rgba, Dither dither, uint8_t* indices, std::string* why) {
  if (dither == Dither::kNone) {
    liq_image* image = liq_image_create_rgba(attr_, rgba, fit::kScreenWidth, fit::kScreenHeight, 0);
    if (!image) {
      *why = Why(LIQ_OUT_OF_MEMORY);
      return false;
    }
    liq_error error = liq_write_remapped_image(result_, image, indices, kScreenPixels);
    liq_image_destroy(image);
    if (error != LIQ_OK) {
      *why = Why(error);
      return false;
    }
    return true;
  }
  // The nearest entry of each 6-bit colour, found the first time the colour
  // is met and kept for the whole show (-1: not met yet).
  if (nearest_.empty()) nearest_.assign(64 * 64 * 64, -1);
  auto nearest = [this](int colour) {
    int16_t& known = nearest_[static_cast<size_t>(colour)];
    if (known < 0) {
      const int r = colour >> 12, g = colour >> 6 & 63, b = colour & 63;
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < count_; ++i) {
        const int dr = colours_[3 * i] - 4 * r, dg = colours_[3 * i + 1] - 4 * g, db = colours_[3 * i + 2] - 4 * b;
        const int distance = 2 * dr * dr + 4 * dg * dg + db * db;
        if (distance < bestDistance) best = i, bestDistance = distance;
      }
      known = static_cast<int16_t>(best);
    }
    return static_cast<uint8_t>(known);
  };
  for (int y = 0; y < fit::kScreenHeight; ++y)
    for (int x = 0; x < fit::kScreenWidth; ++x) {
      const uint8_t* p = rgba + 4 * (y * fit::kScreenWidth + x);
      const int offset = (kBayer[y & 7][x & 7] * kDitherSpread) / 64 - kDitherSpread / 2;
      auto level = [offset](int v) {
        v += offset + 2;
        return (v < 0 ? 0 : v > 255 ? 255 : v) >> 2;
      };
      indices[y * fit::kScreenWidth + x] = nearest((level(p[0]) << 12) | (level(p[1]) << 6) | level(p[2]));
    }
  return true;
}

}  // namespace importer
