// Grey levels: one byte per pixel, a multiple of 4 from 0 to 252, one of the
// 64 intensities of the VGA DAC.
#include <algorithm>
#include <cstring>

#include "compiler/celpress.h"

void ConvertImage(Image* image) {
  uint8_t* data = image->Data.get();
  size_t pixels = size_t{image->Width} * image->Height;
  // Pixel k is read at 3k and written at k, so the pass never overwrites a
  // colour byte that is still to be read. Pixels go in blocks through a copy,
  // which lets the compiler work on a block side by side: the block's writes
  // end at or before the start of its reads.
  constexpr size_t kBlock = 32;
  size_t k = 0;
  for (; k + kBlock <= pixels; k += kBlock) {
    uint8_t rgb[kBlock * 3];
    std::memcpy(rgb, data + 3 * k, sizeof rgb);
    uint8_t grey[kBlock];
    for (size_t i = 0; i < kBlock; ++i)
      grey[i] = static_cast<uint8_t>(std::max({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}) & 0xFC);
    std::memcpy(data + k, grey, sizeof grey);
  }
  for (; k < pixels; ++k) {
    const uint8_t* rgb = data + 3 * k;
    data[k] = static_cast<uint8_t>(std::max({rgb[0], rgb[1], rgb[2]}) & 0xFC);
  }
}
