// ReadPCX on files written at test time by Debian's ImageMagick, netpbm and
// Pillow, 256-colour and 24-bit, with lines padded and not, compared pixel for
// pixel with the picture they were made from and with another tool's decoding.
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

const char* const kNetpbmDecode = "pcxtoppm {out} > {ppm} 2>/dev/null";
const char* const kMagickDecode = "convert {out} -depth 8 {ppm}";

struct ToolCase {
  const char* name;
  int width;
  int colours;  // of the source picture: 2 to 256, or 0 for many
  const char* make;
  uint8_t planes;  // what the writer is known to write
  int bytes_per_line;
  const char* peer;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::vector<ToolCase> Cases() {
  return {
      {"Magick256Colours", 37, 200, "convert {src} -type Palette {out}", 1, 37, kNetpbmDecode},
      {"Magick256ColoursFew", 37, 16, "convert {src} -type Palette {out}", 1, 37, kPillowDecode},
      {"Magick24Bit", 37, 0, "convert {src} {out}", 3, 37, kPillowDecode},
      {"Netpbm256Colours", 37, 200, "ppmtopcx -8bit {src} > {out} 2>/dev/null", 1, 37, kPillowDecode},
      {"Netpbm256ColoursFew", 37, 16, "ppmtopcx -8bit {src} > {out} 2>/dev/null", 1, 37, kMagickDecode},
      {"Netpbm24Bit", 37, 0, "ppmtopcx -24bit {src} > {out} 2>/dev/null", 3, 37, kMagickDecode},
      {"Pillow256ColoursPadded", 37, 200, "{py} {dir}/save.py {src} {out} P", 1, 38, kNetpbmDecode},
      {"Pillow24BitPadded", 37, 0, "{py} {dir}/save.py {src} {out} RGB", 3, 38, kNetpbmDecode},
      {"Pillow256ColoursEvenWidth", 40, 256, "{py} {dir}/save.py {src} {out} P", 1, 40, kMagickDecode},
      {"Pillow24BitEvenWidth", 40, 0, "{py} {dir}/save.py {src} {out} RGB", 3, 40, kMagickDecode},
  };
}

class PcxToolTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PcxToolTest, ReadsWhatTheToolWrote) {
  const ToolCase& c = GetParam();
  testutil::TempDir dir;
  const Picture source = TestPicture(c.width, 23, c.colours);
  const std::string out = dir / "cell.pcx";
  ASSERT_TRUE(MakeWithTool(c.make, dir, source, out));

  Bytes file = testutil::ReadFile(out);
  ASSERT_GE(file.size(), 128u);
  ASSERT_EQ(file[3], 8);
  ASSERT_EQ(file[65], c.planes) << "the writer no longer writes this form";
  ASSERT_EQ(file[66] | file[67] << 8, c.bytes_per_line) << "the writer no longer pads lines this way";

  ExpectReadsAsPeer(ReadPCX, dir, out, &source, c.peer);
}

INSTANTIATE_TEST_SUITE_P(Writers, PcxToolTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// netpbm writes 16 colours as 4 planes of 1 bit unless told -8bit: refused, not misread.
TEST(PcxToolRefusedTest, NetpbmSixteenColoursInFourPlanes) {
  testutil::TempDir dir;
  ASSERT_TRUE(MakeWithTool("ppmtopcx {src} > {out} 2>/dev/null", dir, TestPicture(37, 23, 16), dir / "cell.pcx"));
  Bytes file = testutil::ReadFile(dir / "cell.pcx");
  ASSERT_GE(file.size(), 128u);
  ASSERT_EQ(file[3], 1);
  ASSERT_EQ(file[65], 4);
  ReadResult ours = ReadWith(ReadPCX, dir / "cell.pcx");
  EXPECT_EQ(ours.status, code::kPcxColors);
  EXPECT_TRUE(ours.caller_kept);
}

}  // namespace
