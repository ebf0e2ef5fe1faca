// The BMP reader: uncompressed device-independent bitmaps with the 12-byte core
// header or an info header of any length from 16 bytes on (40, 64, 108, 124),
// at 1, 4, 8, 16, 24 or 32 bits per pixel, rows from the bottom up or, with a
// negative height, from the top down.
#include <algorithm>
#include <array>
#include <cstdint>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kSmallestInfoHeader = 16;  // size, width, height, planes, bit count

// What the headers say about the picture, in the reader's terms.
struct BmpLayout {
  bool core = false;
  int64_t width = 0;
  int64_t height = 0;  // negative: the rows are stored from the top down
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t colours = 0;  // colour count of an info header; 0 when it has none
  uint32_t data_offset = 0;
  uint32_t header_size = 0;
};

// Reads both headers; 210 when the file is no bitmap or ends inside its headers.
int ReadHeaders(ReaderInput& in, BmpLayout& layout) {
  int b = in.Get8();
  int m = in.Get8();
  if (b != 'B' || m != 'M') return code::kInvalidBmp;
  in.SkipTo(10);
  layout.data_offset = in.Get32le();
  layout.header_size = in.Get32le();
  layout.core = layout.header_size == kCoreHeaderSize;
  if (!layout.core && layout.header_size < kSmallestInfoHeader) return code::kInvalidBmp;
  if (in.Length() < uint64_t{kFileHeaderSize} + layout.header_size) return code::kInvalidBmp;

  if (layout.core) {
    layout.width = in.Get16le();
    layout.height = in.Get16le();
    in.Get16le();  // planes
    layout.bits = in.Get16le();
    return code::kOk;
  }
  layout.width = static_cast<int32_t>(in.Get32le());
  layout.height = static_cast<int32_t>(in.Get32le());
  in.Get16le();  // planes
  layout.bits = in.Get16le();
  // A field after the bit count counts only when the header holds it whole.
  const uint32_t size = layout.header_size;
  if (size >= 20) layout.compression = in.Get32le();
  if (size >= 36) {
    in.SkipTo(46);  // image size and the two resolutions
    layout.colours = in.Get32le();
  }
  return code::kOk;
}

bool IsPalettedDepth(uint16_t bits) { return bits == 1 || bits == 4 || bits == 8; }

// Stores one file row into an image row of 3-byte pixels.
void ReadRow(ReaderInput& in, const BmpLayout& layout, const std::array<uint8_t, 256 * 3>& palette, uint8_t* row,
             uint16_t width, uint64_t row_bytes) {
  const uint64_t start = in.Position();
  uint8_t* out = row;
  switch (layout.bits) {
    case 1:
    case 4:
    case 8: {
      const unsigned per_byte = 8 / layout.bits;
      const unsigned mask = (1u << layout.bits) - 1;
      uint8_t byte = 0;
      for (unsigned x = 0; x < width; ++x) {
        unsigned slot = x % per_byte;
        if (slot == 0) byte = static_cast<uint8_t>(in.Get8());
        // the leftmost pixel sits in the most significant bits
        unsigned index = (byte >> (8 - layout.bits * (slot + 1))) & mask;
        const uint8_t* entry = &palette[index * 3];
        *out++ = entry[0];
        *out++ = entry[1];
        *out++ = entry[2];
      }
      break;
    }
    case 16:
      for (unsigned x = 0; x < width; ++x, out += 3) PutRgb555(in.Get16le(), out);
      break;
    default:  // 24 and 32: blue, green, red, and for 32 an unused fourth byte
      for (unsigned x = 0; x < width; ++x) {
        uint8_t blue = static_cast<uint8_t>(in.Get8());
        uint8_t green = static_cast<uint8_t>(in.Get8());
        out[0] = static_cast<uint8_t>(in.Get8());
        out[1] = green;
        out[2] = blue;
        out += 3;
        if (layout.bits == 32) in.Get8();
      }
      break;
  }
  // skip the padding to the next multiple of 4, counted from the start of the row
  in.SkipTo(start + row_bytes);
}

int Decode(ReaderInput& in, Image& scratch) {
  BmpLayout layout;
  if (int status = ReadHeaders(in, layout)) return status;
  if (layout.compression != 0) return code::kIncompatibleBmp;  // run-length or bit-field data
  switch (layout.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return code::kIncompatibleBmp;
  }
  if (layout.width < 0) return code::kInvalidBmp;
  const bool top_down = layout.height < 0;
  const int64_t rows = top_down ? -layout.height : layout.height;
  // The record counts rows and columns in 16 bits: a bigger picture can't be held.
  if (layout.width > UINT16_MAX || rows > UINT16_MAX) return code::kNoMemoryImage;
  scratch.Width = static_cast<uint16_t>(layout.width);
  scratch.Height = static_cast<uint16_t>(rows);
  if (int status = AllocatePixels(scratch)) return status;

  // The colour table: its entries follow the header; a core header gives 2 to the
  // power of the bit count, an info header its colour count or, when that is 0,
  // the same power of 2 for paletted depths.
  const uint32_t entry_size = layout.core ? 3 : 4;
  uint64_t table_entries = layout.colours;
  if (table_entries == 0 && IsPalettedDepth(layout.bits)) table_entries = uint64_t{1} << layout.bits;
  if (table_entries * 3 > UINT32_MAX) return code::kNoMemoryColors;
  const uint64_t table_start = kFileHeaderSize + uint64_t{layout.header_size};
  const uint64_t table_end = table_start + table_entries * entry_size;
  // Where the pixels begin: the offset field when it points past the headers, else
  // right after the table. A table cut short by the offset keeps its whole entries.
  uint64_t pixels_start = table_end;
  if (layout.data_offset >= table_start) pixels_start = layout.data_offset;
  if (pixels_start < table_end) table_entries = (pixels_start - table_start) / entry_size;

  // Indexes beyond the table give black: the table is zero past its entries.
  std::array<uint8_t, 256 * 3> palette{};
  if (IsPalettedDepth(layout.bits)) {
    const uint64_t used = std::min<uint64_t>(table_entries, uint64_t{1} << layout.bits);
    in.SkipTo(table_start);
    for (uint64_t i = 0; i < used; ++i) {
      uint8_t blue = static_cast<uint8_t>(in.Get8());
      uint8_t green = static_cast<uint8_t>(in.Get8());
      uint8_t red = static_cast<uint8_t>(in.Get8());
      if (!layout.core) in.Get8();  // reserved
      palette[i * 3] = red;
      palette[i * 3 + 1] = green;
      palette[i * 3 + 2] = blue;
    }
  }
  in.SkipTo(pixels_start);

  const uint64_t row_bytes = (uint64_t{scratch.Width} * layout.bits + 31) / 32 * 4;
  const size_t stride = size_t{scratch.Width} * 3;
  for (unsigned k = 0; k < scratch.Height; ++k) {
    unsigned y = top_down ? k : scratch.Height - 1 - k;
    ReadRow(in, layout, palette, scratch.Data.get() + y * stride, scratch.Width, row_bytes);
  }
  return code::kOk;
}

}  // namespace

// The file as a stream of bytes that never runs dry: a byte past the end reads as 255.
const ImageReader kReaderBMP = {Decode, 255};

int ReadBMP(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderBMP); }
