// A palette for the pictures counted. libimagequant chooses the colours at
// full depth; each is then held by the 6-bit colour register whose widened
// 8-bit level is nearest to it (rounding, not cutting the low bits, which
// would make every colour darker). Each pixel maps to the nearest entry as
// the screen shows it, found once for each 6-bit colour and kept. Ordered
// dithering adds the same small pattern to every frame; error diffusion
// carries each pixel's error to its neighbours, and for the frames of a show
// leaves alone the pixels whose colour did not change, so that a still part
// of the picture keeps its indices and costs nothing in the later frames.
#include "import/palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "import/screen.h"
#include "platform/pc/vga.h"

#ifndef __EMSCRIPTEN__
// libgomp's, which libimagequant runs on (the page's build has no threads:
// there it runs on the calling thread all the same).
extern "C" void omp_set_num_threads(int threads);
#endif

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
// Errors of diffusion up to this are not carried.
constexpr int kQuiet = 3;

std::string Why(liq_error error) {
  switch (error) {
    case LIQ_OUT_OF_MEMORY: return "not enough memory for the palette";
    case LIQ_QUALITY_TOO_LOW: return "the palette is too far from the pictures";
    default: return "libimagequant refused the pictures (error " + std::to_string(static_cast<int>(error)) + ")";
  }
}

constexpr size_t kFrameBytes = size_t{4} * kScreenPixels;

// True when the frame is the one kept; else keeps it.
bool Again(const uint8_t* rgba, std::vector<uint8_t>* kept) {
  if (kept->size() == kFrameBytes && std::memcmp(kept->data(), rgba, kFrameBytes) == 0) return true;
  kept->assign(rgba, rgba + kFrameBytes);
  return false;
}

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

uint8_t NearestRegister(int level) {
  int best = 0;
  for (int v = 1; v < 64; ++v)
    if (std::abs(pc::Widen6(static_cast<uint8_t>(v)) - level) <
        std::abs(pc::Widen6(static_cast<uint8_t>(best)) - level))
      best = v;
  return static_cast<uint8_t>(best);
}

Palette::Palette() {
  // libimagequant's work here is a frame of 320x200 at a time: OpenMP's
  // threads gain nothing on it (a 20 s colour clip took as long either
  // way) and spin on the other cores between frames. It runs on the
  // calling thread.
#ifndef __EMSCRIPTEN__
  omp_set_num_threads(1);
#endif
  attr_ = liq_attr_create();
  if (attr_) {
    liq_set_max_colors(attr_, 256);
    // counted at the screen's 6 bits: on a grainy clip the census took 0.3 s
    // more of 1.3 s at 8 bits, for a palette no better once refined
    liq_set_min_posterization(attr_, 2);
    histogram_ = liq_histogram_create(attr_);
  }
}

Palette::~Palette() {
  if (histogram_) liq_histogram_destroy(histogram_);
  if (attr_) liq_attr_destroy(attr_);
}

bool Palette::Add(const uint8_t* rgba, std::string* why) {
  if (!histogram_) {
    *why = Why(LIQ_OUT_OF_MEMORY);
    return false;
  }
  if (Again(rgba, &added_)) return true;
  // counted here by 6-bit colour, each with the sum of its pixels, and
  // handed over as a histogram of those colours: what libimagequant would
  // count at 6 bits, without its hashing of every pixel
  if (slots_.empty()) slots_.assign(size_t{1} << 18, 0);
  for (size_t i = 0; i < kScreenPixels; ++i) {
    const uint8_t* p = rgba + 4 * i;
    const size_t key = (size_t{p[0]} >> 2) << 12 | (size_t{p[1]} >> 2) << 6 | (p[2] >> 2);
    if (slots_[key] == 0) {
      met_.emplace_back();
      slots_[key] = static_cast<uint32_t>(met_.size());
    }
    Bin& bin = met_[slots_[key] - 1];
    ++bin.pixels;
    bin.red += p[0];
    bin.green += p[1];
    bin.blue += p[2];
  }
  return true;
}

