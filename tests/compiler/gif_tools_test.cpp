// ReadGIF against today's encoders and decoders: pictures made at test time,
// written as GIF by netpbm, ImageMagick, Pillow, gifsicle, ffmpeg and giflib, and
// decoded by netpbm's giftopnm and by Pillow. Our RGB must equal theirs,
// pixel for pixel.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compiler/image.h"
#include "compiler/load.h"
#include "tests/compiler/gif_builder.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using gifbuild::Expand;
using gifbuild::Rgb;
using testutil::Bytes;
using testutil::Shell;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
const char* const kPython = "/usr/bin/python3";

enum class Kind {
  kBands,  // smooth bands with ragged edges: photo-like, few long runs
  kFlat,   // large flat rectangles
  kNoise,  // every pixel drawn at random: fills the code table fast
  kPhoto,  // true colour, more than 256 colours: the encoder quantises
};

// A table of n clearly distinct colours.
std::vector<Rgb> Colours(int n) {
  std::vector<Rgb> t(static_cast<size_t>(n));
  std::mt19937 rng(static_cast<unsigned>(n) * 7919u);
  for (int i = 0; i < n; ++i) {
    t[static_cast<size_t>(i)] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(i)};
  }
  return t;
}

// Pixel values (below n) of a picture of the kind.
Bytes Indices(Kind kind, int n) {
  Bytes v(size_t{kWidth} * kHeight);
  std::mt19937 rng(static_cast<unsigned>(n) + static_cast<unsigned>(kind) * 1000u);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int value = 0;
      switch (kind) {
        case Kind::kBands: value = ((x + y / 2) * n / 420 + static_cast<int>(rng() % 3)) % n; break;
        case Kind::kFlat: value = ((x / 80) * 3 + (y / 50) * 5) % n; break;
        default: value = static_cast<int>(rng() % static_cast<unsigned>(n)); break;
      }
      v[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(value);
    }
  }
  return v;
}

Bytes Picture(Kind kind, int colours) {
  if (kind != Kind::kPhoto) return Expand(Indices(kind, colours), Colours(colours));
  Bytes rgb;
  std::mt19937 rng(5);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      int r = (x * 255) / kWidth, g = (y * 255) / kHeight;
      int b = ((x - 160) * (x - 160) + (y - 100) * (y - 100)) / 100;
      int n = static_cast<int>(rng() % 9) - 4;
      rgb.insert(rgb.end(),
                 {static_cast<uint8_t>(std::clamp(r + n, 0, 255)), static_cast<uint8_t>(std::clamp(g - n, 0, 255)),
                  static_cast<uint8_t>(std::clamp(b + n, 0, 255))});
    }
  return rgb;
}

// Encoders: shell commands run in the fixture folder, from src.ppm (and
// src.rgb, the same pixels raw) to out.gif.
const char* const kPamtogif = "pamtogif src.ppm > out.gif";
const char* const kPamtogifNoLzw = "pamtogif -nolzw src.ppm > out.gif";
const char* const kPnmquantPamtogif = "pnmquant 256 src.ppm | pamtogif > out.gif";
const char* const kMagick87 = "convert src.ppm GIF87:out.gif";
const char* const kPillow =
    "/usr/bin/python3 -c \"from PIL import Image; import sys; "
    "Image.open('src.ppm').convert('P', palette=Image.ADAPTIVE, colors=int(sys.argv[1]))"
    ".save('out.gif', interlace=False)\" ";
const char* const kGifsicle = "convert src.ppm in89.gif && gifsicle --no-interlace in89.gif -o out.gif";
const char* const kGifsicleOptimised = "convert src.ppm in89.gif && gifsicle -O3 --no-interlace in89.gif -o out.gif";
const char* const kGif2rgb = "gif2rgb -c {bits} -s 320 200 -1 src.rgb > out.gif";

// What the encoder's stream must show, so that the case covers what it is meant to.
enum class Shape { kAny, kFullTable, kManyClears };

struct ToolCase {
  const char* name;
  Kind kind;
  int colours;          // of the source picture (ignored for photos)
  std::string command;  // "{bits}" and a trailing argument filled from bits
  int bits;             // for gif2rgb and Pillow
  int min_code_size;    // the size the encoder must have chosen; 0: any
  std::vector<std::string> tools;
  Shape shape = Shape::kAny;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name << " " << c.bits << " bits"; }

