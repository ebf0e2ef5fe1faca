// Where a picture of any size goes on the 320x200 screen. A monitor shows the
// screen at 4:3, so a screen pixel is 1.2 times as tall as it is wide: a
// picture keeps its shape when it covers the screen rectangle that has its
// shape at 4:3. Pure arithmetic, one place for the importer and the page that
// compiles shows; the scaling itself is theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/pc/vga.h"

namespace fit {

// fit: the whole picture, black bars where its shape differs from the
// screen's; fill: the screen covered, the picture's overhang cut off, as much
// on each side; stretch: the whole picture on the whole screen, shape or not.
enum class Mode { kFit, kFill, kStretch };

constexpr std::optional<Mode> ModeNamed(std::string_view name) {
  if (name == "fit") return Mode::kFit;
  if (name == "fill") return Mode::kFill;
  if (name == "stretch") return Mode::kStretch;
  return std::nullopt;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The part of the picture that is shown (in its pixels) and where it goes on
// the screen (in screen pixels), to be scaled from the one to the other.
struct Placement {
  Rect source;
  Rect screen;
};

namespace detail {
// round(num / den) for positive numbers
constexpr int64_t Rounded(int64_t num, int64_t den) { return (2 * num + den) / (2 * den); }
constexpr int AtLeastOne(int64_t v) { return v < 1 ? 1 : static_cast<int>(v); }
}  // namespace detail

// The placement of a width x height picture whose pixels are sar_num/sar_den
// as wide as they are tall (1/1 for a still picture; a video may say
// otherwise). Both sizes must be at least 1.
constexpr Placement Place(int width, int height, Mode mode, int sar_num = 1, int sar_den = 1) {
  constexpr int kW = pc::kScreenWidth, kH = pc::kScreenHeight;
  const Rect whole_screen{0, 0, kW, kH};
  const Rect whole_picture{0, 0, width, height};
  if (mode == Mode::kStretch) return {whole_picture, whole_screen};
  // The picture's shape against the screen's, both as shown: the picture is
  // width * sar_num wide for height * sar_den tall, the screen 4 for 3
  // (kW for pc::kAspectHeight).
  const int64_t shown_w = int64_t{width} * sar_num, shown_h = int64_t{height} * sar_den;
  const int64_t picture = shown_w * pc::kAspectHeight, screen = shown_h * kW;
  if (picture == screen) return {whole_picture, whole_screen};
  const bool wider = picture > screen;
  if (mode == Mode::kFit) {
    if (wider) {
      const int rows = detail::AtLeastOne(detail::Rounded(int64_t{kH} * screen, picture));
      return {whole_picture, {0, (kH - rows) / 2, kW, rows}};
    }
    const int cols = detail::AtLeastOne(detail::Rounded(int64_t{kW} * picture, screen));
    return {whole_picture, {(kW - cols) / 2, 0, cols, kH}};
  }
  if (wider) {
    const int cols = detail::AtLeastOne(detail::Rounded(int64_t{width} * screen, picture));
    return {{(width - cols) / 2, 0, cols, height}, whole_screen};
  }
  const int rows = detail::AtLeastOne(detail::Rounded(int64_t{height} * picture, screen));
  return {{0, (height - rows) / 2, width, rows}, whole_screen};
}

}  // namespace fit
