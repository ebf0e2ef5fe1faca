// Writes IMG cells for the tests: a ten-byte header of big-endian fields (width,
// height, first row, end mark, an unused word), then for each row of the band
// run records of count, blue, green, red, never running past the row's end.
#pragma once

#include "tests/support/testutil.h"

namespace testutil {

// The rows from first_row up to end_mark - 2 of a picture of width x height
// 3-byte pixels (red, green, blue, rows from the top) as an IMG file.
Bytes MakeIMG(int width, int height, const Bytes& rgb, int first_row, int end_mark);
// The whole picture: first row 0, end mark height + 1.
Bytes MakeIMG(int width, int height, const Bytes& rgb);

}  // namespace testutil