std::string Fill(const ToolCase& c) {
  std::string cmd = c.command;
  size_t at = cmd.find("{bits}");
  if (at != std::string::npos) cmd.replace(at, 6, std::to_string(c.bits));
  if (!cmd.empty() && cmd.back() == ' ') cmd += std::to_string(1 << c.bits);
  return cmd;
}

testutil::RunOptions InFolder(const testutil::TempDir& dir) {
  testutil::RunOptions options;
  options.cwd = dir.path();
  return options;
}

bool HavePillow() { return Shell(std::string(kPython) + " -c 'import PIL'").status == 0; }

struct Parsed {
  int min_code_size = -1;
  bool has_local = false;
  bool leading_clear = false;
  int clears = 0;
  int most_entries = 0;  // the largest table reached (next free entry) before a clear or the end
};

// Follows the code widths of the stream without decoding the pixels, to
// tell what a fixture covers.
void Walk(const Bytes& f, size_t at, Parsed& p) {
  Bytes data;
  for (size_t i = at + 1; i < f.size() && f[i] != 0; i += 1 + f[i])
    data.insert(data.end(), f.begin() + static_cast<long>(std::min(f.size(), i + 1)),
                f.begin() + static_cast<long>(std::min(f.size(), i + 1 + f[i])));
  const int clear = 1 << p.min_code_size;
  int size = p.min_code_size + 1, next = clear + 2;
  bool first = true;
  size_t bit = 0;
  for (int n = 0; bit + static_cast<size_t>(size) <= data.size() * 8; ++n) {
    int code = 0;
    for (int k = 0; k < size; ++k, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
    if (n == 0) p.leading_clear = code == clear;
    if (code == clear + 1) break;
    if (code == clear) {
      ++p.clears;
      size = p.min_code_size + 1;
      next = clear + 2;
      first = true;
      continue;
    }
    if (!first && next < 4096) ++next;
    first = false;
    p.most_entries = std::max(p.most_entries, next);
    if (next == (1 << size) && size < 12) ++size;
  }
}

// Where the pieces of a file lie; the fixture's own sanity check that the
// encoder wrote what the case is meant to cover.
Parsed Parse(const Bytes& f) {
  Parsed p;
  if (f.size() < 13 || !(f[10] & 0x80)) return p;
  size_t at = 13 + 3 * (size_t{2} << (f[10] & 7));
  if (at + 10 >= f.size() || f[at] != 0x2C) return p;
  uint8_t flags = f[at + 9];
  at += 10;
  if (flags & 0x80) {
    p.has_local = true;
    at += 3 * (size_t{2} << (flags & 7));
  }
  if (at < f.size()) p.min_code_size = f[at];
  if (p.min_code_size >= 2 && p.min_code_size <= 8) Walk(f, at, p);
  return p;
}

// The file decoded by giftopnm and by Pillow; both must agree with ours.
void ExpectSameAsTools(const testutil::TempDir& dir, const std::string& gif) {
  std::string path = dir / gif;
  readercheck::ReadResult read = readercheck::ReadBytes(ReadGIF, "GIF", testutil::ReadFile(path));
  ASSERT_EQ(read.status, 0);
  ASSERT_EQ(read.picture.width, kWidth);
  ASSERT_EQ(read.picture.height, kHeight);
  const Bytes& ours = read.picture.pixels;

  struct Reference {
    const char* name;
    std::string command;
  };
  const Reference refs[] = {
      {"giftopnm", "giftopnm " + gif + " > ref_netpbm.ppm"},
      {"Pillow", std::string(kPython) +
                     " -c \"from PIL import Image; import sys; "
                     "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
                     gif + " ref_pillow.ppm"},
  };
  const char* outputs[] = {"ref_netpbm.ppm", "ref_pillow.ppm"};
  for (size_t i = 0; i < 2; ++i) {
    testutil::RunResult run = Shell(refs[i].command, InFolder(dir));
    ASSERT_EQ(run.status, 0) << refs[i].name << ": " << run.err;
    testutil::Picture ref = testutil::ReadPNM(dir / outputs[i]);
    ASSERT_EQ(ref.width, kWidth) << refs[i].name;
    ASSERT_EQ(ref.height, kHeight) << refs[i].name;
    ASSERT_EQ(ref.channels, 3) << refs[i].name;
    size_t differ = 0, first = 0;
    for (size_t k = 0; k < ours.size(); ++k)
      if (ours[k] != ref.pixels[k] && differ++ == 0) first = k;
    EXPECT_EQ(differ, 0u) << refs[i].name << " differs in " << differ << " bytes, first at pixel " << first / 3;
  }
}

class EncoderTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(EncoderTest, DecodesLikeGiftopnmAndPillow) {
  const ToolCase& c = GetParam();
  for (const std::string& tool : c.tools)
    if (!testutil::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!testutil::HaveTool("giftopnm") || !HavePillow()) GTEST_SKIP() << "giftopnm or Pillow is not installed";

  testutil::TempDir dir;
  Bytes rgb = Picture(c.kind, c.colours);
  testutil::WritePPM(dir / "src.ppm", kWidth, kHeight, rgb);
  testutil::WriteFile(dir / "src.rgb", rgb);
  testutil::RunResult made = Shell(Fill(c), InFolder(dir));
  ASSERT_EQ(made.status, 0) << Fill(c) << "\n" << made.err;

  Parsed parsed = Parse(testutil::ReadFile(dir / "out.gif"));
  ASSERT_GE(parsed.min_code_size, 2) << "the encoder wrote a file outside the reader's subset";
  if (c.min_code_size) {
    EXPECT_EQ(parsed.min_code_size, c.min_code_size);
  }
  EXPECT_TRUE(parsed.leading_clear);
  if (c.shape == Shape::kFullTable) {
    EXPECT_EQ(parsed.most_entries, 4096) << "the table never filled up";
  }
  if (c.shape == Shape::kManyClears) {
    EXPECT_GT(parsed.clears, 100);
  }
  ExpectSameAsTools(dir, "out.gif");
}

std::vector<ToolCase> EncoderCases() {
  const std::vector<std::string> netpbm = {"pamtogif", "pnmquant"};
  const std::vector<std::string> magick = {"convert"};
  std::vector<ToolCase> cases;
  // every table size from 2 to 256 colours, minimum code sizes 2 to 8
  const int sizes[] = {2, 2, 3, 4, 5, 6, 7, 8};
  for (int bits = 1; bits <= 8; ++bits)
    cases.push_back({"pamtogif_bands", Kind::kBands, 1 << bits, kPamtogif, bits, sizes[bits - 1], netpbm});
  cases.push_back({"pamtogif_flat", Kind::kFlat, 16, kPamtogif, 4, 4, netpbm});
  // noise and photos fill the table (4096 entries) before each clear code
  cases.push_back({"pamtogif_noise", Kind::kNoise, 256, kPamtogif, 8, 8, netpbm, Shape::kFullTable});
  cases.push_back({"pamtogif_photo", Kind::kPhoto, 0, kPnmquantPamtogif, 8, 8, netpbm, Shape::kFullTable});
  // a clear code every few codes
  for (int bits : {1, 4, 8})
    cases.push_back(
        {"pamtogif_nolzw", Kind::kBands, 1 << bits, kPamtogifNoLzw, bits, sizes[bits - 1], netpbm, Shape::kManyClears});
  for (int bits : {1, 4, 8}) cases.push_back({"magick87_bands", Kind::kBands, 1 << bits, kMagick87, bits, 0, magick});
  cases.push_back({"magick87_noise", Kind::kNoise, 256, kMagick87, 8, 8, magick, Shape::kFullTable});
  cases.push_back({"magick87_photo", Kind::kPhoto, 0, kMagick87, 8, 8, magick, Shape::kFullTable});
  // Pillow writes minimum code size 8 whatever the table
  for (int bits : {1, 4, 8}) cases.push_back({"pillow_bands", Kind::kBands, 1 << bits, kPillow, bits, 8, {}});
  cases.push_back({"pillow_noise", Kind::kNoise, 256, kPillow, 8, 8, {}, Shape::kFullTable});
  cases.push_back({"pillow_photo", Kind::kPhoto, 0, kPillow, 8, 8, {}, Shape::kFullTable});
  cases.push_back({"gifsicle_flat", Kind::kFlat, 16, kGifsicle, 4, 4, {"convert", "gifsicle"}});
  cases.push_back({"gifsicle_noise", Kind::kNoise, 256, kGifsicleOptimised, 8, 8, {"convert", "gifsicle"}});
  // giflib's encoder, quantising the photo to 2^bits colours
  for (int bits = 1; bits <= 8; ++bits)
    cases.push_back({"gif2rgb_photo", Kind::kPhoto, 0, kGif2rgb, bits, sizes[bits - 1], {"gif2rgb"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, EncoderTest, ::testing::ValuesIn(EncoderCases()), [](const auto& info) {
  return std::string(info.param.name) + "_" + std::to_string(info.param.bits) + "bits";
});

// Files that no encoder writes today, made by hand and decoded by the tools.
class HandMadeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveTool("giftopnm") || !HavePillow()) GTEST_SKIP() << "giftopnm or Pillow is not installed";
  }
  testutil::TempDir dir_;
};

TEST_F(HandMadeFileTest, LocalColourTableAddedToAnEncodersFile) {
  if (!testutil::HaveTool("pamtogif")) GTEST_SKIP() << "pamtogif is not installed";
  for (int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    testutil::WritePPM(dir_ / "src.ppm", kWidth, kHeight, Picture(Kind::kBands, 1 << bits));
    ASSERT_EQ(Shell(kPamtogif, InFolder(dir_)).status, 0);
    Bytes f = testutil::ReadFile(dir_ / "out.gif");
    ASSERT_TRUE(f.size() > 13 && (f[10] & 0x80));
    // The encoder's global table becomes the local table; the global table
    // gets other colours, which must not show.
    size_t entries = size_t{2} << (f[10] & 7);
    size_t table_end = 13 + 3 * entries;
    ASSERT_EQ(f[table_end], 0x2C);
    Bytes table(f.begin() + 13, f.begin() + static_cast<long>(table_end));
    Bytes out(f.begin(), f.begin() + static_cast<long>(table_end) + 10);
    for (size_t i = 13; i < table_end; ++i) out[i] = static_cast<uint8_t>(255 - out[i]);
    out.back() = static_cast<uint8_t>(0x80 | (f[10] & 7));
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), f.begin() + static_cast<long>(table_end) + 10, f.end());
    testutil::WriteFile(dir_ / "local.gif", out);
    ASSERT_TRUE(Parse(out).has_local);
    ExpectSameAsTools(dir_, "local.gif");
  }
}

