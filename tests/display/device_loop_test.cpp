// The device loop with a presenter of the test's own, on the virtual clock:
// what it is shown, of which retrace, and how its keys and its closing reach
// the program's keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/display/device.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/time.h"
#include "platform/shared/block.h"
#include "platform/shared/clock.h"
#include "platform/pc/dac.h"
#include "platform/shared/locks.h"
#include "platform/pc/pc.h"
#include "tests/support/pc_env.h"
#include "tests/support/virtual_clock.h"

namespace {

using testpc::SetMode;
using testpc::WaitForRetrace;

struct Shown {
  uint8_t mode;
  uint8_t pixel0;
  pc::ScreenRect changed;
};

// Remembers what it was shown; hands out keys and a close when told to.
class FakeWindow : public display::Presenter {
 public:
  struct Shared {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Shown> shown;
    std::vector<std::pair<uint8_t, uint8_t>> keys_to_send;
    int closes_to_report = 0;
    int waits = 0;
    bool taken_away = false;   // the window is gone from now on
    bool gone_told = false;    // Gone() has said so
    int calls_after_gone = 0;  // Show or Wait after that
    bool destroyed = false;
  };
  explicit FakeWindow(Shared* s) : s_(s) {}
  ~FakeWindow() override {
    std::lock_guard<std::mutex> g(s_->m);
    s_->destroyed = true;
    s_->changed.notify_all();
  }
  void Show(const display::Frame& f, const pc::ScreenRect& changed) override {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->gone_told) ++s_->calls_after_gone;
    s_->shown.push_back({f.mode, f.vram[0], changed});
  }
  bool Wait(int, const display::KeySink& sink) override {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->gone_told) ++s_->calls_after_gone;
    ++s_->waits;
    s_->changed.notify_all();
    if (s_->taken_away) return false;
    for (auto [scan, ch] : s_->keys_to_send) sink(scan, ch);
    s_->keys_to_send.clear();
    if (s_->closes_to_report > 0) {
      --s_->closes_to_report;
      return false;
    }
    return true;
  }
  bool Gone() const override {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->taken_away) s_->gone_told = true;
    return s_->taken_away;
  }

 private:
  Shared* s_;
};

class DeviceLoop : public ::testing::Test {
 protected:
  DeviceLoop() : clock_(Options()) {}
  display::DeviceOptions Options() {
    display::DeviceOptions o;
    o.open_window = [this](std::string*) { return std::make_unique<FakeWindow>(&shared_); };
    return o;
  }
  std::vector<Shown> ShownSoFar() {
    std::lock_guard<std::mutex> g(shared_.m);
    return shared_.shown;
  }

  FakeWindow::Shared shared_;
  testpc::VirtualClock clock_;
};

TEST_F(DeviceLoop, ShowsEachChangeOnceAndNothingElse) {
  ASSERT_EQ(ShownSoFar().size(), 1u) << "the device shows the screen it finds";
  SetMode(0x0013);
  dos::delay(20);
  ASSERT_EQ(ShownSoFar().size(), 2u);
  EXPECT_EQ(ShownSoFar().back().mode, 0x13);
  dos::delay(100);
  EXPECT_EQ(ShownSoFar().size(), 2u) << "an unchanged screen is not shown again";

  pc::Linear(pc::kDisplayMemory)[0] = 9;
  dos::delay(20);
  ASSERT_EQ(ShownSoFar().size(), 3u) << "a drawn pixel is shown";
  EXPECT_EQ(ShownSoFar().back().pixel0, 9);

  SetMode(0x0003);
  dos::delay(20);
  ASSERT_EQ(ShownSoFar().size(), 4u) << "text mode is shown too (the window closes on it)";
  EXPECT_EQ(ShownSoFar().back().mode, 0x03);
  dos::delay(50);
  EXPECT_EQ(ShownSoFar().size(), 4u) << "a device started on purpose stays up across text mode";
}

TEST_F(DeviceLoop, EachRetraceShowsTheScreenAsItWasAtItsEdge) {
  SetMode(0x0013);
  WaitForRetrace();
  const size_t before = ShownSoFar().size();
  uint8_t* vram = pc::Linear(pc::kDisplayMemory);
  for (int i = 0; i < 200; ++i) {  // a change every millisecond for 200 ms
    ++vram[0];
    dos::delay(1);
  }
  dos::delay(30);
  // the edge of retrace k after t0 shows the changes made before it: one at
  // each millisecond from t0 on, 200 of them; an unchanged screen is not shown again
  std::vector<int> want;
  for (int64_t edge = pc::kRetracePeriodNs; edge < 230000000; edge += pc::kRetracePeriodNs) {
    const int value = static_cast<int>(std::min<int64_t>(edge / 1000000 + 1, 200));
    if (want.empty() || want.back() != value) want.push_back(value);
  }
  std::vector<int> got;
  const std::vector<Shown> shown = ShownSoFar();
  for (size_t i = before; i < shown.size(); ++i) got.push_back(shown[i].pixel0);
  EXPECT_EQ(got, want);
}

