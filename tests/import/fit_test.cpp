// The screen's shape: where pictures of several sizes land on the 320x200 screen.
#include "import/fit.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  int width, height;
  fit::Mode mode;
  double sampleAspect;
  fit::Rect source, screen;
};

class Fitting : public ::testing::TestWithParam<Case> {};

TEST_P(Fitting, PlacesTheSource) {
  const Case& c = GetParam();
  fit::Placement p;
  ASSERT_TRUE(fit::Place(c.width, c.height, c.mode, &p, c.sampleAspect));
  EXPECT_EQ(p.source.x, c.source.x);
  EXPECT_EQ(p.source.y, c.source.y);
  EXPECT_EQ(p.source.width, c.source.width);
  EXPECT_EQ(p.source.height, c.source.height);
  EXPECT_EQ(p.screen.x, c.screen.x);
  EXPECT_EQ(p.screen.y, c.screen.y);
  EXPECT_EQ(p.screen.width, c.screen.width);
  EXPECT_EQ(p.screen.height, c.screen.height);
}

using fit::Mode;
INSTANTIATE_TEST_SUITE_P(Shapes, Fitting,
                         ::testing::Values(
                             // 16:9 kept whole: the width is filled, 150 rows high, 25 black rows above and below
                             Case{"wide_fit", 1280, 720, Mode::kFit, 1.0, {0, 0, 1280, 720}, {0, 25, 320, 150}},
                             Case{"hd_fit", 1920, 1080, Mode::kFit, 1.0, {0, 0, 1920, 1080}, {0, 25, 320, 150}},
                             // 4:3 fills the screen exactly in every mode
                             Case{"vga_fit", 640, 480, Mode::kFit, 1.0, {0, 0, 640, 480}, {0, 0, 320, 200}},
                             Case{"vga_fill", 800, 600, Mode::kFill, 1.0, {0, 0, 800, 600}, {0, 0, 320, 200}},
                             // a picture of the screen's own size was made for it: pixel for pixel in every mode
                             Case{"cell_fit", 320, 200, Mode::kFit, 1.0, {0, 0, 320, 200}, {0, 0, 320, 200}},
                             Case{"cell_fill", 320, 200, Mode::kFill, 1.0, {0, 0, 320, 200}, {0, 0, 320, 200}},
                             // 640x400 of square pixels is 16:10, wider than 4:3: black rows above and below
                             Case{"double_cell_fit", 640, 400, Mode::kFit, 1.0, {0, 0, 640, 400}, {0, 16, 320, 167}},
                             Case{"double_cell_fill", 640, 400, Mode::kFill, 1.0, {53, 0, 533, 400}, {0, 0, 320, 200}},
                             Case{"cell_stretch", 320, 200, Mode::kStretch, 1.0, {0, 0, 320, 200}, {0, 0, 320, 200}},
                             // 16:9 filled: the middle 960 columns are shown
                             Case{"wide_fill", 1280, 720, Mode::kFill, 1.0, {160, 0, 960, 720}, {0, 0, 320, 200}},
                             // a portrait picture: full height, bars at the sides; filled, its middle rows
                             Case{"tall_fit", 600, 800, Mode::kFit, 1.0, {0, 0, 600, 800}, {70, 0, 180, 200}},
                             // filled: 600 columns fill the width, and 4:3 of that is the middle 450 rows
                             Case{"tall_fill", 600, 800, Mode::kFill, 1.0, {0, 175, 600, 450}, {0, 0, 320, 200}},
                             Case{"tall_stretch", 600, 800, Mode::kStretch, 1.0, {0, 0, 600, 800}, {0, 0, 320, 200}},
                             // a video whose pixels are not square: 720x576 with 16:15 pixels shows as 4:3
                             Case{"sar_fit", 720, 576, Mode::kFit, 16.0 / 15.0, {0, 0, 720, 576}, {0, 0, 320, 200}},
                             // a single pixel still gets a pixel
                             Case{"dot_fit", 1, 1, Mode::kFit, 1.0, {0, 0, 1, 1}, {40, 0, 240, 200}},
                             Case{"line_fit", 4000, 1, Mode::kFit, 1.0, {0, 0, 4000, 1}, {0, 99, 320, 1}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Fitting, RefusesAnEmptySource) {
  fit::Placement p;
  EXPECT_FALSE(fit::Place(0, 10, fit::Mode::kFit, &p));
  EXPECT_FALSE(fit::Place(10, 0, fit::Mode::kFill, &p));
}

TEST(Fitting, ParsesTheModes) {
  fit::Mode m = fit::Mode::kFit;
  EXPECT_TRUE(fit::ParseMode("fill", &m));
  EXPECT_EQ(m, fit::Mode::kFill);
  EXPECT_TRUE(fit::ParseMode("stretch", &m));
  EXPECT_EQ(m, fit::Mode::kStretch);
  EXPECT_TRUE(fit::ParseMode("fit", &m));
  EXPECT_EQ(m, fit::Mode::kFit);
  EXPECT_FALSE(fit::ParseMode("Fit", &m));
  EXPECT_FALSE(fit::ParseMode("", &m));
}

}  // namespace
