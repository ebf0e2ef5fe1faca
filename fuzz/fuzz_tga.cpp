/*
 * The TGA reader on any bytes whose width and height, at 12 and 14, fit the limit.
 */
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using readerfuzz::Le;
  if (uint64_t{Le(data, size, 12, 2)} * Le(data, size, 14, 2) > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(kTypeTGA, {201, 206}, data, size);
  return 0;
}
