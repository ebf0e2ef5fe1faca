// The real celshow with a display device that shows a window on an X server
// of the test's own: the pixels in the window, keys typed into it, closing it,
// the window taken away, and a show of three segments in one window.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"
#include "tests/support/cells.h"
#include "tests/support/testutil.h"
#include "tests/support/x_windows.h"
#include "tests/support/xvfb.h"

namespace {

using testutil::Bytes;
using testutil::Xvfb;

const std::string kBannerTitle = e2e::kCelshowTitle + "\n";

class WindowShow : public testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new Xvfb(1280, 1024); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    if (!x_->ok()) GTEST_SKIP() << x_->why_not();
  }

  void TearDown() override {
    // whatever device a test left behind ends with it
    pc_.Display({"--stop"});
  }

  bool DeviceRunning() { return pc_.Display({"--status"}).status == 0; }
  // The device's process id, from its status line; 0 when none runs.
  int DevicePid() {
    const auto r = pc_.Display({"--status"});
    return r.status == 0 ? std::stoi(r.out.substr(r.out.find('\t') + 1)) : 0;
  }

  // A device started on purpose, with a window, that records every screen it shows.
  void StartRecordingDevice() {
    recorder_ = std::make_unique<e2e::Background>(
        std::vector<std::string>{testutil::BinPath("celdisplay"), "--record", pc_.Path("rec")}, pc_.env(),
        pc_.Path("device.log"));
    // up once its window is open: it shows and records from then on
    ASSERT_TRUE(
        e2e::WaitFor([&] { return pc_.Display({"--status"}).out.find("\twindow") != std::string::npos; }, 10000));
  }
  // The graphics screens recorded so far, as RGB.
  std::vector<Bytes> Recorded() { return e2e::FramesShown(e2e::RecordedScreens(pc_.Path("rec"))); }

  // True once the window shows this screen (RGB, 320x200) at 4:3 with black
  // borders: the centre of every emulated pixel is compared.
  bool WindowShows(unsigned long id, const Bytes& rgb, std::string* why) {
    Xvfb::Geometry g;
    if (!x_->WindowGeometry(id, &g)) {
      *why = "no geometry";
      return false;
    }
    testutil::Picture shot = x_->Screenshot(pc_.Path("shot.ppm"));
    if (shot.channels != 3) {
      *why = "no screenshot";
      return false;
    }
    double scale = std::min(g.width / double(pc::kScreenWidth), g.height / double(pc::kAspectHeight));
    double left = g.x + (g.width - pc::kScreenWidth * scale) / 2;
    double top = g.y + (g.height - pc::kAspectHeight * scale) / 2 + (pc::kAspectHeight - pc::kScreenHeight) / 2 * scale;
    int wrong = 0;
    for (int y = 0; y < pc::kScreenHeight; ++y) {
      for (int x = 0; x < pc::kScreenWidth; ++x) {
        int sx = static_cast<int>(left + (x + 0.5) * scale);
        int sy = static_cast<int>(top + (y + 0.5) * scale);
        const uint8_t* got = &shot.pixels[(static_cast<size_t>(sy) * shot.width + sx) * 3];
        const uint8_t* want = &rgb[(y * pc::kScreenWidth + x) * 3];
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++wrong;
      }
    }
    const uint8_t* corner = &shot.pixels[(static_cast<size_t>(g.y + 1) * shot.width + g.x + 1) * 3];
    if (corner[0] || corner[1] || corner[2]) {
      *why = "the border is not black";
      return false;
    }
    *why = std::to_string(wrong) + " pixels differ";
    return wrong == 0;
  }
  bool EventuallyShows(unsigned long id, const Bytes& rgb, std::string* why) {
    return e2e::WaitFor([&] { return WindowShows(id, rgb, why); });
  }

  // Film of one full screen.
  std::string Still(const std::string& name, int seed) {
    return pc_.Write(name, anim::Cat({anim::Full(anim::Pattern(seed)), anim::EndFrame(), anim::End()}));
  }

  static Xvfb* x_;
  e2e::Pc pc_{x_->Env()};
  std::unique_ptr<e2e::Background> recorder_;
};

Xvfb* WindowShow::x_ = nullptr;

