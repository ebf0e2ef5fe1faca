// The PCX reader: run-length coded pictures of 256 colours (one plane of 8-bit
// indexes and a palette at the end) or of 24 bits (three planes: red, green, blue).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kPaletteMarker = 12;
constexpr size_t kPaletteSize = 256 * 3;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The image data as a stream of bytes; past the end of the file every byte
// reads as 255.
class PcxInput {
 public:
  explicit PcxInput(FILE* file) : file_(file) {}
  uint8_t Get8() {
    int c = getc(file_);
    if (c != EOF) return static_cast<uint8_t>(c);
    past_end_ = true;
    return 255;
  }
  bool past_end() const { return past_end_; }

 private:
  FILE* file_;
  bool past_end_ = false;
};

// Decodes one plane line of `length` positions and keeps the first `width` of
// them, each `stride` bytes after the one before. A run never carries over into
// the next line: its positions past the end of this one are dropped.
void DecodeLine(PcxInput& in, uint8_t* out, size_t stride, unsigned width, unsigned length) {
  unsigned position = 0;
  while (position < length && !in.past_end()) {
    uint8_t code = in.Get8();
    unsigned count = 1;
    uint8_t value = code;
    if ((code & 0xC0) == 0xC0) {
      count = code & 0x3F;
      value = in.Get8();
    }
    for (; count > 0 && position < length; --count, ++position)
      if (position < width) out[position * stride] = value;
  }
  // Past the end every code byte is 255, a run of 63 of value 255: the rest of
  // the line, and every line after it, is 255 throughout.
  if (in.past_end())
    for (; position < width; ++position) out[position * stride] = 255;
}

int Decode(FILE* file, Image& scratch) {
  PcxInput in(file);
  std::array<uint8_t, kHeaderSize> header;
  if (std::fread(header.data(), 1, header.size(), file) != header.size()) return code::kNotPcx;
  const uint8_t version = header[1];
  if (header[0] != kManufacturer) return code::kNotPcx;
  if (version == 4 || version > 5) return code::kNotPcx;
  if (header[2] == 0) return code::kPcxNotRle;

  scratch.Width = static_cast<uint16_t>(Le16(&header[8]) - Le16(&header[4]) + 1);
  scratch.Height = static_cast<uint16_t>(Le16(&header[10]) - Le16(&header[6]) + 1);
  const uint8_t bits = header[3];
  const uint8_t planes = header[65];
  const bool paletted = bits == 8 && planes == 1;
  const bool true_colour = bits == 8 && planes == 3;
  if (!paletted && !true_colour) return code::kPcxColors;
  // Plane lines are padded (to an even length by most writers); a line shorter
  // than the picture's width can't hold its row.
  const unsigned line_length = Le16(&header[66]);
  if (line_length < scratch.Width) return code::kNotPcx;

  if (int status = AllocatePixels(scratch)) return status;
  const size_t stride = size_t{scratch.Width} * 3;
  std::memset(scratch.Data.get(), 0, stride * scratch.Height);

  if (true_colour) {
    for (size_t y = 0; y < scratch.Height; ++y) {
      uint8_t* row = scratch.Data.get() + y * stride;
      for (int plane = 0; plane < 3; ++plane) DecodeLine(in, row + plane, 3, scratch.Width, line_length);
    }
    return code::kOk;
  }

  const size_t count = size_t{scratch.Width} * scratch.Height;
  dos::Buffer indexes = dos::MallocBuffer(count);
  if (!indexes) return code::kNoMemoryImage;
  for (size_t y = 0; y < scratch.Height; ++y)
    DecodeLine(in, indexes.get() + y * scratch.Width, 1, scratch.Width, line_length);
  if (in.Get8() != kPaletteMarker) return code::kPcxColors;
  std::array<uint8_t, kPaletteSize> palette;
  if (std::fread(palette.data(), 1, palette.size(), file) != palette.size()) return code::kPcxColors;
  uint8_t* out = scratch.Data.get();
  for (size_t i = 0; i < count; ++i, out += 3) std::memcpy(out, &palette[indexes[i] * 3], 3);
  return code::kOk;
}

}  // namespace

int ReadPCX(const char* name, ImagePtr* image) { return RunReader(name, image, Decode); }
