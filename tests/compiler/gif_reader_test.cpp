// ReadGIF on hand-made files: what it takes, its failure codes, the
// colour table kept between files, and rows past the picture.
#include <gtest/gtest.h>

#include "compiler/codes.h"
#include "compiler/image.h"
#include "compiler/load.h"
#include "tests/compiler/gif_builder.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using gifbuild::BuildGif;
using gifbuild::GifFields;
using gifbuild::LzwEncode;
using gifbuild::MakeTable;
using gifbuild::PackCodes;
using gifbuild::Rgb;
using testutil::Bytes;

// Values 0..n-1 over and over, as a picture of width x height.
Bytes Ramp(size_t count, int n) {
  Bytes v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>((i * 5 + i / 7) % n);
  return v;
}

// A small valid file: 8 x 4 pixels, a 16-entry global table.
GifFields SmallFields() {
  GifFields s;
  s.width = 8;
  s.height = 4;
  s.global = MakeTable(16, 1);
  s.data = PackCodes(4, LzwEncode(Ramp(32, 16), 4));
  return s;
}

Bytes Expand(const Bytes& values, const std::vector<Rgb>& table) {
  Bytes rgb;
  for (uint8_t v : values) rgb.insert(rgb.end(), {table[v].r, table[v].g, table[v].b});
  return rgb;
}

struct Result {
  int status;
  ImagePtr image;
};

// Reads the bytes as a .GIF file into a 2 x 2 placeholder, with the checks of
// every reader: on failure the caller keeps its picture, and the same bytes read
// from memory give the same result.
Result ReadBytes(const Bytes& file) {
  readercheck::ReadResult read = readercheck::ReadBytes(ReadGIF, "GIF", file);
  Result r{read.status, nullptr};
  if (read.status != 0) {
    EXPECT_TRUE(read.caller_kept);
    return r;
  }
  r.image = CreateImage(static_cast<uint16_t>(read.picture.width), static_cast<uint16_t>(read.picture.height));
  EXPECT_TRUE(r.image);
  std::copy(read.picture.pixels.begin(), read.picture.pixels.end(), r.image->Data.get());
  return r;
}

Bytes Cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

GifFields With(void (*change)(GifFields&)) {
  GifFields s = SmallFields();
  change(s);
  return s;
}

// A graphic control extension, as GIF89a writers put before an image.
const Bytes kGraphicControl = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
const Bytes kComment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};

struct FailCase {
  const char* name;
  Bytes file;
  int status;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }


class ReadGifFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ReadGifFailure, ReturnsCodeAndLeavesTheImage) {
  readercheck::ExpectRefused(ReadGIF, "GIF", {GetParam().name, GetParam().file, GetParam().status});
}

Bytes Valid() { return BuildGif(SmallFields()); }
// offset of the image separator in Valid(): header 13, table 48
constexpr size_t kSeparator = 13 + 48;

INSTANTIATE_TEST_SUITE_P(
    Files, ReadGifFailure,
    ::testing::Values(
        FailCase{"Empty", {}, code::kNotGif},
        FailCase{"FiveBytes", Cut(Valid(), 5), code::kNotGif},
        FailCase{"LowerCaseSignature", BuildGif(With([](GifFields& s) { s.signature = "gif89a"; })), code::kNotGif},
        FailCase{"NotAGif", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, code::kNotGif},
        FailCase{"NoGlobalTable", BuildGif(With([](GifFields& s) { s.global.clear(); })), code::kNotGif},
        FailCase{"ExtensionThenTrailer",
                 BuildGif(With([](GifFields& s) {
                   s.signature = "GIF89a";
                   s.before_image = kComment;
                   s.separator = 0x3B;
                 })),
                 code::kNotGif},
        FailCase{"UnknownByteAfterExtension",
                 BuildGif(With([](GifFields& s) {
                   s.before_image = kGraphicControl;
                   s.separator = 0x00;
                 })),
                 code::kNotGif},
        // the file ends inside an extension's sub-blocks
        FailCase{"EndsInsideExtension",
                 Cut(BuildGif(With([](GifFields& s) { s.before_image = kComment; })), kSeparator + 4),
                 code::kNotGif},
        FailCase{"TrailerInsteadOfImage", BuildGif(With([](GifFields& s) { s.separator = 0x3B; })), code::kNotGif},
        FailCase{"EndsInsideScreenDescriptor", Cut(Valid(), 9), code::kNotGif},
        FailCase{"EndsInsideGlobalTable", Cut(Valid(), 13 + 20), code::kNotGif},
        FailCase{"EndsBeforeSeparator", Cut(Valid(), kSeparator), code::kNotGif},
        FailCase{"WidthZero", BuildGif(With([](GifFields& s) { s.width = 0; })), code::kNoMemoryImage},
        FailCase{"HeightZero", BuildGif(With([](GifFields& s) { s.height = 0; })), code::kNoMemoryImage},
        // the image descriptor is there, the data is not
        FailCase{"EndsAtMinimumCodeSize", Cut(Valid(), kSeparator + 10), code::kCannotReadImage},
        FailCase{"EndsInsideImageData", Cut(Valid(), Valid().size() - 4), code::kCannotReadImage},
        // the missing size bytes count as -1 each: 65279 x 65279 pixels, too many to count in 32 bits
        FailCase{"EndsBeforeImageSize", Cut(Valid(), kSeparator + 5), code::kNoMemoryImage},
        // the missing flags byte counts as -1 (a local table of 256 entries,
        // interlaced); the data is missing too
        FailCase{"EndsBeforeImageFlags", Cut(Valid(), kSeparator + 9), code::kCannotReadImage},
        FailCase{"MinimumCodeSizeOne",
                 BuildGif(With([](GifFields& s) { s.data = PackCodes(1, {{2, 2}, {1, 2}, {3, 2}}); })),
                 code::kBadGifCode},
        FailCase{"MinimumCodeSizeTen",
                 BuildGif(With([](GifFields& s) { s.data = PackCodes(10, {{1024, 11}, {1025, 11}}); })),
                 code::kBadGifCode}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadGifTest, MissingFileIs208) { readercheck::ExpectMissingFileRefused(ReadGIF, "GIF"); }

class ReadGifVersion : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadGifVersion, AnyThreeBytesAfterGifAreAccepted) {
  GifFields s = SmallFields();
  s.signature = GetParam();
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.image->Width, 8);
  EXPECT_EQ(r.image->Height, 4);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 96), Expand(Ramp(32, 16), s.global));
}

