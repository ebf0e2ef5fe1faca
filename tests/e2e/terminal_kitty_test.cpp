// The terminal screen in kitty's graphics protocol, read from a pseudo-terminal:
// the picture that the device sends, decoded back into pixels, is the frame,
// at its own size, placed in the cells the device chose for it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"
#include "tests/support/kitty_terminal.h"
#include "tests/support/pty_read.h"
#include "tests/support/testutil.h"
#include "tests/support/xvfb.h"

namespace {

using testutil::Bytes;

constexpr int kHangGuardMs = 60000;

// A frame with soft shapes: a diagonal ramp and two squares of other greys.
Bytes Frame() {
  Bytes s(pc::kScreenBytes);
  for (int y = 0; y < pc::kScreenHeight; ++y) {
    for (int x = 0; x < pc::kScreenWidth; ++x) {
      int v = (x + y) * 63 / 519;
      if (x >= 40 && x < 140 && y >= 40 && y < 140) v = 60;
      if (x >= 200 && x < 280 && y >= 100 && y < 180) v = 8;
      s[y * pc::kScreenWidth + x] = static_cast<uint8_t>(v * 4);
    }
  }
  return s;
}

TEST(KittyTerminal, ThePictureDecodesToTheFrameInTheCellsChosen) {
  testutil::TempDir runtime, work;
  testutil::WriteFile(work / "f.anm", anim::Cat({anim::Full(Frame()), anim::EndFrame(), anim::End()}));
  termios t = testutil::ShellTermios();
  // 80x24 cells of 10x20 pixels
  winsize ws{24, 80, 800, 480};
  testutil::SpawnOptions o;
  o.env = {{"XDG_RUNTIME_DIR", runtime.path()},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""},
           {"TERM", "xterm-kitty"},
           {"CELSHOW_SCREEN", "terminal"},
           {"CELSHOW_TERMINAL", "kitty"}};
  o.terminal = &t;
  o.size = ws;
  o.own_group = false;
  testutil::Child celshow({testutil::BinPath("celshow"), work / "f.anm", "0"}, o);
  ASSERT_TRUE(celshow.started());
  const int master = celshow.terminal();
  // the frame as the screen shows it: each grey's 6 bits widened to 8
  const Bytes frame = Frame();
  std::vector<uint8_t> want;
  for (uint8_t v : frame) want.insert(want.end(), 3, pc::Widen6(v / 4));
  std::string out;
  testutil::KittyTerminal terminal;
  auto shown = [&] { return terminal.images.size() == 1 && terminal.images.begin()->second.rgb == want; };
  auto feed = [&](const std::string& bytes) {
    out += bytes;
    terminal.Feed(bytes);
  };
  // the mode set's black screen may come first, and the frame over it; a
  // frame that never comes is the test runner's to stop
  ASSERT_TRUE(testutil::ReadTerminalUntil(master, shown, feed))
      << "the terminal closed before the frame was shown, after " << out.size() << " bytes";
  const testutil::KittyTerminal::Image image = terminal.images.begin()->second;
  // Esc ends the show; the kitty images go with the alternate screen. The
  // terminal is read until celshow and its device have both let go of it.
  ASSERT_EQ(write(master, "\x1b", 1), 1);
  testutil::ReadTerminalToEnd(master, feed);
  const int status = celshow.Wait();
  EXPECT_TRUE(WIFEXITED(celshow.wait_status()) && status == 0) << status;
  EXPECT_NE(out.find("\x1b_Ga=d,d=A"), std::string::npos) << "the images are deleted at the end";

  // 23 rows (the last line is kept free) of 20 pixels, at 4:3: 61 columns of
  // 10 pixels. The terminal scales the picture into them: it comes at the
  // screen's own 320x200 pixels.
  EXPECT_EQ(image.cols, 61);
  EXPECT_EQ(image.rows, 23);
  EXPECT_EQ(image.width, pc::kScreenWidth);
  EXPECT_EQ(image.height, pc::kScreenHeight);
  EXPECT_TRUE(terminal.faults.empty()) << terminal.faults.front();
}

