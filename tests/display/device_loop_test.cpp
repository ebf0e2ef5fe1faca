// The device loop with a presenter of the test's own: what it is shown and
// when, and how its keys and its closing reach the program's keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/display/device.h"
#include "platform/dos/keyboard.h"
#include "platform/pc/block.h"
#include "platform/pc/pc.h"
#include "tests/support/pc_env.h"

namespace {

struct Shown {
  int64_t at;
  uint8_t mode;
  uint8_t pixel0;
  uint8_t dac1_blue;
};

// Remembers what it was shown; hands out keys and a close when told to.
class FakeWindow : public display::Presenter {
 public:
  struct Shared {
    std::mutex m;
    std::vector<Shown> shown;
    std::vector<std::pair<uint8_t, uint8_t>> keys_to_send;
    int closes_to_report = 0;
  };
  explicit FakeWindow(Shared* s) : s_(s) {}
  void Show(const display::Frame& f) override {
    std::lock_guard<std::mutex> g(s_->m);
    s_->shown.push_back({pc::MonotonicNs(), f.mode, f.vram[0], f.dac[3 * 1 + 2]});
  }
  bool Wait(int timeout_ms, const display::KeySink& sink) override {
    {
      std::lock_guard<std::mutex> g(s_->m);
      for (auto [scan, ch] : s_->keys_to_send) sink(scan, ch);
      s_->keys_to_send.clear();
      if (s_->closes_to_report > 0) {
        --s_->closes_to_report;
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return true;
  }

 private:
  Shared* s_;
};

void SetMode(uint16_t ax) {
  static const uint32_t rmi = pc::ProgramData(pc::kRealModeCallSize);
  uint8_t* p = pc::Linear(rmi, pc::kRealModeCallSize);
  std::memset(p, 0, pc::kRealModeCallSize);
  const uint32_t eax = ax;
  std::memcpy(p + 28, &eax, 4);
  pc::Registers r{};
  r.eax = 0x0300, r.ebx = 0x10, r.edi = rmi;
  pc::SegmentRegisters s{};
  s.es = pc::DataSelector();
  pc::int386x(0x31, &r, &r, &s);
}

class DeviceLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    display::DeviceOptions o;
    o.open_window = [this](std::string*) { return std::make_unique<FakeWindow>(&shared_); };
    device_ = std::thread([o] { display::RunDevice(o); });
    ASSERT_TRUE(WaitFor([&] { return Count() >= 1; })) << "the device shows the screen it finds";
  }
  void TearDown() override {
    char prog[] = "celdisplay", stop[] = "--stop";
    char* argv[] = {prog, stop, nullptr};
    EXPECT_EQ(display::Main(2, argv), 0);
    device_.join();
    while (dos::kbhit()) dos::getch();
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(shared_.m);
    return shared_.shown.size();
  }
  Shown Last() {
    std::lock_guard<std::mutex> g(shared_.m);
    return shared_.shown.back();
  }
  template <typename F>
  static bool WaitFor(F f) {
    for (int i = 0; i < 400; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  FakeWindow::Shared shared_;
  std::thread device_;
};

TEST_F(DeviceLoop, ShowsEachChangeOnceAndNothingElse) {
  SetMode(0x0013);
  ASSERT_TRUE(WaitFor([&] { return Count() >= 2 && Last().mode == 0x13; }));
  const size_t after_mode = Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Count(), after_mode) << "an unchanged screen is not shown again";

  pc::Linear(pc::kDisplayMemory)[0] = 9;
  ASSERT_TRUE(WaitFor([&] { return Last().pixel0 == 9; })) << "a drawn pixel is shown";
  EXPECT_EQ(Count(), after_mode + 1);

  SetMode(0x0003);
  ASSERT_TRUE(WaitFor([&] { return Last().mode == 0x03; })) << "text mode is shown too (the window closes on it)";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Count(), after_mode + 2) << "a device started on purpose stays up across text mode";
}

TEST_F(DeviceLoop, PicturesComeAtMostOncePerRetrace) {
  SetMode(0x0013);
  uint8_t* vram = pc::Linear(pc::kDisplayMemory);
  const int64_t t0 = pc::MonotonicNs();
  while (pc::MonotonicNs() - t0 < 200000000) {  // a change every millisecond for 200 ms
    ++vram[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> g(shared_.m);
  for (size_t i = 1; i < shared_.shown.size(); ++i) {
    EXPECT_GT(shared_.shown[i].at - shared_.shown[i - 1].at, pc::kRetracePeriodNs / 2) << i;
  }
  EXPECT_LE(shared_.shown.size(), 2 + 200 / 14 + 2);
}

TEST_F(DeviceLoop, KeysAndClosingReachTheKeyboard) {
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
  }
  EXPECT_EQ(dos::getch(), 27);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dos::kbhit(), 0) << "one close, one Esc";
}

}  // namespace
