// The IPI reader on any bytes: it must return a status and, on failure, leave
// the caller's picture as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/load.h"

namespace {
const std::string& FuzzFile() {
  static std::string path = [] {
    std::atexit([] { unlink(FuzzFile().c_str()); });
    return "/tmp/fuzz_ipi_" + std::to_string(getpid()) + ".ipi";
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(FuzzFile().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  ImagePtr image = CreateImage(2, 2);
  std::memset(image->Data.get(), 0x11, 12);
  int status = ReadImage(FuzzFile().c_str(), &image);
  if (status == 0) {
    size_t need = size_t{image->Width} * image->Height * 3;
    if (size < 4 + need || std::memcmp(image->Data.get(), data + 4, need) != 0) std::abort();
  } else {
    if (image->Width != 2 || image->Height != 2 || image->Data[11] != 0x11) std::abort();
    if (status != 206 && status != 208 && status != 209) std::abort();
  }
  return 0;
}
