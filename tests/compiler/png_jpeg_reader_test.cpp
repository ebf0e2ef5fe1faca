// ReadPNG and ReadJPEG on files written at test time by Debian's Pillow,
// ImageMagick and netpbm: every PNG kind compared pixel for pixel with the
// picture it was made from, JPEGs with Pillow's decoding of the same file, and
// the files that the libraries refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using namespace readercheck;
using testutil::Bytes;

// The picture as a tool's mode keeps it: grey keeps the level that Pillow
// computes; everything else is exact.
struct PngCase {
  const char* name;
  const char* make;  // a command template: {src} the PPM, {out} the PNG
  int colours;       // of the test picture: 0 for many
  bool grey;         // compare with Pillow's decoding rather than the source
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class PngToolTest : public ::testing::TestWithParam<PngCase> {};

// The picture is 41 by 27, so rows are not a multiple of a power of two. Grey cases compare only
// with Pillow's decoding, because the grey level does not exist in the colour source.
TEST_P(PngToolTest, ReadsWhatTheToolWrote) {
  const PngCase& c = GetParam();
  testutil::TempDir dir;
  // colours of 0 means many colours. 200 or 16 give palette sizes that an 8-bit or a 4-bit palette
  // can hold.
  const Picture source = TestPicture(41, 27, c.colours);
  const std::string out = dir / "cell.png";
  ASSERT_TRUE(MakeWithTool(c.make, dir, source, out));
  ExpectReadsAsPeer(ReadPNG, dir, out, c.grey ? nullptr : &source, kPillowDecode);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, PngToolTest,
    ::testing::Values(PngCase{"PillowRgb", "{py} {dir}/save.py {src} {out} RGB", 0, false},
                      PngCase{"PillowRgba", "{py} {dir}/save.py {src} {out} RGBA", 0, false},
                      PngCase{"PillowPalette", "{py} {dir}/save.py {src} {out} P", 200, false},
                      PngCase{"PillowPaletteFourBits", "{py} {dir}/save.py {src} {out} P bits=4", 16, false},
                      PngCase{"PillowGrey", "{py} {dir}/save.py {src} {out} L", 0, true},
                      PngCase{"PillowGreyAlpha", "{py} {dir}/save.py {src} {out} LA", 0, true},
                      PngCase{"Magick16BitRgb", "convert {src} -depth 16 PNG48:{out}", 0, false},
                      PngCase{"Magick16BitRgba", "convert {src} -depth 16 -alpha on PNG64:{out}", 0, false},
                      PngCase{"MagickInterlaced", "convert {src} -interlace PNG {out}", 0, false},
                      PngCase{"Netpbm", "pnmtopng {src} > {out} 2>/dev/null", 0, false},
                      PngCase{"Netpbm16BitGrey", "ppmtopgm {src} | pnmdepth 65535 | pnmtopng > {out} 2>/dev/null", 0,
                              true}),
    CaseName());

// A PNG's chunks rebuilt by hand: the signature, then each chunk with its CRC.
Bytes Chunk(const std::string& type, const Bytes& data) {
  // Builds one PNG chunk. The data length comes first as four big-endian bytes and counts only the
  // data. Then come the type, the data and a CRC over the type and data.
  Bytes c;
  c.reserve(4 + type.size() + data.size() + 4);
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) c.push_back(static_cast<uint8_t>(n >> shift));
  for (const char t : type) c.push_back(static_cast<uint8_t>(t));
  c.insert(c.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFF;
  // Starts at 4, so the CRC skips the length and covers only the type and data.
  for (size_t i = 4; i < c.size(); ++i) {
    crc ^= c[i];
    // This is the bitwise, reflected CRC-32 with polynomial 0xEDB88320 that PNG uses. It starts
    // from all ones and is inverted at the end.
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  crc ^= 0xFFFFFFFF;
  // The CRC is stored big-endian, like every PNG integer.
  c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return c;
}

// The 13 bytes of IHDR data: width and height as big-endian 32-bit values, then bit depth and
// colour type. Compression, filter and interlace are all 0, the only compression and filter PNG
// defines. Colour type 2 is truecolour, for which depth 7 is not allowed.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour) {
  return {uint8_t(width >> 24),
          uint8_t(width >> 16),
          uint8_t(width >> 8),
          uint8_t(width),
          uint8_t(height >> 24),
          uint8_t(height >> 16),
          uint8_t(height >> 8),
          uint8_t(height),
          depth,
          colour,
          0,
          0,
          0};
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Puts the chunks after the eight-byte signature in the order given.
Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes file = kSignature;
  for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
  return file;
}

class PngRefusedTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(PngRefusedTest, RefusedWithItsCode) { ExpectRefused(ReadPNG, "png", GetParam()); }

// A file Pillow writes of a test picture.
Bytes Written(const char* make, int width, int height, const std::string& name) {
  testutil::TempDir dir;
  EXPECT_TRUE(MakeWithTool(make, dir, TestPicture(width, height, 0), dir / name));
  return testutil::ReadFile(dir / name);
}

// A small 8x4 RGB file, used as a valid file to damage.
Bytes GoodPng() { return Written("{py} {dir}/save.py {src} {out} RGB", 8, 4, "good.png"); }

Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// The signature (8), IHDR length (4), type (4) and data (13) add up to 29, so byte 29 is the first
// byte of the IHDR CRC. PNG requires IHDR to be the first chunk.
Bytes BadCrc() {
  Bytes b = GoodPng();
  b[29] ^= 1;  // the IHDR's CRC
  return b;
}

// An empty file and a bare signature give kCannotReadImage, but a wrong signature or a bad CRC
// gives kNotPng. Cutting the good file at 50 bytes keeps the signature and the whole 33-byte IHDR.
// Cases that need a tool leave their bytes empty and get them from the function in the last field.
INSTANTIATE_TEST_SUITE_P(
    Files, PngRefusedTest,
    ::testing::Values(CodeCase{"Empty", {}, code::kCannotReadImage},
                      CodeCase{"NotAPng", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, code::kNotPng},
                      CodeCase{"SignatureOnly", kSignature, code::kCannotReadImage},
                      CodeCase{"CutInTheImageData", {}, code::kCannotReadImage, [] { return Cut(GoodPng(), 50); }},
                      CodeCase{"BadCrc", {}, code::kNotPng, BadCrc},
                      CodeCase{"BadBitDepth", Png({Chunk("IHDR", Ihdr(4, 4, 7, 2))}), code::kNotPng},
                      CodeCase{"ZeroWidth", Png({Chunk("IHDR", Ihdr(0, 4, 8, 2))}), code::kNoMemoryImage},
                      CodeCase{"WiderThanAnImage", Png({Chunk("IHDR", Ihdr(70000, 4, 8, 2))}), code::kNoMemoryImage},
                      CodeCase{"NoImageData", Png({Chunk("IHDR", Ihdr(4, 4, 8, 2)), Chunk("IEND", {})}),
                               code::kNotPng}),
    CaseName());

TEST(PngReader, MissingFile) { ExpectMissingFileRefused(ReadPNG, "png"); }

// JPEG: lossy, so the reference is another decoder's reading of the same file.
struct JpegCase {
  const char* name;
  const char* make;
};

void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

class JpegToolTest : public ::testing::TestWithParam<JpegCase> {};

// JPEG is lossy, so no source is passed, and only Pillow's decoding of the same file counts.
TEST_P(JpegToolTest, ReadsAsPillowDecodes) {
  const JpegCase& c = GetParam();
  testutil::TempDir dir;
  const std::string out = dir / "cell.jpg";
  ASSERT_TRUE(MakeWithTool(c.make, dir, TestPicture(45, 31, 0), out));
  ExpectReadsAsPeer(ReadJPEG, dir, out, nullptr, kPillowDecode);
}

// The tools cover grey, progressive and plain encodings at different qualities.
INSTANTIATE_TEST_SUITE_P(Tools, JpegToolTest,
                         ::testing::Values(JpegCase{"Pillow", "{py} {dir}/save.py {src} {out} RGB quality=90"},
                                           JpegCase{"PillowGrey", "{py} {dir}/save.py {src} {out} L"},
                                           JpegCase{"PillowProgressive",
                                                    "{py} {dir}/save.py {src} {out} RGB progressive=1"},
                                           JpegCase{"Magick", "convert {src} -quality 75 {out}"},
                                           JpegCase{"Netpbm", "pnmtojpeg {src} > {out} 2>/dev/null"}),
                         CaseName());

Bytes GoodJpeg() { return Written("{py} {dir}/save.py {src} {out} RGB quality=95", 64, 64, "good.jpg"); }

// ImageMagick writes a 16x16 JPEG in CMYK. ReadJPEG refuses it with kNotJpeg rather than
// misreading it.
Bytes Cmyk() {
  testutil::TempDir dir;
  // The path is single-quoted because it goes through the shell.
  EXPECT_TRUE(testutil::Shell("convert -size 16x16 xc:red -colorspace CMYK '" + (dir / "c.jpg") + "'").status == 0);
  return testutil::ReadFile(dir / "c.jpg");
}

class JpegRefusedTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(JpegRefusedTest, RefusedWithItsCode) { ExpectRefused(ReadJPEG, "jpg", GetParam()); }

// An empty file or a wrong signature gives kNotJpeg. A file cut in its header or in the middle of
// its scan gives kCannotReadImage.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegRefusedTest,
    ::testing::Values(
        CodeCase{"Empty", {}, code::kNotJpeg}, CodeCase{"NotAJpeg", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, code::kNotJpeg},
        CodeCase{"CutInTheScan", {}, code::kCannotReadImage, [] { return Cut(GoodJpeg(), GoodJpeg().size() / 2); }},
        CodeCase{"CutInTheHeader", {}, code::kCannotReadImage, [] { return Cut(GoodJpeg(), 40); }},
        CodeCase{"Cmyk", {}, code::kNotJpeg, Cmyk}),
    CaseName());

TEST(JpegReader, MissingFile) { ExpectMissingFileRefused(ReadJPEG, "jpg"); }

}  // namespace
