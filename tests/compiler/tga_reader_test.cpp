// ReadTGA on small hand-made files: both row orders and both column orders, the
// fields in front of the pixels that are skipped, every depth it takes, and every
// file it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using readercheck::CodeCase;
using readercheck::PixelAt;
using testutil::Bytes;
using testutil::Cat;
using testutil::PutLE16;

struct Tga {
  Bytes id;  // the image identification field
  uint8_t map_type = 0;
  uint8_t type = 2;
  uint16_t map_first = 0, map_length = 0;
  uint8_t map_bits = 0;
  Bytes map;  // the colour map as stored
  uint16_t width = 2, height = 2;
  uint8_t depth = 24;
  uint8_t descriptor = 0;
  Bytes pixels;            // as stored
  size_t keep = SIZE_MAX;  // cut the file to this many bytes
};

Bytes Build(const Tga& s) {
  Bytes f = {static_cast<uint8_t>(s.id.size()), s.map_type, s.type};
  PutLE16(f, s.map_first);
  PutLE16(f, s.map_length);
  f.push_back(s.map_bits);
  PutLE16(f, 0);
  PutLE16(f, 0);
  PutLE16(f, s.width);
  PutLE16(f, s.height);
  f.push_back(s.depth);
  f.push_back(s.descriptor);
  f.insert(f.end(), s.id.begin(), s.id.end());
  f.insert(f.end(), s.map.begin(), s.map.end());
  f.insert(f.end(), s.pixels.begin(), s.pixels.end());
  if (f.size() > s.keep) f.resize(s.keep);
  return f;
}

Tga With(std::function<void(Tga&)> change) { return testutil::With(Tga{}, change); }

// Four pixels in file order, blue, green, red.
const Bytes kFour = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3};
// The same four as red, green, blue.
const Bytes kP0 = {30, 20, 10}, kP1 = {60, 50, 40}, kP2 = {90, 80, 70}, kP3 = {3, 2, 1};

