// The TGA reader: uncompressed true-colour pictures (image type 2) of 15, 16, 24
// or 32 bits per pixel, in any of the four row and column orders. An image
// identification field and a colour map in front of the pixels are skipped.
#include <array>
#include <cstdint>
#include <cstdio>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

constexpr size_t kHeaderSize = 18;
constexpr uint8_t kTrueColour = 2;
constexpr uint8_t kTopFirst = 0x20;
constexpr uint8_t kRightToLeft = 0x10;

// A byte of the file; past the end every byte reads as 255 and the shortfall is noted.
class TgaInput {
 public:
  explicit TgaInput(FILE* file) : file_(file) {}
  uint8_t Get8() {
    int c = getc(file_);
    if (c != EOF) return static_cast<uint8_t>(c);
    past_end_ = true;
    return 255;
  }
  void Skip(uint32_t count) {
    if (count > 0 && std::fseek(file_, count, SEEK_CUR) != 0) past_end_ = true;
  }
  bool past_end() const { return past_end_; }

 private:
  FILE* file_;
  bool past_end_ = false;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads one pixel of `bytes` bytes (2, 3 or 4) into red, green, blue.
void ReadPixel(TgaInput& in, unsigned bytes, uint8_t* out) {
  if (bytes == 2) {  // 5 bits each of blue, green and red from the low end of a little-endian word
    uint16_t low = in.Get8();
    uint16_t v = static_cast<uint16_t>(low | in.Get8() << 8);
    uint8_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    out[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    out[1] = static_cast<uint8_t>(g << 3 | g >> 2);
    out[2] = static_cast<uint8_t>(b << 3 | b >> 2);
    return;
  }
  out[2] = in.Get8();
  out[1] = in.Get8();
  out[0] = in.Get8();
  if (bytes == 4) in.Get8();  // alpha: a cell has none
}

int Decode(TgaInput& in, Image& scratch) {
  std::array<uint8_t, kHeaderSize> header;
  for (uint8_t& byte : header) byte = in.Get8();
  // A file that ends inside its header is no type-2 file we could read.
  if (header[2] != kTrueColour || in.past_end()) return code::kBadTargaType;

  const uint8_t id_length = header[0];
  const uint8_t map_type = header[1];
  const uint16_t map_length = Le16(&header[5]);
  const uint8_t map_entry_bits = header[7];
  const uint8_t depth = header[16];
  const uint8_t descriptor = header[17];
  if (map_type > 1) return code::kBadTargaType;
  unsigned bytes;
  switch (depth) {
    case 15: case 16: bytes = 2; break;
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

int ReadTGA(const char* name, ImagePtr* image) {
  return RunReader(name, image, [](FILE* file, Image& scratch) {
    TgaInput in(file);
    return Decode(in, scratch);
  });
}
