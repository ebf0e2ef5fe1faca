#include "compiler/load.h"
#include "fuzz/reader_fuzz.h"

// A size field of the IMG header: first byte times 256 plus the second, a byte
// past the end counting as -1, kept to 16 bits.
static uint64_t Field(const uint8_t* data, size_t size, size_t at) {
  int high = at < size ? data[at] : -1;
  int low = at + 1 < size ? data[at + 1] : -1;
  return static_cast<uint16_t>(high * 256 + low);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Field(data, size, 0) * Field(data, size, 2) > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(ReadIMG, {206}, data, size);
  return 0;
}
