// celimport run as a program on sources that ffmpeg, ImageMagick and Pillow
// make when the test runs: clips, an animated GIF, stills of several sizes and
// formats. The shows are read back record by record and compared with the
// tools' own decoding of the same sources.
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "show/timing.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr int kWidth = 320, kHeight = 200, kPixels = kWidth * kHeight;

// A show read back: the screen after each frame, and the palette record if any.
struct Show {
  std::vector<Bytes> frames;
  Bytes palette;               // the first palette: 768 bytes of 6-bit values, empty without one
  size_t paletteAt = 0;        // its byte offset in the file
  size_t palettes = 0;         // palette records
  std::vector<Bytes> inForce;  // the palette each frame is seen through (empty: none yet)
  bool intact = false;         // every record whole up to the end record, then only the block of facts
  size_t facts = 0;            // the size of that block
};

uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Long(const Bytes& b, size_t at) { return Word(b, at) | uint32_t{Word(b, at + 2)} << 16; }

// The size of the block of facts that fills the file from at on (celanm(5)):
// its trailer's magic and length, its CRC by zlib; 0 when there is none.
size_t FactsBlock(const Bytes& file, size_t at) {
  if (file.size() < at + 16) return 0;
  const size_t t = file.size() - 16;
  const uint32_t length = Long(file, t + 4);
  if (std::memcmp(&file[t + 12], "CELF", 4) != 0 || size_t{length} + 16 != file.size() - at) return 0;
  return crc32(0, &file[at], length + 8) == Long(file, t + 8) ? file.size() - at : 0;
}

Show ReadShow(const Bytes& file) {
  Show show;
  Bytes screen(kPixels, 0), current;
  size_t p = 0;
  while (p + 2 <= file.size()) {
    const uint16_t tag = Word(file, p);
    if (tag == 0x0000) {
      show.facts = FactsBlock(file, p + 2);
      show.intact = p + 2 + show.facts == file.size();
      break;
    } else if (tag == 0x1000) {
      show.frames.push_back(screen);
      show.inForce.push_back(current);
      p += 2;
    } else if (tag == 0x2000 && p + 6 <= file.size()) {
      const size_t at = 2 * size_t{Word(file, p + 2)};
      if (at + 2 > screen.size()) break;
      screen[at] = file[p + 4];
      screen[at + 1] = file[p + 5];
      p += 6;
    } else if (tag == 0x3000 && p + 6 <= file.size()) {
      const size_t at = 2 * size_t{Word(file, p + 2)}, count = 2 * size_t{Word(file, p + 4)};
      if (at + count > screen.size() || p + 6 + count > file.size()) break;
      std::copy(file.begin() + static_cast<long>(p + 6), file.begin() + static_cast<long>(p + 6 + count),
                screen.begin() + static_cast<long>(at));
      p += 6 + count;
    } else if (tag == 0x4000 && p + 2 + kPixels <= file.size()) {
      std::copy(file.begin() + static_cast<long>(p + 2), file.begin() + static_cast<long>(p + 2 + kPixels),
                screen.begin());
      p += 2 + kPixels;
    } else if (tag == 0x5000 && p + 770 <= file.size()) {
      current.assign(file.begin() + static_cast<long>(p + 2), file.begin() + static_cast<long>(p + 770));
      if (show.palettes++ == 0) show.palette = current, show.paletteAt = p;
      p += 770;
    } else {
      break;
    }
  }
  return show;
}

double Psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// celimport with -y: the cases of a test write one output name in turn, each
// replacing the show of the case before (CelimportKeeping leaves -y out).
testutil::RunResult Celimport(const testutil::TempDir& dir, std::vector<std::string> args, bool replace = true) {
  args.insert(args.begin(), "-q");
  if (replace) args.insert(args.begin(), "-y");
  testutil::RunOptions o;
  o.cwd = dir.path();
  o.timeout_ms = 600000;
  return testutil::RunOurs("celimport", args, o);
}

void Make(const std::string& command) { ASSERT_EQ(testutil::Shell(command).status, 0) << command; }

// The last line of the output.
std::string LastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The names in a folder.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Rows of a screen that are black throughout, from the top and from the bottom.
int BlackRowsFromTop(const Bytes& s) {
  int rows = 0;
  for (int y = 0; y < kHeight; ++y, ++rows)
    for (int x = 0; x < kWidth; ++x)
      if (s[static_cast<size_t>(y * kWidth + x)] > 8) return rows;
  return rows;
}
int BlackRowsFromBottom(const Bytes& s) {
  int rows = 0;
  for (int y = kHeight - 1; y >= 0; --y, ++rows)
    for (int x = 0; x < kWidth; ++x)
      if (s[static_cast<size_t>(y * kWidth + x)] > 8) return rows;
  return rows;
}

// The bounding box of the bright pixels.
struct Box {
  int width = 0, height = 0;
};
Box Bright(const Bytes& s) {
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (s[static_cast<size_t>(y * kWidth + x)] >= 200) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return right < 0 ? Box{} : Box{right - left + 1, bottom - top + 1};
}

