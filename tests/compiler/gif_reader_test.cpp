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
using gifbuild::Coded;
using gifbuild::Expand;
using gifbuild::GifFields;
using gifbuild::LzwEncode;
using gifbuild::MakeTable;
using gifbuild::PackCodes;
using gifbuild::Rgb;
using readercheck::MakePicture;
using testutil::Bytes;
using testutil::Cat;
using testutil::With;

// Values 0..n-1 over and over, as a picture of width x height.
Bytes Ramp(size_t count, int n) {
  Bytes v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>((i * 5 + i / 7) % n);
  return v;
}

// A small valid file: 8 x 4 pixels, a 16-entry global table.
GifFields SmallFields() { return Coded(8, 4, MakeTable(16, 1), 4, Ramp(32, 16)); }

// The reader takes the file and gives the picture of width x height in these colours.
void ExpectPicture(const GifFields& s, int width, int height, const Bytes& rgb) {
  readercheck::ExpectPicture(ReadGIF, "GIF", BuildGif(s), MakePicture(width, height, rgb));
}

Bytes Cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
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
    ::testing::Values(FailCase{"Empty", {}, code::kNotGif}, FailCase{"FiveBytes", Cut(Valid(), 5), code::kNotGif},
                      FailCase{"LowerCaseSignature",
                               BuildGif(With(SmallFields(), [](GifFields& s) { s.signature = "gif89a"; })),
                               code::kNotGif},
                      FailCase{"NotAGif", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, code::kNotGif},
                      FailCase{"NoGlobalTable", BuildGif(With(SmallFields(), [](GifFields& s) { s.global.clear(); })),
                               code::kNotGif},
                      FailCase{"ExtensionThenTrailer",
                               BuildGif(With(SmallFields(),
                                             [](GifFields& s) {
                                               s.signature = "GIF89a";
                                               s.before_image = kComment;
                                               s.separator = 0x3B;
                                             })),
                               code::kNotGif},
                      FailCase{"UnknownByteAfterExtension",
                               BuildGif(With(SmallFields(),
                                             [](GifFields& s) {
                                               s.before_image = kGraphicControl;
                                               s.separator = 0x00;
                                             })),
                               code::kNotGif},
                      // the file ends inside an extension's sub-blocks
                      FailCase{"EndsInsideExtension",
                               Cut(BuildGif(With(SmallFields(), [](GifFields& s) { s.before_image = kComment; })),
                                   kSeparator + 4),
                               code::kNotGif},
                      FailCase{"TrailerInsteadOfImage",
                               BuildGif(With(SmallFields(), [](GifFields& s) { s.separator = 0x3B; })), code::kNotGif},
                      FailCase{"EndsInsideScreenDescriptor", Cut(Valid(), 9), code::kNotGif},
                      FailCase{"EndsInsideGlobalTable", Cut(Valid(), 13 + 20), code::kNotGif},
                      FailCase{"EndsBeforeSeparator", Cut(Valid(), kSeparator), code::kNotGif},
                      FailCase{"WidthZero", BuildGif(With(SmallFields(), [](GifFields& s) { s.width = 0; })),
                               code::kNoMemoryImage},
                      FailCase{"HeightZero", BuildGif(With(SmallFields(), [](GifFields& s) { s.height = 0; })),
                               code::kNoMemoryImage},
                      // the image descriptor is there, the data is not
                      FailCase{"EndsAtMinimumCodeSize", Cut(Valid(), kSeparator + 10), code::kCannotReadImage},
                      FailCase{"EndsInsideImageData", Cut(Valid(), Valid().size() - 4), code::kCannotReadImage},
                      // the missing size bytes count as -1 each: 65279 x 65279 pixels, too many to count in 32 bits
                      FailCase{"EndsBeforeImageSize", Cut(Valid(), kSeparator + 5), code::kNoMemoryImage},
                      // the missing flags byte counts as -1 (a local table of 256 entries,
                      // interlaced); the data is missing too
                      FailCase{"EndsBeforeImageFlags", Cut(Valid(), kSeparator + 9), code::kCannotReadImage},
                      FailCase{"MinimumCodeSizeOne",
                               BuildGif(With(SmallFields(),
                                             [](GifFields& s) {
                                               s.data = PackCodes(1, {{2, 2}, {1, 2}, {3, 2}});
                                             })),
                               code::kBadGifCode},
                      FailCase{"MinimumCodeSizeTen",
                               BuildGif(With(SmallFields(),
                                             [](GifFields& s) {
                                               s.data = PackCodes(10, {{1024, 11}, {1025, 11}});
                                             })),
                               code::kBadGifCode}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadGifTest, MissingFileIs208) { readercheck::ExpectMissingFileRefused(ReadGIF, "GIF"); }

class ReadGifVersion : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadGifVersion, AnyThreeBytesAfterGifAreAccepted) {
  const GifFields s = With(SmallFields(), [](GifFields& f) { f.signature = GetParam(); });
  ExpectPicture(s, 8, 4, Expand(Ramp(32, 16), s.global));
}

