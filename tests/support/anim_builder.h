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

// A ball of radius 14 over a gradient, at the place it has reached in frame k:
// 3 pixels right and 2 down a frame from the top left, bouncing off the edges.
inline Bytes BallScreen(int k) {
  constexpr int kRadius = 14;
  auto bounce = [](int p, int span) {
    p %= 2 * span;
    return p < span ? p : 2 * span - 1 - p;
  };
  const int cx = kRadius + bounce(3 * k, cells::kWidth - 2 * kRadius);
  const int cy = kRadius + bounce(2 * k, cells::kHeight - 2 * kRadius);
  Bytes s(cells::kScreen);
  for (int y = 0; y < cells::kHeight; ++y) {
    for (int x = 0; x < cells::kWidth; ++x) {
      const bool ball = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius;
      s[static_cast<size_t>(y) * cells::kWidth + x] = static_cast<uint8_t>(ball ? 252 : (x / 6 + y / 5) % 60 * 4);
    }
  }
  return s;
}

// A film of the ball rolling for `frames` frames: the first screen whole, then
// in each frame the pairs of each row that differ from the frame before, from
// the first to the last of them, as one run.
inline Bytes RollingBall(int frames) {
  Bytes film = Cat({Full(BallScreen(0)), EndFrame()});
  Bytes before = BallScreen(0);
  for (int k = 1; k < frames; ++k) {
    const Bytes now = BallScreen(k);
    for (int y = 0; y < cells::kHeight; ++y) {
      const int row = y * cells::kWidth / 2;
      int first = -1, last = -1;
      for (int pair = row; pair < row + cells::kWidth / 2; ++pair) {
        if (now[2 * pair] != before[2 * pair] || now[2 * pair + 1] != before[2 * pair + 1]) {
          if (first < 0) first = pair;
          last = pair;
        }
      }
      if (first >= 0) Append(film, RunOf(static_cast<uint16_t>(first), now, static_cast<uint16_t>(last - first + 1)));
    }
    Append(film, EndFrame());
    before = now;
  }
  Append(film, End());
  return film;
}

}  // namespace anim