bool Palette::Choose(std::string* why) {
  std::vector<liq_histogram_entry> entries;
  entries.reserve(met_.size());
  for (const Bin& bin : met_) {
    const uint32_t n = bin.pixels;
    const auto mean = [&](uint32_t sum) { return static_cast<unsigned char>((sum + n / 2) / n); };
    entries.push_back({{mean(bin.red), mean(bin.green), mean(bin.blue), 255}, n});
  }
  liq_error error = entries.empty() ? LIQ_OK
                                    : liq_histogram_add_colors(histogram_, attr_, entries.data(),
                                                               static_cast<int>(entries.size()), 0);
  if (error != LIQ_OK) {
    *why = Why(error);
    return false;
  }
  liq_result* result = nullptr;
  error = liq_histogram_quantize(histogram_, attr_, &result);
  if (error != LIQ_OK) {
    *why = Why(error);
    return false;
  }
  const liq_palette* palette = liq_get_palette(result);
  count_ = static_cast<int>(palette->count);
  registers_.fill(0);
  for (int i = 0; i < count_; ++i) {
    registers_[3 * i] = NearestRegister(palette->entries[i].r);
    registers_[3 * i + 1] = NearestRegister(palette->entries[i].g);
    registers_[3 * i + 2] = NearestRegister(palette->entries[i].b);
  }
  liq_result_destroy(result);
  Settle();
  return true;
}

void Palette::Settle() {
  for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = pc::Widen6(registers_[i]);
  nearest_.assign(64 * 64 * 64, kUnknown);
  for (int i = 0; i < count_; ++i) {
    const size_t e = static_cast<size_t>(i);
    quarters_[e] = {4 * shown_[3 * e], 4 * shown_[3 * e + 1], 4 * shown_[3 * e + 2]};
  }
  candidates_.clear();
  blockStart_.fill(kUnlisted);
  mapped_.clear();
  indices_.clear();
}

void Palette::Refine(const std::vector<const uint8_t*>& pictures) {
  // each entry moved to the mean of the pixels nearest to it (one step of
  // k-means), then held by the registers nearest to that mean
  std::vector<int64_t> sums(size_t{4} * 256, 0);
  for (const uint8_t* rgba : pictures)
    for (size_t i = 0; i < size_t{kScreenPixels}; i += 2) {
      const uint8_t* p = rgba + 4 * i;
      int64_t* sum = &sums[4 * size_t{Nearest(p[0], p[1], p[2])}];
      sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++sum[3];
    }
  for (int i = 0; i < count_; ++i) {
    const int64_t* sum = &sums[4 * static_cast<size_t>(i)];
    if (sum[3] == 0) continue;
    for (int c = 0; c < 3; ++c)
      registers_[3 * static_cast<size_t>(i) + c] = NearestRegister(static_cast<int>((sum[c] + sum[3] / 2) / sum[3]));
  }
  Settle();
}

std::array<uint8_t, 768> Palette::Registers() const { return registers_; }

void Palette::List(size_t block) {
  // The block's cells span these centres, in quarters, on each axis. An entry
  // can be the nearest to some cell of it only if its least distance to the
  // block is within the greatest distance of the entry whose greatest is least.
  const int corner[3] = {static_cast<int>(block >> 6), static_cast<int>(block >> 3 & 7), static_cast<int>(block & 7)};
  int lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = 16 * kBlock * corner[c] + 6;
    hi[c] = lo[c] + 16 * (kBlock - 1);
  }
  std::array<int, 256> least{};
  int bound = INT_MAX;
  for (size_t e = 0; e < static_cast<size_t>(count_); ++e) {
    const int at[3] = {quarters_[e].r, quarters_[e].g, quarters_[e].b};
    int near = 0, far = 0;
    for (int c = 0; c < 3; ++c) {
      const int below = lo[c] - at[c], above = at[c] - hi[c];
      const int outside = below > 0 ? below : above > 0 ? above : 0;
      // to the far side of the block
      const int across = 2 * at[c] < lo[c] + hi[c] ? hi[c] - at[c] : at[c] - lo[c];
      near += outside * outside;
      far += across * across;
    }
    least[e] = near;
    bound = std::min(bound, far);
  }
  blockStart_[block] = static_cast<uint32_t>(candidates_.size());
  for (size_t e = 0; e < static_cast<size_t>(count_); ++e)
    if (least[e] <= bound) candidates_.push_back(static_cast<uint8_t>(e));
  blockEnd_[block] = static_cast<uint32_t>(candidates_.size());
}

