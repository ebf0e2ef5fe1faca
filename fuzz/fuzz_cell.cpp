// Whole 320x200 cells, as celpress takes them: the first byte picks the reader
// (the format of the cell that follows it), the rest is the file. The seeds are
// real cells of every format, so the fuzzer mutates their headers and pixels
// and reaches the decoding of a full picture, which the other readers' targets
// skip; celpress's rule holds as in the program: a header of another size is
// refused (status 1) before any pixel is allocated or decoded.
#include "compiler/load.h"
#include "compiler/reader.h"
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FileType kTypes[] = {kTypeIPI, kTypeTGA, kTypeBMP, kTypeIMG, kTypeGIF, kTypePCX, kTypePNG, kTypeJPEG};
  if (size < 1) return 0;
  RequireSize(320, 200);
  const FileType type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  readerfuzz::Run(type, {1, 201, 202, 203, 204, 205, 206, 207, 209, 210, 211, 212, 213, 215, 216, 217}, data + 1,
                  size - 1);
  return 0;
}
