// The terminal screen in a real terminal program: xterm, started as a VT340
// with 256 colour registers so that it speaks sixel, in a window on an X
// server of the test's own. A screenshot of its window shows the frame, scaled
// to 4:3 and centred, where the picture should be; and a show drawn change by
// change, in place, ends pixel for pixel as its last picture sent whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
  for (int y = 0; y < 100; ++y)
    std::fill(s.begin() + y * pc::kScreenWidth, s.begin() + y * pc::kScreenWidth + 160, 252);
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
                         "XTerm*numColorRegisters: 256", "-bg", "black", "-fg", "white", "-T", "celterm", "-geometry",
                         "80x24", "-e", testutil::BinPath("celshow"), film, "0"},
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

// A palette whose pens that a ball screen uses each have a colour of their
// own (a pen drawn as another shows), another one for each shift.
Bytes DistinctPalette(int shift) {
  Bytes dac(pc::kPaletteBytes);
  for (int p = 0; p < pc::kDacRegisters; ++p) {
    const int n = p / 4 + shift;
    dac[3 * p] = static_cast<uint8_t>(n % 64);
    dac[3 * p + 1] = static_cast<uint8_t>(63 - n % 64);
    dac[3 * p + 2] = static_cast<uint8_t>((n * 5 + 17) % 64);
  }
  return dac;
}

// The ball rolling for `frames` frames over the first palette, the second
// palette from frame `switch_at` on: each frame only the pairs of each row
// that changed.
Bytes RollingBallRepainted(int frames, int switch_at) {
  Bytes film = anim::Cat({anim::Palette(DistinctPalette(0)), anim::Full(anim::BallScreen(0)), anim::EndFrame()});
  Bytes before = anim::BallScreen(0);
  for (int k = 1; k < frames; ++k) {
    if (k == switch_at) anim::Append(film, anim::Palette(DistinctPalette(9)));
    const Bytes now = anim::BallScreen(k);
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      const int row = y * pc::kScreenWidth / 2;
      int first = -1, last = -1;
      for (int pair = row; pair < row + pc::kScreenWidth / 2; ++pair) {
        if (now[2 * pair] != before[2 * pair] || now[2 * pair + 1] != before[2 * pair + 1]) {
          if (first < 0) first = pair;
          last = pair;
        }
      }
      if (first >= 0) {
        anim::Append(film, anim::RunOf(static_cast<uint16_t>(first), now, static_cast<uint16_t>(last - first + 1)));
      }
    }
    anim::Append(film, anim::EndFrame());
    before = now;
  }
  anim::Append(film, anim::End());
  return film;
}

// The pixels of the window's area of a screenshot.
Bytes WindowPixels(const testutil::Picture& shot, const testutil::Xvfb::Geometry& w) {
  Bytes out;
  for (int y = w.y; y < w.y + w.height && y < shot.height; ++y) {
    for (int x = w.x; x < w.x + w.width && x < shot.width; ++x) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 3];
      out.insert(out.end(), p, p + 3);
    }
  }
  return out;
}

size_t DifferentPixels(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 3;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 3) n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
  return n;
}

// Each show in an xterm of its own, at the same place and size, one after the other.
class XtermShows : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << x_.why_not();
    ASSERT_TRUE(testutil::HaveTool("xterm")) << "scripts/setup installs xterm";
    env_ = x_.Env();
    env_["XDG_RUNTIME_DIR"] = runtime_.path();
    env_["CELSHOW_SCREEN"] = "terminal";
    env_["CELSHOW_TERMINAL"] = "sixel";
  }

  // Plays the show in a new xterm until its window's pixels satisfy `done`
  // (with the window's pixels and the picture's box), then ends it with Esc.
  // Returns the pixels.
  Bytes Play(const std::string& name, const Bytes& film, const std::function<bool(const Bytes&)>& done) {
    const std::string path = work_ / (name + ".anm");
    testutil::WriteFile(path, film);
    e2e::Background xterm({"/usr/bin/xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
                           "XTerm*numColorRegisters: 256", "-bg", "black", "-fg", "white", "-T", name, "-geometry",
                           "80x24+0+0", "-e", testutil::BinPath("celshow"), path, "0"},
                          env_, work_ / (name + ".log"));
    const unsigned long window = x_.FindWindow(name, kHangGuardMs);
    EXPECT_NE(window, 0u);
    testutil::Xvfb::Geometry w;
    EXPECT_TRUE(x_.WindowGeometry(window, &w));
    Bytes pixels;
    const bool ok = e2e::WaitFor(
        [&] {
          pixels = WindowPixels(x_.Screenshot(work_ / "shot.ppm"), w);
          return done(pixels);
        },
        kHangGuardMs);
    EXPECT_TRUE(ok) << name << " never showed what it should";
    EXPECT_TRUE(x_.Keys(window, "Escape"));
    EXPECT_EQ(xterm.Wait(kHangGuardMs), 0);
    return pixels;
  }

  testutil::Xvfb x_{1024, 768};
  testutil::TempDir runtime_, work_;
  std::map<std::string, std::string> env_;
};

TEST_F(XtermShows, ChangesDrawnInPlaceEndAsTheLastPictureSentWhole) {
  constexpr int kFrames = 90, kSwitch = 45;
  const Bytes last = anim::BallScreen(kFrames - 1);
  const Bytes whole = anim::Cat({anim::Palette(DistinctPalette(9)), anim::Full(last), anim::EndFrame(), anim::End()});
  // The picture sent whole is there once two screenshots in a row agree and
  // show its colours: the ball's and the background's under each corner.
  Bytes before;
  const Bytes reference = Play("whole", whole, [&](const Bytes& pixels) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i < pixels.size(); i += 3) {
      colours.insert(uint32_t{pixels[i]} << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    }
    const bool steady = pixels == before;
    before = pixels;
    std::set<int> pens(last.begin(), last.end());
    // every pen of the picture a colour of its own, and the black around it
    return steady && colours.size() >= pens.size() + 1;
  });
  ASSERT_FALSE(HasFailure());
  // The same picture reached change by change, over a palette that changed
  // on the way: the same pixels once the last change is drawn.
  size_t differ = 0;
  Play("changes", RollingBallRepainted(kFrames, kSwitch), [&](const Bytes& pixels) {
    differ = DifferentPixels(pixels, reference);
    return differ == 0;
  });
  EXPECT_EQ(differ, 0u) << "pixels unlike the picture sent whole";
}

}  // namespace
