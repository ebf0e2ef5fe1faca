/*
 * The IMG reader on any bytes whose first two 16-bit fields multiply within the limit.
 */
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using readerfuzz::Be16;
  if (uint64_t{Be16(data, size, 0)} * Be16(data, size, 2) > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(kTypeIMG, {206}, data, size);
  return 0;
}
