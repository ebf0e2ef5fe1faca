// The frame that every image reader shares: a scratch record, the file opened
// "rb", the pixel buffer, and the hand-over to the caller's Image on success.
// The caller's Image is touched only by HandOver, so a failed read leaves it as it was.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compiler/codes.h"
#include "compiler/image.h"

// A stream opened "rb", closed when it goes out of scope.
class ReaderFile {
 public:
  explicit ReaderFile(const char* name) : file_(std::fopen(name, "rb")) {}
  ~ReaderFile() {
    if (file_) std::fclose(file_);
  }
  ReaderFile(const ReaderFile&) = delete;
  ReaderFile& operator=(const ReaderFile&) = delete;
  explicit operator bool() const { return file_ != nullptr; }
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// Gives the scratch record a pixel buffer of Width * Height * 3 bytes.
// 206 when either size is 0, when the size does not fit in 32 bits, or when
// no memory is left; 0 otherwise.
inline int AllocatePixels(Image& scratch) {
  uint64_t size = uint64_t{scratch.Width} * scratch.Height * 3;
  if (size == 0 || size > UINT32_MAX) return code::kNoMemoryImage;
  scratch.Data = dos::MallocBuffer(static_cast<size_t>(size));
  return scratch.Data ? code::kOk : code::kNoMemoryImage;
}

// Moves the scratch record's picture into the caller's Image, whose old buffer is released.
inline void HandOver(Image& scratch, Image& caller) {
  caller.Data = std::move(scratch.Data);
  caller.Width = scratch.Width;
  caller.Height = scratch.Height;
}

// The whole reader pattern around a format's own decoding: the scratch record,
// the file, and the hand-over when decode(FILE*, Image& scratch) returns 0.
// A failure returns the decoder's code; everything held is released on the way out.
template <typename Decode>
int RunReader(const char* name, ImagePtr* image, Decode decode) {
  ImagePtr scratch = NewImageRecord();
  if (!scratch) return code::kNoMemoryImage;
  ReaderFile file(name);
  if (!file) return code::kCannotOpenImage;
  if (int status = decode(file.get(), *scratch)) return status;
  HandOver(*scratch, **image);
  return code::kOk;
}