TEST_F(WindowShow, AWindowShowsTheFrameAndEscEndsTheShow) {
  auto show = pc_.CelshowInBackground({Still("a.anm", 3), "0"});
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u) << "no window appeared";
  Xvfb::Geometry g;
  ASSERT_TRUE(x_->WindowGeometry(id, &g));
  EXPECT_EQ(g.width, 960);
  EXPECT_EQ(g.height, 720);
  std::string why;
  EXPECT_TRUE(EventuallyShows(id, e2e::GreyRgb(anim::Pattern(3)), &why)) << why;
  ASSERT_TRUE(x_->Keys(id, "Escape"));
  EXPECT_EQ(show->Wait(60000), 0);
  EXPECT_NE(pc_.CelshowOutput().find(kBannerTitle), std::string::npos) << pc_.CelshowOutput();
  EXPECT_TRUE(e2e::WaitFor([&] { return x_->CountWindows("Celshow") == 0; })) << "the window closes with text mode";
  EXPECT_TRUE(e2e::WaitFor([&] { return !DeviceRunning(); })) << "and the device ends";
}

TEST_F(WindowShow, KeysTypedInTheWindowSteerTheShow) {
  StartRecordingDevice();
  const Bytes a = anim::Pattern(1), b = anim::Pattern(2);
  const std::string film =
      pc_.Write("ab.anm", anim::Cat({anim::Full(a), anim::EndFrame(), anim::Full(b), anim::EndFrame(), anim::End()}));
  // Each frame stays up 100 ms: a window that appears with the first frame may
  // take longer than a retrace to show it, and the recording is taken by the same device.
  auto show = pc_.CelshowInBackground({film, "100"});
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(e2e::WaitFor([&] { return Recorded().size() == 2; })) << "the first pass";
  // Any key, an arrow key too, plays the show again; Esc ends it.
  ASSERT_TRUE(x_->Keys(id, "space"));
  ASSERT_TRUE(e2e::WaitFor([&] { return Recorded().size() == 4; })) << "a second pass";
  ASSERT_TRUE(x_->Keys(id, "Up"));
  ASSERT_TRUE(e2e::WaitFor([&] { return Recorded().size() == 6; })) << "a third pass";
  ASSERT_TRUE(x_->Keys(id, "Escape"));
  EXPECT_EQ(show->Wait(60000), 0);
  std::vector<Bytes> want;
  for (int pass = 0; pass < 3; ++pass) {
    want.push_back(e2e::GreyRgb(a));
    want.push_back(e2e::GreyRgb(b));
  }
  EXPECT_TRUE(Recorded() == want) << Recorded().size() << " screens";
  EXPECT_NE(pc_.CelshowOutput().find(kBannerTitle), std::string::npos);
}

TEST_F(WindowShow, ClosingTheWindowEndsTheShowCleanly) {
  auto show = pc_.CelshowInBackground({Still("a.anm", 4), "0"});
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u);
  std::string why;
  ASSERT_TRUE(EventuallyShows(id, e2e::GreyRgb(anim::Pattern(4)), &why)) << why;
  ASSERT_TRUE(x_->Close(id));
  EXPECT_EQ(show->Wait(60000), 0) << "closing the window is Esc";
  EXPECT_NE(pc_.CelshowOutput().find(kBannerTitle), std::string::npos) << "text mode and banner";
  EXPECT_TRUE(e2e::WaitFor([&] { return x_->CountWindows("Celshow") == 0; }));
  EXPECT_TRUE(e2e::WaitFor([&] { return !DeviceRunning(); }));
}

TEST_F(WindowShow, ClosingTheWindowOfAFirstSegmentEndsItsShow) {
  // FIRST leaves the window up for a NEXT that never comes
  ASSERT_EQ(pc_.Celshow({Still("a.anm", 15), "0", "FIRST"}).status, 0);
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u);
  std::string why;
  ASSERT_TRUE(EventuallyShows(id, e2e::GreyRgb(anim::Pattern(15)), &why)) << why;
  ASSERT_TRUE(x_->Close(id));
  EXPECT_TRUE(e2e::WaitFor([&] { return x_->CountWindows("Celshow") == 0 && !DeviceRunning(); }))
      << "the window and its device end at once";
  bool text = false, keys = true;
  ASSERT_TRUE(e2e::LookAtPc(pc_.runtime(), [&](const pc::Block& b) {
    text = b.header->mode.load() == 0x03;
    keys = !pc::RingEmpty(b.header->ring);
  }));
  EXPECT_TRUE(text) << "a NEXT that comes later finds text mode";
  EXPECT_FALSE(keys) << "no Esc is left for a later show";
}