INSTANTIATE_TEST_SUITE_P(Signatures, ReadGifVersion, ::testing::Values("GIF87a", "GIF89a", "GIFxyz"));

TEST(ReadGifTest, ImageInsideALargerScreenIgnoresThePosition) {
  GifFields s;
  s.screen_width = 640;
  s.screen_height = 480;
  s.left = 100;
  s.top = 50;
  s.width = 320;
  s.height = 200;
  s.global = MakeTable(256, 3);
  Bytes values = Ramp(320 * 200, 256);
  s.data = PackCodes(8, LzwEncode(values, 8));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.image->Width, 320);
  EXPECT_EQ(r.image->Height, 200);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 320 * 200 * 3), Expand(values, s.global));
}

TEST(ReadGifTest, LocalTableOverridesItsEntriesOfTheGlobalTable) {
  GifFields s;
  s.width = 16;
  s.height = 16;
  s.global = MakeTable(256, 5);
  s.local = MakeTable(16, 77);
  Bytes values(256);
  for (int i = 0; i < 256; ++i) values[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  s.data = PackCodes(8, LzwEncode(values, 8));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  std::vector<Rgb> table = s.global;
  for (int i = 0; i < 16; ++i) table[static_cast<size_t>(i)] = s.local[static_cast<size_t>(i)];
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 256 * 3), Expand(values, table));
}

TEST(ReadGifTest, ValuesPastTheTablesKeepTheColoursOfAnEarlierFile) {
  GifFields first;
  first.width = 4;
  first.height = 4;
  first.global = MakeTable(256, 11);
  first.data = PackCodes(8, LzwEncode(Ramp(16, 256), 8));
  ASSERT_EQ(ReadBytes(BuildGif(first)).status, 0);

  // a 2-entry table, but values up to 7
  GifFields second;
  second.width = 8;
  second.height = 1;
  second.global = {{1, 2, 3}, {4, 5, 6}};
  Bytes values = {0, 1, 2, 3, 4, 5, 6, 7};
  second.data = PackCodes(3, LzwEncode(values, 3));
  Result r = ReadBytes(BuildGif(second));
  ASSERT_EQ(r.status, 0);
  std::vector<Rgb> table = first.global;
  table[0] = second.global[0];
  table[1] = second.global[1];
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 24), Expand(values, table));
}

TEST(ReadGifTest, FailedReadKeepsTheColourTablesItRead) {
  GifFields first;
  first.width = 4;
  first.height = 1;
  first.global = MakeTable(4, 21);
  first.local = MakeTable(2, 40);
  first.data = PackCodes(1, {{2, 2}, {1, 2}, {3, 2}});  // a minimum code size of 1
  ASSERT_EQ(ReadBytes(BuildGif(first)).status, code::kBadGifCode);

  // values 2 and 3 lie past this file's table: they take the colours that
  // the failed file's global table left there (its local table covered 0 and 1)
  GifFields second;
  second.width = 4;
  second.height = 1;
  second.global = {{9, 9, 9}, {8, 8, 8}};
  Bytes values = {0, 1, 2, 3};
  second.data = PackCodes(2, LzwEncode(values, 2));
  Result r = ReadBytes(BuildGif(second));
  ASSERT_EQ(r.status, 0);
  std::vector<Rgb> table = {second.global[0], second.global[1], first.global[2], first.global[3]};
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 12), Expand(values, table));
}

