// celexport's GIF on the shows that its tricks are for, decoded by decoders
// that nobody here wrote (Pillow, ImageMagick, ffmpeg, giflib): every frame
// must be the screen that the player's decoder leaves, for as long as it
// stays. The cases: unchanged pixels made transparent over noise that takes
// every colour (the spare index), 256 colours with no index to spare,
// palettes that change (a table per picture, the first one reused as the
// global table), long noise that fills and clears the LZW table many times
// at the smallest code size, a bar over still tiles (the unchanged pixels
// settled into runs before coding), and sprites over a dither whose colours
// come first in the file's table although the show shows them last. The
// GIF is the default one, at 4:3 (each 5 rows of the screen as 6), so that
// the tricks are checked on the pictures as they are scaled.
#include <gif_lib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "export/celexport.h"
#include "export/formats.h"
#include "export/gif_lzw.h"
#include "export/output.h"
#include "export/show.h"
#include "platform/pc/retrace_rate.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using anim::Bytes;

constexpr int kSpeed = 40;      // 3 periods a frame: no picture is sampled away
constexpr int kHeight43 = 240;  // the GIF's rows: the screen's 200 at 4:3
constexpr size_t kRgbScreen = size_t{3} * cel::kWidth * kHeight43;

Bytes RowsOf(const Bytes& screen, int left, int top, int width, int height) {
  // the pairs of each row of the rectangle, as run records
  Bytes out;
  for (int y = top; y < top + height; ++y) {
    const int from = (y * cel::kWidth + left) / 2, to = (y * cel::kWidth + left + width + 1) / 2;
    anim::Append(out, anim::RunOf(static_cast<uint16_t>(from), screen, static_cast<uint16_t>(to - from)));
  }
  return out;
}

void Fill(Bytes& screen, int left, int top, int width, int height, const std::function<uint8_t(int, int)>& colour) {
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) screen[size_t(y) * cel::kWidth + x] = colour(x, y);
}

