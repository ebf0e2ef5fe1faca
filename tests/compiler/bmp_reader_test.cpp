// ReadBMP on small hand-made bitmaps: every header form, depth and row order it
// takes, and every file it refuses, with the code it refuses it with.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using readercheck::CodeCase;
using readercheck::Entries;
using readercheck::Entry;
using readercheck::Palette;
using readercheck::PixelAt;
using testutil::Bytes;
using testutil::Cat;
using testutil::PutLE16;
using testutil::PutLE32;
using testutil::With;

// Describes a small bitmap for Build; the defaults give one 24-bit pixel behind a 40-byte header
// with no compression or colour count.
struct Bmp {
  // 12 selects the core layout, with 16-bit width and height and three-byte palette entries; any
  // other size takes the info layout, padded with zeros or cut to this many bytes.
  uint32_t header_size = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  // The colour-count field of the info layout; the core layout has none.
  uint32_t colours = 0;
  Bytes palette;           // red, green, blue triples, stored in the file's entry layout
  Bytes pixels;            // the pixel data exactly as stored, padding included
  uint32_t gap = 0;        // bytes between the palette and the pixels
  int64_t offset = -1;     // the pixel-data offset field: -1 for the real one
  size_t keep = SIZE_MAX;  // cut the file to this many bytes
  char signature[3] = "BM";
};

// Lays out, in order, the 14-byte file header, the info or core header, the palette, the gap and
// the pixels.
Bytes Build(const Bmp& s) {
  const bool core = s.header_size == 12;
  const size_t entry = core ? 3 : 4;
  // At most 200 header bytes are written, so a header_size such as 0xFFFFFFF0 is stored in the
  // size field while the file stays small.
  const size_t written_header = std::min<size_t>(s.header_size, 200);
  // Where the pixels truly start: for a 40-byte header and 256 four-byte entries, 14 + 40 + 1024 =
  // 1078.
  const uint32_t offset = static_cast<uint32_t>(14 + written_header + s.palette.size() / 3 * entry + s.gap);
  Bytes f = {static_cast<uint8_t>(s.signature[0]), static_cast<uint8_t>(s.signature[1])};
  // The file-size field counts the uncut file, whatever keep or offset say.
  PutLE32(f, static_cast<uint32_t>(offset + s.pixels.size()));
  PutLE32(f, 0);
  // Any offset of 0 or more is written as given in place of the real one.
  PutLE32(f, s.offset < 0 ? offset : static_cast<uint32_t>(s.offset));
  Bytes h;
  PutLE32(h, s.header_size);
  if (core) {
    // Core fields are 16 bits, so a width or height past 65535 is cut here.
    PutLE16(h, static_cast<uint16_t>(s.width));
    PutLE16(h, static_cast<uint16_t>(s.height));
    PutLE16(h, 1);
    PutLE16(h, s.bits);
  } else {
    PutLE32(h, static_cast<uint32_t>(s.width));
    PutLE32(h, static_cast<uint32_t>(s.height));
    PutLE16(h, 1);
    PutLE16(h, s.bits);
    PutLE32(h, s.compression);
    PutLE32(h, static_cast<uint32_t>(s.pixels.size()));
    PutLE32(h, 2835);
    PutLE32(h, 2835);
    PutLE32(h, s.colours);
    PutLE32(h, 0);
  }
  // Cuts the fields at header_size or pads them with zeros: at 16 bytes the header ends after the
  // bit count, with no compression field.
  h.resize(written_header, 0);
  f.insert(f.end(), h.begin(), h.end());
  // Entries are written blue, green, red; the i + 2 test drops a trailing partial triple.
  for (size_t i = 0; i + 2 < s.palette.size(); i += 3) {
    f.insert(f.end(), {s.palette[i + 2], s.palette[i + 1], s.palette[i]});
    if (!core) f.push_back(0x5A);  // the reserved byte: never a colour
  }
  // The gap is filled with 0x77, so pixels read from it would come out as the wrong indices.
  f.insert(f.end(), s.gap, 0x77);
  f.insert(f.end(), s.pixels.begin(), s.pixels.end());
  // keep cuts last, so it can end the file inside either header.
  if (f.size() > s.keep) f.resize(s.keep);
  return f;
}

using PixelCase = readercheck::PixelCase<Bmp>;

