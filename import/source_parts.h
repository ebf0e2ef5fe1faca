// What the parts of Source share: source.cpp opens and probes, source_video.cpp
// reads the pictures, source_sound.cpp the sound, source_webp.cpp an
// animated WebP. Only they include this.
#pragma once

#include <algorithm>
#include <cstdint>

#include "import/fit.h"

namespace importer::detail {

// A decoder that refuses a picture for its size says the size only in
// FFmpeg's log ("Picture size 65535x65535 is invalid", or that it "exceeds
// specified max pixel count"): the last such size is kept here to be told.
struct LoggedSize {
  unsigned width = 0, height = 0;
  char error[256] = "";  // the last error the library logged, in its words
};
// (source.cpp) The library's log, caught there.
extern LoggedSize g_logged;

// b - a in seconds of the time base, without the overflow of subtracting
// timestamps that lie far apart.
inline double Between(int64_t a, int64_t b, double timeBase) {
  return (static_cast<double>(b) - static_cast<double>(a)) * timeBase;
}

// ---- rectangles of a canvas

inline bool Empty(const fit::Rect& r) { return r.width <= 0 || r.height <= 0; }

inline int64_t Area(const fit::Rect& r) { return Empty(r) ? 0 : int64_t{r.width} * r.height; }

// The smallest rectangle that holds both.
inline fit::Rect Union(const fit::Rect& a, const fit::Rect& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {x, y, right - x, bottom - y};
}

// Whether outer holds all of inner (an empty inner is held by anything).
inline bool Holds(const fit::Rect& outer, const fit::Rect& inner) {
  return Empty(inner) || (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
                          inner.y + inner.height <= outer.y + outer.height);
}

}  // namespace importer::detail
