// The IPI reader on any bytes: besides what every reader must do, a picture it
// reads is the bytes after the header, exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using readerfuzz::Be16;
  if (uint64_t{Be16(data, size, 0)} * Be16(data, size, 2) > readerfuzz::kMaxPixels) return 0;
  ImagePtr image;
  if (readerfuzz::Run(kTypeIPI, {206, 209}, data, size, &image) == 0) {
    size_t need = size_t{image->Width} * image->Height * 3;
    if (size < 4 + need || std::memcmp(image->Data.get(), data + 4, need) != 0) std::abort();
  }
  return 0;
}
