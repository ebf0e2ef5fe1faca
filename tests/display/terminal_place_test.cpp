// Where the terminal screen puts the picture: the largest 4:3 box, centred.
#include <gtest/gtest.h>

#include "platform/display/terminal.h"

namespace display {
namespace {

struct PlaceCase {
  const char* name;
  TerminalSize size;
  Protocol protocol;
  Placement want;
};

class PlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceTest, LargestFourToThreeBoxCentred) {
  const PlaceCase& c = GetParam();
  const Placement p = PlacePicture(c.size, c.protocol);
  EXPECT_EQ(p.x, c.want.x);
  EXPECT_EQ(p.y, c.want.y);
  EXPECT_EQ(p.cols, c.want.cols);
  EXPECT_EQ(p.rows, c.want.rows);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaceTest,
                         testing::Values(
                             // cells twice as tall as wide: 24 rows make 64 columns, borders left and right
                             PlaceCase{"Symbols80x24", {80, 24, 10, 20}, Protocol::kSymbols, {8, 0, 64, 24}},
                             PlaceCase{"Symbols200x60", {200, 60, 10, 20}, Protocol::kSymbols, {20, 0, 160, 60}},
                             // a tall, narrow terminal: the width decides, borders above and below
                             PlaceCase{"Symbols40x50", {40, 50, 10, 20}, Protocol::kSymbols, {0, 17, 40, 15}},
                             // pictures of pixels keep off the last line
                             PlaceCase{"Kitty80x24", {80, 24, 10, 20}, Protocol::kKitty, {9, 0, 61, 23}},
                             PlaceCase{"Sixel80x24", {80, 24, 10, 20}, Protocol::kSixel, {9, 0, 61, 23}},
                             // square cells
                             PlaceCase{"SquareCells", {100, 50, 8, 8}, Protocol::kSymbols, {16, 0, 67, 50}},
                             // a terminal of one cell still gets a picture
                             PlaceCase{"OneCell", {1, 1, 10, 20}, Protocol::kSymbols, {0, 0, 1, 1}},
                             PlaceCase{"OneLineOfPixels", {10, 1, 10, 20}, Protocol::kSixel, {3, 0, 3, 1}}),
                         [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(ProtocolNames, RoundTripAndUnknown) {
  for (Protocol p : {Protocol::kKitty, Protocol::kSixel, Protocol::kIterm, Protocol::kSymbols}) {
    Protocol back = Protocol::kSymbols;
    ASSERT_TRUE(ProtocolFromName(ProtocolName(p), &back));
    EXPECT_EQ(back, p);
  }
  Protocol unchanged = Protocol::kKitty;
  EXPECT_FALSE(ProtocolFromName("sixels", &unchanged));
  EXPECT_EQ(unchanged, Protocol::kKitty);
}

}  // namespace
}  // namespace display
