// ReadTGA on files written at test time by Debian's ImageMagick, netpbm and
// Pillow, with both origins, compared pixel for pixel with the picture they were
// made from and with another tool's decoding of the same file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "compiler/codes.h"
#include "compiler/load.h"
#include "tests/compiler/reader_check.h"
#include "tests/support/testutil.h"

namespace {

using namespace readercheck;
using testutil::Bytes;

const char* const kNetpbmDecode = "tgatoppm {out} > {ppm} 2>/dev/null";

struct ToolCase {
  const char* name;
  const char* make;
  bool identified;  // an identification field in front of the pixels: what the writer is known to write
  uint8_t depth;
  uint8_t descriptor;
  bool upside_down;  // the rows are stored the other way round from what the descriptor says
  const char* peer;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::vector<ToolCase> Cases() {
  return {
      // pamtotga puts the file's name into the identification field
      {"NetpbmBottomLeftWithIdentification", "pamtotga -norle -rgb {src} > {out} 2>/dev/null", true, 24, 0x00, false,
       kPillowDecode},
      {"PillowBottomLeft", "{py} {dir}/save.py {src} {out} RGB", false, 24, 0x00, false, kNetpbmDecode},
      {"PillowTopLeft", "{py} {dir}/save.py {src} {out} RGB orientation=1", false, 24, 0x20, false, kNetpbmDecode},
      {"Pillow32Bit", "{py} {dir}/save.py {src} {out} RGBA", false, 32, 0x08, false, kNetpbmDecode},
      {"MagickTopLeft", "convert {src} -orient TopLeft {out}", false, 24, 0x20, false, kPillowDecode},
      // ImageMagick's plain output stores the top row first under a bottom-left
      // descriptor: every decoder shows it upside down, and so do we.
      {"MagickDefault", "convert {src} {out}", false, 24, 0x00, true, kNetpbmDecode},
  };
}

class TgaToolTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TgaToolTest, ReadsWhatTheToolWrote) {
  const ToolCase& c = GetParam();
  testutil::TempDir dir;
  const Picture source = TestPicture(37, 23, 0);
  const std::string out = dir / "cell.tga";
  ASSERT_TRUE(MakeWithTool(c.make, dir, source, out));

  Bytes file = testutil::ReadFile(out);
  ASSERT_GE(file.size(), 18u);
  ASSERT_EQ(file[0] != 0, c.identified) << "the writer no longer writes this form";
  ASSERT_EQ(file[2], 2);
  ASSERT_EQ(file[16], c.depth);
  ASSERT_EQ(file[17], c.descriptor);

  const Picture expected = c.upside_down ? FlipRows(source) : source;
  ExpectReadsAsPeer(ReadTGA, dir, out, &expected, c.peer);
}

INSTANTIATE_TEST_SUITE_P(Writers, TgaToolTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  int colours;
  const char* make;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class TgaToolRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TgaToolRefusedTest, NotTypeTwo) {
  const RefusedCase& c = GetParam();
  testutil::TempDir dir;
  ASSERT_TRUE(MakeWithTool(c.make, dir, TestPicture(37, 23, c.colours), dir / "cell.tga"));
  ReadResult ours = ReadWith(ReadTGA, dir / "cell.tga");
  EXPECT_EQ(ours.status, code::kBadTargaType);
  EXPECT_TRUE(ours.caller_kept);
}

INSTANTIATE_TEST_SUITE_P(Writers, TgaToolRefusedTest,
                         ::testing::Values(RefusedCase{"NetpbmRunLength", 0, "pamtotga -rgb {src} > {out} 2>/dev/null"},
                                           RefusedCase{"NetpbmColourMapped", 16,
                                                       "pamtotga -norle {src} > {out} 2>/dev/null"},
                                           RefusedCase{"MagickRunLength", 0, "convert {src} -compress RLE {out}"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