uint8_t Palette::Search(size_t key) {
  // the middle of the 6-bit cell, in quarters, against the entries that can
  // be nearest somewhere in its block; of those equally near, the first
  const int qr = 16 * static_cast<int>(key >> 12) + 6, qg = 16 * static_cast<int>(key >> 6 & 63) + 6,
            qb = 16 * static_cast<int>(key & 63) + 6;
  const size_t block = (key >> 15) << 6 | (key >> 9 & 7) << 3 | (key >> 3 & 7);
  if (blockStart_[block] == kUnlisted) List(block);
  int best = 0, bestDistance = INT_MAX;
  for (uint32_t k = blockStart_[block]; k < blockEnd_[block]; ++k) {
    const Quarters& c = quarters_[candidates_[k]];
    const int dr = c.r - qr, dg = c.g - qg, db = c.b - qb;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) best = candidates_[k], bestDistance = distance;
  }
  nearest_[key] = static_cast<uint16_t>(best);
  return static_cast<uint8_t>(best);
}

double Palette::Fit(const uint8_t* rgba) {
  // every eighth pixel of every fourth row, staggered (2000 pixels, whose
  // errors add up to less than 2000 * 3 * 255 * 255)
  int sum = 0, n = 0;
  for (int y = 1; y < fit::kScreenHeight; y += 4)
    for (int x = (y >> 2) & 7; x < fit::kScreenWidth; x += 8) {
      const uint8_t* p = rgba + 4 * (y * fit::kScreenWidth + x);
      const uint8_t* c = &shown_[3 * size_t{Nearest(p[0], p[1], p[2])}];
      for (int i = 0; i < 3; ++i) sum += (p[i] - c[i]) * (p[i] - c[i]);
      n += 3;
    }
  return static_cast<double>(sum) / static_cast<double>(n);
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
  if (count_ == 0) {
    *why = "no palette chosen";
    return false;
  }
  if (dither == Dither::kDiffuse) {
    MapChanges(rgba, nullptr, 0, indices);
    return true;
  }
  for (int y = 0; y < fit::kScreenHeight; ++y)
    for (int x = 0; x < fit::kScreenWidth; ++x) {
      const uint8_t* p = rgba + 4 * (y * fit::kScreenWidth + x);
      uint8_t& index = indices[y * fit::kScreenWidth + x];
      if (dither == Dither::kNone) {
        index = Nearest(p[0], p[1], p[2]);
        continue;
      }
      const int offset = (kBayer[y & 7][x & 7] * kDitherSpread) / 64 - kDitherSpread / 2;
      index = Nearest(Clamp(p[0] + offset), Clamp(p[1] + offset), Clamp(p[2] + offset));
    }
  return true;
}

