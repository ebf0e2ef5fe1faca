/*
 * Encodes rows of an RGB picture as an IMG cell: five big-endian header words, then each row as
 * runs of identical pixels.
 */
#include "tests/support/img_writer.h"

namespace testutil {

Bytes MakeIMG(int width, int height, const Bytes& rgb, int first_row, int end_mark) {
  Bytes out;
  for (int field : {width, height, first_row, end_mark, 0}) PutBE16(out, static_cast<uint16_t>(field));
  // For the whole picture, height 4 gives end mark 5, so rows 0 to 3 are written.
  for (int y = first_row; y < end_mark - 1 && y < height; ++y) {
    const uint8_t* row = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width;) {
      int run = 1;
      // A run stops at the row's end, at 255 (its one-byte count), or at a differing pixel.
      while (x + run < width && run < 255 && row[(x + run) * 3] == row[x * 3] &&
             row[(x + run) * 3 + 1] == row[x * 3 + 1] && row[(x + run) * 3 + 2] == row[x * 3 + 2])
        ++run;
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(row[x * 3 + 2]);
      out.push_back(row[x * 3 + 1]);
      out.push_back(row[x * 3]);
      x += run;
    }
  }
  return out;
}

Bytes MakeIMG(int width, int height, const Bytes& rgb) { return MakeIMG(width, height, rgb, 0, height + 1); }

}  // namespace testutil
