// The IPI reader: sizes from the big-endian header, the pixels in one block,
// and the caller's Image untouched on every failure.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/support/cells.h"

namespace {

using testutil::Bytes;

struct IpiCase {
  const char* what;
  Bytes file;  // empty with missing: no file at all
  bool missing;
  int status;
  int width;
  int height;
};

Bytes Header(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

Bytes WithPixels(Bytes header, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) header.push_back(static_cast<uint8_t>(i * 7));
  return header;
}

class ReadIPITest : public ::testing::TestWithParam<IpiCase> {};

TEST_P(ReadIPITest, ReadsOrRefusesLeavingTheCallerAlone) {
  const IpiCase& c = GetParam();
  testutil::TempDir dir;
  std::string path = dir / "cell.ipi";
  if (!c.missing) testutil::WriteFile(path, c.file);

  ImagePtr image = CreateImage(2, 2);
  std::memset(image->Data.get(), 0x5A, 12);
  uint8_t* before = image->Data.get();
  ASSERT_EQ(ReadIPI(path.c_str(), &image), c.status) << c.what;
  ASSERT_TRUE(image);
  if (c.status != 0) {
    EXPECT_EQ(image->Width, 2);
    EXPECT_EQ(image->Height, 2);
    EXPECT_EQ(image->Data.get(), before);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(image->Data[i], 0x5A);
    return;
  }
  EXPECT_EQ(image->Width, c.width);
  EXPECT_EQ(image->Height, c.height);
  size_t size = size_t(c.width) * c.height * 3;
  EXPECT_EQ(std::memcmp(image->Data.get(), c.file.data() + 4, size), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadIPITest,
    ::testing::Values(
        IpiCase{"2x1", WithPixels(Header(0, 2, 0, 1), 6), false, 0, 2, 1},
        IpiCase{"bytes after the last pixel are ignored", WithPixels(Header(0, 1, 0, 1), 10), false, 0, 1, 1},
        IpiCase{"300x1 takes the high byte of the width", WithPixels(Header(1, 44, 0, 1), 900), false, 0, 300, 1},
        IpiCase{"one byte short", WithPixels(Header(0, 2, 0, 2), 11), false, 209, 0, 0},
        IpiCase{"header only", Header(0, 2, 0, 2), false, 209, 0, 0},
        IpiCase{"width 0", WithPixels(Header(0, 0, 0, 2), 12), false, 206, 0, 0},
        IpiCase{"height 0", WithPixels(Header(0, 2, 0, 0), 12), false, 206, 0, 0},
        // 65279 x 65279 x 3 does not fit in 32 bits
        IpiCase{"empty file", Bytes{}, false, 206, 0, 0},
        // width 0x0102, height from two missing bytes: 65279
        IpiCase{"ends inside the header", Bytes{1, 2}, false, 209, 0, 0},
        IpiCase{"missing file", Bytes{}, true, 208, 0, 0}),
    [](const ::testing::TestParamInfo<IpiCase>& info) { return "case" + std::to_string(info.index); });

// A 320x200 cell written by the test's own writer is 192004 bytes with the header 01 40 00 C8,
// and the reader gives back the same pixels that ImageMagick's PPM holds.
TEST(ReadIPITest, FullCellFromAPictureMadeByImageMagick) {
  if (!testutil::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not available";
  testutil::TempDir dir;
  auto made = testutil::Shell("convert -seed 3 -size 320x200 plasma:fractal -depth 8 " + (dir / "p.ppm"));
  ASSERT_EQ(made.status, 0) << made.err;
  testutil::Picture pic = testutil::ReadPNM(dir / "p.ppm");
  ASSERT_EQ(pic.width, 320);
  ASSERT_EQ(pic.channels, 3);
  cells::WriteIPI(dir / "P.IPI", 320, 200, pic.pixels);
  Bytes file = testutil::ReadFile(dir / "P.IPI");
  ASSERT_EQ(file.size(), 192004u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x01, 0x40, 0x00, 0xC8}));

  ImagePtr image = CreateImage(2, 2);
  ASSERT_EQ(ReadImage((dir / "P.IPI").c_str(), &image), 0);
  EXPECT_EQ(image->Width, 320);
  EXPECT_EQ(image->Height, 200);
  EXPECT_EQ(std::memcmp(image->Data.get(), pic.pixels.data(), pic.pixels.size()), 0);
}

}  // namespace