// kitty itself, on an X server of the test's own: a rolling ball, sent as the
// rectangles that changed from picture to picture, ends on the screen pixel
// for pixel as the last picture sent whole (each in a kitty of the same size,
// one after the other).
TEST(KittyTerminal, RectanglesInKittyEndAsTheLastPictureSentWhole) {
  testutil::Xvfb x(1280, 720);
  if (!x.ok()) GTEST_SKIP() << x.why_not();
  ASSERT_TRUE(testutil::HaveTool("kitty")) << "scripts/setup installs kitty";
  testutil::TempDir work;
  constexpr int kFrames = 40;
  const std::string rolling = work / "rolling.anm", last = work / "last.anm";
  testutil::WriteFile(rolling, anim::RollingBall(kFrames));
  testutil::WriteFile(last, anim::Cat({anim::Full(anim::BallScreen(kFrames - 1)), anim::EndFrame(), anim::End()}));
  // The window's pixels once `shown` holds for them; empty when that never comes.
  auto play = [&](const std::string& title, const std::string& film,
                  const std::function<bool(const testutil::Picture&)>& shown) {
    testutil::TempDir runtime;
    std::map<std::string, std::string> env = x.Env();
    env["XDG_RUNTIME_DIR"] = runtime.path();
    env["HOME"] = work.path();
    env.erase("WAYLAND_DISPLAY");  // kitty would try to reach one
    env["KITTY_DISABLE_WAYLAND"] = "1";
    env["CELSHOW_SCREEN"] = "terminal";  // a desktop is there, but the terminal is asked for
    env["CELSHOW_TERMINAL"] = "kitty";
    e2e::Background kitty(
        {"/usr/bin/kitty", "--config", "NONE", "-o", "font_size=10", "-o", "initial_window_width=640", "-o",
         "initial_window_height=400", "--title", title, testutil::BinPath("celshow"), film, "0"},
        env, work / (title + ".log"));
    testutil::Picture inside;
    const unsigned long window = x.FindWindow(title, kHangGuardMs);
    testutil::Xvfb::Geometry g;
    if (window == 0 || !x.WindowGeometry(window, &g)) return inside;
    const bool seen = e2e::WaitFor(
        [&] {
          const testutil::Picture shot = x.Screenshot(work / "shot.ppm");
          inside = {};
          inside.width = g.width, inside.height = g.height;
          for (int y = g.y; y < g.y + g.height && y < shot.height; ++y) {
            const size_t at = (static_cast<size_t>(y) * shot.width + g.x) * 3;
            inside.pixels.insert(inside.pixels.end(), shot.pixels.begin() + at, shot.pixels.begin() + at + g.width * 3);
          }
          return inside.pixels.size() == static_cast<size_t>(g.width) * g.height * 3 && shown(inside);
        },
        kHangGuardMs);
    // Esc ends the show, and kitty with it
    EXPECT_TRUE(x.Keys(window, "Escape"));
    EXPECT_EQ(kitty.Wait(kHangGuardMs), 0);
    if (!seen) inside = {};
    return inside;
  };
  // the last picture, whole: the gradient over much of the window, and the ball
  const testutil::Picture whole = play("atonce", last, [](const testutil::Picture& p) {
    size_t ball = 0, gradient = 0;
    for (size_t i = 0; i + 3 <= p.pixels.size(); i += 3) {
      ball += p.pixels[i] > 240 && p.pixels[i + 1] > 240 && p.pixels[i + 2] > 240;
      gradient += p.pixels[i] > 20 && p.pixels[i] < 220;
    }
    return ball > 200 && gradient > p.pixels.size() / 3 / 3;
  });
  ASSERT_FALSE(whole.pixels.empty()) << "the picture sent whole never showed";
  // the show holds its last picture until a key comes: the same pixels once it has it
  const testutil::Picture built = play("bychange", rolling, [&](const testutil::Picture& p) {
    return p.width == whole.width && p.height == whole.height && p.pixels == whole.pixels;
  });
  EXPECT_FALSE(built.pixels.empty()) << "the picture built by rectangles never became the last picture sent whole";
}

}  // namespace