TEST(Celimport, AClipBecomesFramesAtItsPace) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=10:duration=3 -c:v libx264 -pix_fmt yuv420p "
       "clip.mp4 && ffmpeg -v error -i clip.mp4 -vf scale=320:200:flags=area,format=gray -f rawvideo ref.gray");
  testutil::RunResult r = Celimport(dir, {"--grey", "luma", "clip.mp4", "CLIP.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  // the play line: 7 retrace periods a frame for 10 frames a second
  const std::string play = LastLine(r.out);
  ASSERT_EQ(play.rfind("celshow CLIP.ANM ", 0), 0u) << r.out;
  EXPECT_EQ(show::PeriodsForSpeed(std::stol(play.substr(17))), 7) << play;

  Show show = ReadShow(testutil::ReadFile(dir / "CLIP.ANM"));
  EXPECT_TRUE(show.intact);
  EXPECT_GT(show.facts, 0u);
  EXPECT_NEAR(static_cast<double>(show.frames.size()), 30, 1);
  const Bytes ref = testutil::ReadFile(dir / "ref.gray");
  ASSERT_EQ(ref.size(), size_t{30} * kPixels);
  for (size_t k = 0; k < std::min<size_t>(show.frames.size(), 30); ++k) {
    const Bytes theirs(ref.begin() + static_cast<long>(k * kPixels),
                       ref.begin() + static_cast<long>((k + 1) * kPixels));
    EXPECT_GE(Psnr(show.frames[k], theirs), 28) << "frame " << k;
    // 64 grey levels
    for (uint8_t v : show.frames[k]) ASSERT_EQ(v % 4, 0);
  }
}

TEST(Celimport, TheScreensShapeKeepsADiscRound) {
  testutil::TempDir dir;
  // a white disc 360 pixels across on grey, as a 1280x720 clip
  Make("cd '" + dir.path() +
       "' && convert -size 1280x720 xc:gray40 -fill white -draw 'circle 640,360 820,360' disc.png && "
       "ffmpeg -v error -loop 1 -i disc.png -t 1 -r 10 -c:v libx264 -pix_fmt yuv420p disc.mp4");
  struct {
    const char* mode;
    int barRows;
    double shape;  // width over height of the disc on the screen, in pixels
    int discRows;  // 0: not checked
  } cases[] = {{"--fit", 25, 1.2, 75}, {"--fill", 0, 1.2, 100}, {"--stretch", 0, 0.9, 100}};
  for (const auto& c : cases) {
    testutil::RunResult r = Celimport(dir, {c.mode, "disc.mp4", "DISC.ANM"});
    ASSERT_EQ(r.status, 0) << c.mode << r.err;
    Show show = ReadShow(testutil::ReadFile(dir / "DISC.ANM"));
    ASSERT_FALSE(show.frames.empty());
    const Bytes& s = show.frames[0];
    EXPECT_NEAR(BlackRowsFromTop(s), c.barRows, 1) << c.mode;
    EXPECT_NEAR(BlackRowsFromBottom(s), c.barRows, 1) << c.mode;
    Box disc = Bright(s);
    ASSERT_GT(disc.height, 0) << c.mode;
    EXPECT_NEAR(static_cast<double>(disc.width) / disc.height, c.shape, 0.05) << c.mode;
    EXPECT_NEAR(disc.height, c.discRows, 2) << c.mode;
  }
}

TEST(Celimport, AGifsDelaysAreKept) {
  testutil::TempDir dir;
  // four pictures, shown 10, 10, 10 and 50 hundredths of a second
  Make("cd '" + dir.path() +
       "' && /usr/bin/python3 -c \"from PIL import Image\n"
       "f=[Image.new('RGB',(160,120),(v,v,v)) for v in (40,100,160,220)]\n"
       "f[0].save('anim.gif',save_all=True,append_images=f[1:],duration=[100,100,100,500],loop=0)\"");
  testutil::RunResult r = Celimport(dir, {"anim.gif", "GIF.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  Show show = ReadShow(testutil::ReadFile(dir / "GIF.ANM"));
  EXPECT_NEAR(static_cast<double>(show.frames.size()), 8, 1);
  std::set<Bytes> distinct(show.frames.begin(), show.frames.end());
  EXPECT_EQ(distinct.size(), 4u);
  // the last picture is held: the frames from the fourth on are all of it
  size_t held = 0;
  for (const Bytes& f : show.frames) held += f == show.frames.back();
  EXPECT_EQ(held, 5u);
  EXPECT_EQ(show::PeriodsForSpeed(std::stol(LastLine(r.out).substr(std::string("celshow GIF.ANM ").size()))), 7);
}

TEST(Celimport, StillsOfAnySizeInTheOrderGiven) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && convert -size 200x320 gradient:black-white -rotate 270 -type TrueColor c.bmp && "
       "convert -size 1920x1080 xc:white a.jpg && "
       "convert -size 800x600 xc:'gray(50%)' -depth 16 -colorspace Gray b.png");
  testutil::RunResult r = Celimport(dir, {"--speed", "500", "c.bmp", "a.jpg", "b.png", "STILLS.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LastLine(r.out), "celshow STILLS.ANM 500");
  Show show = ReadShow(testutil::ReadFile(dir / "STILLS.ANM"));
  ASSERT_EQ(show.frames.size(), 3u);
  // c.bmp, a gradient from black at the left to white at the right, pixel for pixel
  EXPECT_LE(show.frames[0][100 * kWidth + 2], 8);
  EXPECT_GE(show.frames[0][100 * kWidth + 317], 244);
  EXPECT_EQ(BlackRowsFromTop(show.frames[0]), 0);
  // a.jpg letterboxed: 25 black rows above and below the white
  EXPECT_NEAR(BlackRowsFromTop(show.frames[1]), 25, 1);
  EXPECT_NEAR(BlackRowsFromBottom(show.frames[1]), 25, 1);
  EXPECT_GE(show.frames[1][100 * kWidth + 160], 244);
  // b.png, 4:3 and 16-bit grey, fills the screen at mid grey
  EXPECT_EQ(BlackRowsFromTop(show.frames[2]), 0);
  for (int i : {0, 160 * kWidth, kPixels - 1}) EXPECT_NEAR(show.frames[2][static_cast<size_t>(i)], 128, 4) << i;
}

// Pictures of the screen's own size with celpress's grey make celpress's
// file, and after its end record the block of the show's facts.
TEST(Celimport, CelpressesGreyMakesCelpressesFile) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && convert -seed 3 -size 320x200 plasma:fractal -type TrueColor CELL1.BMP && "
       "convert CELL1.BMP -roll +7+3 -type TrueColor CELL2.BMP && convert CELL1.BMP -negate CELL3.PNG");
  testutil::RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(testutil::Run({testutil::BinPath("celpress"), "CELL*.*", "PRESS.ANM"}, o).status, 0);
  testutil::RunResult r = Celimport(dir, {"--grey", "max", "CELL*.*", "IMPORT.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes imported = testutil::ReadFile(dir / "IMPORT.ANM"), pressed = testutil::ReadFile(dir / "PRESS.ANM");
  ASSERT_GT(imported.size(), pressed.size());
  EXPECT_TRUE(Bytes(imported.begin(), imported.begin() + static_cast<long>(pressed.size())) == pressed);
  EXPECT_EQ(FactsBlock(imported, pressed.size()), imported.size() - pressed.size());
}

// Formats as today's writers make them, which celpress's readers refuse.
TEST(Celimport, ReadsTodaysWritersVariants) {
  testutil::TempDir dir;
  struct {
    const char* name;
    const char* make;
  } cases[] = {
      {"rle.tga", "ffmpeg -v error -f lavfi -i testsrc2=size=400x300 -frames:v 1 rle.tga"},
      {"alpha.bmp", "convert -size 400x300 gradient:red-blue -alpha set -channel A -evaluate set 50% alpha.bmp"},
      {"few.bmp",
       "convert -size 400x300 xc:red -fill blue -draw 'rectangle 10,10 100,100' -colors 4 -type Palette "
       "-compress RLE BMP3:few.bmp"},
      {"planes.pcx", "convert -size 400x300 gradient:red-blue -type TrueColor planes.pcx"},
      {"cmyk.jpg", "convert -size 400x300 gradient:red-blue -colorspace CMYK cmyk.jpg"},
      {"prog.jpg", "convert -size 400x300 gradient:red-blue -interlace Plane prog.jpg"},
      {"grey16.png", "convert -size 400x300 gradient: -depth 16 grey16.png"},
      {"pal.png", "convert -size 400x300 xc:red -colors 2 PNG8:pal.png"},
      {"pic.tif", "convert -size 400x300 gradient:red-blue pic.tif"},
      {"pic.webp", "convert -size 400x300 gradient:red-blue pic.webp"},
      {"anim.webp",
       "convert -size 100x80 xc:red r.png && convert -size 100x80 xc:blue b.png && "
       "img2webp -loop 0 -d 100 r.png -d 300 b.png -o anim.webp"},
      {"anim.apng", "ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -plays 0 -f apng anim.apng"},
  };
  // pictures give one frame; the animations as many as their time fills
  const std::map<std::string, size_t> animated = {{"anim.webp", 4}, {"anim.apng", 10}};
  Bytes progressive, cmyk;
  for (const auto& c : cases) {
    Make("cd '" + dir.path() + "' && " + c.make);
    testutil::RunResult r = Celimport(dir, {"--grey", "luma", c.name, "ONE.ANM"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    Show show = ReadShow(testutil::ReadFile(dir / "ONE.ANM"));
    const auto frames = animated.find(c.name);
    EXPECT_EQ(show.frames.size(), frames == animated.end() ? 1u : frames->second) << c.name;
    EXPECT_TRUE(show.intact) << c.name;
    if (show.frames.empty()) continue;
    if (std::string(c.name) == "prog.jpg") progressive = show.frames[0];
    if (std::string(c.name) == "cmyk.jpg") cmyk = show.frames[0];
  }
  // the CMYK JPEG shows the same gradient as the RGB one, not its negative
  ASSERT_EQ(cmyk.size(), progressive.size());
  EXPECT_GE(Psnr(cmyk, progressive), 30);
}

TEST(Celimport, AColourShowHasOnePaletteBeforeItsFirstFrame) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=10:duration=1 -c:v libx264 -pix_fmt yuv444p "
       "colour.mp4 && ffmpeg -v error -i colour.mp4 -frames:v 1 -vf scale=320:200:flags=area -pix_fmt rgb24 -f "
       "rawvideo first.rgb");
  for (const char* dither : {"none", "ordered"}) {
    testutil::RunResult r = Celimport(dir, {"--colour", "--dither", dither, "colour.mp4", "COLOUR.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes file = testutil::ReadFile(dir / "COLOUR.ANM");
    Show show = ReadShow(file);
    ASSERT_TRUE(show.intact);
    // the palette is the first record, before the first frame's whole screen
    ASSERT_EQ(show.palette.size(), 768u);
    EXPECT_EQ(show.paletteAt, 0u);
    EXPECT_EQ(Word(file, 770), 0x4000);
    // the first frame as celexport shows it on the screen's grid, in colour, against the source
    ASSERT_EQ(testutil::RunOurs("celexport", {"-y", "--no-aspect", dir / "COLOUR.ANM", dir / "f%04d.png"}).status, 0);
    Make("cd '" + dir.path() + "' && ffmpeg -v error -y -i f0001.png -pix_fmt rgb24 -f rawvideo shown.rgb");
    const Bytes shown = testutil::ReadFile(dir / "shown.rgb");
    const Bytes source = testutil::ReadFile(dir / "first.rgb");
    ASSERT_EQ(shown.size(), source.size());
    EXPECT_GE(Psnr(shown, source), 24) << dither;
    // the same screen from the records and the palette
    Bytes mine;
    for (uint8_t index : show.frames[0])
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = show.palette[3 * size_t{index} + c];
        mine.push_back(static_cast<uint8_t>(v << 2 | v >> 4));
      }
    EXPECT_EQ(mine, shown) << dither;
  }
}

// The screen of a frame as the VGA shows it: each index through the 6-bit
// register in force, widened to 8 bits.
Bytes Shown(const Bytes& indices, const Bytes& registers) {
  Bytes rgb;
  for (uint8_t index : indices)
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = registers[3 * size_t{index} + c];
      rgb.push_back(static_cast<uint8_t>(v << 2 | v >> 4));
    }
  return rgb;
}

// Colour from a colour source unless grey is asked for; grey from a grey one,
// the very show --grey luma makes, unless colour is asked for.
TEST(Celimport, ColourFromAColourSourceGreyFromAGreyOne) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p "
       "colour.mp4 && ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -vf format=gray "
       "-c:v libx264 -pix_fmt yuv420p grey.mp4");
  const struct {
    std::vector<std::string> args;
    bool palette;
  } cases[] = {
      {{"colour.mp4"}, true},
      {{"--color", "colour.mp4"}, true},
      {{"--grey", "luma", "colour.mp4"}, false},
      {{"--grey", "max", "colour.mp4"}, false},
      {{"--diff", "4", "colour.mp4"}, false},
      {{"grey.mp4"}, false},
      {{"--colour", "grey.mp4"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("OUT.ANM");
    const testutil::RunResult r = Celimport(dir, args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    const Show show = ReadShow(testutil::ReadFile(dir / "OUT.ANM"));
    EXPECT_TRUE(show.intact);
    EXPECT_EQ(show.palettes > 0, c.palette) << args[0] << " " << args[1];
    EXPECT_EQ(show.frames.size(), 10u);
  }
  ASSERT_EQ(Celimport(dir, {"--grey", "luma", "grey.mp4", "GREY.ANM"}).status, 0);
  ASSERT_EQ(Celimport(dir, {"grey.mp4", "AUTO.ANM"}).status, 0);
  EXPECT_TRUE(testutil::ReadFile(dir / "AUTO.ANM") == testutil::ReadFile(dir / "GREY.ANM"));
  const testutil::RunResult both = Celimport(dir, {"--colour", "--grey", "luma", "grey.mp4", "BOTH.ANM"});
  EXPECT_EQ(both.status, 2);
}

// Two scenes of other colours, there and back: a palette record where the
// colours change each way, and every frame exported (PNG frames, GIF, APNG,
// WebP) is its indices through the registers in force, widened to 8 bits.
TEST(Celimport, EachSceneHasItsPaletteAndTheExportsShowIt) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=320x200:rate=25:duration=2 -f lavfi -i "
       "mandelbrot=size=320x200:rate=25 -filter_complex '[1]trim=duration=2[m];[0][m]concat=n=2:v=1' "
       "-c:v libx264 -pix_fmt yuv444p cut.mp4");
  ASSERT_EQ(Celimport(dir, {"--pingpong", "--no-sound", "cut.mp4", "CUT.ANM"}).status, 0);
  const Show show = ReadShow(testutil::ReadFile(dir / "CUT.ANM"));
  ASSERT_TRUE(show.intact);
  // 4 s at 3 retrace periods a frame, there and back
  const size_t n = show.frames.size();
  ASSERT_EQ(n, 2 * 93u - 1);
  // the first scene's palette, the second's, and the first's again on the way back
  EXPECT_EQ(show.palettes, 3u);
  EXPECT_EQ(show.inForce.front(), show.inForce.back());
  EXPECT_NE(show.inForce[30], show.inForce[70]);
  std::vector<Bytes> expected;
  for (size_t k = 0; k < show.frames.size(); ++k) expected.push_back(Shown(show.frames[k], show.inForce[k]));

  auto frames = [&](const std::string& name) {
    const std::string raw = dir / (name + ".rgb");
    const testutil::RunResult r = testutil::Run({"/usr/bin/python3", "-c",
                                                 "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                                 "with open(sys.argv[2], 'wb') as out:\n"
                                                 "  for i in range(getattr(im, 'n_frames', 1)):\n    im.seek(i)\n"
                                                 "    out.write(im.convert('RGB').tobytes())\n",
                                                 dir / name, raw});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes all = testutil::ReadFile(raw);
    std::vector<Bytes> out;
    for (size_t at = 0; at + 3 * size_t{kPixels} <= all.size(); at += 3 * size_t{kPixels})
      out.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + 3 * size_t{kPixels}));
    return out;
  };
  for (const char* name : {"cut.gif", "cut.apng", "cut.webp"}) {
    SCOPED_TRACE(name);
    // slow enough that every picture is kept, at the screen's own size
    ASSERT_EQ(testutil::RunOurs("celexport", {"-q", "-y", "--no-aspect", "--speed", "40", dir / "CUT.ANM", dir / name})
                  .status,
              0);
    const std::vector<Bytes> got = frames(name);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_TRUE(got[k] == expected[k]) << "frame " << k;
  }
  ASSERT_EQ(testutil::RunOurs("celexport", {"-q", "-y", "--no-aspect", dir / "CUT.ANM", dir / "f%04d.png"}).status, 0);
  for (size_t k : {size_t{0}, size_t{30}, n / 2, n - 31, n - 1}) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04zu.png", k + 1);
    const std::vector<Bytes> got = frames(name);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == expected[k]) << "frame " << k;
  }
}

