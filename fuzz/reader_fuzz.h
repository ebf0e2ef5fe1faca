// Runs one of the image readers on a fuzzer's input. The readers take a file
// name, so the input goes into one temporary file, rewritten for every run.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/image.h"

namespace readerfuzz {

using Reader = int (*)(const char*, ImagePtr*);

// Pictures larger than this are skipped: the readers would only spend time filling
// a large buffer from bytes past the end of the input, which finds nothing new.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 18;

inline const std::string& InputPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/celfuzz-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    close(fd);
    return tmpl;
  }();
  return path;
}

inline void Run(Reader reader, const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  ImagePtr image = CreateImage(2, 2);
  if (!image) std::abort();
  const Image* record = image.get();
  int status = reader(path.c_str(), &image);
  if (image.get() != record) std::abort();
  if (status != 0) {
    if (image->Width != 2 || image->Height != 2) std::abort();  // a failed read changed the caller's picture
    return;
  }
  // A second read of the same bytes gives the same picture: every pixel handed
  // over was written from the file, none left as the allocator gave it.
  ImagePtr again = CreateImage(2, 2);
  if (!again) std::abort();
  std::memset(again->Data.get(), 0x5A, 12);
  if (reader(path.c_str(), &again) != 0) std::abort();
  const size_t bytes = size_t{image->Width} * image->Height * 3;
  if (again->Width != image->Width || again->Height != image->Height ||
      std::memcmp(again->Data.get(), image->Data.get(), bytes) != 0)
    std::abort();
}

inline uint32_t Le(const uint8_t* data, size_t size, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | (at + i < size ? data[at + i] : 0xFF);
  return v;
}

}  // namespace readerfuzz
