// The terminal screen in a real terminal program: xterm, started as a VT340
// with 256 colour registers so that it speaks sixel, in a window on an X
// server of the test's own. A screenshot of its window shows the frame, scaled
// to 4:3 and centred, where the picture should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"
#include "tests/support/xvfb.h"

namespace {

using testutil::Bytes;

constexpr int kHangGuardMs = 60000;

// Mid grey with a bright square in the top left quarter.
Bytes Frame() {
  Bytes s(pc::kScreenBytes, 128);
  for (int y = 0; y < 100; ++y) std::fill(s.begin() + y * pc::kScreenWidth, s.begin() + y * pc::kScreenWidth + 160, 252);
  return s;
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
  bool empty() const { return x1 < 0; }
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

// The box of the pixels of the window's area whose grey is above a level.
Box Above(const testutil::Picture& shot, const testutil::Xvfb::Geometry& w, int level) {
  Box b;
  for (int y = w.y; y < w.y + w.height && y < shot.height; ++y) {
    for (int x = w.x; x < w.x + w.width && x < shot.width; ++x) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 3];
      if ((p[0] + p[1] + p[2]) / 3 > level) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
    }
  }
  return b;
}

TEST(SixelTerminal, XtermShowsTheFrameScaledAndCentred) {
  testutil::Xvfb x(1024, 768);
  if (!x.ok()) GTEST_SKIP() << x.why_not();
  ASSERT_TRUE(testutil::HaveTool("xterm")) << "scripts/setup installs xterm";
  testutil::TempDir runtime, work;
  const std::string film = work / "f.anm";
  testutil::WriteFile(film, anim::Cat({anim::Full(Frame()), anim::EndFrame(), anim::End()}));
  std::map<std::string, std::string> env = x.Env();
  env["XDG_RUNTIME_DIR"] = runtime.path();
  env["CELSHOW_SCREEN"] = "terminal";  // a desktop is there, but the terminal is asked for
  env["CELSHOW_TERMINAL"] = "sixel";
  e2e::Background xterm({"/usr/bin/xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                         "XTerm*numColorRegisters: 256", "-bg", "black", "-fg", "white", "-T", "celterm",
                         "-geometry", "80x24", "-e", testutil::BinPath("celshow"), film, "0"},
                        env, work / "xterm.log");
  const unsigned long window = x.FindWindow("celterm", kHangGuardMs);
  ASSERT_NE(window, 0u);
  testutil::Xvfb::Geometry w;
  ASSERT_TRUE(x.WindowGeometry(window, &w));
  testutil::Picture shot;
  Box picture, bright;
  // the picture is there once its mid grey and its bright square both are
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        shot = x.Screenshot(work / "shot.ppm");
        picture = Above(shot, w, 60);
        bright = Above(shot, w, 200);
        return !picture.empty() && !bright.empty() && picture.width() > 2 * bright.width() - 8 &&
               picture.height() > 2 * bright.height() - 8;
      },
      kHangGuardMs));

  // 4:3, centred across the window, the bright square in its top left quarter
  EXPECT_NEAR(double(picture.width()) / picture.height(), 4.0 / 3.0, 0.04)
      << picture.width() << "x" << picture.height();
  EXPECT_NEAR(picture.x0 - w.x, w.x + w.width - 1 - picture.x1, 16) << "centred";
  EXPECT_NEAR(bright.x0, picture.x0, 2);
  EXPECT_NEAR(bright.y0, picture.y0, 2);
  EXPECT_NEAR(bright.width(), picture.width() / 2.0, 3);
  EXPECT_NEAR(bright.height(), picture.height() / 2.0, 3);

  // the picture, scaled back to 320x200 by ImageMagick, is the frame
  const std::string crop = std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + "+" +
                           std::to_string(picture.x0) + "+" + std::to_string(picture.y0);
  ASSERT_EQ(testutil::Shell("convert '" + (work / "shot.ppm") + "' -crop " + crop + " +repage -resize 320x200! " +
                            "-depth 8 ppm:'" + (work / "back.ppm") + "'")
                .status,
            0);
  const testutil::Picture back = testutil::ReadPNM(work / "back.ppm");
  ASSERT_EQ(back.width, pc::kScreenWidth);
  ASSERT_EQ(back.height, pc::kScreenHeight);
  const Bytes frame = Frame();
  double squared = 0;
  for (size_t i = 0; i < pc::kScreenBytes; ++i) {
    const uint8_t v = frame[i] / 4;
    const double want = pc::Widen6(v);
    const double d = back.pixels[3 * i] - want;
    squared += d * d;
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / pc::kScreenBytes, 1e-9));
  EXPECT_GE(psnr, 25.0);

  // Esc typed into xterm ends the show, and xterm with it
  ASSERT_TRUE(x.Keys(window, "Escape"));
  EXPECT_EQ(xterm.Wait(kHangGuardMs), 0);
}

}  // namespace