// Each frame comes with the rectangle that holds every pixel changed since the
// frame shown before: the whole screen after a mode set or a DAC change.
TEST_F(DeviceLoop, SaysWhatChangedSinceTheFrameBefore) {
  SetMode(0x0013);
  dos::delay(20);
  uint8_t* vram = pc::Linear(pc::kDisplayMemory);
  auto at = [vram](int x, int y) -> uint8_t& { return vram[y * pc::kScreenWidth + x]; };
  struct Step {
    const char* what;
    std::function<void()> draw;
    pc::ScreenRect want;
  } steps[] = {
      {"one pixel", [&] { at(5, 7) = 1; }, {5, 7, 6, 8}},
      {"two corners", [&] { at(0, 0) = 2, at(319, 199) = 2; }, {0, 0, 320, 200}},
      {"a pixel written with what it held is no change, a new one is",
       [&] { at(0, 0) = 2, at(100, 50) = 3, at(40, 60) = 3; },
       {40, 50, 101, 61}},
      {"a DAC change redraws everything",
       [&] {
         pc::DacChange change(*clock_.block().header);
         clock_.block().header->dac[3] ^= 9;
       },
       pc::kWholeScreen},
      {"the last pixel of a row and the first of the next", [&] { at(319, 10) = 4, at(0, 11) = 4; }, {0, 10, 320, 12}},
  };
  for (const Step& s : steps) {
    const size_t before = ShownSoFar().size();
    s.draw();
    dos::delay(20);
    const std::vector<Shown> shown = ShownSoFar();
    ASSERT_EQ(shown.size(), before + 1) << s.what;
    EXPECT_EQ(shown.back().changed, s.want)
        << s.what << ": " << shown.back().changed.x0 << "," << shown.back().changed.y0 << " to "
        << shown.back().changed.x1 << "," << shown.back().changed.y1;
  }
  SetMode(0x0003);
  SetMode(0x0013);
  dos::delay(20);
  EXPECT_EQ(ShownSoFar().back().changed, pc::kWholeScreen) << "a mode set";
}

TEST_F(DeviceLoop, KeysAndClosingReachTheKeyboard) {
  // keys typed at the text-mode prompt are nobody's
  int waits = 0;
  {
    std::unique_lock<std::mutex> g(shared_.m);
    shared_.keys_to_send = {{0x39, ' '}};
    waits = shared_.waits;
    shared_.changed.wait(g, [&] { return shared_.waits >= waits + 1; });
  }
  EXPECT_EQ(dos::kbhit(), 0) << "no show was on the screen";
  SetMode(0x0013);
  {
    std::lock_guard<std::mutex> g(shared_.m);
    shared_.keys_to_send = {{0x1E, 'a'}, {0x48, 0}};
  }
  EXPECT_EQ(dos::getch(), 'a');
  EXPECT_EQ(dos::getch(), 0);
  EXPECT_EQ(dos::getch(), 0x48);
  {
    std::lock_guard<std::mutex> g(shared_.m);
    shared_.closes_to_report = 3;  // the window says it is closed at three waits in a row
    waits = shared_.waits;
  }
  EXPECT_EQ(dos::getch(), 27);
  {
    // one wait more than the three closes: the device has handled all of them
    std::unique_lock<std::mutex> g(shared_.m);
    shared_.changed.wait(g, [&] { return shared_.waits >= waits + 4; });
  }
  EXPECT_EQ(dos::kbhit(), 0) << "one close, one Esc";
}

// A window that the X server took away (destroyed, or its connection lost)
// ends the show on it as a closed window does, with an Esc; the device asks
// it nothing more and ends at once, so that a show in a long wait sees its
// screen gone too.
TEST_F(DeviceLoop, AWindowTakenAwayEndsTheShowAndTheDevice) {
  SetMode(0x0013);
  pc::Linear(pc::kDisplayMemory)[0] = 5;
  dos::delay(20);
  {
    std::lock_guard<std::mutex> g(shared_.m);
    shared_.taken_away = true;
  }
  EXPECT_EQ(dos::getch(), 27) << "the show gets an Esc";
  clock_.WaitForDeviceEnd();
  std::lock_guard<std::mutex> g(shared_.m);
  EXPECT_TRUE(shared_.gone_told);
  EXPECT_TRUE(shared_.destroyed) << "the device dropped the window";
  EXPECT_EQ(shared_.calls_after_gone, 0) << "and asked it nothing more";
  EXPECT_FALSE(pc::DeviceAlive(clock_.block()));
}

}  // namespace