TEST(ReadGifDeathTest, PaletteIsBlackBeforeAnyFile) {
  // A fresh process: the re-executed test binary has read no GIF yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GifFields s;
  s.width = 4;
  s.height = 1;
  s.global = {{9, 9, 9}, {8, 8, 8}};
  Bytes values = {0, 1, 2, 3};
  s.data = PackCodes(2, LzwEncode(values, 2));
  Bytes file = BuildGif(s);
  EXPECT_EXIT(
      {
        Result r = ReadBytes(file);
        bool black = r.status == 0;
        for (int i = 6; black && i < 12; ++i) black = r.image->Data[i] == 0;
        std::exit(black ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ReadGifTest, RowsPastTheHeightAreDroppedAndTheReadSucceeds) {
  // 3 rows of values for a picture of 2 rows, then the end code
  GifFields s;
  s.width = 5;
  s.height = 2;
  s.global = MakeTable(4, 2);
  Bytes values = Ramp(15, 4);
  s.data = PackCodes(2, LzwEncode(values, 2));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.image->Height, 2);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 30),
            Expand(Bytes(values.begin(), values.begin() + 10), s.global));
}

TEST(ReadGifTest, ManyRowsPastTheHeightAreDropped) {
  // far more rows than the picture has, more than a 16-bit row counter holds
  GifFields s;
  s.width = 1;
  s.height = 3;
  s.global = MakeTable(4, 2);
  Bytes values = Ramp(70000, 4);
  s.data = PackCodes(2, LzwEncode(values, 2));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 9),
            Expand(Bytes(values.begin(), values.begin() + 3), s.global));
}

TEST(ReadGifTest, ShortLastRowHasTheRowBeforeInItsTail) {
  GifFields s;
  s.width = 4;
  s.height = 3;
  s.global = MakeTable(4, 6);
  Bytes values = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1};
  s.data = PackCodes(2, LzwEncode(values, 2));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  Bytes expected = values;
  expected.insert(expected.end(), {1, 0});  // the tail of row 1
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 36), Expand(expected, s.global));
}

TEST(ReadGifTest, RowsTheStreamDoesNotReachAreBlack) {
  // First a picture of the same size in white, so that a reused block would
  // show its old pixels; then 2 of 5 rows.
  GifFields white;
  white.width = 40;
  white.height = 5;
  white.global = {{255, 255, 255}, {255, 255, 255}};
  white.data = PackCodes(2, LzwEncode(Bytes(200, 1), 2));
  ASSERT_EQ(ReadBytes(BuildGif(white)).status, 0);

  GifFields s;
  s.width = 40;
  s.height = 5;
  s.global = MakeTable(4, 4);
  Bytes values = Ramp(80, 4);
  s.data = PackCodes(2, LzwEncode(values, 2));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  Bytes expected = Expand(values, s.global);
  expected.resize(40 * 5 * 3, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + expected.size()), expected);
}

TEST(ReadGifTest, WidePictureRowsLandInTheirPlace) {
  // rows of 12000 pixels are 36000 bytes: more than a 16-bit signed count
  GifFields s;
  s.width = 12000;
  s.height = 3;
  s.global = MakeTable(16, 8);
  Bytes values = Ramp(36000, 16);
  s.data = PackCodes(4, LzwEncode(values, 4));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 108000), Expand(values, s.global));
}

// ---- what today's writers put around the image

// A Netscape looping block, as animation writers add it.
const Bytes kLooping = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
// A plain text block: a 12-byte header sub-block, then the text.
const Bytes kPlainText = {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 2, 'h', 'i', 0};