// Grey noise of all 64 levels under two blocks that move, then a square of
// fresh noise (its pixels take every colour, so only an index past the
// colours can be transparent), then the blocks again.
Bytes NoiseUnderBlocks() {
  std::mt19937 rnd(7);
  Bytes screen(cel::kPixels);
  for (auto& v : screen) v = static_cast<uint8_t>(rnd() % 64 * 4);
  const Bytes back = screen;
  Bytes file = anim::Cat({anim::Full(screen), anim::EndFrame()});
  for (int k = 1; k <= 12; ++k) {
    if (k == 6) {
      Fill(screen, 100, 50, 96, 96, [&](int, int) { return static_cast<uint8_t>(rnd() % 64 * 4); });
      anim::Append(file, RowsOf(screen, 100, 50, 96, 96));
    } else {
      const int x = 10 + 9 * k, y = 20 + 5 * k;
      Bytes next = back;
      if (k > 6) Fill(next, 100, 50, 96, 96, [&](int a, int b) { return screen[size_t(b) * cel::kWidth + a]; });
      Fill(next, x, y, 24, 16, [](int a, int b) { return static_cast<uint8_t>((a + b) % 3 == 0 ? 252 : 8); });
      Fill(next, 300 - 2 * k, 150, 12, 30, [](int, int) { return uint8_t{128}; });
      screen = next;
      anim::Append(file, RowsOf(screen, 0, 0, cel::kWidth, cel::kHeight));
    }
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}

// A palette of 256 colours, all in use: a frame that repaints pixels in
// every one of them (no transparent index is left), and frames that change
// a few, whose unchanged pixels can use a colour that the change leaves out.
Bytes TwoHundredFiftySixColours() {
  Bytes table(pc::kPaletteBytes);
  for (int i = 0; i < 256; ++i) {
    table[3 * i] = static_cast<uint8_t>(i % 64);
    table[3 * i + 1] = static_cast<uint8_t>(i / 4);
    table[3 * i + 2] = static_cast<uint8_t>((i * 5) % 64);
  }
  Bytes screen(cel::kPixels);
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>((i * 31 + i / cel::kWidth) % 256);
  Bytes file = anim::Cat({anim::Palette(table), anim::Full(screen), anim::EndFrame()});
  for (int k = 1; k <= 6; ++k) {
    if (k == 3)
      Fill(screen, 0, 0, 160, 100, [](int x, int y) { return static_cast<uint8_t>((x * 3 + y * 7) % 256); });
    else
      Fill(screen, 40 * k, 120, 30, 20, [k](int x, int) { return static_cast<uint8_t>(x % 4 + k); });
    anim::Append(file, RowsOf(screen, 0, 0, cel::kWidth, cel::kHeight));
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}

// Palettes that change: more colours than one table holds. The second
// palette changes every pixel's colour without a pixel record; the first
// comes back, and a frame drawn under it again is written against the
// global table with a transparent index.
Bytes ChangingPalettes() {
  auto palette = [](int k) {
    Bytes table(pc::kPaletteBytes);
    for (int i = 0; i < 256; ++i) {
      table[3 * i] = static_cast<uint8_t>((i + 11 * k) % 64);
      table[3 * i + 1] = static_cast<uint8_t>((i / 4 + 3 * k) % 64);
      table[3 * i + 2] = static_cast<uint8_t>((i / 16 * 4 + k) % 64);
    }
    return table;
  };
  Bytes screen(cel::kPixels);  // every index: each palette brings 256 colours
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>((i * 7 + i / cel::kWidth * 3) % 256);
  Bytes file = anim::Cat({anim::Palette(palette(0)), anim::Full(screen), anim::EndFrame()});
  anim::Append(file, anim::Word(100, 4, 8));
  anim::Append(file, anim::EndFrame());
  anim::Append(file, anim::Palette(palette(1)));
  anim::Append(file, anim::EndFrame());
  anim::Append(file, anim::Palette(palette(0)));
  anim::Append(file, anim::Word(9000, 200, 100));
  anim::Append(file, anim::EndFrame());
  Fill(screen, 50, 50, 40, 40, [](int x, int y) { return static_cast<uint8_t>((x ^ y) & 0xFC); });
  anim::Append(file, RowsOf(screen, 50, 50, 40, 40));
  anim::Append(file, anim::EndFrame());
  anim::Append(file, anim::Palette(palette(2)));
  anim::Append(file, anim::Word(16000, 1, 2));
  anim::Append(file, anim::EndFrame());
  anim::Append(file, anim::End());
  return file;
}

// Two colours of noise, full screens: the code size is 2 and the table
// fills many times in every frame.
Bytes TwoColoursOfNoise() {
  std::mt19937 rnd(11);
  Bytes file;
  for (int k = 0; k < 5; ++k) {
    Bytes screen(cel::kPixels);
    // runs of random length, so that the coder finds strings worth keeping
    for (size_t i = 0; i < screen.size();) {
      const uint8_t v = rnd() % 2 ? 252 : 0;
      for (size_t n = rnd() % (k + 2) + 1; n > 0 && i < screen.size(); --n) screen[i++] = v;
    }
    anim::Append(file, k == 0 ? anim::Full(screen) : RowsOf(screen, 0, 0, cel::kWidth, cel::kHeight));
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}

// A still backdrop of 8x8 grey tiles under a bright bar that moves by less
// than its width and a dark block that moves down: the part of the bar that
// stays goes on in the bar's colour, the tiles around it are transparent.
Bytes BarOverTiles() {
  Bytes back(cel::kPixels);
  Fill(back, 0, 0, cel::kWidth, cel::kHeight,
       [](int x, int y) { return static_cast<uint8_t>(100 + x % 8 * 5 + y % 8 * 3); });
  Bytes file;
  for (int k = 0; k < 20; ++k) {
    Bytes screen = back;
    Fill(screen, 7 * k, 0, 24, cel::kHeight, [](int, int) { return uint8_t{255}; });
    Fill(screen, 200, 20 + 4 * k, 60, 40, [](int, int) { return uint8_t{20}; });
    anim::Append(file, k == 0 ? anim::Full(screen) : RowsOf(screen, 0, 0, cel::kWidth, cel::kHeight));
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}

// Sixteen greys dithered (no two neighbours alike) under a disc and a
// three-colour box that first show in the second picture: the file's table
// puts the sprites' colours first, so that the pictures after the first need
// 4 bits, and the transparent index of a picture whose rectangle holds
// every grey it changes to is one that no pixel in it takes.
Bytes SpritesOverDither() {
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Bytes back(cel::kPixels);
  Fill(back, 0, 0, cel::kWidth, cel::kHeight, [](int x, int y) {
    const int v = (x + y / 2) * 15 * 16 / (cel::kWidth + cel::kHeight / 2);
    return static_cast<uint8_t>(std::min(15, v / 16 + (v % 16 > kBayer[y % 4][x % 4])));
  });
  Bytes table(pc::kPaletteBytes);  // 0-15 greys, 16 red, 17-19 green, blue, yellow
  for (int i = 0; i < 16; ++i) std::fill_n(&table[size_t(3 * i)], 3, static_cast<uint8_t>(4 * i));
  const uint8_t sprites[4][3] = {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 63, 0}};
  for (int i = 0; i < 4; ++i) std::copy_n(sprites[i], 3, &table[size_t(3 * (16 + i))]);
  Bytes file = anim::Cat({anim::Palette(table), anim::Full(back), anim::EndFrame()});
  for (int k = 1; k <= 20; ++k) {
    Bytes screen = back;
    const int cx = 20 + 6 * k, cy = 100 + static_cast<int>(60 * std::sin(k / 5.0));
    Fill(screen, cx - 9, cy - 9, 19, 19, [&](int x, int y) {
      const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      return d <= 81 ? uint8_t{16} : screen[size_t(y) * cel::kWidth + x];
    });
    Fill(screen, 280 - 3 * k, 150, 12, 20, [k](int x, int y) { return static_cast<uint8_t>(17 + (x + y + k) % 3); });
    anim::Append(file, RowsOf(screen, 0, 0, cel::kWidth, cel::kHeight));
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}

// Bars of all 256 indices across the whole screen, moving 3 pixels a frame
// by bars 5 wide, so that each frame changes most of the screen and leaves
// the rest: long enough that the probes that guide the other frames come
// further apart while they find the same way, and that most frames take
// their way from one of them.
Bytes MovingBars(int frames) {
  Bytes file;
  for (int k = 0; k < frames; ++k) {
    Bytes screen(cel::kPixels);
    Fill(screen, 0, 0, cel::kWidth, cel::kHeight,
         [k](int x, int y) { return static_cast<uint8_t>(((x + 3 * k) / 5 + y / 50 * 64) % 256); });
    anim::Append(file, k == 0 ? anim::Full(screen) : RowsOf(screen, 0, 0, cel::kWidth, cel::kHeight));
    anim::Append(file, anim::EndFrame());
  }
  anim::Append(file, anim::End());
  return file;
}
Bytes HundredFramesOfBars() { return MovingBars(100); }

struct Show {
  const char* name;
  Bytes (*make)();
};
void PrintTo(const Show& s, std::ostream* os) { *os << s.name; }

const Show kShows[] = {
    {"NoiseUnderBlocks", NoiseUnderBlocks}, {"TwoHundredFiftySixColours", TwoHundredFiftySixColours},
    {"ChangingPalettes", ChangingPalettes}, {"TwoColoursOfNoise", TwoColoursOfNoise},
    {"BarOverTiles", BarOverTiles},         {"SpritesOverDither", SpritesOverDither},
    {"MovingBars", HundredFramesOfBars},
};

struct Expected {
  std::vector<Bytes> frames;    // RGB
  std::vector<int64_t> centis;  // how long each stays, in hundredths
};

Expected PlayerFrames(const Bytes& file) {
  std::vector<uint8_t> data(file.begin(), file.end());
  cel::Playback play(data, kSpeed, 1);
  cel::Picture p;
  int64_t periods, start = 0;
  Expected e;
  while (play.Next(&p, &periods)) {
    Bytes rgb;
    rgb.reserve(kRgbScreen);
    // row y of the picture is row y * 5 / 6 of the screen
    for (int y = 0; y < kHeight43; ++y)
      for (size_t i = size_t(y * 5 / 6) * cel::kWidth, end = i + cel::kWidth; i < end; ++i)
        rgb.insert(rgb.end(), &p.rgb[3 * p.index[i]], &p.rgb[3 * p.index[i]] + 3);
    e.frames.push_back(std::move(rgb));
    e.centis.push_back(pc::PeriodsToTicks(start + periods, 100) - pc::PeriodsToTicks(start, 100));
    start += periods;
  }
  return e;
}

std::vector<Bytes> Split(const Bytes& all) {
  std::vector<Bytes> frames;
  for (size_t at = 0; at + kRgbScreen <= all.size(); at += kRgbScreen)
    frames.emplace_back(all.begin() + at, all.begin() + at + kRgbScreen);
  EXPECT_EQ(all.size() % kRgbScreen, 0u);
  return frames;
}

// The frames as each decoder composes them, and the delays that two of them read.
std::vector<Bytes> PillowFrames(const std::string& gif, std::vector<int64_t>* centis) {
  testutil::RunResult r =
      testutil::Run({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                     "with open(sys.argv[2], 'wb') as out, open(sys.argv[3], 'w') as d:\n"
                     "  for i in range(im.n_frames):\n    im.seek(i)\n    out.write(im.convert('RGB').tobytes())\n"
                     "    d.write('%d\\n' % (im.info['duration'] // 10))\n",
                     gif, gif + ".pil", gif + ".pil.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes text = testutil::ReadFile(gif + ".pil.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  for (int64_t v; in >> v;) centis->push_back(v);
  return Split(testutil::ReadFile(gif + ".pil"));
}

std::vector<Bytes> MagickFrames(const std::string& gif, std::vector<int64_t>* centis) {
  testutil::RunResult r = testutil::Run({"convert", gif, "-coalesce", "-depth", "8", "rgb:" + gif + ".im"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = testutil::Run({"identify", "-format", "%T\n", gif});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  for (int64_t v; in >> v;) centis->push_back(v);
  return Split(testutil::ReadFile(gif + ".im"));
}

std::vector<Bytes> FfmpegFrames(const std::string& gif) {
  testutil::RunResult r = testutil::Run({"ffmpeg", "-v", "error", "-y", "-i", gif, "-fps_mode", "passthrough", "-f",
                                         "rawvideo", "-pix_fmt", "rgb24", gif + ".ff"});
  EXPECT_EQ(r.status, 0) << r.err;
  return Split(testutil::ReadFile(gif + ".ff"));
}

// giflib's decoder, each image drawn over the canvas as the file says
// (disposal: left in place; the transparent index leaves the canvas).
std::vector<Bytes> GiflibFrames(const std::string& gif) {
  int error = 0;
  GifFileType* g = DGifOpenFileName(gif.c_str(), &error);
  EXPECT_NE(g, nullptr);
  std::vector<Bytes> frames;
  if (!g) return frames;
  EXPECT_EQ(DGifSlurp(g), GIF_OK);
  Bytes canvas(size_t(g->SWidth) * g->SHeight * 3, 0);
  for (int k = 0; k < g->ImageCount; ++k) {
    const SavedImage& im = g->SavedImages[k];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, k, &gcb);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    const GifImageDesc& d = im.ImageDesc;
    EXPECT_FALSE(d.Left + d.Width > g->SWidth || d.Top + d.Height > g->SHeight);
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int v = im.RasterBits[size_t(y) * d.Width + x];
        if (v == gcb.TransparentColor) continue;
        EXPECT_LT(v, map->ColorCount);
        uint8_t* px = &canvas[(size_t(d.Top + y) * g->SWidth + d.Left + x) * 3];
        px[0] = map->Colors[v].Red;
        px[1] = map->Colors[v].Green;
        px[2] = map->Colors[v].Blue;
      }
    }
    frames.push_back(canvas);
  }
  DGifCloseFile(g, &error);
  return frames;
}

class GifExport : public ::testing::TestWithParam<Show> {};

TEST_P(GifExport, EveryDecoderSeesTheShowsScreensForTheirTime) {
  testutil::TempDir dir;
  const Bytes show = GetParam().make();
  testutil::WriteFile(dir / "SHOW.ANM", show);
  const Expected expected = PlayerFrames(show);
  ASSERT_GT(expected.frames.size(), 3u);
  std::vector<std::string> args{"celexport",     "-q", "--speed", std::to_string(kSpeed), dir / "SHOW.ANM",
                                dir / "show.gif"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ASSERT_EQ(CelexportMain(static_cast<int>(argv.size()), argv.data()), 0);
  const std::string gif = dir / "show.gif";

  std::vector<int64_t> pil_centis, magick_centis;
  const std::vector<std::pair<const char*, std::vector<Bytes>>> decoded = {
      {"Pillow", PillowFrames(gif, &pil_centis)},
      {"ImageMagick", MagickFrames(gif, &magick_centis)},
      {"ffmpeg", FfmpegFrames(gif)},
      {"giflib", GiflibFrames(gif)},
  };
  for (const auto& [decoder, frames] : decoded) {
    SCOPED_TRACE(decoder);
    ASSERT_EQ(frames.size(), expected.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == expected.frames[i]) << "frame " << i;
  }
  EXPECT_EQ(pil_centis, expected.centis);
  EXPECT_EQ(magick_centis, expected.centis);
}

INSTANTIATE_TEST_SUITE_P(Shows, GifExport, ::testing::ValuesIn(kShows),
                         [](const auto& info) { return std::string(info.param.name); });

// celexport's GIF of a show against gifsicle -O3 of it, which crops, makes
// pixels transparent, reorders the table and codes again as it finds best:
// on still textured and noisy backdrops under things that move, ours is
// already no larger on the screen's grid (320x200), within half a percent at
// 4:3, and no more than a quarter larger at 4:3 than on the grid, the still
// parts transparent all the same. Also the code size: the pictures after the first of the
// dithered show need at most 4 bits, the sprites' colours placed first in
// the table (on the dither, gifsicle still finds 0.6% more).
TEST(GifExportSize, NoLargerThanGifsicleMakesItOnStillBackdrops) {
  for (const Show& show : {Show{"BarOverTiles", BarOverTiles}, Show{"SpritesOverDither", SpritesOverDither},
                           Show{"NoiseUnderBlocks", NoiseUnderBlocks}}) {
    SCOPED_TRACE(show.name);
    const bool dither = std::string(show.name) == "SpritesOverDither";
    testutil::TempDir dir;
    testutil::WriteFile(dir / "SHOW.ANM", show.make());
    // ours and gifsicle's of it, at 4:3 (the default) and on the screen's grid
    auto write = [&](const std::string& name, bool grid) {
      std::vector<std::string> args{"celexport", "-q", "--speed", std::to_string(kSpeed), dir / "SHOW.ANM", dir / name};
      if (grid) args.insert(args.begin() + 2, "--no-aspect");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      EXPECT_EQ(CelexportMain(static_cast<int>(argv.size()), argv.data()), 0);
      const testutil::RunResult r = testutil::Run({"gifsicle", "-O3", "-o", dir / ("peer-" + name), dir / name});
      EXPECT_EQ(r.status, 0) << r.err;
      return std::pair{testutil::ReadFile(dir / name).size(), testutil::ReadFile(dir / ("peer-" + name)).size()};
    };
    const auto [ours, peer] = write("show.gif", false);
    const auto [grid, grid_peer] = write("grid.gif", true);
    // the still backdrop stays transparent at 4:3: the file grows about as its rows do (6 for 5), no more
    EXPECT_LE(double(ours), 1.25 * double(grid));
    if (!dither) {
      EXPECT_LE(grid, grid_peer);
      // (gifsicle finds a few bytes in a thousand in the rows shown twice)
      EXPECT_LE(double(ours), 1.005 * double(peer));
      continue;
    }
    int error = 0;
    GifFileType* g = DGifOpenFileName((dir / "show.gif").c_str(), &error);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    const Bytes file = testutil::ReadFile(dir / "show.gif");
    DGifCloseFile(g, &error);
    // each image's LZW code size: the byte after its descriptor (and no local table); the
    // sprites' colours were the last seen, 16-19 in order of appearance
    std::vector<int> sizes;
    for (size_t at = 13 + 3 * (size_t{2} << (file[10] & 7)); at < file.size() && file[at] != 0x3B;) {
      if (file[at] == 0x21) {
        for (at += 2; file[at] != 0; at += size_t(file[at]) + 1) {
        }
        ++at;
      } else {
        ASSERT_EQ(file[at], 0x2C);
        ASSERT_EQ(file[at + 9] & 0x80, 0);
        at += 10;
        sizes.push_back(file[at]);
        for (++at; file[at] != 0; at += size_t(file[at]) + 1) {
        }
        ++at;
      }
    }
    ASSERT_EQ(sizes.size(), 21u);
    EXPECT_EQ(sizes[0], 5);  // 20 colours
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LE(sizes[i], 4) << "image " << i;
  }
}

// The writer's own file for the frames of a show, coded on `threads` threads.
Bytes WriteWith(const Bytes& show, int threads, const std::string& path) {
  std::vector<uint8_t> data(show.begin(), show.end());
  cel::ShowColours colours;
  {
    cel::Playback look(data, kSpeed, 1);
    cel::Picture p;
    int64_t periods;
    while (look.Next(&p, &periods)) {
      for (uint8_t v : p.index) {
        const uint32_t rgb = uint32_t{p.rgb[3 * v]} << 16 | uint32_t{p.rgb[3 * v + 1]} << 8 | p.rgb[3 * v + 2];
        if (std::find(colours.rgb.begin(), colours.rgb.end(), rgb) == colours.rgb.end()) {
          if (colours.rgb.size() < 256)
            colours.rgb.push_back(rgb);
          else
            colours.more = true;
        }
      }
    }
    colours.most_changed = static_cast<int>(colours.rgb.size());
  }
  cel::ExportSettings settings;
  cel::OutputFile out;
  std::string why;
  EXPECT_TRUE(out.Open(path, true, &why)) << why;
  std::unique_ptr<cel::FrameWriter> writer = cel::MakeGifWriter(&out, settings, colours, threads, &why);
  EXPECT_NE(writer, nullptr) << why;
  if (!writer) return {};
  cel::Playback play(data, kSpeed, 1);
  cel::Picture p;
  cel::Frame frame;
  int64_t periods, start = 0;
  while (play.Next(&p, &periods)) {
    cel::ScaleFrame(p, settings, &frame);
    frame.start = start;
    frame.periods = periods;
    EXPECT_TRUE(writer->Add(frame, &why)) << why;
    start += periods;
  }
  EXPECT_TRUE(writer->Finish(&why)) << why;
  EXPECT_TRUE(out.Commit(&why)) << why;
  return testutil::ReadFile(path);
}

// A long show (past the frames whose row order is tried both ways and past
// the queue of any number of threads): the same bytes with no thread, as a
// build without threads codes it, and with several.
TEST(GifExportThreads, TheFileIsTheSameWhateverTheThreads) {
  testutil::TempDir dir;
  // small frames (each tries every way for itself) and large ones (which
  // take the way of a probe before them, the probes further apart in time)
  for (const auto& [show, frames] : {std::pair{anim::RollingBall(60), 60u}, std::pair{MovingBars(150), 150u}}) {
    SCOPED_TRACE(frames);
    const Bytes alone = WriteWith(show, 0, dir / "0.gif");
    ASSERT_GT(alone.size(), 1000u);
    EXPECT_EQ(GiflibFrames(dir / "0.gif").size(), frames);
    for (int threads : {1, 2, 3, 8})
      EXPECT_TRUE(WriteWith(show, threads, dir / "n.gif") == alone) << threads << " threads";
  }
}

// The coder alone, on data long enough to fill its table many times, at
// every code size, every way of a full table, with and without pixels that
// may be transparent: giflib's decoder must read each pixel back as its
// colour, or as the transparent index where that is allowed.
TEST(GifLzw, GiflibReadsBackWhatWasCoded) {
  testutil::TempDir dir;
  constexpr int kW = 300, kH = 200;
  for (int bits = 2; bits <= 8; ++bits) {
    for (cel::gif::FullTable full :
         {cel::gif::FullTable::kClearSlowly, cel::gif::FullTable::kClearQuickly, cel::gif::FullTable::kKeep}) {
      for (bool with_keep : {false, true}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, full table way " << int(full) << ", keep " << with_keep);
        std::mt19937 rnd(static_cast<unsigned>(bits * 8 + int(full) * 2 + with_keep));
        const int colours = 1 << bits, transparent = colours - 1;
        Bytes pixels(size_t(kW) * kH), keep;
        // stretches of noise, of runs and of a repeated pattern, so that the
        // table fills and the coder's choices matter
        for (size_t i = 0; i < pixels.size(); ++i) {
          const size_t part = i / 7000 % 3;
          pixels[i] = static_cast<uint8_t>(part == 0   ? rnd() % (colours - 1)
                                           : part == 1 ? i / 13 % (colours - 1)
                                                       : (i % 37) % (colours - 1));
        }
        if (with_keep) {
          keep.resize(pixels.size());
          // long stretches (which lean to the transparent index) and lone pixels
          for (size_t i = 0; i < keep.size(); ++i) keep[i] = i / 400 % 3 == 0 || rnd() % 5 == 0;
        }
        cel::gif::LzwCoder coder;
        std::vector<uint8_t> code;
        coder.Code(pixels, keep, with_keep ? transparent : -1, bits, full, &code);
        const std::string path = dir / "lzw.gif";
        int error = 0;
        GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
        ASSERT_NE(g, nullptr);
        ColorMapObject* map = GifMakeMapObject(colours, nullptr);
        ASSERT_EQ(EGifPutScreenDesc(g, kW, kH, bits, 0, map), GIF_OK);
        ASSERT_EQ(EGifPutImageDesc(g, 0, 0, kW, kH, false, nullptr), GIF_OK);
        for (size_t at = 0; at < code.size(); at += size_t(code[at]) + 1) {
          ASSERT_GT(code[at], 0);
          ASSERT_EQ(EGifPutCodeNext(g, &code[at]), GIF_OK);
        }
        ASSERT_EQ(EGifPutCodeNext(g, nullptr), GIF_OK);
        ASSERT_EQ(EGifCloseFile(g, &error), GIF_OK);
        GifFreeMapObject(map);

        GifFileType* d = DGifOpenFileName(path.c_str(), &error);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(DGifSlurp(d), GIF_OK) << GifErrorString(d->Error);
        ASSERT_EQ(d->ImageCount, 1);
        const uint8_t* back = d->SavedImages[0].RasterBits;
        size_t wrong = 0, made_transparent = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
          if (back[i] == pixels[i]) continue;
          if (with_keep && keep[i] && back[i] == transparent) {
            ++made_transparent;
          } else {
            ++wrong;
          }
        }
        EXPECT_EQ(wrong, 0u);
        if (with_keep) {
          EXPECT_GT(made_transparent, 0u);
        }
        DGifCloseFile(d, &error);
      }
    }
  }
}

}  // namespace