using PixelCase = readercheck::PixelCase<Tga>;

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<PixelCase> PixelCases() {
  const Bytes bottom_left = Cat({kP2, kP3, kP0, kP1});  // first file row is the bottom row
  const Bytes top_left = Cat({kP0, kP1, kP2, kP3});
  return {
      {"BottomLeftOrigin", With([&](Tga& t) { t.pixels = kFour; }), 2, 2, bottom_left},
      {"BottomLeftWithAttributeBits", With([&](Tga& t) { t.descriptor = 0x08; t.pixels = kFour; }), 2, 2,
       bottom_left},
      {"TopLeftOrigin", With([&](Tga& t) { t.descriptor = 0x20; t.pixels = kFour; }), 2, 2, top_left},
      {"TopLeftWithAttributeBits", With([&](Tga& t) { t.descriptor = 0x28; t.pixels = kFour; }), 2, 2, top_left},
      {"TopRightOrigin", With([&](Tga& t) { t.descriptor = 0x30; t.pixels = kFour; }), 2, 2,
       Cat({kP1, kP0, kP3, kP2})},
      {"BottomRightOrigin", With([&](Tga& t) { t.descriptor = 0x10; t.pixels = kFour; }), 2, 2,
       Cat({kP3, kP2, kP1, kP0})},
      {"IdentificationFieldSkipped",
       With([&](Tga& t) { t.id = {'c', 'e', 'l', 'l', 0x20}; t.descriptor = 0x20; t.pixels = kFour; }), 2, 2,
       top_left},
      {"ColourMapOf24BitEntriesSkipped",
       With([&](Tga& t) { t.map_type = 1; t.map_length = 3; t.map_bits = 24; t.map = Bytes(9, 0x99);
                          t.descriptor = 0x20; t.pixels = kFour; }),
       2, 2, top_left},
      {"ColourMapOf15BitEntriesSkipped",
       With([&](Tga& t) { t.map_type = 1; t.map_first = 4; t.map_length = 2; t.map_bits = 15; t.map = Bytes(4, 0x99);
                          t.descriptor = 0x20; t.pixels = kFour; }),
       2, 2, top_left},
      {"MapFieldsWithoutAMapIgnored",
       With([&](Tga& t) { t.map_length = 7; t.map_bits = 24; t.descriptor = 0x20; t.pixels = kFour; }), 2, 2,
       top_left},
      {"ThirtyTwoBitAlphaIgnored",
       With([](Tga& t) { t.width = 2; t.height = 1; t.depth = 32; t.descriptor = 0x28;
                         t.pixels = {10, 20, 30, 0, 40, 50, 60, 255}; }),
       2, 1, Cat({kP0, kP1})},
      {"SixteenBitFiveBitsEach",
       With([](Tga& t) { t.width = 4; t.height = 1; t.depth = 16;
                         t.pixels = {0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42}; }),
       4, 1, Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132}},
      {"FifteenBit", With([](Tga& t) { t.width = 1; t.height = 1; t.depth = 15; t.pixels = {0x1F, 0x7C}; }), 1, 1,
       Bytes{255, 0, 255}},
      {"MissingPixelsReadAsWhite",
       With([](Tga& t) { t.descriptor = 0x20; t.pixels = {10, 20, 30, 40}; }), 2, 2,
       Bytes{30, 20, 10, 255, 255, 40, 255, 255, 255, 255, 255, 255}},
  };
}
// clang-format on

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<CodeCase> CodeCases() {
  auto b = [](std::function<void(Tga&)> change) { return Build(With(std::move(change))); };
  auto type = [&](uint8_t t) { return b([=](Tga& s) { s.type = t; s.pixels = kFour; }); };
  return {
      {"EmptyFile", Bytes{}, code::kBadTargaType},
      {"EndsInsideTheHeader", b([](Tga& t) { t.keep = 17; }), code::kBadTargaType},
      {"NoImage", type(0), code::kBadTargaType},
      {"ColourMapped", type(1), code::kBadTargaType},
      {"BlackAndWhite", type(3), code::kBadTargaType},
      {"RunLengthColourMapped", type(9), code::kBadTargaType},
      {"RunLengthTrueColour", type(10), code::kBadTargaType},
      {"RunLengthBlackAndWhite", type(11), code::kBadTargaType},
      {"EightBitPixels", b([](Tga& t) { t.depth = 8; }), code::kBadTargaType},
      {"ZeroBitPixels", b([](Tga& t) { t.depth = 0; }), code::kBadTargaType},
      {"UnknownColourMapType", b([](Tga& t) { t.map_type = 2; }), code::kBadTargaType},
      {"ZeroWidth", b([](Tga& t) { t.width = 0; }), code::kNoMemoryImage},
      {"ZeroHeight", b([](Tga& t) { t.height = 0; }), code::kNoMemoryImage},
      {"BufferTooLargeForThirtyTwoBits", b([](Tga& t) { t.width = 65535; t.height = 65535; }),
       code::kNoMemoryImage},
  };
}
// clang-format on

READER_SUITES(Tga, Files, ReadTGA, "tga")

// A full-size cell: 192,000 bytes of pixels from offset 18, the first of them the
// bottom-left pixel when the descriptor is 0.
TEST(TgaReaderTest, FullSizeCellLayout) {
  Tga t;
  t.width = 320;
  t.height = 200;
  t.pixels.assign(192000, 0);
  t.pixels[0] = 10;       // blue of the first pixel in the file
  t.pixels[191999] = 30;  // red of the last
  Bytes file = Build(t);
  ASSERT_EQ(file.size(), 18u + 192000u);
  testutil::Picture p;
  ASSERT_NO_FATAL_FAILURE(readercheck::ReadFullCell(ReadTGA, "tga", file, &p));
  EXPECT_EQ(PixelAt(p, 0, 199), (Bytes{0, 0, 10}));
  EXPECT_EQ(PixelAt(p, 319, 0), (Bytes{30, 0, 0}));
}

}  // namespace
