// The IMG reader: a ten-byte header, then run records (count, blue, green, red)
// for a band of rows; the rows above and below the band are black.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

// A byte past the end of the file is -1: the header's fields take it into
// their formula, a run record takes it as 255, so missing runs come out white.
uint8_t GetRecordByte(ReaderInput& in) { return static_cast<uint8_t>(in.Get8()); }

int Decode(ReaderInput& in, Image& scratch) {
  scratch.Width = in.Get16be();
  scratch.Height = in.Get16be();
  const uint16_t first_row = in.Get16be();
  const uint16_t data_end = static_cast<uint16_t>(in.Get16be() - 1);  // the row below the band
  in.Get16be();                                                       // not used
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
      unsigned count = GetRecordByte(in);
      uint8_t blue = GetRecordByte(in);
      uint8_t green = GetRecordByte(in);
      uint8_t red = GetRecordByte(in);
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

const ImageReader kReaderIMG = {Decode, -1};

int ReadIMG(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderIMG); }
