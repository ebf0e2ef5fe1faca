// The screen as pixels: through the DAC with 6-bit values widened to 8, in
// each pixel format the screens use.
#include "platform/display/frame_pixels.h"
#include "platform/pc/vga.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using display::PixelFormat;

TEST(Widen6, SpreadsTheSixBitRangeOverEightBits) {
  struct {
    uint8_t in, out;
  } cases[] = {{0, 0},
               {1, 4},
               {15, 60},
               {16, 65},
               {32, 130},
               {62, 251},
               {63, 255},
               // the DAC keeps six bits; the top two of a byte are not part of it
               {64 + 63, 255},
               {0xC0, 0}};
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
    uint32_t expect =
        0xFF000000u | pc::Widen6(c & 63) << 16 | pc::Widen6((c >> 2) & 63) << 8 | pc::Widen6(63 - (c & 63));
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

// The rectangle of what changed, against the bounding box of every differing
// pixel found one by one: differences at the edges of the words the rows are
// compared in, at the ends of rows, and a spread of random ones.
TEST(ChangedRect, HoldsEveryDifferenceAndNothingMore) {
  struct Pixel {
    int x, y;
  };
  std::vector<std::vector<Pixel>> cases = {
      {},
      {{0, 0}},
      {{319, 199}},
      {{7, 3}, {8, 3}},
      {{31, 10}, {32, 11}},
      {{313, 20}, {312, 21}, {311, 22}},
      {{100, 50}, {40, 60}, {301, 61}},
      {{319, 10}, {0, 11}},
      {{160, 0}, {161, 199}},
  };
  uint32_t v = 12345;
  for (int n = 0; n < 20; ++n) {
    std::vector<Pixel> some;
    for (int k = 0; k < 1 + n % 4; ++k) {
      v = v * 1103515245u + 12345u;
      some.push_back({static_cast<int>(v >> 8) % pc::kScreenWidth, static_cast<int>(v >> 20) % pc::kScreenHeight});
    }
    cases.push_back(some);
  }
  std::vector<uint8_t> before(pc::kScreenBytes);
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 13 + i / 320);
  for (const auto& pixels : cases) {
    std::vector<uint8_t> after = before;
    pc::ScreenRect want{};
    for (const Pixel& p : pixels) {
      after[static_cast<size_t>(p.y) * pc::kScreenWidth + p.x] ^= 0x40;
      want = pc::Union(want, {p.x, p.y, p.x + 1, p.y + 1});
    }
    const pc::ScreenRect got = pc::ChangedRect(before.data(), after.data());
    EXPECT_EQ(got, want) << pixels.size() << " pixels, the first at " << (pixels.empty() ? -1 : pixels[0].x) << ","
                         << (pixels.empty() ? -1 : pixels[0].y) << ": got " << got.x0 << "," << got.y0 << " to "
                         << got.x1 << "," << got.y1;
  }
}

// The browser player compares in vectors and words: the same answer as
// memcmp for every length up to a few vectors and a difference at every
// place, or none.
TEST(SameBytesInWords, AgreesWithMemcmp) {
  std::array<uint8_t, 160> a, b;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 31 + 7);
  for (size_t n = 0; n <= a.size(); ++n) {
    for (size_t at = 0; at <= n; ++at) {  // at == n: no difference within the n bytes
      b = a;
      if (at < b.size()) b[at] ^= 0x80;
      ASSERT_EQ(pc::SameBytesInWords(a.data(), b.data(), n), std::memcmp(a.data(), b.data(), n) == 0)
          << n << " bytes, a difference at " << at;
    }
  }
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
