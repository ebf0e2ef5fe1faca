// libFuzzer target for the GIF reader and its LZW decoder, fed through a
// memory stream: the reader's body after the file is opened.
#include <cstdint>
#include <cstdio>

#include "compiler/image.h"
#include "compiler/load_gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen takes no empty buffer
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  ImagePtr image = CreateImage(2, 2);
  ImagePtr scratch = NewImageRecord();
  if (image && scratch && ReadGIFStream(file, std::move(scratch), &image) == 0) {
    // A successful read leaves a whole picture: its last byte must be there.
    volatile uint8_t last = image->Data[size_t{image->Width} * image->Height * 3 - 1];
    (void)last;
  }
  std::fclose(file);
  return 0;
}
