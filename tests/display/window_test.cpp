// The device's window on an X server of the test's own: what it shows, the
// keys typed into it, resizing, full screen and closing.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/presenter.h"
#include "tests/support/testutil.h"
#include "tests/support/xvfb.h"

namespace {

using testutil::Xvfb;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(OpenWindow, NoDisplayToReach) {
  struct Case {
    const char* name;
    const char* display;
    const char* wayland;
    const char* driver;
  } cases[] = {{"no DISPLAY, no WAYLAND_DISPLAY", nullptr, nullptr, nullptr},
               {"both empty", "", "", nullptr},
               {"only the dummy driver", ":9999", nullptr, "dummy"},
               {"only the offscreen driver", ":9999", nullptr, "offscreen"}};
  for (const Case& c : cases) {
    ScopedEnv d("DISPLAY", c.display), w("WAYLAND_DISPLAY", c.wayland), v("SDL_VIDEODRIVER", c.driver);
    std::string why;
    auto window = display::OpenWindow(&why);
    EXPECT_EQ(window, nullptr) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

// A picture whose neighbouring pixels all differ, through a DAC of colours.
struct TestScreen {
  std::vector<uint8_t> vram = std::vector<uint8_t>(pc::kScreenBytes);
  std::array<uint8_t, pc::kPaletteBytes> dac{};
  TestScreen() {
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      for (int x = 0; x < pc::kScreenWidth; ++x) vram[y * pc::kScreenWidth + x] = static_cast<uint8_t>(x + 7 * y);
    }
    for (int i = 0; i < 256; ++i) {
      dac[3 * i] = static_cast<uint8_t>(i & 63);
      dac[3 * i + 1] = static_cast<uint8_t>((i * 5) & 63);
      dac[3 * i + 2] = static_cast<uint8_t>(i >> 2);
    }
  }
  display::Frame frame(uint8_t mode = 0x13) const { return {mode, vram.data(), dac.data()}; }
  // The colour a monitor shows for a pixel: the DAC's six bits spread over eight,
  // the top bits repeated below (63 is 255).
  std::array<uint8_t, 3> Rgb(int x, int y) const {
    const uint8_t* e = &dac[3 * vram[y * pc::kScreenWidth + x]];
    return {pc::Widen6(e[0]), pc::Widen6(e[1]), pc::Widen6(e[2])};
  }
};

class WindowOnX : public testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new Xvfb(1280, 1024, true); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    if (!x_->ok()) GTEST_SKIP() << x_->why_not();
    env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", x_->display().c_str()));
    env_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr));
    env_.push_back(std::make_unique<ScopedEnv>("SDL_VIDEODRIVER", "x11"));
    std::string why;
    window_ = display::OpenWindow(&why);
    ASSERT_NE(window_, nullptr) << why;
    window_->Show(screen_.frame(), pc::kWholeScreen);
    ASSERT_TRUE(PumpUntil([this] { return (id_ = x_->FindWindow("Celshow", 0)) != 0; }))
        << "no window named Celshow appeared";
  }

  // Lets the window take a few more turns of its event loop, for checks that
  // something does not happen; returns false if it was closed meanwhile.
  bool Pump(int turns) {
    const int closes = closes_;
    for (int i = 0; i < turns; ++i) PumpOnce();
    return closes_ == closes;
  }
  // Lets the window handle its events until the condition holds; a window that
  // never gets there is stopped by the test runner's hang guard.
  template <typename F>
  bool PumpUntil(F condition) {
    while (!condition()) PumpOnce();
    return true;
  }
  void PumpOnce() {
    if (!window_->Wait(20, [this](uint8_t scan, uint8_t ch) { keys_.push_back({scan, ch}); })) ++closes_;
  }
  bool HasSize(int width, int height) {
    Xvfb::Geometry g;
    return x_->WindowGeometry(id_, &g) && g.width == width && g.height == height;
  }

  // Whether the window's inside shows the screen at 4:3 with black borders:
  // the centre of every emulated pixel, and the borders. Says why not.
  bool Shows(std::string* why) {
    Xvfb::Geometry g;
    if (!x_->WindowGeometry(id_, &g)) return *why = "no geometry", false;
    testutil::TempDir dir;
    testutil::Picture shot = x_->Screenshot(dir / "shot.ppm");
    if (shot.channels != 3) return *why = "no screenshot", false;
    double scale = std::min(g.width / double(pc::kScreenWidth), g.height / double(pc::kAspectHeight));
    double left = g.x + (g.width - pc::kScreenWidth * scale) / 2;
    double top = g.y + (g.height - pc::kAspectHeight * scale) / 2 + (pc::kAspectHeight - pc::kScreenHeight) / 2 * scale;
    auto at = [&shot](int x, int y) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 3];
      return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    auto text = [](std::array<uint8_t, 3> c) {
      return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    };
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      for (int x = 0; x < pc::kScreenWidth; ++x) {
        int sx = static_cast<int>(left + (x + 0.5) * scale);
        int sy = static_cast<int>(top + (y + 0.5) * scale);
        if (at(sx, sy) != screen_.Rgb(x, y)) {
          *why = "pixel " + std::to_string(x) + "," + std::to_string(y) + " at " + std::to_string(sx) + "," +
                 std::to_string(sy) + " is " + text(at(sx, sy)) + ", not " + text(screen_.Rgb(x, y));
          return false;
        }
      }
    }
    // the borders: above and below the picture, and beside it
    const std::array<uint8_t, 3> black{0, 0, 0};
    int mid_x = g.x + g.width / 2, mid_y = g.y + g.height / 2;
    if (at(mid_x, g.y + 1) != black) return *why = "top border", false;
    if (at(mid_x, g.y + g.height - 2) != black) return *why = "bottom border", false;
    if (left - g.x >= 3 && at(g.x + 1, mid_y) != black) return *why = "left border", false;
    if (left - g.x >= 3 && at(g.x + g.width - 2, mid_y) != black) return *why = "right border", false;
    return true;
  }
  // Waits until the window shows the screen; what it showed last if it never does.
  void ExpectShowing(const std::string& what) {
    std::string why;
    EXPECT_TRUE(PumpUntil([&] { return Shows(&why); })) << what << ": " << why;
  }

  static Xvfb* x_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  TestScreen screen_;
  std::unique_ptr<display::Presenter> window_;
  unsigned long id_ = 0;
  std::vector<std::pair<int, int>> keys_;
  int closes_ = 0;  // how many times the window said it was closed
};