TEST(Celimport, AnUnreadableInputLeavesNothing) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "fake.mp4", std::string("this is a text file, not a video\n"));
  testutil::WriteFile(dir / "notes", std::string("my notes\n"));
  const std::set<std::string> before = Names(dir.path());
  testutil::RunResult r = Celimport(dir, {"fake.mp4", "OUT.ANM"});
  EXPECT_EQ(r.status, 1);
  // one line naming the file and FFmpeg's reason
  EXPECT_NE(r.err.find("fake.mp4: Invalid data found when processing input"), std::string::npos) << r.err;
  EXPECT_EQ(Names(dir.path()), before);

  // an existing file that is no show is kept (a name with no extension is a show's)
  Make("cd '" + dir.path() + "' && convert -size 64x48 xc:grey ok.png");
  r = Celimport(dir, {"-y", "ok.png", "notes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("notes"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadFile(dir / "notes"), Bytes({'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'}));
  std::set<std::string> after = before;
  after.insert("ok.png");
  EXPECT_EQ(Names(dir.path()), after);

  // a FIFO in an input's place is refused before it is read
  ASSERT_EQ(mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  r = Celimport(dir, {"pipe.gif", "OUT.ANM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("pipe.gif"), std::string::npos) << r.err;
  EXPECT_FALSE(testutil::FileExists(dir / "OUT.ANM"));
}

TEST(Celimport, CommandLineMistakesAreStatus2) {
  testutil::TempDir dir;
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"only.mp4"},
                                                       {"--bogus", "a.mp4", "b.anm"},
                                                       {"--grey", "blue", "a.mp4", "b.anm"},
                                                       {"--dither", "fine", "a.mp4", "b.anm"},
                                                       {"--speed", "x", "a.mp4", "b.anm"},
                                                       {"--colour", "--diff", "8", "a.mp4", "b.anm"},
                                                       {"--duration", "0", "a.mp4", "b.anm"},
                                                       {"--fit", "--fill", "a.mp4", "b.anm"},
                                                       {"--rotate", "45", "a.mp4", "b.anm"},
                                                       {"--flip", "x", "a.mp4", "b.anm"},
                                                       {"--crop", "0:10", "a.mp4", "b.anm"},
                                                       {"--background", "nocolour", "a.mp4", "b.anm"},
                                                       {"--brightness", "2", "a.mp4", "b.anm"}};
  for (const auto& args : cases) {
    testutil::RunResult r = Celimport(dir, args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("celimport"), std::string::npos);
    EXPECT_NE(r.err.find("Try 'celimport --help'"), std::string::npos) << r.err;
  }
  // two videos: a mistake in what was asked, said before anything is read further
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -pix_fmt yuv420p one.mp4 && "
       "cp one.mp4 two.mp4");
  testutil::RunResult two = Celimport(dir, {"one.mp4", "two.mp4", "TWO.ANM"});
  EXPECT_EQ(two.status, 2) << two.err;
  EXPECT_NE(two.err.find("must be the only input"), std::string::npos) << two.err;
  // a length of 0 is said as such, not as a start past the end
  testutil::RunResult zero = Celimport(dir, {"--duration", "0", "one.mp4", "ZERO.ANM"});
  EXPECT_NE(zero.err.find("more than 0 seconds"), std::string::npos) << zero.err;
  testutil::RunResult help = Celimport(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("celimport"), std::string::npos);
}

TEST(Celimport, CutsALongSource) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10:duration=6 -c:v libx264 -pix_fmt yuv420p "
       "long.mp4");
  struct {
    std::vector<std::string> args;
    int frames;
  } cases[] = {{{"--max-frames", "12"}, 12},
               {{"--duration", "2"}, 20},
               {{"--start", "4"}, 20},
               {{"--start", "1", "--duration", "1.5"}, 15},
               {{"--speed", "200"}, 28}};
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("long.mp4");
    args.push_back("CUT.ANM");
    testutil::RunResult r = Celimport(dir, args);
    ASSERT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_NEAR(static_cast<double>(ReadShow(testutil::ReadFile(dir / "CUT.ANM")).frames.size()), c.frames, 1)
        << c.args[0];
  }
}