const Bytes kBlack = {0, 0, 0};

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<PixelCase> PixelCases() {
  // Expected pixels are listed top row first as RGB triples, while the file stores rows bottom-up,
  // each padded to four bytes.
  const Bytes e0 = Entry(0), e1 = Entry(1);
  return {
      {"OneBitMostSignificantBitIsLeftmost",
       With(Bmp{}, [](Bmp& b) { b.width = 8; b.height = 2; b.bits = 1; b.palette = Palette(2);
                             // The file's first row, 0x80, is the bottom one, with its leftmost
                             // pixel 1; the second row, 0x01, becomes the top, ending in 1.
                             b.pixels = {0x80, 0, 0, 0, 0x01, 0, 0, 0}; }),
       8, 2,
       Cat({Cat({e0, e0, e0, e0, e0, e0, e0, e1}), Cat({e1, e0, e0, e0, e0, e0, e0, e0})})},
      {"OneBitSpareBitsIgnored",
       With(Bmp{}, [](Bmp& b) { b.width = 3; b.bits = 1; b.palette = Palette(2); b.pixels = {0x5F, 0, 0, 0}; }),
       3, 1, Cat({e0, e1, e0})},
      {"FourBitHighNibbleIsLeft",
       With(Bmp{}, [](Bmp& b) { b.width = 3; b.bits = 4; b.palette = Palette(16); b.pixels = {0x1F, 0xAB, 0, 0}; }),
       3, 1, Cat({Entry(1), Entry(15), Entry(10)})},
      {"EightBitFullPalette",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.height = 2; b.bits = 8; b.palette = Palette(256);
                             // File rows {7, 200} then {255, 0} come out as the top row {255, 0}
                             // over {7, 200}.
                             b.pixels = {7, 200, 0, 0, 255, 0, 0, 0}; }),
       2, 2, Cat({Cat({Entry(255), Entry(0)}), Cat({Entry(7), Entry(200)})})},
      {"ColourCountTwentyPixelsFollowTheTable",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.bits = 8; b.colours = 20; b.palette = Palette(20);
                             // With a count of 20 the table holds 20 entries; the offset field of
                             // 0 is not used, and the pixels are expected right after the table.
                             b.offset = 0; b.pixels = {19, 3, 0, 0}; }),
       2, 1, Cat({Entry(19), Entry(3)})},
      {"IndexPastTheColourCountIsBlack",
       With(Bmp{}, [](Bmp& b) { b.width = 3; b.bits = 8; b.colours = 2; b.palette = Palette(2);
                             // Indices 2 and 255 lie at or past the count of 2.
                             b.pixels = {1, 2, 255, 0}; }),
       3, 1, Cat({e1, kBlack, kBlack})},
      {"CoreHeaderEightBit",
       With(Bmp{}, [](Bmp& b) { b.header_size = 12; b.width = 2; b.bits = 8; b.palette = Palette(256);
                             // The core table is 256 entries of three bytes each.
                             b.offset = 0; b.pixels = {9, 250, 0, 0}; }),
       2, 1, Cat({Entry(9), Entry(250)})},
      {"CoreHeaderOneBitByItsBitCount",
       With(Bmp{}, [](Bmp& b) { b.header_size = 12; b.width = 4; b.bits = 1; b.palette = Palette(2);
                             // 0xA0 is 1010 in its top four bits: e1, e0, e1, e0.
                             b.pixels = {0xA0, 0, 0, 0}; }),
       4, 1, Cat({e1, e0, e1, e0})},
      {"CoreHeaderFourBitByItsBitCount",
       With(Bmp{}, [](Bmp& b) { b.header_size = 12; b.width = 2; b.bits = 4; b.palette = Palette(16);
                             b.pixels = {0x3C, 0, 0, 0}; }),
       2, 1, Cat({Entry(3), Entry(12)})},
      {"CoreHeaderTwentyFourBitHasNoPalette",
       With(Bmp{}, [](Bmp& b) { b.header_size = 12; b.width = 1; b.bits = 24; b.pixels = {10, 20, 30, 0}; }),
       1, 1, Bytes{30, 20, 10}},
      {"InfoOneBitWithColourCountTwo",
       With(Bmp{}, [](Bmp& b) { b.width = 9; b.bits = 1; b.colours = 2; b.palette = Palette(2);
                             // Nine pixels need two bytes: the lowest bit of 0x01 is the eighth
                             // pixel and the top bit of 0x80 the ninth, the rest of the second
                             // byte spare.
                             b.pixels = {0x01, 0x80, 0, 0}; }),
       9, 1, Cat({e0, e0, e0, e0, e0, e0, e0, e1, e1})},
      {"TwentyFourBitRowsPaddedToFour",
       With(Bmp{}, [](Bmp& b) { b.width = 3; b.height = 2;
                             // Rows of nine bytes are padded to twelve with 0xEE; each triple is
                             // stored blue, green, red and comes out reversed.
                             b.pixels = {10, 20, 30, 1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE,
                                         7, 8, 9, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE}; }),
       3, 2, Bytes{9, 8, 7, 13, 12, 11, 16, 15, 14, 30, 20, 10, 3, 2, 1, 6, 5, 4}},
      {"TwentyFourBitColourTableIsSkipped",
       With(Bmp{}, [](Bmp& b) { b.colours = 3; b.palette = Palette(3); b.offset = 0;
                             // The three-entry table is passed over and the pixels read after it.
                             b.pixels = {10, 20, 30, 0}; }),
       1, 1, Bytes{30, 20, 10}},
      {"ThirtyTwoBitFourthByteUnused",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.bits = 32; b.pixels = {10, 20, 30, 0xFF, 40, 50, 60, 0}; }),
       2, 1, Bytes{30, 20, 10, 60, 50, 40}},
      {"SixteenBitFiveBitsEach",
       With(Bmp{}, [](Bmp& b) { b.width = 4; b.bits = 16; b.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42}; }),
       4, 1, Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132}},
      {"TopDownRowsWithNegativeHeight",
       With(Bmp{}, [](Bmp& b) { b.height = -2; b.pixels = {10, 20, 30, 0, 40, 50, 60, 0}; }),
       1, 2, Bytes{30, 20, 10, 60, 50, 40}},
      {"SixteenByteInfoHeaderHasNoCompressionField",
       With(Bmp{}, [](Bmp& b) { b.header_size = 16; b.width = 2; b.bits = 8; b.palette = Palette(256);
                             // With 16 header bytes the table follows directly, as the first byte
                             // of entry 0 coming out as 9 shows.
                             b.palette[0] = 9; b.pixels = {0, 1, 0, 0}; }),
       2, 1, Cat({Bytes{9, 255, 1}, Entry(1)})},
      {"HeaderOf124BytesPaletteFollowsIt",
       With(Bmp{}, [](Bmp& b) { b.header_size = 124; b.width = 2; b.bits = 8; b.colours = 2; b.palette = Palette(2);
                             // The 124-byte header is zero past its first 40 bytes; with two
                             // entries the pixels start at 14 + 124 + 8 = 146.
                             b.pixels = {1, 0, 0, 0}; }),
       2, 1, Cat({e1, e0})},
      {"HeaderOf108BytesOneBit",
       With(Bmp{}, [](Bmp& b) { b.header_size = 108; b.width = 2; b.bits = 1; b.colours = 2; b.palette = Palette(2);
                             b.pixels = {0x40, 0, 0, 0}; }),
       2, 1, Cat({e0, e1})},
      {"PixelDataOffsetPastThePalette",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.bits = 8; b.colours = 2; b.palette = Palette(2); b.gap = 6;
                             // Six bytes of 0x77 lie between table and pixels, so only the offset
                             // field leads to the pixels.
                             b.pixels = {1, 0, 0, 0}; }),
       2, 1, Cat({e1, e0})},
      {"PixelDataOffsetCutsThePaletteShort",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.bits = 8; b.palette = Palette(2); b.pixels = {1, 7, 0, 0}; }),
       2, 1, Cat({e1, kBlack})},
      {"PixelDataOffsetInsideTheHeaderIsIgnored",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.bits = 8; b.colours = 2; b.palette = Palette(2); b.pixels = {1, 0, 0, 0};
                             // An offset of 20 falls inside the info header; the pixels are still
                             // expected after the table.
                             b.offset = 20; }),
       2, 1, Cat({e1, e0})},
      {"MissingPixelsReadAsWhite",
       With(Bmp{}, [](Bmp& b) { b.width = 2; b.height = 2; b.pixels = {10, 20, 30, 40}; }),
       2, 2, Bytes{255, 255, 255, 255, 255, 255, 30, 20, 10, 255, 255, 40}},
      {"MissingPaletteEntriesReadAsWhite",
       With(Bmp{}, [](Bmp& b) { b.width = 1; b.bits = 1; b.palette = Palette(1); b.offset = 0;
                             // With no pixel bytes at all and only one of two entries written, the
                             // one pixel comes out white.
                             b.pixels = {}; }),
       1, 1, Bytes{255, 255, 255}},
  };
}
// clang-format on

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<CodeCase> CodeCases() {
  // Each case changes a default Bmp and builds it; the codes split bad structure, unsupported
  // formats, impossible sizes and an uncountable colour count.
  auto b = [](std::function<void(Bmp&)> change) { return Build(With(Bmp{}, std::move(change))); };
  return {
      {"SignatureBA", b([](Bmp& s) { s.signature[1] = 'A'; }), code::kInvalidBmp},
      {"SignatureMB", b([](Bmp& s) { s.signature[0] = 'M'; s.signature[1] = 'B'; }), code::kInvalidBmp},
      {"EmptyFile", Bytes{}, code::kInvalidBmp},
      {"EndsInsideTheFileHeader", b([](Bmp& s) { s.keep = 12; }), code::kInvalidBmp},
      {"EndsInsideTheInfoHeader", b([](Bmp& s) { s.keep = 40; }), code::kInvalidBmp},
      {"EndsInsideA124ByteHeader", b([](Bmp& s) { s.header_size = 124; s.keep = 100; }), code::kInvalidBmp},
      {"EndsInsideTheCoreHeader", b([](Bmp& s) { s.header_size = 12; s.keep = 22; }), code::kInvalidBmp},
      {"HeaderSizeTooSmall", b([](Bmp& s) { s.header_size = 8; }), code::kInvalidBmp},
      {"HeaderSizeLargerThanTheFile", b([](Bmp& s) { s.header_size = 0xFFFFFFF0; }), code::kInvalidBmp},
      {"NegativeWidth", b([](Bmp& s) { s.width = -1; }), code::kInvalidBmp},
      {"RunLengthEightBit", b([](Bmp& s) { s.bits = 8; s.compression = 1; }), code::kIncompatibleBmp},
      {"RunLengthFourBit", b([](Bmp& s) { s.bits = 4; s.compression = 2; }), code::kIncompatibleBmp},
      {"BitFields", b([](Bmp& s) { s.bits = 32; s.compression = 3; }), code::kIncompatibleBmp},
      {"CompressionHighByteOnly", b([](Bmp& s) { s.compression = 0x01000000; }), code::kIncompatibleBmp},
      {"TwoBitPixels", b([](Bmp& s) { s.bits = 2; }), code::kIncompatibleBmp},
      {"ZeroBitPixels", b([](Bmp& s) { s.bits = 0; }), code::kIncompatibleBmp},
      {"ZeroWidth", b([](Bmp& s) { s.width = 0; }), code::kNoMemoryImage},
      {"ZeroHeight", b([](Bmp& s) { s.height = 0; }), code::kNoMemoryImage},
      {"ZeroHeightCore", b([](Bmp& s) { s.header_size = 12; s.height = 0; }), code::kNoMemoryImage},
      {"WidthBeyondSixteenBits", b([](Bmp& s) { s.width = 0x10001; }), code::kNoMemoryImage},
      {"TopDownHeightBeyondSixteenBits", b([](Bmp& s) { s.height = -0x10001; }), code::kNoMemoryImage},
      {"MostNegativeHeight", b([](Bmp& s) { s.height = INT32_MIN; }), code::kNoMemoryImage},
      {"BufferTooLargeForThirtyTwoBits", b([](Bmp& s) { s.width = 65535; s.height = 65535; }),
       code::kNoMemoryImage},
      {"ColourCountTooLargeToCount", b([](Bmp& s) { s.bits = 8; s.colours = 0xFFFFFFFF; }),
       code::kNoMemoryColors},
  };
}
// clang-format on

