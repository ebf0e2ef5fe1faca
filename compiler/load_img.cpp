// The IMG reader: a ten-byte header, then run records (count, blue, green, red)
// for a band of rows; the rows above and below the band are black.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

// A byte of the file, or -1 past its end. The header's fields take the -1 into
// their formula; a run record takes it as 255, so missing runs come out white.
int Get8(FILE* file) {
  int c = getc(file);
  return c == EOF ? -1 : c;
}

// A header field: first byte times 256 plus the second, kept to 16 bits.
uint16_t GetField(FILE* file) {
  int high = Get8(file);
  int low = Get8(file);
  return static_cast<uint16_t>(high * 256 + low);
}

uint8_t GetRecordByte(FILE* file) { return static_cast<uint8_t>(Get8(file)); }

int Decode(FILE* file, Image& scratch) {
  scratch.Width = GetField(file);
  scratch.Height = GetField(file);
  const uint16_t first_row = GetField(file);
  const uint16_t data_end = static_cast<uint16_t>(GetField(file) - 1);  // the row below the band
  GetField(file);  // not used
  if (int status = AllocatePixels(scratch)) return status;

  const size_t stride = size_t{scratch.Width} * 3;
  // Black everywhere the band does not reach, the rows above and below it included.
  std::memset(scratch.Data.get(), 0, stride * scratch.Height);
  // Rows of the band past the picture's height have nowhere to go: they are not read.
  const unsigned band_end = std::min<unsigned>(data_end, scratch.Height);
  for (unsigned y = first_row; y < band_end; ++y) {
    uint8_t* row = scratch.Data.get() + y * stride;
    unsigned column = 0;
    while (column < scratch.Width) {
      unsigned count = GetRecordByte(file);
      uint8_t blue = GetRecordByte(file);
      uint8_t green = GetRecordByte(file);
      uint8_t red = GetRecordByte(file);
      // pixels of a run past the end of the row are dropped
      const unsigned end = std::min<unsigned>(column + count, scratch.Width);
      for (unsigned x = column; x < end; ++x) {
        row[x * 3] = red;
        row[x * 3 + 1] = green;
        row[x * 3 + 2] = blue;
      }
      column += count;
    }
  }
  return code::kOk;
}

}  // namespace

int ReadIMG(const char* name, ImagePtr* image) { return RunReader(name, image, Decode); }