struct StreamShape {
  const char* name;
  int bits;
  Kind kind;
  gifbuild::EncodeOptions options;
};

void PrintTo(const StreamShape& s, std::ostream* os) { *os << s.name; }

class HandMadeStreamTest : public HandMadeFileTest, public ::testing::WithParamInterface<StreamShape> {};

TEST_P(HandMadeStreamTest, DecodesLikeGiftopnmAndPillow) {
  const StreamShape& s = GetParam();
  int n = 1 << s.bits;
  gifbuild::GifFields fields;
  fields.width = kWidth;
  fields.height = kHeight;
  fields.global = Colours(n);
  int min_size = std::max(2, s.bits);
  fields.data = gifbuild::PackCodes(min_size, gifbuild::LzwEncode(Indices(s.kind, n), min_size, s.options));
  Bytes file = gifbuild::BuildGif(fields);
  Parsed parsed = Parse(file);
  EXPECT_EQ(parsed.leading_clear, s.options.leading_clear);
  if (!s.options.clear_when_full) {
    EXPECT_EQ(parsed.most_entries, 4096);
    EXPECT_EQ(parsed.clears, 1);
  }
  testutil::WriteFile(dir_ / "hand.gif", file);
  ExpectSameAsTools(dir_, "hand.gif");
}