INSTANTIATE_TEST_SUITE_P(Signatures, ReadGifVersion, ::testing::Values("GIF87a", "GIF89a", "GIFxyz"));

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
        const readercheck::ReadResult r = readercheck::ReadBytes(ReadGIF, "GIF", file);
        bool black = r.status == 0 && r.picture.pixels.size() == 12;
        for (int i = 6; black && i < 12; ++i) black = r.picture.pixels[i] == 0;
        std::exit(black ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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

struct ExtensionCase {
  const char* name;
  Bytes before_image;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ReadGifExtensions : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReadGifExtensions, AreSkippedAndTheImageReads) {
  for (const char* signature : {"GIF89a", "GIF87a"}) {
    SCOPED_TRACE(signature);
    GifFields s = SmallFields();
    s.signature = signature;
    s.before_image = GetParam().before_image;
    ExpectPicture(s, 8, 4, Expand(Ramp(32, 16), s.global));
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReadGifExtensions,
                         ::testing::Values(ExtensionCase{"GraphicControl", kGraphicControl},
                                           ExtensionCase{"Comment", kComment}, ExtensionCase{"Looping", kLooping},
                                           ExtensionCase{"PlainText", kPlainText},
                                           ExtensionCase{"UnknownLabel", {0x21, 0x99, 1, 0x2C, 0}},
                                           ExtensionCase{"NoSubBlocks", {0x21, 0xFE, 0}},
                                           ExtensionCase{"LongComment", LongComment()},
                                           ExtensionCase{"SeveralInARow", Cat({kLooping, kComment, kGraphicControl})}),
                         [](const auto& info) { return std::string(info.param.name); });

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
  // each row its own value, so a row out of place shows
  Bytes values;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) values.push_back(static_cast<uint8_t>(y + x * 31));
  GifFields s =
      Coded(width, static_cast<uint16_t>(height), MakeTable(256, 12), 8, InterlacedOrder(values, width, height));
  s.interlaced = true;
  ExpectPicture(s, width, height, Expand(values, s.global));
}

INSTANTIATE_TEST_SUITE_P(Heights, ReadGifInterlaced,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 200));

// A file read before the case's own, and the code it is read with: the colour
// table and the picture memory it leaves behind are what the case is about.
struct Earlier {
  GifFields file;
  int status;
};

