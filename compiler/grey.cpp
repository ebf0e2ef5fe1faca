// Grey levels: one byte per pixel, a multiple of 4 from 0 to 252, one of the
// 64 intensities of the VGA DAC.
#include "compiler/grey.h"

#include <algorithm>

void ConvertImage(Image* image) {
  uint8_t* data = image->Data.get();
  size_t pixels = size_t{image->Width} * image->Height;
  // Pixel k is read at 3k and written at k, so the pass never overwrites a
  // colour byte that is still to be read.
  for (size_t k = 0; k < pixels; ++k) {
    const uint8_t* rgb = data + 3 * k;
    data[k] = static_cast<uint8_t>(std::max({rgb[0], rgb[1], rgb[2]}) & 0xFC);
  }
}
