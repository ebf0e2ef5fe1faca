// The show's sound through the device on the virtual clock: this test program
// plays a show as celshow does (a frame at a retrace, a delay after it, a pass
// after another) with the flash-and-beep clip's sound, made by ffmpeg, and the
// recording device writes what it shows and what it plays. Every beep in its
// sound.wav, as ffmpeg reads it, is where its flash picture is in the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "show/timing.h"
#include "platform/display/device.h"
#include "platform/dos/time.h"
#include "platform/pc/pc.h"
#include "platform/pc/real_mode_call.h"
#include "platform/pc/sound.h"
#include "tests/support/flash_beep.h"
#include "tests/support/pc_env.h"
#include "tests/support/testutil.h"
#include "tests/support/virtual_clock.h"

namespace {

using testpc::SetMode;
using testpc::WaitForRetrace;

constexpr int kPeriods = 7;  // a frame of the clip lasts 7 retrace periods
constexpr double kPeriodMs = 1000.0 / 70.086;
constexpr uint8_t kWhite = 15;  // in the palette of the mode set

// The passes of a show of the clip's pictures, as celshow plays them at the
// clip's pace: each frame drawn after a retrace and followed by the delay; the
// end of a pass waits for one more retrace. The sound is handed over before
// the mode set, and each pass starts it again; text mode ends the show.
void PlayShow(const testutil::Bytes& sound, int passes, int frames) {
  pc::SetShowSound(sound.data(), sound.size());
  SetMode(0x13);
  uint8_t* screen = pc::Linear(pc::kDisplayMemory, pc::kScreenBytes);
  for (int pass = 0; pass < passes; ++pass) {
    pc::SoundWithNextFrame();
    for (int k = 0; k < frames; ++k) {
      WaitForRetrace();
      std::memset(screen, k % testsound::kFlashEvery == 0 ? kWhite : 0, pc::kScreenBytes);
      dos::delay(show::SpeedForPeriods(kPeriods));
    }
    WaitForRetrace();
  }
  SetMode(0x03);
}

struct Case {
  const char* what;
  int passes;
  int frames;  // of each pass
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DeviceSound : public ::testing::TestWithParam<Case> {};

TEST_P(DeviceSound, EveryBeepIsRecordedWithinAPeriodOfItsFlash) {
  const Case c = GetParam();
  testutil::TempDir dir;
  // the sound is longer than the pictures of a pass: the next pass, and
  // text mode at the end, cut it
  const std::string ogg = dir / "beeps.ogg";
  ASSERT_EQ(testutil::Shell(testsound::BeepsCommand(ogg, c.frames * kPeriods * kPeriodMs / 1000 + 3)).status, 0);
  const std::string recording = dir / "rec";
  {
    display::DeviceOptions options;
    options.record = recording;
    testpc::VirtualClock clock(options);
    PlayShow(testutil::ReadFile(ogg), c.passes, c.frames);
  }
  const std::vector<double> flashes = testsound::RecordedFlashes(recording);
  ASSERT_EQ(flashes.size(), static_cast<size_t>(c.passes * ((c.frames + 9) / 10))) << c.what;
  const testsound::Wav wav = testsound::ReadWav(recording + "/sound.wav");
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.channels, 2);
  const std::vector<double> beeps = testsound::Onsets(wav.mono, wav.rate);
  ASSERT_EQ(beeps.size(), flashes.size()) << c.what << ": a beep for each flash, and none after a pass ends";
  double worst = 0;
  for (size_t i = 0; i < beeps.size(); ++i) {
    const double off = beeps[i] * 1000 - flashes[i];
    worst = std::max(worst, std::abs(off));
    // the pictures are latched at retraces, the sound is placed by the sample:
    // a beep is within a period of its flash, and in fact within the look-ahead
    // of an Opus frame, so that a sound one period off is caught
    EXPECT_LE(std::abs(off), 3.0) << c.what << ": beep " << i << " at " << beeps[i] * 1000 << " ms, its flash at "
                                  << flashes[i] << " ms";
  }
  RecordProperty("worst_ms", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Shows, DeviceSound,
                         ::testing::Values(Case{"one pass of 60 s", 1, 600}, Case{"ten passes of 6 s", 10, 60},
                                           Case{"passes cut short", 3, 25}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.passes == 1    ? "OnePassOf60s"
                                              : info.param.passes == 10 ? "TenPassesOf6s"
                                                                        : "PassesCutShort");
                         });

TEST(DeviceSoundRecording, AShowWithoutSoundLeavesNoSoundFile) {
  testutil::TempDir dir;
  const std::string recording = dir / "rec";
  // an earlier recording's sound in the folder is not this one's
  ASSERT_EQ(testutil::Shell("mkdir -p '" + recording + "' && echo old > '" + recording + "/sound.wav'").status, 0);
  {
    display::DeviceOptions options;
    options.record = recording;
    testpc::VirtualClock clock(options);
    PlayShow({}, 1, 12);
  }
  EXPECT_EQ(testsound::RecordedFlashes(recording).size(), 2u);
  EXPECT_FALSE(testutil::FileExists(recording + "/sound.wav"));
}

}  // namespace