// However the window goes (killed with its client, as xdotool windowkill
// or a window manager's kill does, which cuts the device's connection to the
// X server; destroyed by another client; or gone with its device, killed),
// the show on it ends as after Esc: text mode and the banner, whatever it
// was waiting for. Nothing is timed: a show that never ends is stopped by the
// test runner's guard.
enum class Taken { kWindowKilled, kWindowDestroyed, kDeviceKilled };
struct WindowDeath {
  const char* name;
  Taken how;
  const char* speed;
  pc::ProgramState waits;  // what the show waits for when its window goes
};
class WindowTaken : public WindowShow {
 protected:
  // Takes the window away; device is the process of the device that shows it.
  void Take(Taken how, unsigned long window, int device) {
    switch (how) {
      case Taken::kWindowKilled: ASSERT_EQ(x_->Tool("xdotool windowkill " + std::to_string(window)).status, 0); break;
      case Taken::kWindowDestroyed: ASSERT_TRUE(windows_.Destroy(window)); break;
      case Taken::kDeviceKilled: ASSERT_EQ(kill(device, SIGKILL), 0); break;
    }
  }
  testutil::XWindows windows_{x_->display()};
};
class WindowTakenFromAShow : public WindowTaken, public testing::WithParamInterface<WindowDeath> {};

TEST_P(WindowTakenFromAShow, EndsItAsEscDoes) {
  const WindowDeath& d = GetParam();
  ASSERT_TRUE(windows_.ok());
  const std::string film =
      pc_.Write("ab.anm", anim::Cat({anim::Full(anim::Pattern(16)), anim::EndFrame(), anim::Full(anim::Pattern(17)),
                                     anim::EndFrame(), anim::End()}));
  auto show = pc_.CelshowInBackground({film, d.speed});
  const unsigned long id = windows_.WaitForMapped("Celshow");
  e2e::WaitOnPc(pc_.runtime(), [&](const pc::Block& b) { return e2e::AProgramWaits(b, d.waits); });
  const int device = DevicePid();
  ASSERT_GT(device, 0);
  Take(d.how, id, device);
  EXPECT_EQ(show->Wait(), 0) << "the show ends as after Esc";
  EXPECT_TRUE(pc_.CelshowOutput().ends_with(e2e::kCelshowBanner)) << "text mode, then the banner:\n"
                                                                  << pc_.CelshowOutput();
  windows_.WaitForDestroyed(id);
  e2e::WaitForExit(device);
  uint32_t mode = 0, state = 0;
  ASSERT_TRUE(e2e::LookAtPc(pc_.runtime(), [&](const pc::Block& b) {
    mode = b.header->mode.load();
    state = b.header->device_state.load();
  }));
  EXPECT_EQ(mode, 0x03u);
  if (d.how != Taken::kDeviceKilled) {
    EXPECT_EQ(state, pc::kDeviceNone) << "the device ended on its own, not ended by Xlib where it stood";
  }
  EXPECT_EQ(windows_.Now().EverMapped().size(), 1u) << "no window came back";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowTakenFromAShow,
    testing::Values(
        WindowDeath{"KilledWhileTheShowWaitsForAKey", Taken::kWindowKilled, "0", pc::kProgramWaitingForKey},
        WindowDeath{"KilledInADaysLongDelay", Taken::kWindowKilled, "2147483647", pc::kProgramWaiting},
        WindowDeath{"DestroyedWhileTheShowWaitsForAKey", Taken::kWindowDestroyed, "0", pc::kProgramWaitingForKey},
        WindowDeath{"DestroyedInADaysLongDelay", Taken::kWindowDestroyed, "2147483647", pc::kProgramWaiting},
        WindowDeath{"DeviceKilledWhileTheShowWaitsForAKey", Taken::kDeviceKilled, "0", pc::kProgramWaitingForKey}),
    [](const testing::TestParamInfo<WindowDeath>& info) { return std::string(info.param.name); });

// A segmented show that waits for its next segment ends with its window the
// same ways: the device (which ends by itself when only its window went)
// leaves text mode and no key; the next segment shows nothing, in no window.
struct SegmentsWindowDeath {
  const char* name;
  Taken how;
};
class WindowTakenFromASegmentedShow : public WindowTaken, public testing::WithParamInterface<SegmentsWindowDeath> {};

