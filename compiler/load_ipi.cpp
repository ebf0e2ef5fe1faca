// The IPI reader: a big-endian width and height, then the pixels as the Image
// buffer holds them (red, green, blue, rows from the top). Bytes after the
// last pixel are ignored.
#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

int ReadIPI(const char* name, ImagePtr* image) {
  ImagePtr scratch = NewImageRecord();
  if (!scratch) return code::kNoMemoryImage;
  ReaderFile file(name);
  if (!file) return code::kCannotOpenImage;

  // No end-of-file test on the header: a byte past the end is -1 (EOF) and
  // takes part in the sizes as such.
  int b0 = std::fgetc(file.get());
  int b1 = std::fgetc(file.get());
  int b2 = std::fgetc(file.get());
  int b3 = std::fgetc(file.get());
  scratch->Width = static_cast<uint16_t>(b0 * 256 + b1);
  scratch->Height = static_cast<uint16_t>(b2 * 256 + b3);

  if (int status = AllocatePixels(*scratch); status != code::kOk) return status;
  size_t items = size_t{scratch->Width} * scratch->Height;
  if (std::fread(scratch->Data.get(), 3, items, file.get()) != items) return code::kCannotReadImage;

  HandOver(*scratch, **image);
  return code::kOk;
}
