// Animation records built by hand, for every test that writes or reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/cells.h"
#include "tests/support/testutil.h"

namespace anim {

using testutil::Append;
using testutil::Bytes;
using testutil::Cat;

inline Bytes Tag(uint16_t tag) {
  Bytes b;
  testutil::PutLE16(b, tag);
  return b;
}
inline Bytes End() { return Tag(0x0000); }
inline Bytes EndFrame() { return Tag(0x1000); }
// One pixel pair: left pixel, right pixel.
inline Bytes Word(uint16_t position, uint8_t left, uint8_t right) {
  Bytes b = Tag(0x2000);
  testutil::PutLE16(b, position);
  b.push_back(left);
  b.push_back(right);
  return b;
}
// count pairs from the position on, pixel bytes in screen order; count may
// differ from the bytes given, to build damaged records.
inline Bytes Run(uint16_t position, uint16_t count, const Bytes& pixels) {
  Bytes b = Tag(0x3000);
  testutil::PutLE16(b, position);
  testutil::PutLE16(b, count);
  Append(b, pixels);
  return b;
}
// count pairs of the screen from the position on, as a run record of them.
inline Bytes RunOf(uint16_t position, const Bytes& screen, uint16_t count) {
  return Run(position, count, Bytes(screen.begin() + 2 * position, screen.begin() + 2 * (position + count)));
}
inline Bytes Full(const Bytes& screen) {
  Bytes b = Tag(0x4000);
  Append(b, screen);
  return b;
}
inline Bytes Palette(const Bytes& table) {
  Bytes b = Tag(0x5000);
  Append(b, table);
  return b;
}
// A screen of grey levels (multiples of 4) that differ from pixel to pixel.
inline Bytes Pattern(int seed) {
  Bytes s(cells::kScreen);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<uint8_t>(((i * 7 + i / cells::kWidth * 13 + seed * 29) % 64) * 4);
  return s;
}

// A film of `frames` frames: a full screen of Pattern(seed), then in each
// further frame k one pixel pair, at position k * step (modulo the screen's
// 32000 pairs), set to left and right.
inline Bytes PairByPair(int seed, int frames, int step, uint8_t left, uint8_t right) {
  Bytes film = Cat({Full(Pattern(seed)), EndFrame()});
  for (int k = 1; k < frames; ++k)
    Append(film, Cat({Word(static_cast<uint16_t>(k * step % 32000), left, right), EndFrame()}));
  Append(film, End());
  return film;
}

}  // namespace anim
