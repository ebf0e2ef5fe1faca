// The screen as pixels: through the DAC with 6-bit values widened to 8, in
// each pixel format the screens use.
#include "platform/display/frame_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using display::PixelFormat;

TEST(Widen6, SpreadsTheSixBitRangeOverEightBits) {
  struct {
    uint8_t in, out;
  } cases[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {62, 251}, {63, 255},
               // the DAC keeps six bits; the top two of a byte are not part of it
               {64 + 63, 255}, {0xC0, 0}};
  for (const auto& c : cases) EXPECT_EQ(pc::Widen6(c.in), c.out) << int(c.in);
}

// A screen whose every colour differs in red, green and blue.
struct Screen {
  std::vector<uint8_t> vram = std::vector<uint8_t>(pc::kScreenBytes);
  std::array<uint8_t, pc::kPaletteBytes> dac{};
  Screen() {
    for (size_t i = 0; i < pc::kScreenBytes; ++i) vram[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < pc::kDacRegisters; ++i) {
      dac[3 * i] = static_cast<uint8_t>(i & 63);
      dac[3 * i + 1] = static_cast<uint8_t>((i >> 2) & 63);
      dac[3 * i + 2] = static_cast<uint8_t>(63 - (i & 63));
    }
  }
};

TEST(FramePixels, LooksEveryPixelUpInTheDac) {
  const Screen s;
  std::vector<uint32_t> argb(pc::kScreenBytes);
  display::FramePixels({0x13, s.vram.data(), s.dac.data()}, PixelFormat::kArgb8888, argb.data());
  for (int i : {0, 1, 319, 320, 31999, 63999}) {
    uint8_t c = s.vram[i];
    uint32_t expect = 0xFF000000u | pc::Widen6(c & 63) << 16 |
                      pc::Widen6((c >> 2) & 63) << 8 | pc::Widen6(63 - (c & 63));
    EXPECT_EQ(argb[i], expect) << "pixel " << i;
  }
}

// Every format holds the same colours: red, green, blue (and alpha 255) in its own layout.
TEST(FramePixels, EveryFormatShowsTheSameColours) {
  const Screen s;
  const display::Frame frame{0x13, s.vram.data(), s.dac.data()};
  std::vector<uint32_t> argb(pc::kScreenBytes);
  display::FramePixels(frame, PixelFormat::kArgb8888, argb.data());
  std::vector<uint8_t> rgb(pc::kScreenBytes * display::PixelBytes(PixelFormat::kRgb24));
  display::FramePixels(frame, PixelFormat::kRgb24, rgb.data());
  std::vector<uint8_t> rgba(pc::kScreenBytes * display::PixelBytes(PixelFormat::kRgba32));
  display::FramePixels(frame, PixelFormat::kRgba32, rgba.data());
  ASSERT_EQ(rgb.size(), 192000u);
  ASSERT_EQ(rgba.size(), 256000u);
  for (size_t i = 0; i < pc::kScreenBytes; ++i) {
    const uint8_t* e = &s.dac[3 * s.vram[i]];
    const uint8_t want[4] = {pc::Widen6(e[0]), pc::Widen6(e[1]), pc::Widen6(e[2]), 255};
    ASSERT_EQ(argb[i], uint32_t{want[3]} << 24 | uint32_t{want[0]} << 16 | uint32_t{want[1]} << 8 | want[2]) << i;
    ASSERT_EQ(0, std::memcmp(&rgb[3 * i], want, 3)) << i;
    ASSERT_EQ(0, std::memcmp(&rgba[4 * i], want, 4)) << i;
  }
}

TEST(FramePixels, TextModeIsBlack) {
  std::vector<uint8_t> vram(pc::kScreenBytes, 200);
  std::array<uint8_t, pc::kPaletteBytes> dac;
  dac.fill(63);
  const display::Frame frame{0x03, vram.data(), dac.data()};
  std::vector<uint32_t> argb(pc::kScreenBytes, 0x12345678);
  display::FramePixels(frame, PixelFormat::kArgb8888, argb.data());
  for (uint32_t p : argb) ASSERT_EQ(p, 0xFF000000u);
  std::vector<uint8_t> rgb(pc::kScreenBytes * 3, 0x55);
  display::FramePixels(frame, PixelFormat::kRgb24, rgb.data());
  for (uint8_t b : rgb) ASSERT_EQ(b, 0);
  std::vector<uint8_t> rgba(pc::kScreenBytes * 4, 0x55);
  display::FramePixels(frame, PixelFormat::kRgba32, rgba.data());
  for (size_t i = 0; i < rgba.size(); ++i) ASSERT_EQ(rgba[i], i % 4 == 3 ? 255 : 0) << i;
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
