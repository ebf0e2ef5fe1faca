// The PCX reader: run-length coded pictures of 256 colours (one plane of 8-bit
// indexes and a palette at the end) or of 24 bits (three planes: red, green, blue).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kPaletteMarker = 12;
constexpr size_t kPaletteSize = 256 * 3;

// Decodes one plane line of `length` positions and keeps the first `width` of
// them, each `stride` bytes after the one before. A run never carries over into
// the next line: its positions past the end of this one are dropped.
void DecodeLine(ReaderInput& in, uint8_t* out, size_t stride, unsigned width, unsigned length) {
  unsigned position = 0;
  while (position < length && !in.PastEnd()) {
    uint8_t code = static_cast<uint8_t>(in.Get8());
    unsigned count = 1;
    uint8_t value = code;
    if ((code & 0xC0) == 0xC0) {
      count = code & 0x3F;
      value = static_cast<uint8_t>(in.Get8());
    }
    // the run's positions in the picture are stored, those past its width only counted
    const unsigned end = std::min(position + count, length);
    for (unsigned x = position; x < std::min(end, width); ++x) out[x * stride] = value;
    position = end;
  }
  // Past the end every code byte is 255, a run of 63 of value 255: the rest of
  // the line, and every line after it, is 255 throughout.
  if (in.PastEnd())
    for (; position < width; ++position) out[position * stride] = 255;
}

int Decode(ReaderInput& in, Image& scratch) {
  std::array<uint8_t, kHeaderSize> header;
  if (in.Read(header.data(), header.size()) != header.size()) return code::kNotPcx;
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
  if (in.Read(palette.data(), palette.size()) != palette.size()) return code::kPcxColors;
  uint8_t* out = scratch.Data.get();
  for (size_t i = 0; i < count; ++i, out += 3) std::memcpy(out, &palette[indexes[i] * 3], 3);
  return code::kOk;
}

}  // namespace

// Past the end of the file every byte reads as 255, which reads as a run of 63
// positions of value 255.
const ImageReader kReaderPCX = {Decode, 255};

int ReadPCX(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderPCX); }
