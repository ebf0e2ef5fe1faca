// Runs one of the image readers on a fuzzer's input, held in memory as the
// whole file, through the same entry as every other reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>

#include "compiler/image.h"
#include "compiler/load.h"

namespace readerfuzz {

// Pictures larger than this are skipped: the readers would only spend time filling
// a large buffer from bytes past the end of the input, which finds nothing new.
// (An input of libFuzzer's usual length of at most 4096 bytes holds fewer pixels.)
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 12;

// Reads the input with the reader of the type; aborts when the reader returns a
// code other than 0 and `codes`, changes the caller's picture on failure, or
// gives a different picture for the same bytes a second time. Returns the
// status, and the picture in *image.
inline int Run(FileType type, std::initializer_list<int> codes, const uint8_t* data, size_t size,
               ImagePtr* picture = nullptr) {
  const std::span<const uint8_t> bytes(data, size);
  ImagePtr image = CreateImage(2, 2);
  if (!image) std::abort();
  std::memset(image->Data.get(), 0x11, 12);
  const Image* record = image.get();
  const int status = ReadImageData(type, bytes, &image);
  if (image.get() != record) std::abort();  // the reader must never replace the record itself
  if (status != 0) {
    if (std::find(codes.begin(), codes.end(), status) == codes.end()) std::abort();
    // a failed read changed the caller's picture
    if (image->Width != 2 || image->Height != 2 || image->Data[11] != 0x11) std::abort();
    return status;
  }
  // A second read of the same bytes gives the same picture: a pixel left as the
  // allocator gave it, rather than written from the file, would most often differ.
  ImagePtr again = CreateImage(2, 2);
  if (!again) std::abort();
  std::memset(again->Data.get(), 0x5A, 12);
  if (ReadImageData(type, bytes, &again) != 0) std::abort();
  const size_t picture_bytes = size_t{image->Width} * image->Height * 3;
  if (again->Width != image->Width || again->Height != image->Height ||
      std::memcmp(again->Data.get(), image->Data.get(), picture_bytes) != 0)
    std::abort();
  if (picture) *picture = std::move(image);
  return status;
}

// A little-endian field of the input; a byte past its end counts as 255.
inline uint32_t Le(const uint8_t* data, size_t size, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | (at + i < size ? data[at + i] : 0xFF);
  return v;
}

// A big-endian 16-bit field of the input as the IPI and IMG readers take it:
// first byte times 256 plus the second, a byte past the end counting as -1.
inline uint16_t Be16(const uint8_t* data, size_t size, size_t at) {
  int high = at < size ? data[at] : -1;
  int low = at + 1 < size ? data[at + 1] : -1;
  return static_cast<uint16_t>(high * 256 + low);
}

}  // namespace readerfuzz
