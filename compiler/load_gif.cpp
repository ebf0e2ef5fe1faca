// The GIF reader: the first image of a GIF87a or GIF89a file. Extension blocks
// before it are skipped, its colours come from the global colour table, the
// image's local one, or both, and an interlaced image has its rows put back
// in order. The headers and colour tables are read here; the image data goes
// through the LZW decoder, which hands each line to StoreLine.
#include <array>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/decoder.h"
#include "compiler/load.h"
#include "compiler/reader.h"

namespace {

// The colour table of the GIF being read. Never cleared: a file's tables
// overwrite it from entry 0 on, and entries past them keep what an earlier
// file left (black before any file).
std::array<std::array<uint8_t, 3>, 256> Palette;
// Palette as four bytes an entry (red, green, blue, 0), filled before each
// decode, so that StoreLine moves a pixel with one four-byte store.
std::array<uint32_t, 256> PackedPalette;
uint16_t GifHeight;     // rows of the picture being decoded
uint16_t GifCurHeight;  // rows stored so far
bool GifInterlaced;     // the rows come in four passes

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;

// A byte past the end of the file is -1: every flag bit set, 255 as a colour.
void ReadColourTable(ReaderInput& in, int flags) {
  int entries = 1 << ((flags & 7) + 1);
  for (int i = 0; i < entries; ++i)
    for (uint8_t& component : Palette[i]) component = static_cast<uint8_t>(in.Get8());
}

// Skips the rest of an extension block: its label, then sub-blocks up to the
// empty one. The end of the file ends it too; the byte after it then fails
// the separator test.
void SkipExtension(ReaderInput& in) {
  in.Get8();  // label: graphic control, comment, application, plain text or any other
  for (int count = in.Get8(); count > 0; count = in.Get8()) in.Skip(static_cast<uint64_t>(count));
}

// The picture row of the n-th line of an interlaced image: every 8th row from
// row 0, every 8th from row 4, every 4th from row 2, then every 2nd from row 1.
uint16_t InterlacedRow(uint16_t n, uint16_t height) {
  struct Pass {
    int first, step;
  };
  constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  int line = n;
  for (const Pass& pass : kPasses) {
    int rows = height > pass.first ? (height - pass.first + pass.step - 1) / pass.step : 0;
    if (line < rows) return static_cast<uint16_t>(pass.first + line * pass.step);
    line -= rows;
  }
  return height;
}

// Lines past the picture's height (a stream with more values than the
// picture has pixels) are dropped: the decode goes on to its end code, but
// nothing is written outside the pixel buffer.
int32_t StoreLine(const uint8_t* line, uint16_t width, uint8_t* destination, uint16_t count, uint16_t row) {
  if (GifCurHeight < GifHeight && row < GifHeight) {
    // until the picture is full, row counts the lines delivered before, as GifCurHeight does
    if (GifInterlaced) row = InterlacedRow(GifCurHeight, GifHeight);
    uint8_t* out = destination + (size_t{row} * count) * 3;
    // every pixel but the last also writes the first byte of the next one,
    // which the next store then sets
    int last = count - 1;
    for (int i = 0; i < last; ++i, out += 3) std::memcpy(out, &PackedPalette[line[i]], 4);
    if (count > 0) std::memcpy(out, &PackedPalette[line[last]], 3);
    ++GifCurHeight;
  }
  return int32_t{width} * 3;
}

int Decode(ReaderInput& in, Image& scratch) {
  std::array<char, 6> signature;
  if (in.Read(signature.data(), signature.size()) != signature.size() || std::memcmp(signature.data(), "GIF", 3) != 0)
    return code::kNotGif;

  in.Get16le();  // logical screen width
  in.Get16le();  // logical screen height
  int flags = in.Get8();
  bool global_table = flags & 0x80;
  in.Get8();  // background colour index
  in.Get8();  // pixel aspect ratio
  if (global_table) ReadColourTable(in, flags);

  // Extension blocks (GIF89a) may come before the image; the trailer, or
  // anything else, means there is no image to read.
  int separator = in.Get8();
  while (separator == kExtensionIntroducer) {
    SkipExtension(in);
    separator = in.Get8();
  }
  if (separator != kImageSeparator) return code::kNotGif;

  in.Get16le();  // image left position
  in.Get16le();  // image top position
  scratch.Width = static_cast<uint16_t>(in.Get16le());
  scratch.Height = static_cast<uint16_t>(in.Get16le());
  if (int status = AllocatePixels(scratch)) return status;

  int image_flags = in.Get8();
  bool local_table = image_flags & 0x80;
  if (local_table) ReadColourTable(in, image_flags);
  // without a table of either kind the pixel values have no colours
  if (!global_table && !local_table) return code::kNotGif;
  GifInterlaced = image_flags & 0x40;

  for (size_t i = 0; i < Palette.size(); ++i) {
    const uint8_t entry[4] = {Palette[i][0], Palette[i][1], Palette[i][2], 0};
    std::memcpy(&PackedPalette[i], entry, 4);
  }
  GifCurHeight = 0;
  GifHeight = scratch.Height;
  // An interlaced stream that ends early leaves gaps all over the picture:
  // they are black, as the rows below a short plain stream are.
  size_t picture_bytes = size_t{scratch.Width} * scratch.Height * 3;
  if (GifInterlaced) std::memset(scratch.Data.get(), 0, picture_bytes);
  if (int status = decoder(in, scratch.Width, scratch.Data.get(), scratch.Width, StoreLine)) return status;
  // A stream that ends before the last row leaves the rows below it black,
  // not whatever the fresh buffer held.
  if (!GifInterlaced && GifCurHeight < GifHeight) {
    size_t row_bytes = size_t{scratch.Width} * 3;
    std::memset(scratch.Data.get() + GifCurHeight * row_bytes, 0, (GifHeight - GifCurHeight) * row_bytes);
  }
  return code::kOk;
}

}  // namespace

const ImageReader kReaderGIF = {Decode, -1};

int ReadGIF(const char* name, ImagePtr* image) { return RunReader(name, image, kReaderGIF); }