// A file the reader takes, the files read before it, and the picture it gives.
struct PictureCase {
  const char* name;
  std::vector<Earlier> earlier;
  GifFields file;
  int width;
  int height;
  Bytes expected;
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// A white picture of that size, so that a reused block would show its old pixels.
GifFields White(uint16_t width, uint16_t height) {
  return Coded(width, height, {{255, 255, 255}, {255, 255, 255}}, 2, Bytes(size_t{width} * height, 1));
}

// a table of cases, one to a few lines each, laid out by hand
// clang-format off
std::vector<PictureCase> PictureCases() {
  std::vector<PictureCase> cases;
  {
    const Bytes values = Ramp(320 * 200, 256);
    cases.push_back({"ImageInsideALargerScreenIgnoresThePosition", {},
                     With(Coded(320, 200, MakeTable(256, 3), 8, values),
                          [](GifFields& s) { s.screen_width = 640; s.screen_height = 480; s.left = 100; s.top = 50; }),
                     320, 200, Expand(values, MakeTable(256, 3))});
  }
  {
    Bytes values(256);
    for (int i = 0; i < 256; ++i) values[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::vector<Rgb> table = MakeTable(256, 5);
    for (int i = 0; i < 16; ++i) table[static_cast<size_t>(i)] = MakeTable(16, 77)[static_cast<size_t>(i)];
    cases.push_back({"LocalTableOverridesItsEntriesOfTheGlobalTable", {},
                     With(Coded(16, 16, MakeTable(256, 5), 8, values), [](GifFields& s) { s.local = MakeTable(16, 77); }),
                     16, 16, Expand(values, table)});
  }
  {
    // a 2-entry table, but values up to 7
    const GifFields first = Coded(4, 4, MakeTable(256, 11), 8, Ramp(16, 256));
    const GifFields second = Coded(8, 1, {{1, 2, 3}, {4, 5, 6}}, 3, {0, 1, 2, 3, 4, 5, 6, 7});
    std::vector<Rgb> table = first.global;
    table[0] = second.global[0];
    table[1] = second.global[1];
    cases.push_back({"ValuesPastTheTablesKeepTheColoursOfAnEarlierFile", {{first, 0}}, second, 8, 1,
                     Expand({0, 1, 2, 3, 4, 5, 6, 7}, table)});
  }
  {
    GifFields first;
    first.width = 4;
    first.height = 1;
    first.global = MakeTable(4, 21);
    first.local = MakeTable(2, 40);
    first.data = PackCodes(1, {{2, 2}, {1, 2}, {3, 2}});  // a minimum code size of 1
    // values 2 and 3 lie past this file's table: they take the colours that
    // the failed file's global table left there (its local table covered 0 and 1)
    const GifFields second = Coded(4, 1, {{9, 9, 9}, {8, 8, 8}}, 2, {0, 1, 2, 3});
    const std::vector<Rgb> table = {second.global[0], second.global[1], first.global[2], first.global[3]};
    cases.push_back({"FailedReadKeepsTheColourTablesItRead", {{first, code::kBadGifCode}}, second, 4, 1,
                     Expand({0, 1, 2, 3}, table)});
  }
  {
    // 3 rows of values for a picture of 2 rows, then the end code
    const Bytes values = Ramp(15, 4);
    cases.push_back({"RowsPastTheHeightAreDroppedAndTheReadSucceeds", {}, Coded(5, 2, MakeTable(4, 2), 2, values), 5,
                     2, Expand(Bytes(values.begin(), values.begin() + 10), MakeTable(4, 2))});
  }
  {
    // far more rows than the picture has, more than a 16-bit row counter holds
    const Bytes values = Ramp(70000, 4);
    cases.push_back({"ManyRowsPastTheHeightAreDropped", {}, Coded(1, 3, MakeTable(4, 2), 2, values), 1, 3,
                     Expand(Bytes(values.begin(), values.begin() + 3), MakeTable(4, 2))});
  }
  {
    const Bytes values = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1};
    cases.push_back({"ShortLastRowHasTheRowBeforeInItsTail", {}, Coded(4, 3, MakeTable(4, 6), 2, values), 4, 3,
                     Expand(Cat({values, {1, 0}}), MakeTable(4, 6))});  // the tail of row 1
  }
  {
    // after a white picture of the same size, 2 of 5 rows
    const Bytes values = Ramp(80, 4);
    Bytes expected = Expand(values, MakeTable(4, 4));
    expected.resize(40 * 5 * 3, 0);
    cases.push_back({"RowsTheStreamDoesNotReachAreBlack", {{White(40, 5), 0}}, Coded(40, 5, MakeTable(4, 4), 2, values),
                     40, 5, expected});
  }
  {
    // rows of 12000 pixels are 36000 bytes: more than a 16-bit signed count
    const Bytes values = Ramp(36000, 16);
    cases.push_back({"WidePictureRowsLandInTheirPlace", {}, Coded(12000, 3, MakeTable(16, 8), 4, values), 12000, 3,
                     Expand(values, MakeTable(16, 8))});
  }
  cases.push_back({"LocalTableWithoutAGlobalOne", {},
                   With(SmallFields(), [](GifFields& s) { s.local = MakeTable(16, 33); s.global.clear(); }), 8, 4,
                   Expand(Ramp(32, 16), MakeTable(16, 33))});
  {
    const Bytes values = Ramp(45, 16);
    cases.push_back({"InterlacedWithALocalTableAndExtensions", {},
                     With(Coded(5, 9, {}, 4, InterlacedOrder(values, 5, 9)),
                          [](GifFields& s) {
                            s.signature = "GIF89a";
                            s.local = MakeTable(16, 50);
                            s.interlaced = true;
                            s.before_image = Cat({kLooping, kGraphicControl});
                          }),
                     5, 9, Expand(values, MakeTable(16, 50))});
  }
  {
    // after a white picture, the first pass (rows 0 and 8) and the second (row 4), then the end
    const std::vector<Rgb> table = MakeTable(4, 7);
    Bytes expected(4 * 10 * 3, 0);
    for (auto [row, value] : {std::pair{0, 1}, {8, 2}, {4, 3}}) {
      const Bytes colours = Expand(Bytes(4, static_cast<uint8_t>(value)), table);
      std::copy(colours.begin(), colours.end(), expected.begin() + row * 4 * 3);
    }
    cases.push_back({"InterlacedRowsTheStreamDoesNotReachAreBlack", {{White(4, 10), 0}},
                     With(Coded(4, 10, table, 2, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}),
                          [](GifFields& s) { s.interlaced = true; }),
                     4, 10, expected});
  }
  {
    const Bytes values = {0, 1, 2, 1, 2, 3, 2, 3, 0};
    const Bytes stored = Cat({InterlacedOrder(values, 3, 3), Bytes(9, 3)});
    cases.push_back({"InterlacedRowsPastTheHeightAreDropped", {},
                     With(Coded(3, 3, MakeTable(4, 3), 2, stored), [](GifFields& s) { s.interlaced = true; }), 3, 3,
                     Expand(values, MakeTable(4, 3))});
  }
  return cases;
}
// clang-format on

class ReadGifPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ReadGifPicture, ReadsThePicture) {
  const PictureCase& c = GetParam();
  for (const Earlier& e : c.earlier) {
    const readercheck::ReadResult r = readercheck::ReadBytes(ReadGIF, "GIF", BuildGif(e.file));
    ASSERT_EQ(r.status, e.status) << "the file read before";
    if (r.status != 0) {
      EXPECT_TRUE(r.caller_kept);
    }
  }
  ExpectPicture(c.file, c.width, c.height, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadGifPicture, ::testing::ValuesIn(PictureCases()), readercheck::CaseName());

}  // namespace