TEST_P(WindowTakenFromASegmentedShow, EndsItWhileItWaitsForItsNextSegment) {
  ASSERT_TRUE(windows_.ok());
  ASSERT_EQ(pc_.Celshow({Still("a.anm", 18), "0", "FIRST"}).status, 0);
  const unsigned long id = windows_.WaitForMapped("Celshow");
  const int device = DevicePid();
  ASSERT_GT(device, 0);
  Take(GetParam().how, id, device);
  e2e::WaitForExit(device);
  windows_.WaitForDestroyed(id);
  if (GetParam().how != Taken::kDeviceKilled) {
    // the device, which outlived its window, ended the show itself
    uint32_t mode = 0, state = 0;
    ASSERT_TRUE(e2e::LookAtPc(pc_.runtime(), [&](const pc::Block& b) {
      mode = b.header->mode.load();
      state = b.header->device_state.load();
    }));
    EXPECT_EQ(mode, 0x03u);
    EXPECT_EQ(state, pc::kDeviceNone);
  }
  auto next = pc_.Celshow({Still("b.anm", 19), "0", "NEXT"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "");
  EXPECT_FALSE(DeviceRunning()) << "the show has ended: nothing to show the segment on";
  bool text = false, keys = true;
  ASSERT_TRUE(e2e::LookAtPc(pc_.runtime(), [&](const pc::Block& b) {
    text = b.header->mode.load() == 0x03;
    keys = !pc::RingEmpty(b.header->ring);
  }));
  EXPECT_TRUE(text);
  EXPECT_FALSE(keys);
  auto last = pc_.Celshow({Still("c.anm", 20), "0", "LAST"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, e2e::kCelshowBanner);
  EXPECT_EQ(windows_.Now().EverMapped().size(), 1u) << "the later segments opened no window";
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowTakenFromASegmentedShow,
                         testing::Values(SegmentsWindowDeath{"WindowKilled", Taken::kWindowKilled},
                                         SegmentsWindowDeath{"WindowDestroyed", Taken::kWindowDestroyed},
                                         SegmentsWindowDeath{"DeviceKilled", Taken::kDeviceKilled}),
                         [](const testing::TestParamInfo<SegmentsWindowDeath>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WindowShow, ThreeSegmentsShowInOneWindow) {
  const std::string a = Still("a.anm", 5), b = Still("b.anm", 6), c = Still("c.anm", 7);
  // FIRST: the window opens and keeps the last frame after celshow has ended.
  auto first = pc_.Celshow({a, "40", "FIRST"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u);
  std::string why;
  EXPECT_TRUE(EventuallyShows(id, e2e::GreyRgb(anim::Pattern(5)), &why)) << why;
  // NEXT draws into the same window.
  auto next = pc_.Celshow({b, "40", "NEXT"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(x_->CountWindows("Celshow"), 1);
  EXPECT_EQ(x_->FindWindow("Celshow", 1000), id) << "the same window";
  EXPECT_TRUE(EventuallyShows(id, e2e::GreyRgb(anim::Pattern(6)), &why)) << why;
  // LAST draws, restores text mode (the window closes) and prints the banner.
  auto last = pc_.Celshow({c, "40", "LAST"});
  EXPECT_EQ(last.status, 0);
  EXPECT_NE(last.out.find(kBannerTitle), std::string::npos) << last.out;
  EXPECT_TRUE(e2e::WaitFor([&] { return x_->CountWindows("Celshow") == 0; }));
  EXPECT_TRUE(e2e::WaitFor([&] { return !DeviceRunning(); }));
}

TEST_F(WindowShow, ScriptOfThreeSegmentsNeverLosesTheWindow) {
  // Every window the X server maps while the script runs is reported, however
  // briefly it lives: one window, the same, mapped once, throughout.
  testutil::XWindows windows(x_->display());
  ASSERT_TRUE(windows.ok());
  const std::string a = Still("a.anm", 8), b = Still("b.anm", 9), c = Still("c.anm", 10);
  const std::string bin = testutil::BinPath("celshow");
  const std::string script =
      bin + " " + a + " 300 FIRST && " + bin + " " + b + " 300 NEXT && " + bin + " " + c + " 300 LAST";
  auto run = std::make_unique<e2e::Background>(std::vector<std::string>{"/bin/sh", "-c", script}, pc_.env(),
                                               pc_.Path("celshow.out"));
  // a script that never ends is stopped by the test runner's hang guard
  EXPECT_EQ(run->Wait(), 0);
  // the device ends with LAST's text mode, and its window with it
  const testutil::XWindows::Seen seen = windows.WaitUntil([](const testutil::XWindows::Seen& s) {
    const std::vector<testutil::XWindows::Window> mapped = s.EverMapped();
    return !mapped.empty() && std::all_of(mapped.begin(), mapped.end(), [](const auto& w) { return w.destroyed; });
  });
  const std::vector<testutil::XWindows::Window> mapped = seen.EverMapped();
  ASSERT_EQ(mapped.size(), 1u) << "one window for the whole show";
  EXPECT_EQ(mapped[0].name, "Celshow");
  EXPECT_EQ(mapped[0].maps, 1) << "never hidden between the segments";
  EXPECT_EQ(seen.most_mapped_at_once, 1);
  EXPECT_NE(pc_.CelshowOutput().find(kBannerTitle), std::string::npos) << "the banner at the end";
}

TEST_F(WindowShow, AKeyDuringNextStaysForTheNextInvocation) {
  StartRecordingDevice();
  // A long middle segment: 1500 frames of 40 ms (a minute), each with another
  // pixel pair; the key typed a few frames in ends it long before that.
  const int kFrames = 1500;
  const Bytes long_film = anim::PairByPair(11, kFrames, 151, 252, 252);
  const std::string first = Still("first.anm", 12), middle = pc_.Write("middle.anm", long_film);
  const Bytes c1 = anim::Pattern(13), c2 = anim::Pattern(14);
  const std::string last = pc_.Write(
      "last.anm", anim::Cat({anim::Full(c1), anim::EndFrame(), anim::Full(c2), anim::EndFrame(), anim::End()}));
  ASSERT_EQ(pc_.Celshow({first, "0", "FIRST"}).status, 0);
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u);
  auto next = pc_.CelshowInBackground({middle, "40", "NEXT"});
  ASSERT_TRUE(e2e::WaitFor([&] { return Recorded().size() >= 5; }));
  ASSERT_TRUE(x_->Keys(id, "k"));
  EXPECT_EQ(next->Wait(60000), 0);
  size_t after_next = Recorded().size();
  EXPECT_LT(after_next, 1u + kFrames) << "the key ended the segment early";
  // The key is still there: LAST sees it after its first frame and ends at once.
  auto r = pc_.Celshow({last, "100", "LAST"});
  EXPECT_EQ(r.status, 0);
  auto screens = Recorded();
  ASSERT_EQ(screens.size(), after_next + 1) << "LAST showed one frame only";
  EXPECT_TRUE(screens.back() == e2e::GreyRgb(c1));
}

}  // namespace

namespace {

// The bundled example, compiled by celpress and played in a window: at the end
// of the pass the window holds the last cell until a key comes. With
// CEL_SCREENSHOT set, the window is saved there as a PNG (docs/show.png is made
// this way by scripts/screenshot).
TEST_F(WindowShow, TheBundledExampleShowsInAWindow) {
  testutil::TempDir cells;
  const std::string drawcells = std::string(CEL_BIN_DIR) + "/../examples/drawcells";
  ASSERT_EQ(testutil::Run({drawcells, cells.path(), "30"}).status, 0);
  testutil::RunOptions here;
  here.cwd = cells.path();
  auto compiled = testutil::Run({testutil::BinPath("celpress"), "CELL*.IPI", "DEMO.ANM"}, here);
  ASSERT_EQ(compiled.status, 0) << compiled.out;

  const Bytes last = testutil::ReadFile(cells / "CELL30.IPI");
  ASSERT_EQ(last.size(), 4u + pc::kScreenBytes * 3);
  const Bytes expected = e2e::GreyRgb(cells::GreyOf(Bytes(last.begin() + 4, last.end())));

  auto show = pc_.CelshowInBackground({cells / "DEMO.ANM", "20"});
  unsigned long id = x_->FindWindow("Celshow");
  ASSERT_NE(id, 0u) << "no window appeared";
  std::string why;
  ASSERT_TRUE(e2e::WaitFor([&] { return WindowShows(id, expected, &why); })) << why;

  if (const char* png = std::getenv("CEL_SCREENSHOT")) {
    auto saved = x_->Tool("import -window " + std::to_string(id) + " '" + png + "'");
    EXPECT_EQ(saved.status, 0) << saved.err;
  }
  ASSERT_TRUE(x_->Keys(id, "Escape"));
  EXPECT_EQ(show->Wait(60000), 0);
}

}  // namespace
