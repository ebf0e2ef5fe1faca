// The frame difference encoder: each change record is complete the moment its
// stretch of changed pairs ends, and goes to the records at once.
#include "show/encode.h"

#include <cstdlib>
#include <cstring>

#include "show/records.h"

namespace show {
namespace {

// Whether any of the 16 bytes at p and n differ by more than the minimum;
// written so that the compiler can test them side by side.
bool AnyDiffers16(const uint8_t* p, const uint8_t* n, uint8_t diffmin) {
  uint8_t any = 0;
  for (int i = 0; i < 16; ++i) {
    uint8_t a = p[i], b = n[i];
    uint8_t d = static_cast<uint8_t>(a > b ? a - b : b - a);
    any |= static_cast<uint8_t>(d > diffmin);
  }
  return any != 0;
}

}  // namespace

void EncodeChanges(const uint8_t* previous, const uint8_t* current, size_t cellSize, size_t cellWords, unsigned diffmin,
                   std::vector<uint8_t>* records) {
  const uint8_t* p = previous;
  const uint8_t* n = current;
  if (std::memcmp(p, n, cellSize) == 0) return;

  // A pair changed when either of its pixels moved by more than the minimum.
  auto changed = [&](size_t w) {
    unsigned left = static_cast<unsigned>(std::abs(p[2 * w] - n[2 * w]));
    unsigned right = static_cast<unsigned>(std::abs(p[2 * w + 1] - n[2 * w + 1]));
    return left > diffmin || right > diffmin;
  };

  const uint8_t skipBelow = static_cast<uint8_t>(diffmin > 255 ? 255 : diffmin);
  size_t w = 0;
  while (w < cellWords) {
    // stretches of eight unchanged pairs are passed over at once
    if (w + 8 <= cellWords && !AnyDiffers16(p + 2 * w, n + 2 * w, skipBelow)) {
      w += 8;
      continue;
    }
    if (!changed(w)) {
      ++w;
      continue;
    }
    if (w == cellWords - 1 || !changed(w + 1)) {
      // the pair is stored as a little-endian word: its left pixel is the low byte
      PutTagWords(records, AnimWord, w, size_t{n[2 * w]} | size_t{n[2 * w + 1]} << 8);
      ++w;
      continue;
    }
    size_t count = 2;
    while (w + count < cellWords && changed(w + count)) ++count;
    PutTagWords(records, AnimRun, w, count);
    records->insert(records->end(), n + 2 * w, n + 2 * (w + count));
    // the pair after the run was just found unchanged
    w += count + 1;
  }
}

}  // namespace show
