// The GIF reader and its LZW decoder on any bytes, with the checks every
// reader's target makes.
#include <cstdint>

#include "fuzz/reader_fuzz.h"

namespace {

// The size of the image that the reader will allocate: the header walked as
// the reader walks it (the colour table, extension blocks), a byte past the
// end counting as -1. 0 when no image descriptor is reached.
uint64_t ImagePixels(const uint8_t* data, size_t size) {
  size_t at = 6 + 4;
  auto get8 = [&]() -> int { return at < size ? data[at++] : (++at, -1); };
  int flags = get8();
  at += 2;
  if (flags & 0x80) at += 3u << ((flags & 7) + 1);
  int separator = get8();
  while (separator == 0x21) {
    get8();
    for (int count = get8(); count > 0; count = get8()) at += static_cast<size_t>(count);
    separator = get8();
  }
  if (separator != 0x2C) return 0;
  at += 4;
  int w0 = get8(), w1 = get8(), h0 = get8(), h1 = get8();
  return uint64_t{static_cast<uint16_t>(w0 + w1 * 256)} * static_cast<uint16_t>(h0 + h1 * 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ImagePixels(data, size) > readerfuzz::kMaxPixels) return 0;
  readerfuzz::Run(kTypeGIF, {203, 206, 209, 215}, data, size);
  return 0;
}
