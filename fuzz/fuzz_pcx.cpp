/*
 * The PCX reader on any bytes whose header window holds few enough pixels.
 */
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using readerfuzz::Le;
  // Each side is the window's end minus its start plus one, wrapped to 16 bits.
  uint64_t width = static_cast<uint16_t>(Le(data, size, 8, 2) - Le(data, size, 4, 2) + 1);
  uint64_t height = static_cast<uint16_t>(Le(data, size, 10, 2) - Le(data, size, 6, 2) + 1);
  if (width * height > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(kTypePCX, {206, 211, 212, 213}, data, size);
  return 0;
}
