// The size before the pixels: with 320x200 required, as celpress requires it,
// every reader refuses a picture of another size from its header alone (status
// 1, the caller's picture untouched), and still reads a cell of that size.
// The pictures are written by ImageMagick; the scan bomb is a progressive JPEG
// of libjpeg's own with one of its scans repeated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "compiler/reader.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

struct Required {
  Required() { RequireSize(320, 200); }
  ~Required() { RequireSize(0, 0); }
};

int Read(FileType type, const Bytes& bytes, ImagePtr* image) {
  return ReadImageData(type, std::span<const uint8_t>(bytes.data(), bytes.size()), image);
}

// A picture of that size in the format of the extension, as ImageMagick writes it.
// (prefix: ImageMagick's name of the format's variant, such as BMP3:)
Bytes Made(const testutil::TempDir& dir, int width, int height, const std::string& ext, const std::string& options,
           const std::string& prefix = "") {
  const std::string out = dir / ("p" + std::to_string(width) + "x" + std::to_string(height) + "." + ext);
  const auto r = testutil::Shell("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                 " gradient:black-white " + options + " '" + prefix + out + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  return testutil::ReadFile(out);
}

TEST(CellSize, EveryReaderRefusesAnotherSizeFromItsHeaderAndReadsACell) {
  if (!testutil::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  testutil::TempDir dir;
  struct Format {
    FileType type;
    const char* ext;
    const char* options;
    const char* prefix;
  } const formats[] = {
      {kTypeBMP, "bmp", "-type TrueColor", "BMP3:"},
      {kTypeGIF, "gif", "-colors 64", ""},
      {kTypePCX, "pcx", "-colors 64", ""},
      {kTypeTGA, "tga", "-type TrueColor -compress none", ""},
      {kTypePNG, "png", "", ""},
      {kTypeJPEG, "jpg", "-interlace JPEG", ""},
  };
  const Required required;
  for (const Format& f : formats) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{320, 201}, {321, 200}, {640, 400}}) {
      const Bytes other = Made(dir, w, h, f.ext, f.options, f.prefix);
      ImagePtr image = CreateImage(2, 2);
      ASSERT_TRUE(image);
      EXPECT_EQ(Read(f.type, other, &image), code::kBadResolution) << f.ext << " " << w << "x" << h;
      EXPECT_EQ(image->Width, 2) << "the caller's picture stays";
    }
    const Bytes cell = Made(dir, 320, 200, f.ext, f.options, f.prefix);
    ImagePtr image = CreateImage(2, 2);
    EXPECT_EQ(Read(f.type, cell, &image), code::kOk) << f.ext;
    EXPECT_EQ(image->Width, 320) << f.ext;
    EXPECT_EQ(image->Height, 200) << f.ext;
  }
}

// A PNG that declares 20000x17895 and holds almost nothing: with 320x200
// required it is refused as its header is read (the library never gets to
// allocate a gigabyte); without, it is what it is, a picture cut short.
TEST(CellSize, APngBombIsRefusedBeforeItsPixels) {
  testutil::TempDir dir;
  const auto r =
      testutil::Run({"python3", "-c",
                     "import struct,sys,zlib\n"
                     "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                     "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',"
                     "20000,17895,8,0,0,0,0))"
                     "+chunk(b'IDAT',zlib.compress(bytes(20001)*4))+chunk(b'IEND',b''))\n",
                     dir / "bomb.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes bomb = testutil::ReadFile(dir / "bomb.png");
  const Required required;
  ImagePtr image = CreateImage(2, 2);
  EXPECT_EQ(Read(kTypePNG, bomb, &image), code::kBadResolution);
}

// A progressive JPEG whose last scan is repeated 600 times: each scan costs a
// pass over the picture, so past a few hundred the file is refused.
TEST(CellSize, AJpegOfTooManyScansIsRefused) {
  if (!testutil::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  testutil::TempDir dir;
  const Bytes jpeg = Made(dir, 320, 200, "jpg", "-interlace JPEG");
  // the last scan: from its SOS marker to the EOI marker at the end
  size_t sos = std::string::npos;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  }
  ASSERT_NE(sos, std::string::npos);
  ASSERT_GE(jpeg.size(), 2u);
  const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.end() - 2);
  Bytes bomb(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < 600; ++i) bomb.insert(bomb.end(), scan.begin(), scan.end());
  bomb.insert(bomb.end(), {0xFF, 0xD9});
  ImagePtr image = CreateImage(2, 2);
  EXPECT_EQ(Read(kTypeJPEG, jpeg, &image), code::kOk) << "the picture itself is sound";
  ImagePtr again = CreateImage(2, 2);
  EXPECT_EQ(Read(kTypeJPEG, bomb, &again), code::kNotJpeg);
  EXPECT_EQ(again->Width, 2);
}

}  // namespace
