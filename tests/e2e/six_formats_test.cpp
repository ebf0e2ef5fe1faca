// One scene of at most 256 colours, saved as a series of cells in each of the six
// formats, compiles to six identical animation files: each the animation that
// the scene's grey cells make.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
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
    {"tga",
     "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])\" "
     "{src} {out}"},
    {"pcx", "ppmtopcx -8bit {src} > {out} 2>/dev/null"},
    {"bmp", "ppmtobmp -bpp 8 {src} > {out} 2>/dev/null"},
    {"png", "pnmtopng {src} > {out} 2>/dev/null"},
};

class SixFormatsTest : public ::testing::TestWithParam<Format> {};

TEST_P(SixFormatsTest, SceneCompilesToTheAnimationOfItsGreyCells) {
  const std::string celpress = testutil::BinPath("celpress");
  ASSERT_TRUE(testutil::FileExists(celpress)) << "celpress is not built";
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

// GIF as today's writers make it by default (GIF89a with a graphic control,
// looping or comment block before the image; interlaced rows) compiles to the
// same animation as the same pictures saved as BMP.
struct GifWriter {
  const char* name;
  const char* command;  // writes {out} from the PPM {src}
};

void PrintTo(const GifWriter& c, std::ostream* os) { *os << c.name; }

const GifWriter kGifWriters[] = {
    {"ImageMagick", "convert {src} {out}"},
    {"FfmpegLooping", "ffmpeg -loglevel error -y -i {src} -loop 0 {out}"},
    {"PillowInterlaced",
     "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('P', "
     "palette=Image.ADAPTIVE).save(sys.argv[2])\" {src} {out}"},
    {"GifsicleComment", "convert {src} {out}.in.gif && gifsicle --comment 'a cell' {out}.in.gif -o {out}"},
};

std::string Fill(std::string command, const std::string& src, const std::string& out) {
  for (size_t at; (at = command.find("{src}")) != std::string::npos;) command.replace(at, 5, "'" + src + "'");
  for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, "'" + out + "'");
  return command;
}

class TodaysGifTest : public ::testing::TestWithParam<GifWriter> {};

TEST_P(TodaysGifTest, CompilesLikeTheSamePicturesAsBmp) {
  testutil::TempDir dir;
  ASSERT_EQ(mkdir((dir / "gif").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "bmp").c_str(), 0700), 0);
  for (int k = 0; k < kCells; ++k) {
    const std::string src = dir / "scene.ppm";
    testutil::WritePPM(src, cells::kWidth, cells::kHeight, Cell(k));
    const std::string cell = "cell0" + std::to_string(k);
    const std::string gif = dir / ("gif/" + cell + ".gif");
    std::string command = Fill(GetParam().command, src, gif);
    testutil::RunResult made = testutil::Shell(command);
    ASSERT_EQ(made.status, 0) << command << ": " << made.err;
    // the GIF's own picture, as a 24-bit BMP
    command = Fill("convert {src} -type TrueColor {out}", gif, dir / ("bmp/" + cell + ".bmp"));
    made = testutil::Shell(command);
    ASSERT_EQ(made.status, 0) << command << ": " << made.err;
    std::remove((gif + ".in.gif").c_str());
  }
  testutil::RunOptions options;
  options.cwd = dir.path();
  for (const char* ext : {"gif", "bmp"}) {
    options.cwd = dir / ext;
    testutil::RunResult run =
        testutil::Run({testutil::BinPath("celpress"), std::string("*.") + ext, "cells.anm"}, options);
    ASSERT_EQ(run.status, 0) << ext << "\n" << run.out;
  }
  Bytes from_gif = testutil::ReadFile(dir / "gif/cells.anm");
  EXPECT_GT(from_gif.size(), 64006u);  // more than one frame
  EXPECT_EQ(from_gif, testutil::ReadFile(dir / "bmp/cells.anm"));
}

INSTANTIATE_TEST_SUITE_P(Writers, TodaysGifTest, ::testing::ValuesIn(kGifWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
