#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "compiler/grey.h"
#include "tests/support/cells.h"

namespace {

struct GreyCase {
  std::array<uint8_t, 3> rgb;
  uint8_t grey;
};

class ConvertImageTest : public ::testing::TestWithParam<GreyCase> {};

// The largest component with its two low bits cleared, for every order of the three bytes.
TEST_P(ConvertImageTest, LargestComponentTruncatedToAMultipleOfFour) {
  std::array<uint8_t, 3> rgb = GetParam().rgb;
  std::sort(rgb.begin(), rgb.end());
  do {
    ImagePtr image = CreateImage(1, 1);
    std::copy(rgb.begin(), rgb.end(), image->Data.get());
    ConvertImage(image.get());
    EXPECT_EQ(image->Data[0], GetParam().grey) << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
    EXPECT_EQ(image->Width, 1);
  } while (std::next_permutation(rgb.begin(), rgb.end()));
}

INSTANTIATE_TEST_SUITE_P(Pixels, ConvertImageTest,
                         ::testing::Values(GreyCase{{0, 0, 0}, 0}, GreyCase{{3, 3, 3}, 0}, GreyCase{{4, 0, 0}, 4},
                                           GreyCase{{255, 255, 255}, 252}, GreyCase{{130, 200, 7}, 200},
                                           GreyCase{{0, 0, 255}, 252}, GreyCase{{7, 6, 5}, 4},
                                           GreyCase{{251, 1, 2}, 248}));

// A whole cell converted in place equals the grey image that Pillow computes from the same pixels.
TEST(ConvertImageTest, WholeCellInPlaceMatchesPillow) {
  testutil::TempDir dir;
  testutil::Bytes rgb = cells::DrawCell(3);
  for (size_t i = 0; i < rgb.size(); i += 7) rgb[i] = static_cast<uint8_t>(i * 31);  // every level of red, green, blue
  testutil::WritePPM(dir / "c.ppm", 320, 200, rgb);
  testutil::Bytes expected = cells::PillowGrey(dir / "c.ppm");
  if (expected.empty()) GTEST_SKIP() << "Pillow is not available";
  ImagePtr image = CreateImage(320, 200);
  std::copy(rgb.begin(), rgb.end(), image->Data.get());
  ConvertImage(image.get());
  ASSERT_EQ(expected.size(), 64000u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->Data.get()));
  EXPECT_EQ(image->Width, 320);
  EXPECT_EQ(image->Height, 200);
}

}  // namespace
