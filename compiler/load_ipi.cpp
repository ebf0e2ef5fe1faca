// The IPI reader: a big-endian width and height, then the pixels as the Image
// buffer holds them (red, green, blue, rows from the top). Bytes after the
// last pixel are ignored.
#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

int Decode(ReaderInput& in, Image& scratch) {
  // No end-of-file test on the header: a byte past the end is -1 and takes
  // part in the sizes as such.
  scratch.Width = in.Get16be();
  scratch.Height = in.Get16be();

  if (int status = AllocatePixels(scratch); status != code::kOk) return status;
  // an incomplete last pixel does not count
  size_t bytes = size_t{scratch.Width} * scratch.Height * 3;
  if (in.Read(scratch.Data.get(), bytes) != bytes) return code::kCannotReadImage;
  return code::kOk;
}

}  // namespace

const ImageReader kReaderIPI = {Decode, -1};

int ReadIPI(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderIPI); }
