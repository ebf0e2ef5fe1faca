#include "compiler/load.h"
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the size in the first start-of-frame marker (0xFFC0 to 0xFFCF but for
  // C4, C8 and CC): height and width, big-endian, 3 and 5 bytes after its length
  for (size_t i = 0; i + 8 < size; ++i) {
    if (data[i] != 0xFF || data[i + 1] < 0xC0 || data[i + 1] > 0xCF) continue;
    if (data[i + 1] == 0xC4 || data[i + 1] == 0xC8 || data[i + 1] == 0xCC) continue;
    const uint64_t height = data[i + 5] << 8 | data[i + 6];
    const uint64_t width = data[i + 7] << 8 | data[i + 8];
    if (width * height > readerfuzz::kMaxPixels) return 0;
    break;
  }
  readerfuzz::Run(kTypeJPEG, {206, 209, 217}, data, size);
  return 0;
}
