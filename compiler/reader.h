// What every image reader shares: the bytes of the picture, from a file or
// from memory, read one at a time with a defined value past the end; and the
// reader pattern around a format's own decoding (a scratch record, the file
// opened "rb", the pixel buffer, and the hand-over to the caller's Image on
// success). The caller's Image is touched only by HandOver, so a failed read
// leaves it as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "compiler/codes.h"
#include "compiler/image.h"

// The input of a reader. Get8 gives the next byte, or the value the reader
// chose for a byte past the end of the file: -1 (the C library's EOF, which a
// header field takes into its formula and a colour byte reads as 255) or 255.
// Past the end the position still counts up, one per byte asked for, so that
// a reader can skip to an offset counted from a row's start as it would in a
// longer file. From a file the bytes come through a buffer of our own; from
// memory they are read where they lie.
class ReaderInput {
 public:
  ReaderInput(FILE* file, int past_end) : file_(file), past_end_value_(past_end) {}
  ReaderInput(std::span<const uint8_t> bytes, int past_end)
      : at_(bytes.data()),
        start_(bytes.data()),
        end_(bytes.data() + bytes.size()),
        length_(bytes.size()),
        past_end_value_(past_end) {}
  ReaderInput(const ReaderInput&) = delete;
  ReaderInput& operator=(const ReaderInput&) = delete;

  int Get8() { return at_ < end_ ? *at_++ : Refill(); }
  // Two bytes, least significant first, as (first + second * 256) kept to 16 bits.
  uint16_t Get16le() {
    int low = Get8();
    return static_cast<uint16_t>(low + Get8() * 256);
  }
  // Two bytes, most significant first, as (first * 256 + second) kept to 16 bits.
  uint16_t Get16be() {
    int high = Get8();
    return static_cast<uint16_t>(high * 256 + Get8());
  }
  uint32_t Get32le() {
    uint32_t low = Get16le();
    return low | uint32_t{Get16le()} << 16;
  }
  // Up to count bytes into `into`, as a block read does: returns how many there
  // were; nothing is made up past the end.
  size_t Read(void* into, size_t count);
  // Passes over count bytes.
  void Skip(uint64_t count);
  // Passes over the bytes up to an absolute offset; nothing when it is behind.
  void SkipTo(uint64_t offset) {
    if (offset > Position()) Skip(offset - Position());
  }
  uint64_t Position() const { return window_position_ + static_cast<uint64_t>(at_ - start_); }
  // The length of the whole file or memory.
  uint64_t Length() const;
  // Whether any byte was asked for past the end.
  bool PastEnd() const { return past_end_; }

 private:
  int Refill();

  FILE* file_ = nullptr;  // null: the bytes are in memory, all in the window
  const uint8_t* at_ = nullptr;
  const uint8_t* start_ = nullptr;  // the window of bytes at hand
  const uint8_t* end_ = nullptr;
  uint64_t window_position_ = 0;  // the position of start_
  uint64_t length_ = 0;           // of the bytes in memory
  int past_end_value_;
  bool past_end_ = false;
  uint8_t buffer_[16 * 1024];
};

// A 16-bit field, least significant byte first, of a header read as a block.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A 16-bit pixel of 5 bits each of red, green and blue (from bit 10, 5 and 0;
// the top bit unused) as three bytes red, green, blue, each widened to 8 bits
// by repeating its top bits below it.
inline void PutRgb555(uint16_t v, uint8_t* out) {
  const unsigned red = (v >> 10) & 31, green = (v >> 5) & 31, blue = v & 31;
  out[0] = static_cast<uint8_t>(red << 3 | red >> 2);
  out[1] = static_cast<uint8_t>(green << 3 | green >> 2);
  out[2] = static_cast<uint8_t>(blue << 3 | blue >> 2);
}

// A format's own decoding: reads the input into the scratch record (a record
// without a buffer), which gets its size and pixels; 0 or the format's code.
using DecodeFn = int (*)(ReaderInput& in, Image& scratch);

// A reader: its decoding and the value it reads past the end of the file.
struct ImageReader {
  DecodeFn decode;
  int past_end;
};

// The readers, one per file type.
extern const ImageReader kReaderIPI;
extern const ImageReader kReaderTGA;
extern const ImageReader kReaderBMP;
extern const ImageReader kReaderIMG;
extern const ImageReader kReaderGIF;
extern const ImageReader kReaderPCX;
extern const ImageReader kReaderPNG;
extern const ImageReader kReaderJPEG;

// The size every picture must have (celpress wants 320x200), or 0x0 for any
// size. Every reader learns the size from the header and calls AllocatePixels
// before it allocates or decodes any pixel, so a picture of another size costs
// no more than its header.
void RequireSize(uint16_t width, uint16_t height);
// The size of the last picture refused for its size.
void RefusedSize(uint16_t* width, uint16_t* height);

// Gives the scratch record a pixel buffer of Width * Height * 3 bytes.
// 206 when either size is 0 or the size does not fit in 32 bits; then 1 when
// a size is required and the record has another; 206 when no memory is left;
// 0 otherwise.
int AllocatePixels(Image& scratch);

// Moves the scratch record's picture into the caller's Image, whose old buffer is released.
inline void HandOver(Image& scratch, Image& caller) {
  caller.Data = std::move(scratch.Data);
  caller.Width = scratch.Width;
  caller.Height = scratch.Height;
}

// The whole reader pattern around a format's decoding: the scratch record, the
// file, and the hand-over when the decoding returns 0. A failure returns the
// decoding's code; everything held is released on the way out.
int RunReader(const char* name, ImagePtr* image, const ImageReader& reader);
// The same on bytes in memory, as if they were the whole file.
int RunReader(std::span<const uint8_t> bytes, ImagePtr* image, const ImageReader& reader);
