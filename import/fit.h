// The screen's shape: how a picture of any size lands on the 320x200 screen.
// The screen is shown at 4:3, so each of its pixels is 1.2 times as tall as it
// is wide; a picture keeps its own shape unless it is stretched. Pure
// arithmetic with no library below it, so the browser builds the same fitting.
#pragma once

#include <cmath>
#include <cstring>

#include "show/screen.h"

namespace fit {

// The screen that shows are made for (show/screen.h).
inline constexpr int kScreenWidth = show::kScreenWidth;
inline constexpr int kScreenHeight = show::kScreenHeight;
// A screen pixel's height over its width: 320 columns and 200 rows fill a 4:3 frame, (320 / 200) / (4 / 3) = 1.2.
inline constexpr double kPixelTallness = (static_cast<double>(kScreenWidth) / kScreenHeight) / (4.0 / 3.0);

enum class Mode { kFit, kFill, kStretch };

// "fit", "fill" or "stretch"; false for anything else.
inline bool ParseMode(const char* text, Mode* mode) {
  if (std::strcmp(text, "fit") == 0) return *mode = Mode::kFit, true;
  if (std::strcmp(text, "fill") == 0) return *mode = Mode::kFill, true;
  if (std::strcmp(text, "stretch") == 0) return *mode = Mode::kStretch, true;
  return false;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Which part of the source is shown, and the rectangle of the screen it is
// scaled into. The rest of the screen is black.
struct Placement {
  Rect source;
  Rect screen;
};

namespace detail {
inline int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }
inline int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }
}  // namespace detail

// The placement of a source of width x height pixels, each pixel
// sampleAspect times as wide as tall (1 for pictures; a video may say
// otherwise). False, with nothing placed, for a source without pixels.
// A 320x200 source is taken as made for the screen and placed pixel for pixel.
inline bool Place(int width, int height, Mode mode, Placement* out, double sampleAspect = 1.0) {
  if (width <= 0 || height <= 0) return false;
  if (!(sampleAspect > 0) || !std::isfinite(sampleAspect)) sampleAspect = 1.0;
  Placement p;
  p.source = Rect{0, 0, width, height};
  p.screen = Rect{0, 0, kScreenWidth, kScreenHeight};
  // A picture of the screen's own size was made for this screen, pixels and
  // all: it is shown pixel for pixel, whatever the mode.
  if (width == kScreenWidth && height == kScreenHeight) {
    *out = p;
    return true;
  }
  // Sizes as the monitor shows them: a screen pixel is one unit wide and
  // kPixelTallness units tall; a source pixel sampleAspect units wide and one tall.
  const double shownWidth = width * sampleAspect;
  const double screenWidth = kScreenWidth;
  const double screenHeight = kScreenHeight * kPixelTallness;
  if (mode == Mode::kFit) {
    const double scale = std::fmin(screenWidth / shownWidth, screenHeight / height);
    const int w = detail::Clamp(detail::Round(shownWidth * scale), 1, kScreenWidth);
    const int h = detail::Clamp(detail::Round(height * scale / kPixelTallness), 1, kScreenHeight);
    p.screen = Rect{(kScreenWidth - w) / 2, (kScreenHeight - h) / 2, w, h};
  } else if (mode == Mode::kFill) {
    const double scale = std::fmax(screenWidth / shownWidth, screenHeight / height);
    const int w = detail::Clamp(detail::Round(screenWidth / scale / sampleAspect), 1, width);
    const int h = detail::Clamp(detail::Round(screenHeight / scale), 1, height);
    p.source = Rect{(width - w) / 2, (height - h) / 2, w, h};
  }
  *out = p;
  return true;
}

}  // namespace fit
