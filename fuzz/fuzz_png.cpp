#include "compiler/load.h"
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the size in the IHDR chunk, which stands first, big-endian
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | (at + i < size ? data[at + i] : 0);
    return v;
  };
  if (uint64_t{be32(16)} * be32(20) > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(kTypePNG, {206, 209, 216}, data, size);
  return 0;
}
