// ReadIMG on hand-made files and on cells of our own IMG writer: the band of run
// records, the black rows above and below it, runs clipped at the row's end, and
// what a file cut short gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/img_writer.h"
#include "tests/support/testutil.h"

namespace {

using readercheck::CaseName;
using readercheck::CodeCase;
using readercheck::ReadBytes;
using readercheck::SamePicture;
using testutil::Bytes;
using testutil::Cat;
using testutil::PutBE16;

struct Run {
  uint8_t count;
  Bytes rgb;
};

Bytes Header(uint16_t width, uint16_t height, uint16_t first_row, uint16_t end_mark) {
  Bytes f;
  for (uint16_t v : {width, height, first_row, end_mark, uint16_t{0xBEEF}}) PutBE16(f, v);
  return f;
}

Bytes File(Bytes header, std::initializer_list<Run> runs) {
  for (const Run& r : runs) header.insert(header.end(), {r.count, r.rgb[2], r.rgb[1], r.rgb[0]});
  return header;
}

const Bytes A = {10, 20, 30}, B = {40, 50, 60}, C = {70, 80, 90}, X = {1, 2, 3};
const Bytes K = {0, 0, 0}, W = {255, 255, 255};

using PixelCase = readercheck::PixelCase<Bytes>;

std::vector<PixelCase> PixelCases() {
  return {
      {"WholeBand", File(Header(3, 2, 0, 3), {{3, A}, {1, B}, {2, C}}), 3, 2, Cat({A, A, A, B, C, C})},
      {"EndMarkLeavesTheLastRowBlackAndUnread", File(Header(2, 2, 0, 2), {{2, A}, {2, B}}), 2, 2, Cat({A, A, K, K})},
      {"RowsAboveTheFirstRowAreBlack", File(Header(2, 3, 1, 4), {{2, A}, {1, B}, {1, C}}), 2, 3,
       Cat({K, K, A, A, B, C})},
      {"RunClippedAtTheRowsEnd", File(Header(3, 2, 0, 3), {{2, A}, {255, B}, {3, C}}), 3, 2, Cat({A, A, B, C, C, C})},
      {"CountZeroLeavesTheColumn", File(Header(3, 1, 0, 2), {{1, A}, {0, X}, {2, B}}), 3, 1, Cat({A, B, B})},
      {"CutOffInTheBandComesOutWhite", File(Header(3, 2, 0, 3), {{1, A}}), 3, 2, Cat({A, W, W, W, W, W})},
      // the record is count 2, blue 40, and green and red past the end
      {"RecordCutInTheMiddle", Bytes{0, 2, 0, 1, 0, 0, 0, 2, 0, 0, 2, 40}, 2, 1, Cat({{255, 255, 40}, {255, 255, 40}})},
      {"FirstRowAtTheDataEndIsAllBlack", File(Header(2, 2, 1, 2), {{2, A}, {2, B}}), 2, 2, Cat({K, K, K, K})},
      {"FirstRowBelowTheDataEndIsAllBlack", File(Header(2, 2, 1, 1), {{2, A}, {2, B}}), 2, 2, Cat({K, K, K, K})},
      {"BandPastTheHeightIsNotWritten", File(Header(2, 2, 0, 10), {{2, A}, {2, B}, {2, C}, {2, C}, {2, C}}), 2, 2,
       Cat({A, A, B, B})},
      {"FirstRowPastTheHeightIsAllBlack", File(Header(2, 2, 5, 9), {{2, A}, {2, B}}), 2, 2, Cat({K, K, K, K})},
      {"EndMarkZeroReadsToTheLastRow", File(Header(1, 2, 0, 0), {{1, A}, {1, B}}), 1, 2, Cat({A, B})},
      // the missing first row and end mark come out of the header as 0xFEFF each:
      // the band is empty and the picture black
      {"EndsAfterTheSizes", Bytes{0, 2, 0, 1}, 2, 1, Cat({K, K})},
  };
}

std::vector<CodeCase> CodeCases() {
  return {
      // an empty file announces 65279 by 65279 pixels: more than 32 bits can count
      {"EmptyFile", Bytes{}, code::kNoMemoryImage},
      {"EndsInsideTheWidth", Bytes{0}, code::kNoMemoryImage},
      {"ZeroWidth", File(Header(0, 2, 0, 3), {{2, A}}), code::kNoMemoryImage},
      {"ZeroHeight", File(Header(2, 0, 0, 3), {{2, A}}), code::kNoMemoryImage},
      {"BufferTooLargeForThirtyTwoBits", Header(65535, 65535, 0, 1), code::kNoMemoryImage},
  };
}

// The cases hold the files' bytes.
const Bytes& Build(const Bytes& file) { return file; }

READER_SUITES(Img, Files, ReadIMG, "img")

// Full-size cells from our writer, read back whole.
struct WriterCase {
  const char* name;
  int colours;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class ImgWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(ImgWriterTest, FullSizeCellReadsBackExactly) {
  const readercheck::Picture source = readercheck::TestPicture(320, 200, GetParam().colours);
  readercheck::ReadResult result = ReadBytes(ReadIMG, "img", testutil::MakeIMG(320, 200, source.pixels));
  ASSERT_EQ(result.status, code::kOk);
  EXPECT_TRUE(SamePicture(result.picture, source));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImgWriterTest,
                         ::testing::Values(WriterCase{"ManyColours", 0}, WriterCase{"TwoColours", 2},
                                           WriterCase{"OneColour", 1}),
                         CaseName());

// A row of 320 as runs of 255 and 65 pixels, or as two runs of 255: the same row,
// the second run's last 190 pixels dropped and the next record starting the next row.
TEST(ImgReaderTest, RowOf320AsOverlongRuns) {
  Bytes exact = File(Header(320, 2, 0, 3), {{255, A}, {65, B}, {255, C}, {65, X}});
  Bytes overlong = File(Header(320, 2, 0, 3), {{255, A}, {255, B}, {255, C}, {255, X}});
  readercheck::ReadResult a = ReadBytes(ReadIMG, "img", exact);
  readercheck::ReadResult b = ReadBytes(ReadIMG, "img", overlong);
  ASSERT_EQ(a.status, code::kOk);
  ASSERT_EQ(b.status, code::kOk);
  EXPECT_TRUE(SamePicture(a.picture, b.picture));
  const Bytes& p = a.picture.pixels;
  EXPECT_EQ(Bytes(p.begin() + 254 * 3, p.begin() + 255 * 3), A);
  EXPECT_EQ(Bytes(p.begin() + 255 * 3, p.begin() + 256 * 3), B);
  EXPECT_EQ(Bytes(p.begin() + 320 * 3, p.begin() + 321 * 3), C);
  EXPECT_EQ(Bytes(p.end() - 3, p.end()), X);
}

// End mark 200 for a 200-row cell: row 199 is black although the file holds its runs.
TEST(ImgReaderTest, EndMarkOfTheHeightLeavesTheLastRowBlack) {
  const readercheck::Picture source = readercheck::TestPicture(320, 200, 0);
  Bytes file = testutil::MakeIMG(320, 200, source.pixels);
  file[6] = 0;
  file[7] = 200;
  readercheck::ReadResult result = ReadBytes(ReadIMG, "img", file);
  ASSERT_EQ(result.status, code::kOk);
  readercheck::Picture expected = source;
  std::fill(expected.pixels.begin() + 199 * 960, expected.pixels.end(), 0);
  EXPECT_TRUE(SamePicture(result.picture, expected));
}

// First row 10: rows 0 to 9 black, the first record is the leftmost pixels of row 10.
TEST(ImgReaderTest, BandFromRowTen) {
  const readercheck::Picture source = readercheck::TestPicture(320, 200, 0);
  readercheck::ReadResult result = ReadBytes(ReadIMG, "img", testutil::MakeIMG(320, 200, source.pixels, 10, 201));
  ASSERT_EQ(result.status, code::kOk);
  readercheck::Picture expected = source;
  std::fill(expected.pixels.begin(), expected.pixels.begin() + 10 * 960, 0);
  EXPECT_TRUE(SamePicture(result.picture, expected));
}

}  // namespace
