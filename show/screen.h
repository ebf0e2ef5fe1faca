// The screen a show is made for: the VGA's mode 13h, 320 pixels of one byte
// in each of 200 rows, from the top. Every part that sizes a picture for a
// show takes it from here: the PCs and their screens (pc::), the fitting of
// pictures of any size (fit::), the exporter (cel::) and celpress's cells.
#pragma once

#include <cstddef>

namespace show {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
// one byte a pixel, pixel (x, y) at y * 320 + x: the bytes of a full record
inline constexpr size_t kScreenPixels = size_t{kScreenWidth} * kScreenHeight;

}  // namespace show
