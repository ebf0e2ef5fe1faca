// The recorder: screens as PPM pictures through the DAC, read back by Pillow,
// and the index of what was shown.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/display/recorder.h"
#include "tests/support/testutil.h"

namespace {

TEST(Recorder, WidensSixBitsByRepeatingTheTopBits) {
  struct Case {
    uint8_t six, eight;
  };
  for (Case c : {Case{0, 0}, {1, 4}, {16, 65}, {32, 130}, {62, 251}, {63, 255}}) {
    EXPECT_EQ(display::Widen(c.six), c.eight) << int(c.six);
  }
}

TEST(Recorder, PicturesAndIndexAsAnotherReaderSeesThem) {
  if (!testutil::HaveTool("/usr/bin/python3") ||
      testutil::Shell("/usr/bin/python3 -c 'import PIL'").status != 0) {
    GTEST_SKIP() << "Pillow is not installed";
  }
  testutil::TempDir dir;
  std::vector<uint8_t> vram(0x10000), dac(768);
  for (int i = 0; i < 64000; ++i) vram[i] = static_cast<uint8_t>(i % 256);
  for (int i = 0; i < 256; ++i) {
    dac[3 * i] = static_cast<uint8_t>(i % 64);
    dac[3 * i + 1] = static_cast<uint8_t>(63 - i % 64);
    dac[3 * i + 2] = static_cast<uint8_t>(i / 4);
  }
  {
    display::Recorder rec;
    std::string why;
    ASSERT_TRUE(rec.Open(dir / "rec", &why)) << why;
    ASSERT_TRUE(rec.Record({0x13, vram.data(), dac.data()}, 12.5));
    ASSERT_TRUE(rec.Record({0x03, vram.data(), dac.data()}, 40.25));
  }
  // Pillow reads the picture; the test prints the pixels it finds at a few places
  const auto r = testutil::Shell(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "print(im.format, im.mode, im.size[0], im.size[1]); "
      "[print(*im.getpixel((x, y))) for x, y in ((0, 0), (1, 0), (63, 0), (255, 0), (64, 1), (319, 199))]\" " +
      dir.path() + "/rec/000001.ppm");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream got(r.out);
  std::string format, mode;
  int w = 0, h = 0;
  got >> format >> mode >> w >> h;
  EXPECT_EQ(format, "PPM");
  EXPECT_EQ(mode, "RGB");
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {63, 0}, {255, 0}, {64, 1}, {319, 199}}) {
    const uint8_t index = vram[y * 320 + x];
    int red, green, blue;
    got >> red >> green >> blue;
    EXPECT_EQ(red, display::Widen(dac[3 * index])) << x << "," << y;
    EXPECT_EQ(green, display::Widen(dac[3 * index + 1])) << x << "," << y;
    EXPECT_EQ(blue, display::Widen(dac[3 * index + 2])) << x << "," << y;
  }
  const auto index = testutil::ReadFile(dir / "rec/index.tsv");
  EXPECT_EQ(std::string(index.begin(), index.end()), "1\t12.500\t13\t000001.ppm\n2\t40.250\t03\t-\n");
  EXPECT_FALSE(testutil::FileExists(dir / "rec/000002.ppm")) << "no picture of text mode";
}

}  // namespace