void Palette::MapNearest(const uint8_t* rgba, uint8_t* before, uint8_t* indices) {
  if (!before) {
    for (int i = 0; i < kScreenPixels; ++i) {
      const uint8_t* p = rgba + 4 * i;
      indices[i] = Nearest(p[0], p[1], p[2]);
    }
    return;
  }
  // the entry depends only on the top 6 bits of red, green and blue: a pixel
  // that kept them (as a lossy video's still parts mostly do) keeps its index.
  // Runs of 16 pixels that did not change at all are passed over sixteen
  // bytes at a time; in the others each pixel is copied into before and
  // compared with the alpha and low bits masked off.
  static constexpr uint8_t kTop[4] = {0xFC, 0xFC, 0xFC, 0};
  uint32_t top;
  std::memcpy(&top, kTop, 4);
  constexpr int kRun = 16;
  static_assert(kScreenPixels % kRun == 0 && 4 * kRun == 4 * sizeof(uint64_t) * 2);
  using Lanes = uint64_t __attribute__((vector_size(16)));
  for (int run = 0; run < kScreenPixels; run += kRun) {
    Lanes now[4], then[4];
    std::memcpy(now, rgba + 4 * run, sizeof now);
    std::memcpy(then, before + 4 * run, sizeof then);
    const Lanes differ = (now[0] ^ then[0]) | (now[1] ^ then[1]) | (now[2] ^ then[2]) | (now[3] ^ then[3]);
    if ((differ[0] | differ[1]) == 0) continue;
    for (int i = run; i < run + kRun; ++i) {
      uint32_t now, then;
      std::memcpy(&now, rgba + 4 * i, 4);
      std::memcpy(&then, before + 4 * i, 4);
      std::memcpy(before + 4 * i, &now, 4);
      if (((now ^ then) & top) == 0) continue;
      indices[i] = NearestOfKey(Key(now));
    }
  }
}

int Palette::MapChanges(const uint8_t* rgba, uint8_t* reference, int still, uint8_t* indices) {
  constexpr int kW = fit::kScreenWidth;
  // error in sixteenths, for this row and the next, with a pixel of margin each side
  errors_.assign(size_t{2} * 3 * (kW + 2), 0);
  int16_t* rows[2] = {errors_.data(), errors_.data() + 3 * (kW + 2)};
  int mapped = 0;
  for (int y = 0; y < fit::kScreenHeight; ++y) {
    int16_t* here = rows[y & 1];
    int16_t* next = rows[(y + 1) & 1];
    std::memset(next, 0, sizeof(int16_t) * 3 * (kW + 2));
    // serpentine: every other row from the right, so the error does not drift one way
    const bool back = y & 1;
    const int step = back ? -1 : 1;
    for (int i = 0; i < kW; ++i) {
      const int x = back ? kW - 1 - i : i;
      const size_t at = static_cast<size_t>(y * kW + x);
      const uint8_t* p = rgba + 4 * at;
      if (reference) {
        uint8_t* q = reference + 4 * at;
        if (std::abs(p[0] - q[0]) <= still && std::abs(p[1] - q[1]) <= still && std::abs(p[2] - q[2]) <= still)
          continue;
        std::memcpy(q, p, 4);
      }
      ++mapped;
      int16_t* e = here + 3 * (x + 1);
      int want[3];
      for (int c = 0; c < 3; ++c) want[c] = Clamp(p[c] + (e[c] + 8) / 16);
      const uint8_t index = Nearest(want[0], want[1], want[2]);
      indices[at] = index;
      const uint8_t* got = &shown_[3 * size_t{index}];
      for (int c = 0; c < 3; ++c) {
        // what the screen's 6-bit levels cannot hold anyway is not carried:
        // a flat area between two levels stays flat
        const int raw = want[c] - got[c];
        const int error = raw > kQuiet ? raw - kQuiet : raw < -kQuiet ? raw + kQuiet : 0;
        // 7/16 ahead, 3/16 behind below, 5/16 below, 1/16 ahead below
        here[3 * (x + 1 + step) + c] = static_cast<int16_t>(here[3 * (x + 1 + step) + c] + 7 * error);
        next[3 * (x + 1 - step) + c] = static_cast<int16_t>(next[3 * (x + 1 - step) + c] + 3 * error);
        next[3 * (x + 1) + c] = static_cast<int16_t>(next[3 * (x + 1) + c] + 5 * error);
        next[3 * (x + 1 + step) + c] = static_cast<int16_t>(next[3 * (x + 1 + step) + c] + 1 * error);
      }
    }
  }
  return mapped;
}

}  // namespace importer
