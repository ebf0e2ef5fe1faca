// The screen as window pixels: through the DAC with 6-bit values widened to 8.
#include "platform/display/frame_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(Widen6, SpreadsTheSixBitRangeOverEightBits) {
  struct {
    uint8_t in, out;
  } cases[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {62, 251}, {63, 255},
               // the DAC keeps six bits; the top two of a byte are not part of it
               {64 + 63, 255}, {0xC0, 0}};
  for (const auto& c : cases) EXPECT_EQ(display::Widen6(c.in), c.out) << int(c.in);
}

TEST(FrameToArgb, LooksEveryPixelUpInTheDac) {
  std::vector<uint8_t> vram(64000);
  std::array<uint8_t, 768> dac{};
  for (int i = 0; i < 64000; ++i) vram[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 256; ++i) {
    dac[3 * i] = static_cast<uint8_t>(i & 63);
    dac[3 * i + 1] = static_cast<uint8_t>((i >> 2) & 63);
    dac[3 * i + 2] = static_cast<uint8_t>(63 - (i & 63));
  }
  std::vector<uint32_t> argb(64000);
  display::FrameToArgb({0x13, vram.data(), dac.data()}, argb.data());
  for (int i : {0, 1, 319, 320, 31999, 63999}) {
    uint8_t c = vram[i];
    uint32_t expect = 0xFF000000u | display::Widen6(c & 63) << 16 |
                      display::Widen6((c >> 2) & 63) << 8 | display::Widen6(63 - (c & 63));
    EXPECT_EQ(argb[i], expect) << "pixel " << i;
  }
}

TEST(FrameToArgb, TextModeIsBlack) {
  std::vector<uint8_t> vram(64000, 200);
  std::array<uint8_t, 768> dac;
  dac.fill(63);
  std::vector<uint32_t> argb(64000, 0x12345678);
  display::FrameToArgb({0x03, vram.data(), dac.data()}, argb.data());
  for (uint32_t p : argb) ASSERT_EQ(p, 0xFF000000u);
}

TEST(DefaultWindowScale, ThreeTimesWhereTheDesktopAllows) {
  struct {
    int w, h, scale;
  } cases[] = {{3840, 2160, 3}, {1920, 1050, 3}, {960, 720, 3}, {959, 720, 2},
               {1280, 700, 2},  {800, 600, 2},   {640, 479, 1}, {100, 100, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(display::DefaultWindowScale(c.w, c.h), c.scale) << c.w << "x" << c.h;
  }
}

}  // namespace