// A clip of noise in YUV4MPEG form, at 70 pictures a second.
void WriteNoise(const std::string& path, int pictures) {
  testutil::WriteFile(path, std::string("YUV4MPEG2 W320 H200 F70:1 Ip A1:1 Cmono\n"));
  FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  uint32_t seed = 12345;
  std::vector<uint8_t> picture(kPixels);
  for (int i = 0; i < pictures; ++i) {
    for (uint8_t& v : picture) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<uint8_t>(seed >> 24);
    }
    std::fputs("FRAME\n", f);
    std::fwrite(picture.data(), 1, picture.size(), f);
  }
  std::fclose(f);
}

// Ctrl-C in the middle of a show leaves nothing, and so does SIGKILL (no
// program can act on it): the show is unnamed until it is whole. A GIF whose
// last picture stays a minute makes 4000 frames of one retrace each; their
// progress bar goes to a terminal that nobody reads, which fills up and holds
// celimport in the middle of its run, its output open.
TEST(Celimport, CtrlCOrAKillLeavesNothing) {
  for (int sig : {SIGINT, SIGKILL}) {
    testutil::TempDir dir;
    Make("cd '" + dir.path() +
         "' && /usr/bin/python3 -c \"from PIL import Image\n"
         "f=[Image.new('RGB',(16,16),(v,v,v)) for v in (40,220)]\n"
         "f[0].save('long.gif',save_all=True,append_images=f[1:],duration=[10,60000],loop=0)\n"
         "f[0].save('still.png')\"");
    const std::set<std::string> before = Names(dir.path());
    termios t = testutil::ShellTermios();
    testutil::SpawnOptions o;
    o.cwd = dir.path();
    o.terminal = &t;
    o.default_signals = true;
    testutil::Child child({testutil::BinPath("celimport"), "long.gif", "LONG.ANM"}, o);
    ASSERT_TRUE(child.started());
    // until its output is open (a run that never opens one is a hang for the runner to stop)
    while (!testutil::HoldsUnnamedFile(child.pid(), dir.path())) {
      ASSERT_EQ(child.Wait(0), -1) << "ended before it was stopped";
      sched_yield();
    }
    kill(child.pid(), sig);
    EXPECT_EQ(child.Wait(), 128 + sig);
    EXPECT_EQ(Names(dir.path()), before);
    ASSERT_EQ(Celimport(dir, {"still.png", "STILL.ANM"}).status, 0);
    std::set<std::string> after = before;
    after.insert("STILL.ANM");
    EXPECT_EQ(Names(dir.path()), after);
  }
}

// A command that forgot its output name (or a wildcard that matched pictures
// or videos only) names an input's kind last: celimport leaves it as it was.
// An earlier show, or an empty file, is replaced only with -y; even with it a
// picture or video stays as it was.
TEST(Celimport, NeverTakesAnExistingPictureOrVideoAsItsOutput) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && convert -size 64x48 xc:grey a.png && cp a.png b.png && convert a.png b.jpg && convert a.png b.webp && "
       "convert a.png PICTURE.ANM && "
       "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p clip.mp4 && "
       "ffmpeg -v error -i clip.mp4 -c:v ffv1 clip.mkv && ffmpeg -v error -i clip.mp4 anim.gif && cp clip.mp4 "
       "other.mp4");
  // A picture or a show's name over a picture: never, -y or not. A name that
  // celexport writes (.webp, .mp4, .mkv, .gif) is that file, written in one
  // step: an existing one only with -y, as every program's output.
  const struct {
    std::vector<std::string> args;
    bool yes;    // -y given
    int status;  // 2: no program writes such a file
  } refused[] = {
      {{"a.png", "b.png"}, true, 2},        {{"a.png", "b.jpg"}, true, 2},         {{"a.png", "PICTURE.ANM"}, true, 1},
      {{"a.png", "b.webp"}, false, 1},      {{"clip.mp4", "other.mp4"}, false, 1}, {{"clip.mp4", "clip.mkv"}, false, 1},
      {{"clip.mp4", "anim.gif"}, false, 1}, {{"a.png", "clip.mp4"}, false, 1},
  };
  for (const auto& c : refused) {
    const std::string out = dir / c.args.back();
    const Bytes earlier = testutil::ReadFile(out);
    const std::set<std::string> before = Names(dir.path());
    std::vector<std::string> args = c.args;
    if (c.yes) args.insert(args.begin(), "-y");
    const testutil::RunResult r = Celimport(dir, args, false);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.args.back()), std::string::npos) << r.out << r.err;
    EXPECT_EQ(testutil::ReadFile(out), earlier) << c.args.back();
    EXPECT_EQ(Names(dir.path()), before) << c.args.back();
  }

  // in celimport's own words, with no hint at celpress's wildcards
  testutil::WriteFile(dir / "notes", std::string("my notes\n"));
  const testutil::RunResult text = Celimport(dir, {"a.png", "notes", "-y"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err,
            "celimport: notes: an existing file that is not a show, left untouched; celimport "
            "replaces only a show\n");
  EXPECT_EQ(text.out.find("wildcard"), std::string::npos) << text.out;

  ASSERT_EQ(Celimport(dir, {"clip.mp4", "OLD.ANM"}).status, 0);
  testutil::WriteFile(dir / "EMPTY.ANM", Bytes{});
  for (const char* show : {"OLD.ANM", "EMPTY.ANM"}) {
    // without -y: one line naming -y, and the file as it was
    const Bytes earlier = testutil::ReadFile(dir / show);
    const testutil::RunResult kept = Celimport(dir, {"a.png", show}, false);
    EXPECT_EQ(kept.status, 1) << show;
    EXPECT_EQ(kept.err, std::string("celimport: ") + show + ": exists (give -y to overwrite it)\n");
    EXPECT_EQ(testutil::ReadFile(dir / show), earlier) << show;
    const testutil::RunResult r = Celimport(dir, {"a.png", show, "-y"});
    ASSERT_EQ(r.status, 0) << show << ": " << r.err;
    EXPECT_EQ(ReadShow(testutil::ReadFile(dir / show)).frames.size(), 1u) << show;
  }
}

// The play line names the show itself, quoted for the shell: pasted into
// bash it plays that file, whatever its name holds (a tab, a quote, a line
// end, a byte that is no UTF-8), and it steers no terminal on the way.
TEST(Celimport, ThePlayLineRunsTheShowWhenPasted) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() + "' && convert -size 64x48 xc:grey a.png");
  for (const std::string name : {"tab\there.ANM", "it's a \"show\"\nof mine\xff.ANM", "$(touch pwned).ANM"}) {
    const testutil::RunResult r = Celimport(dir, {"--speed", "93", "a.png", name});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(testutil::FileExists(dir / name));
    const std::string line = LastLine(r.out);
    for (unsigned char c : line) ASSERT_GE(c, 0x20) << line;
    // celshow as a function that says what it was given, for a file that is there
    testutil::RunOptions o;
    o.cwd = dir.path();
    const testutil::RunResult pasted = testutil::Run(
        {"bash", "-c", "celshow() { [ -f \"$1\" ] && [ $# = 2 ] && printf '%s|%s' \"$1\" \"$2\"; }\n" + line}, o);
    EXPECT_EQ(pasted.status, 0) << line << pasted.err;
    EXPECT_EQ(pasted.out, name + "|93") << line;
  }
  EXPECT_FALSE(testutil::FileExists(dir / "pwned"));
}

