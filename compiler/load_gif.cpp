// The GIF reader: the first image of a file with a global colour table, whose
// image descriptor follows that table directly and which is not interlaced.
// The headers and colour tables are read here; the image data goes through
// the LZW decoder, which hands each line to StoreLine.
#include <array>
#include <cstdio>
#include <cstring>

#include "compiler/codes.h"
#include "compiler/decoder.h"
#include "compiler/load.h"
#include "compiler/load_gif.h"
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

// A byte of the file, or -1 past its end (every flag bit set, 255 as a colour).
int Get8(FILE* file) { return getc_unlocked(file); }

int Get16(FILE* file) {
  int lo = Get8(file);
  int hi = Get8(file);
  return static_cast<uint16_t>(lo + hi * 256);
}

void ReadColourTable(FILE* file, int flags) {
  int entries = 1 << ((flags & 7) + 1);
  for (int i = 0; i < entries; ++i)
    for (uint8_t& component : Palette[i]) component = static_cast<uint8_t>(Get8(file));
}

// Lines past the picture's height (a stream with more values than the
// picture has pixels) are dropped: the decode goes on to its end code, but
// nothing is written outside the pixel buffer.
int32_t StoreLine(const uint8_t* line, uint16_t width, uint8_t* destination, uint16_t count, uint16_t row) {
  if (GifCurHeight < GifHeight && row < GifHeight) {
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

}  // namespace

int ReadGIF(const char* name, ImagePtr* image) {
  ImagePtr scratch = NewImageRecord();
  if (!scratch) return code::kNoMemoryImage;
  ReaderFile file(name);
  if (!file) return code::kCannotOpenImage;
  return ReadGIFStream(file.get(), std::move(scratch), image);
}

int ReadGIFStream(FILE* f, ImagePtr scratch, ImagePtr* image) {
  std::array<char, 6> signature;
  if (std::fread(signature.data(), 1, signature.size(), f) != signature.size() ||
      std::memcmp(signature.data(), "GIF", 3) != 0)
    return code::kNotGif;

  Get16(f);  // logical screen width
  Get16(f);  // logical screen height
  int flags = Get8(f);
  if (!(flags & 0x80)) return code::kNotGif;
  Get8(f);  // background colour index
  Get8(f);  // pixel aspect ratio
  ReadColourTable(f, flags);

  // Only an image may follow: an extension block or the trailer is refused.
  if (Get8(f) != 0x2C) return code::kNotGif;

  Get16(f);  // image left position
  Get16(f);  // image top position
  scratch->Width = static_cast<uint16_t>(Get16(f));
  scratch->Height = static_cast<uint16_t>(Get16(f));
  if (int status = AllocatePixels(*scratch)) return status;

  int image_flags = Get8(f);
  if (image_flags & 0x80) ReadColourTable(f, image_flags);
  if (image_flags & 0x40) return code::kGifInterlaced;

  for (size_t i = 0; i < Palette.size(); ++i) {
    const uint8_t entry[4] = {Palette[i][0], Palette[i][1], Palette[i][2], 0};
    std::memcpy(&PackedPalette[i], entry, 4);
  }
  GifCurHeight = 0;
  GifHeight = scratch->Height;
  if (int status = decoder(f, scratch->Width, scratch->Data.get(), scratch->Width, StoreLine)) return status;
  // A stream that ends before the last row leaves the rows below it black,
  // not whatever the fresh buffer held.
  if (GifCurHeight < GifHeight) {
    size_t row_bytes = size_t{scratch->Width} * 3;
    std::memset(scratch->Data.get() + GifCurHeight * row_bytes, 0, (GifHeight - GifCurHeight) * row_bytes);
  }

  HandOver(*scratch, **image);
  return code::kOk;
}
