// ReadPCX on small hand-made files: the header tests in their order, the colour
// test, run-length lines that never carry over, padded lines, the palette after
// its marker, and what a file cut short gives.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using readercheck::CodeCase;
using readercheck::Entries;
using readercheck::Palette;
using testutil::Bytes;
using testutil::PutLE16;

// Describes one PCX file for Build. The defaults make a valid 1x1 picture: version 5, run-length
// coded, 8 bits in one plane, with the 256-colour palette. xmax and ymax are inclusive, so the
// width is xmax - xmin + 1.
struct Pcx {
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bits = 8;
  uint8_t planes = 1;
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  int bytes_per_line = -1;  // -1: the width
  Bytes data;               // the coded image data
  bool palette = true;      // the marker and the 256-colour palette after the data
  uint8_t marker = 12;
  size_t palette_bytes = 768;
  size_t keep = SIZE_MAX;  // cut the file to this many bytes
};

// Lays out the 128-byte header in order. Bytes 0 to 3 hold manufacturer, version, encoding and
// bits per pixel. Then come the window as four little-endian 16-bit values, two resolution values
// of 72, a 48-byte filler palette, a zero byte, the plane count, the bytes per line and a 1. The
// coded data, the marker and the palette follow.
Bytes Build(const Pcx& s) {
  Bytes f = {s.manufacturer, s.version, s.encoding, s.bits};
  for (uint16_t v : {s.xmin, s.ymin, s.xmax, s.ymax}) PutLE16(f, v);
  PutLE16(f, 72);
  PutLE16(f, 72);
  f.insert(f.end(), 48, 0x33);  // 16-colour palette: not used
  f.push_back(0);
  f.push_back(s.planes);
  // Zero and positive values are used as given. So ZeroWidth can set 0 and escape the
  // line-shorter-than-width check.
  PutLE16(f, static_cast<uint16_t>(s.bytes_per_line >= 0 ? s.bytes_per_line : s.xmax - s.xmin + 1));
  PutLE16(f, 1);
  // Zero-fills the rest of the header up to the 128 bytes where the image data begins.
  f.resize(128, 0);
  f.insert(f.end(), s.data.begin(), s.data.end());
  if (s.palette) {
    f.push_back(s.marker);
    Bytes palette = Palette(256);
    // A length under 768 cuts the palette short.
    palette.resize(s.palette_bytes);
    f.insert(f.end(), palette.begin(), palette.end());
  }
  // Truncation comes last, so keep can cut into the header, the data or the palette.
  if (f.size() > s.keep) f.resize(s.keep);
  return f;
}

// Starts from the default file and applies the change, so each case states only what differs.
Pcx With(std::function<void(Pcx&)> change) { return testutil::With(Pcx{}, change); }