READER_SUITES(Bmp, Bitmaps, ReadBMP, "bmp")

// A full-size cell at the offsets a 40-byte header with no colour count puts it.
TEST(BmpReaderTest, FullSizeEightBitCellLayout) {
  // A 320 by 200 eight-bit cell whose offset field is 0, so the pixels are expected at 1078.
  Bmp b;
  b.width = 320;
  b.height = 200;
  b.bits = 8;
  b.palette = Palette(256);
  b.offset = 0;
  b.pixels.assign(320 * 200, 0);
  // Rows run bottom-up, so the file's first pixel is the bottom-left one and its last the
  // top-right.
  b.pixels[0] = 5;              // first pixel of the file: bottom-left
  b.pixels[320 * 200 - 1] = 6;  // last pixel of the file: top-right
  Bytes file = Build(b);
  // 1078 bytes of headers and table, then 64000 pixel bytes with no padding, since 320 is a
  // multiple of four.
  ASSERT_EQ(file.size(), 1078u + 64000u);
  ASSERT_EQ(file[1078], 5);
  testutil::Picture p;
  ASSERT_NO_FATAL_FAILURE(readercheck::ReadFullCell(ReadBMP, "bmp", file, &p));
  EXPECT_EQ(PixelAt(p, 0, 199), Entry(5));
  EXPECT_EQ(PixelAt(p, 319, 0), Entry(6));
  EXPECT_EQ(PixelAt(p, 0, 100), Entry(0));
}

}  // namespace