// A comment of several full sub-blocks, 255 bytes each, then a short one.
Bytes LongComment() {
  Bytes b = {0x21, 0xFE};
  for (int block = 0; block < 3; ++block) {
    b.push_back(255);
    for (int i = 0; i < 255; ++i) b.push_back(static_cast<uint8_t>(block + i));
  }
  b.insert(b.end(), {2, 0x2C, 0x21, 0});  // bytes that look like blocks, inside the comment
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ExtensionCase {
  const char* name;
  Bytes before_image;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ReadGifExtensions : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReadGifExtensions, AreSkippedAndTheImageReads) {
  for (const char* signature : {"GIF89a", "GIF87a"}) {
    GifFields s = SmallFields();
    s.signature = signature;
    s.before_image = GetParam().before_image;
    Result r = ReadBytes(BuildGif(s));
    ASSERT_EQ(r.status, 0) << signature;
    EXPECT_EQ(r.image->Width, 8);
    EXPECT_EQ(r.image->Height, 4);
    EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 96), Expand(Ramp(32, 16), s.global)) << signature;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadGifExtensions,
    ::testing::Values(ExtensionCase{"GraphicControl", kGraphicControl}, ExtensionCase{"Comment", kComment},
                      ExtensionCase{"Looping", kLooping}, ExtensionCase{"PlainText", kPlainText},
                      ExtensionCase{"UnknownLabel", {0x21, 0x99, 1, 0x2C, 0}},
                      ExtensionCase{"NoSubBlocks", {0x21, 0xFE, 0}},
                      ExtensionCase{"LongComment", LongComment()},
                      ExtensionCase{"SeveralInARow", Join({kLooping, kComment, kGraphicControl})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadGifTest, LocalTableWithoutAGlobalOne) {
  GifFields s = SmallFields();
  s.local = MakeTable(16, 33);
  s.global.clear();
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 96), Expand(Ramp(32, 16), s.local));
}

// The lines of an interlaced image in the order they are stored: rows 0, 8,
// 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
Bytes InterlacedOrder(const Bytes& values, int width, int height) {
  Bytes out;
  for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
    for (int y = first; y < height; y += step)
      out.insert(out.end(), values.begin() + y * width, values.begin() + (y + 1) * width);
  return out;
}

class ReadGifInterlaced : public ::testing::TestWithParam<int> {};

// Every height from 1 row up, where the passes are partly or wholly empty,
// and the cell's 200 rows.
TEST_P(ReadGifInterlaced, RowsArePutInPlace) {
  const int width = 6;
  const int height = GetParam();
  GifFields s;
  s.width = width;
  s.height = static_cast<uint16_t>(height);
  s.global = MakeTable(256, 12);
  s.interlaced = true;
  // each row its own value, so a row out of place shows
  Bytes values;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) values.push_back(static_cast<uint8_t>(y + x * 31));
  s.data = PackCodes(8, LzwEncode(InterlacedOrder(values, width, height), 8));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + values.size() * 3), Expand(values, s.global));
}

INSTANTIATE_TEST_SUITE_P(Heights, ReadGifInterlaced,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 200));

TEST(ReadGifTest, InterlacedWithALocalTableAndExtensions) {
  GifFields s;
  s.signature = "GIF89a";
  s.width = 5;
  s.height = 9;
  s.local = MakeTable(16, 50);
  s.interlaced = true;
  s.before_image = Join({kLooping, kGraphicControl});
  Bytes values = Ramp(45, 16);
  s.data = PackCodes(4, LzwEncode(InterlacedOrder(values, 5, 9), 4));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 135), Expand(values, s.local));
}

TEST(ReadGifTest, InterlacedRowsTheStreamDoesNotReachAreBlack) {
  // white first, so that a reused block would show through
  GifFields white;
  white.width = 4;
  white.height = 10;
  white.global = {{255, 255, 255}, {255, 255, 255}};
  white.data = PackCodes(2, LzwEncode(Bytes(40, 1), 2));
  ASSERT_EQ(ReadBytes(BuildGif(white)).status, 0);

  // the first pass (rows 0 and 8) and the second (row 4), then the end
  GifFields s;
  s.width = 4;
  s.height = 10;
  s.global = MakeTable(4, 7);
  s.interlaced = true;
  Bytes stored = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  s.data = PackCodes(2, LzwEncode(stored, 2));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  Bytes expected(4 * 10 * 3, 0);
  auto put = [&](int row, uint8_t v) {
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        const Rgb& rgb = s.global[v];
        expected[static_cast<size_t>((row * 4 + x) * 3 + c)] = c == 0 ? rgb.r : c == 1 ? rgb.g : rgb.b;
      }
  };
  put(0, 1);
  put(8, 2);
  put(4, 3);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + expected.size()), expected);
}

TEST(ReadGifTest, InterlacedRowsPastTheHeightAreDropped) {
  GifFields s;
  s.width = 3;
  s.height = 3;
  s.global = MakeTable(4, 3);
  s.interlaced = true;
  Bytes values = {0, 1, 2, 1, 2, 3, 2, 3, 0};
  Bytes stored = InterlacedOrder(values, 3, 3);
  Bytes extra = stored;
  extra.insert(extra.end(), {3, 3, 3, 3, 3, 3, 3, 3, 3});
  s.data = PackCodes(2, LzwEncode(extra, 2));
  Result r = ReadBytes(BuildGif(s));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.image->Data.get(), r.image->Data.get() + 27), Expand(values, s.global));
}

}  // namespace