using PixelCase = readercheck::PixelCase<Pcx>;

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<PixelCase> PixelCases() {
  // In the data, a byte of 0xC0 or more is a count in its low six bits, and the next byte is
  // repeated that many times. 0xC5 0x07 gives five 7s. 0xBF stays a single value of 191. 0xC0
  // repeats nothing, and its 0x55 is consumed. A run stops at the end of its line: 0xCA 0x09 asks
  // for ten 9s, but only four pixels are left.
  return {
      {"RunsAndSingleValues",
       With([](Pcx& p) { p.xmax = 6; p.data = {0xC5, 0x07, 0xBF, 0x01}; }),
       7, 1, Entries({7, 7, 7, 7, 7, 191, 1})},
      {"RunOfCountZeroFillsNothing",
       With([](Pcx& p) { p.xmax = 1; p.data = {0xC0, 0x55, 0x03, 0x04}; }),
       2, 1, Entries({3, 4})},
      {"RunNeverCarriesIntoTheNextLine",
       With([](Pcx& p) { p.xmax = 5; p.ymax = 1;
                         p.data = {0x01, 0x02, 0xCA, 0x09, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}; }),
       6, 2, Entries({1, 2, 9, 9, 9, 9, 5, 6, 7, 8, 9, 10})},
      {"WindowNotAtTheOrigin",
       With([](Pcx& p) { p.xmin = 10; p.xmax = 12; p.ymin = 5; p.ymax = 5; p.data = {0xC3, 0x21}; }),
       3, 1, Entries({0x21, 0x21, 0x21})},
      {"PaletteValuesUsedUnscaled",
       With([](Pcx& p) { p.data = {0x07}; }),
       1, 1, Entries({7})},
      {"EncodingOtherThanOneIsRunLength",
       With([](Pcx& p) { p.encoding = 2; p.xmax = 1; p.data = {0xC2, 0x30}; }),
       2, 1, Entries({0x30, 0x30})},
      {"Version0", With([](Pcx& p) { p.version = 0; p.data = {0x11}; }), 1, 1, Entries({0x11})},
      {"Version2", With([](Pcx& p) { p.version = 2; p.data = {0x12}; }), 1, 1, Entries({0x12})},
      {"Version3", With([](Pcx& p) { p.version = 3; p.data = {0x13}; }), 1, 1, Entries({0x13})},
      {"PaddedLinesSkipTheirPadding",
       With([](Pcx& p) { p.xmax = 2; p.ymax = 1; p.bytes_per_line = 4;
                         // With 4 bytes per line and a width of 3, the fourth byte of each line
                         // (0x2E here) is padding and never reaches the image.
                         p.data = {0x01, 0x02, 0x03, 0x2E, 0x04, 0x05, 0x06, 0x2E}; }),
       3, 2, Entries({1, 2, 3, 4, 5, 6})},
      {"RunIntoThePaddingEndsWithTheLine",
       With([](Pcx& p) { p.xmax = 2; p.ymax = 1; p.bytes_per_line = 4;
                         // 0xC9 0x02 fills the last two pixels and the padding, then stops. The
                         // second line starts fresh at 0x04, and its trailing 0x00 is its padding.
                         p.data = {0x01, 0xC9, 0x02, 0x04, 0x05, 0x06, 0x00}; }),
       3, 2, Entries({1, 2, 2, 4, 5, 6})},
      {"TrueColourPlanesAreRedGreenBlue",
       With([](Pcx& p) { p.planes = 3; p.palette = false; p.xmax = 1; p.ymax = 1;
                         // Each line holds a red, a green and a blue plane, each bytes_per_line
                         // wide. The result has three bytes per pixel, so line one gives (200,1,3)
                         // and (200,2,4).
                         p.data = {0xC2, 0xC8, 0x01, 0x02, 0x03, 0x04,
                                   0x10, 0x11, 0xC2, 0x20, 0x30, 0x31}; }),
       2, 2, Bytes{200, 1, 3, 200, 2, 4, 0x10, 0x20, 0x30, 0x11, 0x20, 0x31}},
      {"TrueColourPaddedPlaneLines",
       With([](Pcx& p) { p.planes = 3; p.palette = false; p.bytes_per_line = 2;
                         // Each one-byte plane line carries its own padding byte, which is
                         // skipped.
                         p.data = {0x0A, 0x2E, 0x0B, 0x2E, 0x0C, 0x2E}; }),
       1, 1, Bytes{0x0A, 0x0B, 0x0C}},
      {"TrueColourCutShortReadsWhite",
       With([](Pcx& p) { p.planes = 3; p.palette = false; p.xmax = 1; p.ymax = 1; p.data = {0x01, 0x02, 0x03}; }),
       2, 2, Bytes{1, 3, 255, 2, 255, 255, 255, 255, 255, 255, 255, 255}},
  };
}
// clang-format on

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<CodeCase> CodeCases() {
  // Turns a change to the defaults into the bytes of a whole file.
  auto b = [](std::function<void(Pcx&)> change) { return Build(With(std::move(change))); };
  // Three data bytes are enough for the 1x1 picture whatever the planes, so only the colour test
  // can refuse the file.
  auto colours = [&](uint8_t bits, uint8_t planes) {
    return b([=](Pcx& p) { p.bits = bits; p.planes = planes; p.data = {0x01, 0x01, 0x01}; });
  };
  // These cases fix the order of the checks. A file under 128 bytes, a manufacturer other than 10
  // or a version of 4, 6 or 255 gives kNotPcx. Both checks come before encoding 0, which gives
  // kPcxNotRle and comes before the colour test. A missing or short palette, a wrong marker and
  // 8-bit data cut short give kPcxColors. Zero sizes and 65535 × 65535 × 3 bytes, over 12.8
  // billion, give kNoMemoryImage.
  return {
      {"EmptyFile", Bytes{}, code::kNotPcx},
      {"HundredBytes", b([](Pcx& p) { p.keep = 100; }), code::kNotPcx},
      {"HeaderOneByteShort", b([](Pcx& p) { p.keep = 127; }), code::kNotPcx},
      {"ManufacturerNot10", b([](Pcx& p) { p.manufacturer = 11; }), code::kNotPcx},
      {"Version4", b([](Pcx& p) { p.version = 4; }), code::kNotPcx},
      {"Version6", b([](Pcx& p) { p.version = 6; }), code::kNotPcx},
      {"Version255", b([](Pcx& p) { p.version = 255; }), code::kNotPcx},
      {"ManufacturerBeforeEncoding", b([](Pcx& p) { p.manufacturer = 0; p.encoding = 0; }), code::kNotPcx},
      {"VersionBeforeEncoding", b([](Pcx& p) { p.version = 4; p.encoding = 0; }), code::kNotPcx},
      {"NotRunLength", b([](Pcx& p) { p.encoding = 0; }), code::kPcxNotRle},
      {"NotRunLengthBeforeTheColourTest", b([](Pcx& p) { p.encoding = 0; p.bits = 4; }), code::kPcxNotRle},
      {"FourBitsOnePlane", colours(4, 1), code::kPcxColors},
      {"OneBitFourPlanes", colours(1, 4), code::kPcxColors},
      {"OneBitThreePlanes", colours(1, 3), code::kPcxColors},
      {"EightBitsFourPlanes", colours(8, 4), code::kPcxColors},
      {"FourBitsSixteenPlanes", colours(4, 16), code::kPcxColors},
      {"TwoBitsSixtyFourPlanes", colours(2, 64), code::kPcxColors},
      {"LargeBitsPerPixel", colours(200, 1), code::kPcxColors},
      {"MarkerNot12", b([](Pcx& p) { p.marker = 0x0B; p.data = {0x01}; }), code::kPcxColors},
      {"Only700PaletteBytes", b([](Pcx& p) { p.palette_bytes = 700; p.data = {0x01}; }), code::kPcxColors},
      {"PaletteMissing", b([](Pcx& p) { p.palette = false; p.data = {0x01}; }), code::kPcxColors},
      {"ImageDataCutShort", b([](Pcx& p) { p.xmax = 99; p.ymax = 99; p.palette = false; p.data = {0x01}; }),
       code::kPcxColors},
      {"LineShorterThanTheWidth", b([](Pcx& p) { p.xmax = 9; p.bytes_per_line = 8; }), code::kNotPcx},
      {"ZeroWidth", b([](Pcx& p) { p.xmin = 5; p.xmax = 4; p.bytes_per_line = 0; }), code::kNoMemoryImage},
      {"ZeroHeight", b([](Pcx& p) { p.ymin = 1; p.ymax = 0; }), code::kNoMemoryImage},
      {"BufferTooLargeForThirtyTwoBits", b([](Pcx& p) { p.xmax = 65534; p.ymax = 65534; }), code::kNoMemoryImage},
  };
}
// clang-format on

READER_SUITES(Pcx, Files, ReadPCX, "pcx")

}  // namespace
