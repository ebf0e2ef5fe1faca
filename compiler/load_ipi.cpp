// The IPI reader: a big-endian width and height, then the pixels as the Image
// buffer holds them (red, green, blue, rows from the top). Bytes after the
// last pixel are ignored.
#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

int Decode(FILE* file, Image& scratch) {
  // No end-of-file test on the header: a byte past the end is -1 (EOF) and
  // takes part in the sizes as such.
  int b0 = std::fgetc(file);
  int b1 = std::fgetc(file);
  int b2 = std::fgetc(file);
  int b3 = std::fgetc(file);
  scratch.Width = static_cast<uint16_t>(b0 * 256 + b1);
  scratch.Height = static_cast<uint16_t>(b2 * 256 + b3);

  if (int status = AllocatePixels(scratch); status != code::kOk) return status;
  size_t items = size_t{scratch.Width} * scratch.Height;
  if (std::fread(scratch.Data.get(), 3, items, file) != items) return code::kCannotReadImage;
  return code::kOk;
}

}  // namespace

int ReadIPI(const char* name, ImagePtr* image) { return RunReader(name, image, Decode); }
