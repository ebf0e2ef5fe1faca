// One scene of at most 256 colours, saved as a series of cells in each of the six
// formats, compiles to six identical animation files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/img_writer.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kCells = 4;

// Cell k of the scene: 200 colours in bands that move from cell to cell, and a
// block that stays put, so that the later cells are partly changed.
Bytes Cell(int k) {
  Bytes rgb;
  rgb.reserve(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int i = (x >= 100 && x < 200 && y >= 50 && y < 150) ? 7 : ((x + 5 * k) / 3 + y * 13) % 200;
      rgb.push_back(static_cast<uint8_t>(i * 53 + 17));
      rgb.push_back(static_cast<uint8_t>(i * 101 + 71));
      rgb.push_back(static_cast<uint8_t>(i * 29 + 200));
    }
  }
  return rgb;
}

Bytes MakeIPI(const Bytes& rgb) {
  Bytes out;
  testutil::PutBE16(out, kWidth);
  testutil::PutBE16(out, kHeight);
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

struct Format {
  const char* extension;
  const char* convert;  // a command writing {out} from the PPM {src}; empty: one of our writers
};

TEST(SixFormatsTest, OneSceneCompilesToIdenticalAnimations) {
  const std::string celpress = testutil::BinPath("celpress");
  if (!testutil::FileExists(celpress)) GTEST_SKIP() << "celpress is not built";

  const std::vector<Format> formats = {
      {"ipi", ""},
      {"img", ""},
      {"gif", "pamtogif {src} > {out} 2>/dev/null"},
      {"tga", "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])\" "
              "{src} {out}"},
      {"pcx", "ppmtopcx -8bit {src} > {out} 2>/dev/null"},
      {"bmp", "ppmtobmp -bpp 8 {src} > {out} 2>/dev/null"},
  };

  testutil::TempDir dir;
  std::vector<Bytes> animations;
  for (const Format& f : formats) {
    const std::string ext = f.extension;
    const std::string folder = dir / ext;
    ASSERT_EQ(testutil::Shell("mkdir '" + folder + "'").status, 0);
    for (int k = 0; k < kCells; ++k) {
      const Bytes rgb = Cell(k);
      const std::string out = folder + "/cell0" + std::to_string(k) + "." + ext;
      if (ext == "ipi") {
        testutil::WriteFile(out, MakeIPI(rgb));
      } else if (ext == "img") {
        testutil::WriteFile(out, testutil::MakeIMG(kWidth, kHeight, rgb));
      } else {
        const std::string src = dir / "cell.ppm";
        testutil::WritePPM(src, kWidth, kHeight, rgb);
        std::string command = f.convert;
        command.replace(command.find("{src}"), 5, "'" + src + "'");
        command.replace(command.find("{out}"), 5, "'" + out + "'");
        testutil::RunResult made = testutil::Shell(command);
        ASSERT_EQ(made.status, 0) << command << ": " << made.err;
      }
    }
    testutil::RunOptions options;
    options.cwd = folder;
    testutil::RunResult run = testutil::Run({celpress, "*." + ext, "scene.anm"}, options);
    ASSERT_EQ(run.status, 0) << ext << ": " << run.out;
    animations.push_back(testutil::ReadFile(folder + "/scene.anm"));
    // the whole first cell, grey, is in the file: it is not an empty animation
    ASSERT_GT(animations.back().size(), size_t{kWidth} * kHeight) << ext;
  }
  for (size_t i = 1; i < animations.size(); ++i)
    EXPECT_EQ(animations[i], animations[0]) << formats[i].extension << " differs from " << formats[0].extension;
}

}  // namespace
