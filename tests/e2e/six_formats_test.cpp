// One scene of at most 256 colours, saved as a series of cells in each of the six
// formats, compiles to six identical animation files: each the animation that
// the scene's grey cells make.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/cells.h"
#include "tests/support/img_writer.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr int kCells = 4;

// Cell k of the scene: 200 colours in bands that move from cell to cell, and a
// block that stays put, so that the later cells are partly changed.
Bytes Cell(int k) {
  Bytes rgb;
  rgb.reserve(cells::kScreen * 3);
  for (int y = 0; y < cells::kHeight; ++y) {
    for (int x = 0; x < cells::kWidth; ++x) {
      int i = (x >= 100 && x < 200 && y >= 50 && y < 150) ? 7 : ((x + 5 * k) / 3 + y * 13) % 200;
      rgb.push_back(static_cast<uint8_t>(i * 53 + 17));
      rgb.push_back(static_cast<uint8_t>(i * 101 + 71));
      rgb.push_back(static_cast<uint8_t>(i * 29 + 200));
    }
  }
  return rgb;
}

struct Format {
  const char* extension;
  const char* convert;  // a command writing {out} from the PPM {src}; empty: one of our writers
};

void PrintTo(const Format& c, std::ostream* os) { *os << c.extension; }

const Format kFormats[] = {
    {"ipi", ""},
    {"img", ""},
    {"gif", "pamtogif {src} > {out} 2>/dev/null"},
    {"tga", "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])\" "
            "{src} {out}"},
    {"pcx", "ppmtopcx -8bit {src} > {out} 2>/dev/null"},
    {"bmp", "ppmtobmp -bpp 8 {src} > {out} 2>/dev/null"},
};

class SixFormatsTest : public ::testing::TestWithParam<Format> {};

TEST_P(SixFormatsTest, SceneCompilesToTheAnimationOfItsGreyCells) {
  const std::string celpress = testutil::BinPath("celpress");
  const std::string ext = GetParam().extension;

  testutil::TempDir dir;
  std::vector<Bytes> greys;
  for (int k = 0; k < kCells; ++k) {
    const Bytes rgb = Cell(k);
    greys.push_back(cells::GreyOf(rgb));
    const std::string out = dir / ("cell0" + std::to_string(k) + "." + ext);
    if (ext == "ipi") {
      cells::WriteIPI(out, cells::kWidth, cells::kHeight, rgb);
    } else if (ext == "img") {
      testutil::WriteFile(out, testutil::MakeIMG(cells::kWidth, cells::kHeight, rgb));
    } else {
      const std::string src = dir / "scene.ppm";
      testutil::WritePPM(src, cells::kWidth, cells::kHeight, rgb);
      std::string command = GetParam().convert;
      command.replace(command.find("{src}"), 5, "'" + src + "'");
      command.replace(command.find("{out}"), 5, "'" + out + "'");
      testutil::RunResult made = testutil::Shell(command);
      ASSERT_EQ(made.status, 0) << command << ": " << made.err;
    }
  }
  testutil::RunOptions options;
  options.cwd = dir.path();
  testutil::RunResult run = testutil::Run({celpress, "*." + ext, "scene.anm"}, options);
  ASSERT_EQ(run.status, 0) << run.out;
  // Every format gives this same file, so the six animations are identical.
  EXPECT_EQ(testutil::ReadFile(dir / "scene.anm"), cells::ExpectedAnimation(greys));
}

INSTANTIATE_TEST_SUITE_P(Formats, SixFormatsTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.extension); });

}  // namespace