// On a terminal a progress bar counts the frames; -q draws none.
TEST(Celimport, DrawsProgressOnATerminal) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p "
       "short.mp4");
  for (bool quiet : {false, true}) {
    termios t = testutil::ShellTermios();
    testutil::SpawnOptions o;
    o.cwd = dir.path();
    o.terminal = &t;
    std::vector<std::string> argv = {testutil::BinPath("celimport"), "-y", "short.mp4", "SHORT.ANM"};
    if (quiet) argv.insert(argv.begin() + 1, "-q");
    testutil::Child child(argv, o);
    ASSERT_TRUE(child.started());
    // everything it writes, until it ends and the terminal closes
    std::string out;
    for (;;) {
      char buf[4096];
      const ssize_t n = read(child.terminal(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(out.find("10 of 10 frames") != std::string::npos, !quiet) << out;
    EXPECT_NE(out.find("celshow SHORT.ANM 93"), std::string::npos) << out;
  }
}

// A show past 64 MB is written whole, with a warning: celshow loads it whole.
TEST(Celimport, WarnsPast64Megabytes) {
  testutil::TempDir dir;
  // 1100 pictures of noise at 70 a second: every frame changes every pair
  WriteNoise(dir / "noise.y4m", 1100);
  testutil::RunResult r = Celimport(dir, {"noise.y4m", "BIG.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("passed 64 MB"), std::string::npos) << r.err;
  const Bytes file = testutil::ReadFile(dir / "BIG.ANM");
  EXPECT_GT(file.size(), size_t{64} << 20);
  Show show = ReadShow(file);
  EXPECT_TRUE(show.intact);
  EXPECT_NEAR(static_cast<double>(show.frames.size()), 1100, 1);
}

}  // namespace

// A fitted photo of any shape lies in the box the screen's shape gives it,
// and nothing but black lies outside that box (no column of the scaler's
// own beyond the picture's right edge). Vertical gradients, so that every row
// of the picture is even across.
TEST(Celimport, AFittedPhotoFillsItsBoxAndNothingElse) {
  testutil::TempDir dir;
  struct {
    int width, height;
  } shapes[] = {{3000, 4000}, {1500, 2000}, {1080, 1920}, {1000, 1000}, {2520, 1080}, {1001, 667}, {333, 999}};
  for (const auto& s : shapes) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    SCOPED_TRACE(size);
    // white at the top to a light grey at the bottom: never black inside
    Make("cd '" + dir.path() + "' && convert -size " + size + " gradient:white-gray60 -type TrueColor photo.png");
    testutil::RunResult r = Celimport(dir, {"photo.png", "PHOTO.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    Show show = ReadShow(testutil::ReadFile(dir / "PHOTO.ANM"));
    ASSERT_EQ(show.frames.size(), 1u);
    const Bytes& f = show.frames[0];
    // the 4:3 rule: the picture as shown on a 4:3 monitor, each screen pixel 1.2 times as tall as wide
    const double scale = std::min(320.0 / s.width, 240.0 / s.height);
    const double boxWidth = s.width * scale, boxHeight = s.height * scale / 1.2;
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (f[static_cast<size_t>(y * kWidth + x)] != 0) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0);
    EXPECT_NEAR(right - left + 1, boxWidth, 1);
    EXPECT_NEAR(bottom - top + 1, boxHeight, 1);
    // inside the box nothing is black, and each row is one grey across
    for (int y = top; y <= bottom; ++y) {
      const uint8_t first = f[static_cast<size_t>(y * kWidth + left)];
      for (int x = left; x <= right; ++x) {
        const uint8_t v = f[static_cast<size_t>(y * kWidth + x)];
        ASSERT_NE(v, 0) << "row " << y << " column " << x;
        ASSERT_LE(std::abs(int{v} - int{first}), 4) << "row " << y << " column " << x;
      }
    }
  }
}

// Transparent parts show the background, never the colour they hide: for
// each format that carries transparency, pictures whose transparent half
// hides white, red or black make one show, black by default and the colour
// that --background names otherwise.
TEST(Celimport, TransparencyShowsTheBackground) {
  testutil::TempDir dir;
  // 400x300: the left half an opaque mid grey, the right half transparent over a hidden colour
  Make("cd '" + dir.path() +
       "' && /usr/bin/python3 -c \"from PIL import Image\n"
       "for name, hidden in (('white', (255,255,255)), ('red', (255,0,0)), ('black', (0,0,0))):\n"
       "  im = Image.new('RGBA', (400, 300), hidden + (0,))\n"
       "  im.paste((128, 128, 128, 255), (0, 0, 200, 300))\n"
       "  im.save(name + '.png')\n"
       "  im.save(name + '.webp', lossless=True, exact=True)\n"
       "  p = Image.new('P', (400, 300), 1)\n"
       "  p.putpalette([128,128,128] + list(hidden) + [0,0,0]*254)\n"
       "  p.paste(0, (0, 0, 200, 300))\n"
       "  p.save(name + '.gif', transparency=1)\n"
       "  im.save(name + '.apng', format='PNG', save_all=True, append_images=[im], duration=100)\n"
       "\"");
  for (const char* ext : {".png", ".webp", ".gif", ".apng"}) {
    SCOPED_TRACE(ext);
    for (const std::string& background : {std::string(), std::string("white")}) {
      std::vector<Bytes> shows;
      for (const char* hidden : {"white", "red", "black"}) {
        std::vector<std::string> args;
        if (!background.empty()) args = {"--background", background};
        args.push_back(std::string(hidden) + ext);
        args.push_back("BG.ANM");
        testutil::RunResult r = Celimport(dir, args);
        ASSERT_EQ(r.status, 0) << hidden << ": " << r.err;
        Show show = ReadShow(testutil::ReadFile(dir / "BG.ANM"));
        ASSERT_FALSE(show.frames.empty()) << hidden;
        const Bytes& f = show.frames[0];
        // the opaque half mid grey, the transparent half the background
        EXPECT_NEAR(f[100 * kWidth + 60], 128, 4) << hidden;
        EXPECT_EQ(f[100 * kWidth + 260], background.empty() ? 0 : 252) << hidden;
        shows.push_back(f);
      }
      EXPECT_EQ(shows[0], shows[1]);
      EXPECT_EQ(shows[0], shows[2]);
    }
  }
}

// Which quarter of the screen's picture holds the bright block: 0 top left,
// 1 top right, 2 bottom left, 3 bottom right; -1 without one.
int BrightQuarter(const Bytes& s) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (s[static_cast<size_t>(y * kWidth + x)] >= 200) sx += x, sy += y, n += 1;
  if (n == 0) return -1;
  return (sy / n >= kHeight / 2.0 ? 2 : 0) + (sx / n >= kWidth / 2.0 ? 1 : 0);
}

// Pictures that say how to be turned (EXIF Orientation) come out the way
// Pillow's exif_transpose turns them, in every format that carries the tag,
// and as stored with --no-autorotate.
TEST(Celimport, PicturesAreTurnedUprightAsTheirExifSays) {
  testutil::TempDir dir;
  // a white block at the top left of a 400x240 picture, stored with each orientation;
  // Pillow writes the quarter where the block lands once turned upright
  Make("cd '" + dir.path() +
       "' && /usr/bin/python3 -c \"from PIL import Image, ImageOps\n"
       "im = Image.new('RGB', (400, 240), 'black')\n"
       "im.paste((255, 255, 255), (0, 0, 100, 60))\n"
       "out = open('quarters.txt', 'w')\n"
       "for o in range(1, 9):\n"
       "  ex = Image.Exif(); ex[0x0112] = o\n"
       "  for ext in ('jpg', 'png', 'webp', 'tif'):\n"
       "    im.save('o%d.%s' % (o, ext), exif=ex)\n"
       "  up = ImageOps.exif_transpose(Image.open('o%d.png' % o))\n"
       "  box = up.convert('L').point(lambda v: 255 if v > 200 else 0).getbbox()\n"
       "  cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2\n"
       "  out.write('%d %d\\\\n' % (o, (2 if cy >= up.size[1] / 2 else 0) + (1 if cx >= up.size[0] / 2 else 0)))\n"
       "\"");
  std::map<int, int> quarters;
  {
    const Bytes text = testutil::ReadFile(dir / "quarters.txt");
    std::istringstream in(std::string(text.begin(), text.end()));
    int o, q;
    while (in >> o >> q) quarters[o] = q;
  }
  ASSERT_EQ(quarters.size(), 8u);
  for (const auto& [orientation, quarter] : quarters) {
    for (const char* ext : {"jpg", "png", "webp", "tif"}) {
      const std::string name = "o" + std::to_string(orientation) + "." + ext;
      SCOPED_TRACE(name);
      testutil::RunResult r = Celimport(dir, {name, "UP.ANM"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(BrightQuarter(ReadShow(testutil::ReadFile(dir / "UP.ANM")).frames.at(0)), quarter);
      r = Celimport(dir, {"--no-autorotate", name, "AS.ANM"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(BrightQuarter(ReadShow(testutil::ReadFile(dir / "AS.ANM")).frames.at(0)), 0);
    }
  }
}

// A JPEG far larger than the screen is decoded smaller before it is scaled
// (up to an eighth of its size each way): the screen stays within 38 dB of
// the whole picture (decoded and turned upright by Pillow, cut as asked)
// scaled by ffmpeg's area filter into the same box, whichever way its EXIF
// Orientation turns it and wherever --crop cuts it; a bright block at the
// picture's top left makes a wrong turn or cut cost far more than that.
TEST(Celimport, ALargeJpegDecodedSmallerStaysThePictureScaledDown) {
  testutil::TempDir dir;
  const struct {
    const char* name;
    int width, height, orientation;
    std::vector<std::string> args;
    int cropWidth, cropHeight, cropX, cropY;  // in the upright picture; 0: all of it
    double decibels;
  } cases[] = {
      {"upright", 2400, 1800, 1, {}, 0, 0, 0, 0, 38},   // a half each way
      {"sideways", 4000, 3000, 6, {}, 0, 0, 0, 0, 38},  // an eighth
      {"turned", 4000, 3000, 3, {}, 0, 0, 0, 0, 38},    // a quarter
      {"cut-sideways", 4000, 3000, 8, {"--fill", "--crop", "2600:3400:100:500"}, 2600, 3400, 100, 500, 38},
      // a cut at an odd row of the half-size picture starts a row early there
      // (on a whole sample of its colour, which has half the rows): two rows
      // early in the whole picture, against none when it is decoded whole
      {"cut", 2400, 1800, 1, {"--crop", "2000:1500:300:250"}, 2000, 1500, 300, 250, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpg = std::string(c.name) + ".jpg";
    // soft shapes over a gradient, the top left block white once upright
    Make("cd '" + dir.path() +
         "' && /usr/bin/python3 -c \"from PIL import Image, ImageChops, ImageOps\n"
         "w, h, o = " +
         std::to_string(c.width) + ", " + std::to_string(c.height) + ", " + std::to_string(c.orientation) +
         "\n"
         "up = (h, w) if o in (5, 6, 7, 8) else (w, h)\n"
         "base = Image.linear_gradient('L').resize(up)\n"
         "soft = Image.effect_noise((up[0] // 40, up[1] // 40), 90).resize(up, Image.BICUBIC)\n"
         "im = ImageChops.add(base, soft, 1.0, -100)\n"
         "im.paste(255, (0, 0, up[0] // 5, up[1] // 5))\n"
         "im = Image.merge('RGB', (im, im.rotate(180), base))\n"
         "stored = {1: im, 3: im.transpose(Image.Transpose.ROTATE_180), 6: im.transpose(Image.Transpose.ROTATE_90),\n"
         "          8: im.transpose(Image.Transpose.ROTATE_270)}[o]\n"
         "ex = Image.Exif(); ex[0x0112] = o\n"
         "stored.save('" +
         jpg +
         "', quality=92, exif=ex)\n"
         "upright = ImageOps.exif_transpose(Image.open('" +
         jpg +
         "'))\n"
         "assert upright.size == up\n"
         "cw, ch, cx, cy = " +
         std::to_string(c.cropWidth) + ", " + std::to_string(c.cropHeight) + ", " + std::to_string(c.cropX) + ", " +
         std::to_string(c.cropY) +
         "\n"
         "if cw: upright = upright.crop((cx, cy, cx + cw, cy + ch))\n"
         "upright.convert('L').save('upright.pgm')\n"
         "\"");
    const int w = c.cropWidth ? c.cropWidth : (c.orientation >= 5 ? c.height : c.width);
    const int h = c.cropWidth ? c.cropHeight : (c.orientation >= 5 ? c.width : c.height);
    // the box the picture fills on the screen (fit), or the part of it shown
    // (--fill), scaled grey to grey (Pillow's luminance), then put on black
    std::string filter;
    long bw = 320, bh = 200;
    if (std::find(c.args.begin(), c.args.end(), "--fill") != c.args.end()) {
      const double scale = std::max(320.0 / w, 240.0 / h);
      filter =
          "crop=" + std::to_string(std::lround(320 / scale)) + ":" + std::to_string(std::lround(240 / scale)) + ",";
    } else {
      const double scale = std::min(320.0 / w, 240.0 / h);
      bw = std::lround(w * scale), bh = std::lround(h * scale / 1.2);
    }
    filter += "scale=" + std::to_string(bw) + ":" + std::to_string(bh) + ":flags=area";
    Make("cd '" + dir.path() + "' && ffmpeg -v error -y -i upright.pgm -vf " + filter +
         " -pix_fmt gray -f rawvideo box.gray");
    const Bytes box = testutil::ReadFile(dir / "box.gray");
    ASSERT_EQ(box.size(), size_t(bw * bh));
    Bytes ref(kPixels, 0);
    for (long y = 0; y < bh; ++y)
      std::copy_n(&box[size_t(y * bw)], bw, &ref[size_t(((200 - bh) / 2 + y) * 320 + (320 - bw) / 2)]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--grey", "luma", jpg, "BIG.ANM"});
    testutil::RunResult r = Celimport(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes screen = ReadShow(testutil::ReadFile(dir / "BIG.ANM")).frames.at(0);
    EXPECT_GE(Psnr(screen, ref), c.decibels);
    // turned the wrong way, the same picture is far off: the bound tells
    r = Celimport(dir, {"--rotate", "180", args[args.size() - 2], "BAD.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(Psnr(ReadShow(testutil::ReadFile(dir / "BAD.ANM")).frames.at(0), ref), 30.0);
  }
}

// A video's display matrix turns it as ffmpeg turns it when it plays it.
TEST(Celimport, AVideoIsTurnedAsItsDisplayMatrixSays) {
  testutil::TempDir dir;
  for (const char* degrees : {"90", "180", "270"}) {
    SCOPED_TRACE(degrees);
    // a white block at the top left of a 640x360 clip, stored with a rotation;
    // ffmpeg (which turns it upright by default) scaled to the screen is the reference
    Make("cd '" + dir.path() +
         "' && ffmpeg -v error -y -f lavfi -i color=black:size=640x360:rate=10:duration=1 "
         "-vf drawbox=x=0:y=0:w=160:h=90:color=white:t=fill -c:v libx264 -pix_fmt yuv420p stored.mp4 && "
         "ffmpeg -v error -y -i stored.mp4 -c copy -metadata:s:v:0 rotate=" +
         std::string(degrees) +
         " turned.mp4 && ffmpeg -v error -y -i turned.mp4 -frames:v 1 -vf scale=320:200,format=gray -f rawvideo "
         "ref.gray");
    const Bytes ref = testutil::ReadFile(dir / "ref.gray");
    ASSERT_EQ(ref.size(), size_t{kPixels});
    testutil::RunResult r = Celimport(dir, {"--stretch", "turned.mp4", "TURNED.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    Show show = ReadShow(testutil::ReadFile(dir / "TURNED.ANM"));
    ASSERT_FALSE(show.frames.empty());
    EXPECT_NE(BrightQuarter(ref), 0);
    EXPECT_EQ(BrightQuarter(show.frames[0]), BrightQuarter(ref));
  }
}

// A clip stored with a display rotation is cut and scaled as it is stored
// and only then turned: its screens are those of the same clip turned
// upright by ffmpeg's transpose and stored without a rotation, whatever the
// turn, the user's flip, the fit and the crop (on the colour samples' grid
// or between two of them). The picture has no colour, so the upright copy
// holds the very same pixels, and a white block in its top left corner (and
// ffmpeg's test pattern) makes a wrong turn or cut differ far more than the
// scaler's rounding.
TEST(Celimport, ATurnedClipMakesTheScreensOfTheSameClipStoredUpright) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=10:duration=1 "
       "-vf format=gray,drawbox=x=0:y=0:w=120:h=60:color=white:t=fill,format=yuv420p -c:v libx264 -qp 0 "
       "stored.mp4");
  const struct {
    const char* degrees;
    // ffmpeg's filter that turns the stored picture as the rotation says (a
    // rotation tag counts counter-clockwise, as the display matrix does)
    const char* upright;
  } turns[] = {{"90", "transpose=cclock"}, {"180", "hflip,vflip"}, {"270", "transpose=clock"}};
  // (every crop fits the picture either way up, 640x360 or 360x640)
  const struct {
    std::vector<std::string> args;
    const char* flip;  // the user's --flip, done by ffmpeg on the upright copy
  } shapes[] = {
      {{}, ""},
      {{"--flip", "h"}, "hflip"},
      {{"--stretch", "--flip", "v"}, "vflip"},
      {{"--crop", "200:300:40:20"}, ""},
      {{"--crop", "201:333:37:21"}, ""},
      {{"--crop", "181:321"}, ""},
      {{"--fill", "--flip", "h", "--crop", "301:211:13:9"}, "hflip"},
  };
  // how far apart two screens are: the largest difference of a pixel, and how many differ
  auto apart = [](const Bytes& a, const Bytes& b, int* largest, int* differ) {
    *largest = *differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const int d = std::abs(int{a[i]} - int{b[i]});
      *largest = std::max(*largest, d);
      *differ += d != 0;
    }
  };
  for (const auto& turn : turns) {
    const std::string tagged = std::string("tagged") + turn.degrees + ".mp4";
    Make("cd '" + dir.path() + "' && ffmpeg -v error -y -i stored.mp4 -c copy -metadata:s:v:0 rotate=" + turn.degrees +
         " " + tagged);
    for (const auto& shape : shapes) {
      std::string what = std::string(turn.degrees) + ":";
      for (const std::string& a : shape.args) what += " " + a;
      SCOPED_TRACE(what);
      // the upright copy with all its colour samples (none to move half a
      // pixel when it is cut at an odd place), as lossless as the stored clip
      const std::string upright = std::string("upright") + turn.degrees + shape.flip + ".mp4";
      Make("cd '" + dir.path() + "' && ffmpeg -v error -y -i stored.mp4 -vf " + turn.upright +
           (*shape.flip ? std::string(",") + shape.flip : "") + ",format=yuv444p -c:v libx264 -qp 0 " + upright);
      std::vector<std::string> args = shape.args;
      args.insert(args.end(), {tagged, "T.ANM"});
      testutil::RunResult r = Celimport(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      args.clear();
      for (size_t i = 0; i < shape.args.size(); ++i) {
        if (shape.args[i] == "--flip")
          ++i;
        else
          args.push_back(shape.args[i]);
      }
      args.insert(args.end(), {upright, "U.ANM"});
      r = Celimport(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Show turned = ReadShow(testutil::ReadFile(dir / "T.ANM"));
      const Show straight = ReadShow(testutil::ReadFile(dir / "U.ANM"));
      ASSERT_EQ(turned.frames.size(), straight.frames.size());
      ASSERT_FALSE(turned.frames.empty());
      for (size_t f = 0; f < turned.frames.size(); ++f) {
        int largest, differ;
        apart(turned.frames[f], straight.frames[f], &largest, &differ);
        // the scaler's rounding: a grey step (4) here and there, where the
        // area filter's weights fall between two greys (rounded one way
        // along a row, another down a column)
        EXPECT_LE(largest, 4) << "frame " << f;
        EXPECT_LE(differ, kPixels / 10) << "frame " << f;
      }
    }
    const std::string upright = std::string("upright") + turn.degrees + ".mp4";
    // turned the wrong way, the same clip is far off: the bounds tell
    testutil::RunResult r = Celimport(dir, {"--rotate", "180", tagged, "W.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Celimport(dir, {upright, "U.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    int largest, differ;
    apart(ReadShow(testutil::ReadFile(dir / "W.ANM")).frames.at(0),
          ReadShow(testutil::ReadFile(dir / "U.ANM")).frames.at(0), &largest, &differ);
    EXPECT_GT(largest, 100);
    EXPECT_GT(differ, kPixels / 4);
  }
}

// The user's own turns and cut: --rotate, --flip and --crop, in that order
// of application (the cut in the turned picture).
TEST(Celimport, RotateFlipAndCropShapeThePicture) {
  testutil::TempDir dir;
  // 1280x800 (the screen's shape) with its top left quarter white
  Make("cd '" + dir.path() + "' && convert -size 1280x800 xc:black -fill white -draw 'rectangle 0,0 639,399' q.png");
  struct {
    std::vector<std::string> args;
    int quarter;
  } cases[] = {
      {{}, 0},
      {{"--rotate", "90"}, 1},
      {{"--rotate", "180"}, 3},
      {{"--rotate", "270"}, 2},
      {{"--flip", "h"}, 1},
      {{"--flip", "v"}, 2},
      {{"--rotate", "90", "--flip", "h"}, 0},
      {{"--crop", "640:400:640:0"}, -1},  // the top right quarter: all black
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"q.png", "Q.ANM"});
    testutil::RunResult r = Celimport(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(BrightQuarter(ReadShow(testutil::ReadFile(dir / "Q.ANM")).frames.at(0)), c.quarter) << c.args.size();
  }
  // the white quarter alone: filling the screen, it is white throughout; fitted,
  // it is white between the bars of a 16:10 picture on the 4:3 screen
  testutil::RunResult r = Celimport(dir, {"--fill", "--crop", "640:400:0:0", "q.png", "W.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes white = ReadShow(testutil::ReadFile(dir / "W.ANM")).frames.at(0);
  EXPECT_EQ(std::count(white.begin(), white.end(), 252), kPixels);
  r = Celimport(dir, {"--crop", "640:400:0:0", "q.png", "W.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes fitted = ReadShow(testutil::ReadFile(dir / "W.ANM")).frames.at(0);
  EXPECT_EQ(std::count(fitted.begin(), fitted.end(), 252), 320 * 167);
  EXPECT_EQ(std::count(fitted.begin(), fitted.end(), 0), kPixels - 320 * 167);
  // a cut that reaches outside the picture is refused, and nothing is written
  r = Celimport(dir, {"--crop", "640:400:700:0", "q.png", "OUT.ANM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("outside the 1280x800 picture"), std::string::npos) << r.err;
  EXPECT_EQ(Names(dir.path()).count("OUT.ANM"), 0u);
}

// The shaping options: the levels as ffmpeg's eq gives them, a caption over
// the picture, ping-pong, and dithered greys.
TEST(Celimport, ShapingOptionsChangeThePictureAsAsked) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -pix_fmt yuv420p clip.mp4 && "
       "ffmpeg -v error -i clip.mp4 -vf eq=brightness=0.1:contrast=1.3:gamma=1.2,scale=320:200:flags=area,"
       "format=gray -f rawvideo eq.gray && "
       "convert -size 400x300 gradient:gray20-gray80 -depth 8 grad.png");
  testutil::RunResult plain = Celimport(dir, {"--grey", "luma", "clip.mp4", "PLAIN.ANM"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Show base = ReadShow(testutil::ReadFile(dir / "PLAIN.ANM"));
  ASSERT_EQ(base.frames.size(), 10u);

  // the levels: near what ffmpeg's eq makes of the same clip
  testutil::RunResult r = Celimport(
      dir, {"--grey", "luma", "--brightness", "0.1", "--contrast", "1.3", "--gamma", "1.2", "clip.mp4", "EQ.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Show eq = ReadShow(testutil::ReadFile(dir / "EQ.ANM"));
  const Bytes ref = testutil::ReadFile(dir / "eq.gray");
  ASSERT_EQ(eq.frames.size(), 10u);
  ASSERT_GE(ref.size(), size_t{kPixels});
  EXPECT_GE(Psnr(eq.frames[0], Bytes(ref.begin(), ref.begin() + kPixels)), 28);
  EXPECT_LT(Psnr(base.frames[0], Bytes(ref.begin(), ref.begin() + kPixels)),
            Psnr(eq.frames[0], Bytes(ref.begin(), ref.begin() + kPixels)));

  // a caption changes the bottom rows and nothing above them
  r = Celimport(dir, {"--grey", "luma", "--caption", "Hello, world", "clip.mp4", "CAP.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Show cap = ReadShow(testutil::ReadFile(dir / "CAP.ANM"));
  ASSERT_EQ(cap.frames.size(), 10u);
  int changed = 0, above = 0;
  for (int i = 0; i < kPixels; ++i) {
    if (cap.frames[0][static_cast<size_t>(i)] == base.frames[0][static_cast<size_t>(i)]) continue;
    ++changed;
    above += i / kWidth < 180;
  }
  EXPECT_GE(changed, 100);
  EXPECT_EQ(above, 0);

  // ping-pong: 0..9 then 8..0
  r = Celimport(dir, {"--grey", "luma", "--pingpong", "clip.mp4", "PP.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Show pp = ReadShow(testutil::ReadFile(dir / "PP.ANM"));
  ASSERT_EQ(pp.frames.size(), 19u);
  EXPECT_TRUE(pp.intact);
  for (size_t k = 0; k < 19; ++k) EXPECT_EQ(pp.frames[k], base.frames[k < 10 ? k : 18 - k]) << k;
  EXPECT_NE(LastLine(r.out).find("celshow PP.ANM"), std::string::npos);

  // dithered greys: still 64 levels; in a vertical gradient each row is one
  // level, which rounding down keeps as one grey, and which the 4x4 pattern
  // mixes of two in many rows (in a row, only four of its thresholds meet)
  for (const char* dither : {"none", "ordered"}) {
    r = Celimport(dir, {"--dither", dither, "grad.png", "G.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes g = ReadShow(testutil::ReadFile(dir / "G.ANM")).frames.at(0);
    for (uint8_t v : g) ASSERT_EQ(v % 4, 0);
    int mixed = 0;
    for (int y = 0; y < kHeight; ++y) {
      const std::set<uint8_t> row(g.begin() + y * kWidth, g.begin() + (y + 1) * kWidth);
      ASSERT_LE(row.size(), 2u) << dither << " row " << y;
      mixed += row.size() == 2;
    }
    if (std::string(dither) == "none")
      EXPECT_EQ(mixed, 0);
    else
      EXPECT_GE(mixed, kHeight / 4);
  }
  // the levels' options refuse numbers out of eq's range
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--brightness", "2"}, {"--contrast", "x"}, {"--gamma", "0"}}) {
    std::vector<std::string> args = bad;
    args.insert(args.end(), {"clip.mp4", "BAD.ANM"});
    EXPECT_EQ(Celimport(dir, args).status, 2) << bad[0];
  }
}

// A source cut short: the show keeps what was read and a warning names the
// file and says where the pictures stop; --strict makes it an error that
// writes nothing. An intact source gives no warning.
TEST(Celimport, ACutSourceIsSaidAndStrictRefusesIt) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=30:duration=8 -c:v libx264 -pix_fmt yuv420p "
       "-movflags +faststart whole.mp4 && head -c $(( $(stat -c %s whole.mp4) * 3 / 10 )) whole.mp4 > cut.mp4");
  testutil::RunResult r = Celimport(dir, {"whole.mp4", "WHOLE.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const size_t whole = ReadShow(testutil::ReadFile(dir / "WHOLE.ANM")).frames.size();

  r = Celimport(dir, {"cut.mp4", "CUT.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cut.mp4: the picture stops at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 8.00 s"), std::string::npos) << r.err;
  const Show cut = ReadShow(testutil::ReadFile(dir / "CUT.ANM"));
  EXPECT_TRUE(cut.intact);
  EXPECT_GT(cut.frames.size(), 0u);
  EXPECT_LT(cut.frames.size(), whole / 2);

  r = Celimport(dir, {"--strict", "cut.mp4", "STRICT.ANM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cut.mp4"), std::string::npos) << r.err;
  EXPECT_EQ(Names(dir.path()).count("STRICT.ANM"), 0u);
}

// An MP4 written with its index (moov) after the pictures and cut short, as
// a download that did not finish leaves it, is named for what it is, with
// status 1 and nothing written; FFmpeg itself says only that the data is
// invalid. The same clip whole imports; cut short with its index first
// (fast start), it imports what was read, with a warning.
TEST(Celimport, AClipCutBeforeItsIndexIsSaidToBeCutShort) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=3 -c:v libx264 -pix_fmt yuv420p "
       "late.mp4 && ffmpeg -v error -i late.mp4 -c copy -movflags +faststart early.mp4 && "
       "head -c $(( $(stat -c %s late.mp4) * 3 / 10 )) late.mp4 > 'cut late.mp4' && "
       "head -c $(( $(stat -c %s early.mp4) * 3 / 10 )) early.mp4 > early-cut.mp4");
  // (the index really is at the end: ffprobe finds no moov in the cut file)
  const testutil::RunResult probe = testutil::Run({"ffprobe", "-v", "error", dir / "cut late.mp4"});
  ASSERT_NE(probe.status, 0);
  EXPECT_NE(probe.err.find("moov atom not found"), std::string::npos) << probe.err;

  testutil::RunResult r = Celimport(dir, {"late.mp4", "LATE.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadShow(testutil::ReadFile(dir / "LATE.ANM")).frames.size(), 30u);

  r = Celimport(dir, {"cut late.mp4", "CUT.ANM"});
  EXPECT_EQ(r.status, 1);
  // (the name as every message of celimport's prints it: for the terminal, spaces as they are)
  EXPECT_EQ(r.err,
            "celimport: cut late.mp4: the file is cut short: its index is missing (a download that did not "
            "finish?)\n");
  EXPECT_FALSE(testutil::FileExists(dir / "CUT.ANM"));

  r = Celimport(dir, {"early-cut.mp4", "EARLY.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: early-cut.mp4: the picture stops at "), std::string::npos) << r.err;
  const size_t early = ReadShow(testutil::ReadFile(dir / "EARLY.ANM")).frames.size();
  EXPECT_GT(early, 0u);
  EXPECT_LT(early, 30u);
}

// Stills with subtitles: a cue that begins and ends between two changes of
// picture shows from within a frame of its start to within a frame of its
// end, the frames being short (the stills' time cut finer), and the stills
// still change at their own times. Without subtitles each still is one frame.
TEST(Celimport, SubtitlesOnStillsShowAtTheirTimes) {
  testutil::TempDir dir;
  Make("cd '" + dir.path() +
       "' && convert -size 320x240 xc:gray20 A.png && convert -size 320x240 xc:gray50 B.png && "
       "convert -size 320x240 xc:gray80 C.png");
  testutil::WriteFile(dir / "cue.srt", std::string("1\n00:00:01,500 --> 00:00:02,200\nBetween\n\n"));
  testutil::RunResult r = Celimport(dir, {"A.png", "B.png", "C.png", "PLAIN.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadShow(testutil::ReadFile(dir / "PLAIN.ANM")).frames.size(), 3u);
  r = Celimport(dir, {"--subtitles", "cue.srt", "A.png", "B.png", "C.png", "SUBS.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;

  // the frames as celexport writes them, one PNG each, and how many periods each stays (its stderr)
  ASSERT_EQ(testutil::RunOurs("celexport", {"--no-aspect", dir / "SUBS.ANM", dir / "f%04d.png"}).status, 0);
  r = testutil::Run({"/usr/bin/python3", "-c",
                     "import sys, glob\nfrom PIL import Image\n"
                     "for f in sorted(glob.glob(sys.argv[1] + '/f*.png')):\n"
                     "  im = Image.open(f).convert('L')\n"
                     "  print(im.getpixel((0, 0)), len(set(im.getdata())))\n",
                     dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int> corner, colours;
  std::istringstream in(r.out);
  for (int a, b; in >> a >> b;) corner.push_back(a), colours.push_back(b);
  ASSERT_GT(corner.size(), 3u);
  // every still stays 71 periods (celimport's 1000 ms), the frames a whole part of that
  const int perStill = static_cast<int>(corner.size() / 3);
  ASSERT_EQ(corner.size(), size_t(3 * perStill));
  ASSERT_EQ(71 % perStill, 0);
  const double frame = 71.0 / perStill * show::kRetracePeriodMs / 1000.0;
  EXPECT_LE(frame, 0.1);
  for (size_t k = 0; k < corner.size(); ++k) EXPECT_EQ(corner[k], corner[k / perStill * perStill]) << "frame " << k;
  EXPECT_NE(corner[0], corner[size_t(perStill)]);
  EXPECT_NE(corner[size_t(perStill)], corner[size_t(2 * perStill)]);
  // the frames that show text: one run, starting and ending within a frame of the cue's times
  std::vector<size_t> text;
  for (size_t k = 0; k < colours.size(); ++k)
    if (colours[k] > 1) text.push_back(k);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back() - text.front() + 1, text.size());
  EXPECT_NEAR(double(text.front()) * frame, 1.5, frame);
  EXPECT_NEAR(double(text.back() + 1) * frame, 2.2, frame);
}

// Subtitles from an SRT file, or from a video's own text subtitle stream,
// each shown at its time over the picture, wrapped to the screen's columns.
TEST(Celimport, SubtitlesShowAtTheirTimes) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "subs.srt", std::string("1\n00:00:00,000 --> 00:00:01,000\nFirst\n\n"
                                                    "2\n00:00:02,000 --> 00:00:03,000\n"
                                                    "A second subtitle, long enough to be wrapped on the screen\n\n"));
  Make("cd '" + dir.path() +
       "' && ffmpeg -v error -f lavfi -i color=gray:size=320x240:rate=10:duration=3 -pix_fmt yuv420p clip.mp4 && "
       "ffmpeg -v error -i clip.mp4 -i subs.srt -c:v copy -c:s mov_text carried.mp4");
  testutil::RunResult r = Celimport(dir, {"clip.mp4", "PLAIN.ANM"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Show plain = ReadShow(testutil::ReadFile(dir / "PLAIN.ANM"));
  ASSERT_EQ(plain.frames.size(), 30u);
  // the rows of text the frame shows over the plain picture (from the bottom)
  auto textRows = [&](const Bytes& frame, const Bytes& base) {
    int top = kHeight;
    for (int i = 0; i < kPixels; ++i)
      if (frame[static_cast<size_t>(i)] != base[static_cast<size_t>(i)]) top = std::min(top, i / kWidth);
    return kHeight - top;
  };
  std::vector<Bytes> shows;
  for (const char* subtitles : {"subs.srt", "carried.mp4"}) {
    SCOPED_TRACE(subtitles);
    r = Celimport(dir, {"--subtitles", subtitles, "clip.mp4", "SUBS.ANM"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Show subs = ReadShow(testutil::ReadFile(dir / "SUBS.ANM"));
    ASSERT_EQ(subs.frames.size(), 30u);
    // one line in the first second, none in the next, two in the last
    EXPECT_GE(textRows(subs.frames[5], plain.frames[5]), 8);
    EXPECT_LT(textRows(subs.frames[5], plain.frames[5]), 18);
    EXPECT_EQ(subs.frames[15], plain.frames[15]);
    EXPECT_GE(textRows(subs.frames[25], plain.frames[25]), 18);
    shows.push_back(testutil::ReadFile(dir / "SUBS.ANM"));
  }
  EXPECT_EQ(shows[0], shows[1]);
  // a file without text subtitles is refused
  r = Celimport(dir, {"--subtitles", "clip.mp4", "clip.mp4", "NONE.ANM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no text subtitles"), std::string::npos) << r.err;
  // and so is a file of more subtitles than any real one holds, saying how much is read
  testutil::WriteFile(dir / "huge.srt", "1\n00:00:00,000 --> 00:00:01,000\nFirst\n\n" + std::string(16 << 20, '\n'));
  r = Celimport(dir, {"--subtitles", "huge.srt", "clip.mp4", "HUGE.ANM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("huge.srt: more than 16 MiB of subtitles"), std::string::npos) << r.err;
}