Xvfb* WindowOnX::x_ = nullptr;

TEST_F(WindowOnX, ShowsTheScreenAt4To3WithBlackBorders) {
  ASSERT_TRUE(PumpUntil([this] { return HasSize(960, 720); })) << "opens at 960x720";
  ExpectShowing("960x720");
  // Resized by the user, wider than 4:3 and then taller: borders beside, then above and below.
  for (auto [w, h] : {std::pair{1100, 600}, std::pair{700, 900}}) {
    ASSERT_EQ(
        x_->Tool("xdotool windowsize --sync " + std::to_string(id_) + " " + std::to_string(w) + " " + std::to_string(h))
            .status,
        0);
    ExpectShowing(std::to_string(w) + "x" + std::to_string(h));
  }
}

TEST_F(WindowOnX, ShowsEachNewFrame) {
  for (size_t i = 0; i < pc::kScreenBytes; ++i) screen_.vram[i] = static_cast<uint8_t>(255 - screen_.vram[i]);
  screen_.dac[0] = 63;
  window_->Show(screen_.frame(), pc::kWholeScreen);
  ExpectShowing("second frame");
}

TEST_F(WindowOnX, KeysBecomeBiosCodes) {
  ASSERT_TRUE(x_->Keys(id_,
                       "Escape Up Down Left Right Home End Prior Next Insert Delete F1 F10 "
                       "Return BackSpace Tab shift+a b KP_Home"));
  std::vector<std::pair<int, int>> expect = {{1, 27}, {72, 0}, {80, 0},     {75, 0},     {77, 0}, {71, 0}, {79, 0},
                                             {73, 0}, {81, 0}, {82, 0},     {83, 0},     {59, 0}, {68, 0}, {28, 13},
                                             {14, 8}, {15, 9}, {0x1E, 'A'}, {0x30, 'b'}, {71, 0}};  // the keypad's Home
                                                                                                    // with NumLock off
  EXPECT_TRUE(PumpUntil([&] { return keys_.size() >= expect.size(); }));
  Pump(5);  // and nothing more
  EXPECT_EQ(keys_, expect);
}

TEST_F(WindowOnX, HeldKeyRepeatsAsTheTypematicDoes) {
  std::string id = std::to_string(id_);
  ASSERT_EQ(x_->Tool("xdotool windowfocus --sync " + id + " && xdotool keydown x").status, 0);
  const bool repeated = PumpUntil([this] { return keys_.size() >= 3; });
  ASSERT_EQ(x_->Tool("xdotool keyup x").status, 0);
  Pump(5);
  ASSERT_TRUE(repeated) << "the held key did not repeat";
  for (auto k : keys_) EXPECT_EQ(k, (std::pair<int, int>{0x2D, 'x'}));
}

