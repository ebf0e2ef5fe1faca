// celshow stopped in the middle of a show with sound, as a busy machine stops
// it: on the recording device's virtual clock, PC time moves on while the
// program runs. The pictures after the stall are back with their beeps in
// sound.wav: at once after half a second; after a second and a half the sound
// waits for them, and the device says so.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/test_switches.h"
#include "player/celshow.h"
#include "tests/support/flash_beep.h"
#include "tests/support/pc_env.h"
#include "tests/support/testutil.h"
#include "tests/support/virtual_clock.h"

namespace {

constexpr double kPeriodMs = 1000.0 / 70.086;
constexpr int64_t kMs = 1000000;

// The flash-and-beep clip of ten seconds, imported with its sound: a frame of
// seven periods (speed 93), a flash with a beep every tenth frame (eleven).
class Show {
 public:
  static const std::string& Path() {
    static Show show;
    return show.path_;
  }

 private:
  Show() {
    const std::string clip = dir_.path() + "/clip.mp4";
    testutil::RunOptions o;
    o.timeout_ms = 300000;
    for (const std::string& command : {testsound::FlashBeepCommand(clip, 10),
                                       testutil::BinPath("celimport") + " -q '" + clip + "' '" + path_ + "'"}) {
      const auto r = testutil::Shell(command, o);
      EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    }
  }
  testutil::TempDir dir_;
  std::string path_ = dir_.path() + "/show.anm";
};

// The frame after the flash at 3 s, which the program draws and is then stopped.
constexpr int kStalledFrame = 31;
int64_t g_stall = 0;
int g_frames = 0;

void StallOnce(const uint8_t*, int32_t result) {
  if (result > 0 && g_frames++ == kStalledFrame) pc::StallClock(g_stall);
}

constexpr double kFromMs = 500;

struct Played {
  std::vector<double> flashes;  // ms of the recording
  std::vector<double> beeps;
  std::string device_said;
};

Played PlayStalledFor(int64_t stall) {
  testutil::TempDir recording;
  display::DeviceOptions options;
  options.record = recording.path() + "/rec";
  g_stall = stall;
  g_frames = 0;
  Played played;
  testing::internal::CaptureStderr();
  {
    testpc::VirtualClock clock(options);
    SetFrameHook(StallOnce);
    std::string args[] = {"celshow", Show::Path(), "93", "1"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    EXPECT_EQ(CelshowMain(4, argv), 0);
    SetFrameHook(nullptr);
  }
  played.device_said = testing::internal::GetCapturedStderr();
  // From the second flash on: the first one, a white screen, may be the
  // last picture of the show played before on this PC, which is not latched again.
  for (double ms : testsound::RecordedFlashes(options.record)) {
    if (ms > kFromMs) played.flashes.push_back(ms);
  }
  const testsound::Wav wav = testsound::ReadWav(options.record + "/sound.wav");
  for (double s : testsound::Onsets(wav.mono, wav.rate)) {
    if (s * 1000 > kFromMs) played.beeps.push_back(s * 1000);
  }
  return played;
}

// The beep nearest to a flash, in ms from it.
double NearestBeep(const std::vector<double>& beeps, double flash) {
  double best = INFINITY;
  for (double b : beeps) {
    if (std::fabs(b - flash) < std::fabs(best)) best = b - flash;
  }
  return best;
}

TEST(CelshowStalled, HalfASecondLaterThePicturesAreWithTheirBeepsAgain) {
  const Played p = PlayStalledFor(500 * kMs);
  // every flash shows, the one before the stall and all after it
  ASSERT_EQ(p.flashes.size(), 10u);
  ASSERT_EQ(p.beeps.size(), 10u) << "the sound plays on through the stall";
  for (size_t i = 0; i < p.flashes.size(); ++i) {
    EXPECT_NEAR(p.beeps[i], p.flashes[i], kPeriodMs + 1) << "flash " << i;
  }
  EXPECT_EQ(p.device_said.find("behind"), std::string::npos) << p.device_said;
}

TEST(CelshowStalled, MoreThanASecondLaterTheSoundWaitsForThePictures) {
  const Played p = PlayStalledFor(1500 * kMs);
  ASSERT_EQ(p.flashes.size(), 10u);
  // the flashes after the stall come a second and a half later, and so do
  // their beeps (what the sound played during the stall is heard again)
  EXPECT_GT(p.flashes[3] - p.flashes[2], 2300);
  for (size_t i = 0; i < p.flashes.size(); ++i) {
    EXPECT_LE(std::fabs(NearestBeep(p.beeps, p.flashes[i])), kPeriodMs + 1) << "flash " << i;
  }
  EXPECT_NE(p.device_said.find("celdisplay: the pictures fell 1.3"), std::string::npos) << p.device_said;
  EXPECT_NE(p.device_said.find("s behind the sound, which waits for them\n"), std::string::npos) << p.device_said;
}

}  // namespace