INSTANTIATE_TEST_SUITE_P(Streams, HandMadeStreamTest,
                         ::testing::Values(StreamShape{"NoLeadingClear2", 1, Kind::kBands, {false, true, true}},
                                           StreamShape{"NoLeadingClear16", 4, Kind::kBands, {false, true, true}},
                                           StreamShape{"NoLeadingClear256", 8, Kind::kNoise, {false, true, true}},
                                           // the table stays full, codes stay 12 bits wide, no clear code follows
                                           StreamShape{"FullTableNoClear256", 8, Kind::kNoise, {true, false, true}},
                                           StreamShape{"FullTableNoClear16", 4, Kind::kBands, {true, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- files as today's writers make them by default: GIF89a with extension
// blocks before the image, interlaced rows, a local table in place of the global one

struct Layout {
  bool valid = false;
  std::string signature;
  bool global = false;
  std::vector<int> labels;  // of the extension blocks before the first image
  bool local = false;
  bool interlaced = false;
};

// The blocks before the first image, walked as the format lays them out.
Layout ReadLayout(const Bytes& f) {
  Layout l;
  if (f.size() < 13) return l;
  l.signature.assign(f.begin(), f.begin() + 6);
  l.global = f[10] & 0x80;
  size_t at = 13 + (l.global ? 3 * (size_t{2} << (f[10] & 7)) : 0);
  while (at + 1 < f.size() && f[at] == 0x21) {
    l.labels.push_back(f[at + 1]);
    at += 2;
    while (at < f.size() && f[at] != 0) at += 1 + f[at];
    ++at;
  }
  if (at + 10 >= f.size() || f[at] != 0x2C) return l;
  l.local = f[at + 9] & 0x80;
  l.interlaced = f[at + 9] & 0x40;
  l.valid = true;
  return l;
}

struct WriterCase {
  const char* name;
  std::string command;  // from src.ppm to out.gif, run in the fixture folder
  std::vector<std::string> tools;
  std::vector<int> labels;  // extension blocks the writer must have put before the image
  bool interlaced;
  bool global;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class TodaysGifWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(TodaysGifWriterTest, DecodesLikeGiftopnmAndPillow) {
  const WriterCase& c = GetParam();
  for (const std::string& tool : c.tools)
    if (!testutil::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!testutil::HaveTool("giftopnm") || !HavePillow()) GTEST_SKIP() << "giftopnm or Pillow is not installed";
  testutil::TempDir dir;
  testutil::WritePPM(dir / "src.ppm", kWidth, kHeight, Picture(Kind::kBands, 128));
  testutil::RunResult made = Shell(c.command, InFolder(dir));
  ASSERT_EQ(made.status, 0) << c.command << "\n" << made.err;
  Layout layout = ReadLayout(testutil::ReadFile(dir / "out.gif"));
  ASSERT_TRUE(layout.valid);
  // the fixture holds what the case is about
  EXPECT_EQ(layout.labels, c.labels);
  EXPECT_EQ(layout.interlaced, c.interlaced);
  EXPECT_EQ(layout.global, c.global);
  if (!c.global) {
    EXPECT_TRUE(layout.local);
  }
  ExpectSameAsTools(dir, "out.gif");
}

const char* const kPillowDefault =
    "/usr/bin/python3 -c \"from PIL import Image; "
    "Image.open('src.ppm').convert('P', palette=Image.ADAPTIVE, colors=128).save('out.gif')\"";

INSTANTIATE_TEST_SUITE_P(
    GifWriters, TodaysGifWriterTest,
    ::testing::Values(
        WriterCase{"ImageMagick", "convert src.ppm out.gif", {"convert"}, {0xF9}, false, true},
        WriterCase{"ImageMagickInterlaced", "convert src.ppm -interlace GIF out.gif", {"convert"}, {0xF9}, true, true},
        WriterCase{"FfmpegLooping",
                   "ffmpeg -loglevel error -i src.ppm -loop 0 out.gif",
                   {"ffmpeg"},
                   {0xFF, 0xF9},
                   false,
                   true},
        WriterCase{"PillowInterlaced", kPillowDefault, {}, {}, true, true},
        WriterCase{"GifsicleComment",
                   "convert src.ppm in.gif && gifsicle --comment 'a cell' in.gif -o out.gif",
                   {"convert", "gifsicle"},
                   {0xFE},
                   false,
                   true},
        // the colours moved from the global table to the image's own
        WriterCase{"FfmpegLocalTableOnly",
                   "ffmpeg -loglevel error -i src.ppm -global_palette 0 out.gif",
                   {"ffmpeg"},
                   {0xFF, 0xF9},
                   false,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
