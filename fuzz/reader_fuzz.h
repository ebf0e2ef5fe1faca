// Runs one of the image readers on a fuzzer's input. The readers take a file
// name, so the input goes into one temporary file, rewritten for every run.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "compiler/image.h"

namespace readerfuzz {

using Reader = int (*)(const char*, ImagePtr*);

// Pictures larger than this are skipped: the readers would only spend time filling
// a large buffer from bytes past the end of the input, which finds nothing new.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 16;

// The input lives in a file that has no name in any folder (unlinked at once,
// so that nothing is left behind however the fuzzer ends); the readers open it
// through /proc/self/fd.
struct InputFile {
  int fd = -1;
  std::string path;
  InputFile() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/celfuzz-XXXXXX";
    fd = mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    unlink(tmpl.c_str());
    path = "/proc/self/fd/" + std::to_string(fd);
  }
};

// Reads the input with the reader; aborts when the reader returns a code other
// than 0 and `codes`, changes the caller's picture on failure, or gives a
// different picture for the same bytes a second time.
inline void Run(Reader reader, std::initializer_list<int> codes, const uint8_t* data, size_t size) {
  static const InputFile input;
  if (ftruncate(input.fd, 0) != 0) std::abort();
  if (size && pwrite(input.fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string& path = input.path;
  ImagePtr image = CreateImage(2, 2);
  if (!image) std::abort();
  const Image* record = image.get();
  int status = reader(path.c_str(), &image);
  if (image.get() != record) std::abort();
  if (status != 0) {
    if (std::find(codes.begin(), codes.end(), status) == codes.end()) std::abort();
    if (image->Width != 2 || image->Height != 2) std::abort();  // a failed read changed the caller's picture
    return;
  }
  // A second read of the same bytes gives the same picture: a pixel left as the
  // allocator gave it, rather than written from the file, would most often differ.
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