TEST_F(WindowOnX, AltEnterTogglesFullScreenAndIsNoKey) {
  if (!x_->has_window_manager()) GTEST_SKIP() << "full screen needs a window manager (openbox)";
  ASSERT_TRUE(PumpUntil([this] { return HasSize(960, 720); }));
  ASSERT_TRUE(x_->Keys(id_, "alt+Return"));
  EXPECT_TRUE(PumpUntil([this] { return HasSize(1280, 1024); })) << "full screen";
  ExpectShowing("full screen");
  ASSERT_TRUE(x_->Keys(id_, "alt+Return"));
  EXPECT_TRUE(PumpUntil([this] { return HasSize(960, 720); })) << "back to the window";
  Pump(5);
  EXPECT_TRUE(keys_.empty());
}

TEST_F(WindowOnX, ClosingTheWindowIsReportedOnceAndHidesIt) {
  ASSERT_TRUE(x_->Close(id_));
  ASSERT_TRUE(PumpUntil([this] { return closes_ > 0; })) << "the close is reported";
  EXPECT_TRUE(PumpUntil([this] { return x_->CountWindows("Celshow") == 0; })) << "and the window hidden";
  EXPECT_TRUE(Pump(10)) << "one close, one report";
  // Frames drawn after that stay unseen until the screen goes back to text
  // mode; the next graphics mode brings the window back.
  window_->Show(screen_.frame(), pc::kWholeScreen);
  Pump(5);
  EXPECT_EQ(x_->CountWindows("Celshow"), 0);
  window_->Show(screen_.frame(0x03), pc::kWholeScreen);
  window_->Show(screen_.frame(), pc::kWholeScreen);
  EXPECT_TRUE(PumpUntil([this] { return x_->CountWindows("Celshow") == 1; }));
}

TEST_F(WindowOnX, TextModeIsNotShown) {
  window_->Show(screen_.frame(0x03), pc::kWholeScreen);
  EXPECT_TRUE(PumpUntil([this] { return x_->CountWindows("Celshow") == 0; }));
  window_->Show(screen_.frame(), pc::kWholeScreen);
  EXPECT_TRUE(PumpUntil([this] { return x_->CountWindows("Celshow") == 1; }));
  ExpectShowing("back in mode 13h");
}

// A window given only the rectangles that changed shows, pixel for pixel,
// what a window given every frame whole shows: at the size it opens at and
// at a size that is no whole multiple of the screen.
TEST_F(WindowOnX, ChangedRectanglesEndAsTheWholeFrame) {
  ASSERT_TRUE(PumpUntil([this] { return HasSize(960, 720); }));
  const TestScreen first = screen_;
  for (auto [w, h] : {std::pair{960, 720}, std::pair{1100, 700}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    if (!HasSize(w, h)) {
      ASSERT_EQ(x_->Tool("xdotool windowsize --sync " + std::to_string(id_) + " " + std::to_string(w) + " " +
                         std::to_string(h))
                    .status,
                0);
    }
    // small changes, one after another, each with its rectangle
    screen_ = first;
    window_->Show(screen_.frame(), pc::kWholeScreen);
    ExpectShowing("the first frame");
    struct Change {
      pc::ScreenRect rect;
      uint8_t colour;
    } changes[] = {{{0, 0, 1, 1}, 200},
                   {{317, 3, 320, 9}, 17},
                   {{100, 60, 141, 95}, 90},
                   {{5, 190, 300, 200}, 250},
                   {{160, 0, 161, 200}, 3}};
    for (const Change& c : changes) {
      for (int y = c.rect.y0; y < c.rect.y1; ++y) {
        for (int x = c.rect.x0; x < c.rect.x1; ++x) screen_.vram[y * pc::kScreenWidth + x] = c.colour;
      }
      window_->Show(screen_.frame(), c.rect);
    }
    ExpectShowing("after the changes");
    testutil::TempDir dir;
    const testutil::Picture by_changes = x_->Screenshot(dir / "changes.ppm");
    // the same frame given whole, after a different one
    const TestScreen last = screen_;
    screen_ = first;
    window_->Show(screen_.frame(), pc::kWholeScreen);
    ExpectShowing("the first frame again");
    screen_ = last;
    window_->Show(screen_.frame(), pc::kWholeScreen);
    ExpectShowing("the last frame whole");
    const testutil::Picture whole = x_->Screenshot(dir / "whole.ppm");
    ASSERT_EQ(by_changes.pixels.size(), whole.pixels.size());
    EXPECT_TRUE(by_changes.pixels == whole.pixels) << "the screenshots differ";
  }
}

}  // namespace
