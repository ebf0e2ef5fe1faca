/*
 * The BMP reader on any bytes whose header's width times height stays within the limit.
 */
#include <cstdlib>

#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using readerfuzz::Le;
  // A 12-byte header holds 16-bit width and height; any other holds signed 32-bit ones, taken
  // without sign.
  const bool core = Le(data, size, 14, 4) == 12;
  uint64_t width = core ? Le(data, size, 18, 2) : std::llabs(static_cast<int32_t>(Le(data, size, 18, 4)));
  uint64_t height = core ? Le(data, size, 20, 2) : std::llabs(static_cast<int32_t>(Le(data, size, 22, 4)));
  if (width * height > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(kTypeBMP, {204, 206, 207, 210}, data, size);
  return 0;
}
