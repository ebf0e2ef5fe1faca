// ReadBMP on bitmaps written at test time by Debian's ImageMagick, netpbm and
// Pillow in every form they write, compared pixel for pixel with the picture
// they were made from and with the same file decoded by another of the tools.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using namespace readercheck;
using testutil::Bytes;

// With 37 pixels a 1-bit row holds 37 bits and is padded to 8 bytes, and a 24-bit row holds 111
// bytes and is padded to 112, so every depth leaves padding for the reader to skip.
constexpr int kWidth = 37;  // odd, and not a multiple of 8: every depth has row padding
constexpr int kHeight = 23;
// A colours value outside 0 to 256, so the test builds the source with BlackAndWhitePicture
// instead of TestPicture.
constexpr int kBlackAndWhite = -1;

// bmptopnm's messages are dropped, and ppmtoppm turns whatever PNM kind it writes into PPM, so the
// comparison always gets a PPM.
const char* const kNetpbmDecode = "bmptopnm {out} 2>/dev/null | ppmtoppm > {ppm}";
// -depth 8 keeps the samples at 8 bits, as in the netpbm peer's output.
const char* const kMagickDecode = "convert {out} -depth 8 {ppm}";

struct ToolCase {
  const char* name;
  int colours;           // of the source picture: 2 to 256, 0 for many, or kBlackAndWhite
  const char* make;      // writes {out} from {src}
  uint32_t header_size;  // what the writer is known to write, checked so that the case stays what it says
  // The bits-per-pixel field, checked like header_size so that a case still tests the depth its
  // name gives.
  uint16_t bits;
  const char* peer;       // decodes {out} to {ppm}
  bool top_down = false;  // turn the written file into a top-down bitmap before reading it
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::vector<ToolCase> Cases() {
  // Without -compress none ImageMagick writes palette files run-length encoded, which
  // BmpToolRefusedTest expects the reader to refuse. The BMP3: and BMP2: prefixes select the 40-
  // and 12-byte headers.
  const char* im_pal = "convert {src} -type Palette -compress none {out}";
  const char* im_pal3 = "convert {src} -type Palette -compress none BMP3:{out}";
  const char* im_pal2 = "convert {src} -type Palette BMP2:{out}";
  return {
      {"Magick124Header1Bit", 2, im_pal, 124, 1, kNetpbmDecode},
      {"Magick108Header1BitBilevel", kBlackAndWhite, "convert {src} -type Bilevel -compress none {out}", 108, 1,
       kPillowDecode},
      {"Magick124Header4Bit", 16, im_pal, 124, 4, kNetpbmDecode},
      {"Magick124Header8Bit", 200, im_pal, 124, 8, kPillowDecode},
      {"Magick124Header24Bit", 0, "convert {src} {out}", 124, 24, kNetpbmDecode},
      {"Magick40Header1Bit", 2, im_pal3, 40, 1, kPillowDecode},
      {"Magick40Header4Bit", 16, im_pal3, 40, 4, kNetpbmDecode},
      {"Magick40Header8Bit", 256, im_pal3, 40, 8, kPillowDecode},
      {"Magick40Header24Bit", 0, "convert {src} BMP3:{out}", 40, 24, kNetpbmDecode},
      {"MagickCoreHeader1Bit", 2, im_pal2, 12, 1, kNetpbmDecode},
      {"MagickCoreHeader4Bit", 16, im_pal2, 12, 4, kPillowDecode},
      {"MagickCoreHeader8Bit", 200, im_pal2, 12, 8, kNetpbmDecode},
      {"MagickCoreHeader24Bit", 0, "convert {src} BMP2:{out}", 12, 24, kPillowDecode},
      {"Netpbm1Bit", 2, "ppmtobmp -bpp 1 {src} > {out}", 40, 1, kPillowDecode},
      {"Netpbm4Bit", 16, "ppmtobmp -bpp 4 {src} > {out}", 40, 4, kMagickDecode},
      {"Netpbm8Bit", 200, "ppmtobmp -bpp 8 {src} > {out}", 40, 8, kPillowDecode},
      {"Netpbm24Bit", 0, "ppmtobmp -bpp 24 {src} > {out}", 40, 24, kMagickDecode},
      {"NetpbmCoreHeader1Bit", 2, "ppmtobmp -os2 -bpp 1 {src} > {out}", 12, 1, kMagickDecode},
      {"NetpbmCoreHeader4Bit", 16, "ppmtobmp -os2 -bpp 4 {src} > {out}", 12, 4, kPillowDecode},
      {"NetpbmCoreHeader8Bit", 256, "ppmtobmp -os2 -bpp 8 {src} > {out}", 12, 8, kMagickDecode},
      {"NetpbmCoreHeader24Bit", 0, "ppmtobmp -os2 -bpp 24 {src} > {out}", 12, 24, kPillowDecode},
      {"Pillow1Bit", kBlackAndWhite, "{py} {dir}/save.py {src} {out} 1", 40, 1, kNetpbmDecode},
      {"Pillow8Bit", 200, "{py} {dir}/save.py {src} {out} P", 40, 8, kNetpbmDecode},
      {"Pillow24Bit", 0, "{py} {dir}/save.py {src} {out} RGB", 40, 24, kMagickDecode},
      {"Pillow32Bit", 0, "{py} {dir}/save.py {src} {out} RGBA", 40, 32, kNetpbmDecode},
      {"TopDown8Bit", 200, "ppmtobmp -bpp 8 {src} > {out}", 40, 8, kPillowDecode, true},
      {"TopDown24Bit", 0, "ppmtobmp -bpp 24 {src} > {out}", 40, 24, kPillowDecode, true},
      {"TopDown24BitMagick124Header", 0, "convert {src} {out}", 124, 24, kMagickDecode, true},
  };
}

uint32_t Le32(const Bytes& b, size_t at) {
  // The top byte is widened to uint32_t before the shift by 24, so the shift is never done on a
  // signed int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Stores the rows of a bottom-up bitmap the other way round and negates its height.
Bytes MakeTopDown(Bytes file) {
  // Offsets 10, 18, 22 and 28 hold the pixel offset, width, height and depth only in headers of 40
  // bytes or more, and every top_down case uses one of those.
  const uint32_t offset = Le32(file, 10);
  const int32_t height = static_cast<int32_t>(Le32(file, 22));
  // Rows are padded to whole 4-byte words. For example, 37 pixels at 8 bits give (296 + 31) / 32 *
  // 4 = 40 bytes.
  const size_t row = (size_t(Le32(file, 18)) * Le16(file, 28) + 31) / 32 * 4;
  // Copying the whole file keeps the header and the palette, and only the rows are overwritten.
  // The height read from the file must be positive, meaning bottom-up.
  Bytes flipped = file;
  for (int32_t k = 0; k < height; ++k)
    std::copy_n(file.begin() + offset + k * row, row, flipped.begin() + offset + (height - 1 - k) * row);
  // For example, a height of 23 is stored as 0xFFFFFFE9, so the same header now describes a
  // top-down bitmap.
  const uint32_t negative = static_cast<uint32_t>(-height);
  for (int i = 0; i < 4; ++i) flipped[22 + i] = static_cast<uint8_t>(negative >> (8 * i));
  return flipped;
}

class BmpToolTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(BmpToolTest, ReadsWhatTheToolWrote) {
  const ToolCase& c = GetParam();
  testutil::TempDir dir;
  const Picture source =
      c.colours == kBlackAndWhite ? BlackAndWhitePicture(kWidth, kHeight) : TestPicture(kWidth, kHeight, c.colours);
  const std::string out = dir / "cell.bmp";
  ASSERT_TRUE(MakeWithTool(c.make, dir, source, out));

  Bytes file = testutil::ReadFile(out);
  // 30 bytes reach both the header-size field at 14 and the depth field at 28.
  ASSERT_GE(file.size(), 30u);
  const uint32_t header_size = Le32(file, 14);
  ASSERT_EQ(header_size, c.header_size) << "the writer no longer writes this form";
  // The 12-byte core header has 16-bit width and height fields, so its depth field sits at 24
  // instead of 28.
  ASSERT_EQ(Le16(file, header_size == 12 ? 24 : 28), c.bits) << "the writer no longer writes this depth";
  // The file is rewritten on disk because the reader and the peer both read it from out.
  if (c.top_down) testutil::WriteFile(out, file = MakeTopDown(file));

  ExpectReadsAsPeer(ReadBMP, dir, out, &source, c.peer);
}

// Each test takes its case's name, so the names in the table must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Writers, BmpToolTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the tools write that the reader is right to refuse.
struct RefusedCase {
  const char* name;
  int colours;
  const char* make;
  // The code the reader must return for this file.
  int status;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BmpToolRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(BmpToolRefusedTest, RefusedWithTheReadersCode) {
  const RefusedCase& c = GetParam();
  testutil::TempDir dir;
  // Unlike the accepted cases, no header size or depth is checked here, only the reader's status.
  ASSERT_TRUE(MakeWithTool(c.make, dir, TestPicture(kWidth, kHeight, c.colours), dir / "cell.bmp"));
  ReadResult ours = ReadWith(ReadBMP, dir / "cell.bmp");
  EXPECT_EQ(ours.status, c.status);
  EXPECT_TRUE(ours.caller_kept);
}

// Every case expects kIncompatibleBmp. The first case differs from Magick124Header8Bit only in
// leaving out -compress none.
INSTANTIATE_TEST_SUITE_P(
    Writers, BmpToolRefusedTest,
    ::testing::Values(RefusedCase{"MagickRunLength8Bit", 200, "convert {src} -type Palette {out}",
                                  code::kIncompatibleBmp},
                      RefusedCase{"MagickRunLength4Bit", 16, "convert {src} -type Palette -compress RLE {out}",
                                  code::kIncompatibleBmp},
                      RefusedCase{"MagickBitFields32Bit", 0, "convert {src} -alpha set {out}", code::kIncompatibleBmp},
                      RefusedCase{"MagickBitFields16Bit", 0, "convert {src} -define bmp:subtype=RGB565 {out}",
                                  code::kIncompatibleBmp}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
