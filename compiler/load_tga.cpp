// The TGA reader: uncompressed true-colour pictures (image type 2) of 15, 16, 24
// or 32 bits per pixel, in any of the four row and column orders. An image
// identification field and a colour map in front of the pixels are skipped.
#include <array>
#include <cstdint>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

constexpr size_t kHeaderSize = 18;
constexpr uint8_t kTrueColour = 2;
constexpr uint8_t kTopFirst = 0x20;
constexpr uint8_t kRightToLeft = 0x10;

// Reads one pixel of `bytes` bytes (2, 3 or 4) into red, green, blue.
void ReadPixel(ReaderInput& in, unsigned bytes, uint8_t* out) {
  if (bytes == 2) {  // 5 bits each of blue, green and red from the low end of a little-endian word
    PutRgb555(in.Get16le(), out);
    return;
  }
  out[2] = static_cast<uint8_t>(in.Get8());
  out[1] = static_cast<uint8_t>(in.Get8());
  out[0] = static_cast<uint8_t>(in.Get8());
  if (bytes == 4) in.Get8();  // alpha: a cell has none
}

int Decode(ReaderInput& in, Image& scratch) {
  std::array<uint8_t, kHeaderSize> header;
  for (uint8_t& byte : header) byte = static_cast<uint8_t>(in.Get8());
  // A file that ends inside its header is no type-2 file we could read.
  if (header[2] != kTrueColour || in.PastEnd()) return code::kBadTargaType;

  const uint8_t id_length = header[0];
  const uint8_t map_type = header[1];
  const uint16_t map_length = Le16(&header[5]);
  const uint8_t map_entry_bits = header[7];
  const uint8_t depth = header[16];
  const uint8_t descriptor = header[17];
  if (map_type > 1) return code::kBadTargaType;
  unsigned bytes;
  switch (depth) {
    case 15:
    case 16: bytes = 2; break;
    case 24: bytes = 3; break;
    case 32: bytes = 4; break;
    default: return code::kBadTargaType;
  }
  scratch.Width = Le16(&header[12]);
  scratch.Height = Le16(&header[14]);
  if (int status = AllocatePixels(scratch)) return status;

  // The pixels follow the identification field and the colour map, if any.
  in.Skip(id_length);
  if (map_type == 1) in.Skip(uint32_t{map_length} * ((map_entry_bits + 7u) / 8u));

  const bool top_first = descriptor & kTopFirst;
  const bool right_to_left = descriptor & kRightToLeft;
  const size_t stride = size_t{scratch.Width} * 3;
  for (unsigned k = 0; k < scratch.Height; ++k) {
    unsigned y = top_first ? k : scratch.Height - 1 - k;
    uint8_t* row = scratch.Data.get() + y * stride;
    for (unsigned i = 0; i < scratch.Width; ++i) {
      unsigned x = right_to_left ? scratch.Width - 1 - i : i;
      ReadPixel(in, bytes, row + size_t{x} * 3);
    }
  }
  return code::kOk;
}

}  // namespace

// past the end of the file every byte reads as 255
const ImageReader kReaderTGA = {Decode, 255};

int ReadTGA(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderTGA); }
