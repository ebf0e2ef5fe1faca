// A show's sound through the real programs: the flash-and-beep clip made by
// ffmpeg, imported by celimport with its sound, played by celshow against the
// recording device on the virtual clock, and exported by celexport. ffmpeg and
// ffprobe read back the device's sound.wav and the videos: every beep is where
// its flash picture is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/show_device.h"
#include "tests/support/flash_beep.h"
#include "tests/support/testutil.h"

namespace {

using e2e::RecordingPc;

using testutil::Slow;

constexpr double kPeriodMs = 1000.0 / 70.086;
// The pace celimport gives a clip of 70.086 / 7 pictures a second: 7 periods a frame.
const std::string kPace = "93";

// Shows made once for every test: the clip of 5.5 s (six flashes, the last
// frame dark, so that a pass after it begins with a flash of its own) and of
// 60 s with sound, and the short one without (--no-sound).
class Shows {
 public:
  static Shows& Get() {
    static Shows shows;
    return shows;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  Shows() {
    for (const char* name : {"short", "long"}) {
      const std::string clip = Path(std::string(name) + ".mp4");
      Run(testsound::FlashBeepCommand(clip, name == std::string("short") ? 5.5 : 60));
      Run(testutil::BinPath("celimport") + " -q '" + clip + "' '" + Path(std::string(name) + ".anm") + "'");
    }
    Run(testutil::BinPath("celimport") + " -q --no-sound '" + Path("short.mp4") + "' '" + Path("silent.anm") + "'");
  }
  void Run(const std::string& command) {
    testutil::RunOptions o;
    o.timeout_ms = 300000;
    const auto r = testutil::Shell(command, o);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  }
  testutil::TempDir dir_;
};

// Beeps in sound.wav (ms of the recording) that match the flashes, each
// within one period of its own, and where they are off.
void ExpectBeepsWithFlashes(const std::vector<double>& beeps, const std::vector<double>& flashes, double within,
                            const std::string& what) {
  ASSERT_EQ(beeps.size(), flashes.size()) << what;
  for (size_t i = 0; i < beeps.size(); ++i) {
    EXPECT_NEAR(beeps[i], flashes[i], within) << what << ": beep " << i;
  }
}

std::vector<double> RecordedBeepsMs(const RecordingPc& pc) {
  const testsound::Wav wav = testsound::ReadWav(pc.Recording() + "/sound.wav");
  EXPECT_EQ(wav.rate, 48000);
  std::vector<double> ms;
  for (double s : testsound::Onsets(wav.mono, wav.rate)) ms.push_back(s * 1000);
  return ms;
}

struct PassCase {
  const char* name;
  const char* show;
  const char* passes;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class CelshowSound : public ::testing::TestWithParam<PassCase> {};

// At the stored pace the sound plays from the first frame of every pass: over
// a minute of one pass, and after ten passes of five and a half seconds.
TEST_P(CelshowSound, EveryBeepIsWithinAPeriodOfItsFlash) {
  const PassCase c = GetParam();
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const auto r = pc.Celshow({Shows::Get().Path(c.show), kPace, c.passes}, 120000);
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("without its sound"), std::string::npos) << r.err;
  ASSERT_TRUE(testutil::FileExists(pc.Recording() + "/sound.wav"));
  const std::vector<double> flashes = testsound::RecordedFlashes(pc.Recording());
  EXPECT_EQ(flashes.size(), std::string(c.show) == "long.anm" ? 61u : 60u);
  ExpectBeepsWithFlashes(RecordedBeepsMs(pc), flashes, kPeriodMs + 1, c.name);
}

INSTANTIATE_TEST_SUITE_P(Shows, CelshowSound,
                         ::testing::Values(PassCase{"one_pass_of_60_s", "long.anm", "1"},
                                           PassCase{"ten_passes_of_5_5_s", "short.anm", "10"}),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(CelshowSoundAt, AnotherSpeedPlaysSilentAndSaysWhyInOneLine) {
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const auto r = pc.Celshow({Shows::Get().Path("short.anm"), "50", "1"}, 120000);
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "celshow: " + Shows::Get().Path("short.anm") +
                       ": plays without its sound, which goes with speed 93, the pace it was made for\n");
  EXPECT_EQ(testsound::RecordedFlashes(pc.Recording()).size(), 6u) << "the pictures play all the same";
  EXPECT_FALSE(testutil::FileExists(pc.Recording() + "/sound.wav"));
}

TEST(CelshowSoundAt, EscStopsTheSound) {
  // Esc in the third flash's second: the pass ends, and so does its sound
  RecordingPc pc({"2500:27"});
  ASSERT_TRUE(pc.ready());
  const auto r = pc.Celshow({Shows::Get().Path("short.anm"), kPace, "3"}, 120000);
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  const std::vector<double> flashes = testsound::RecordedFlashes(pc.Recording());
  ASSERT_EQ(flashes.size(), 3u);
  ExpectBeepsWithFlashes(RecordedBeepsMs(pc), flashes, kPeriodMs + 1, "up to Esc");
  // nothing is heard after the show has ended
  const testsound::Wav wav = testsound::ReadWav(pc.Recording() + "/sound.wav");
  EXPECT_LT(wav.mono.size(), 2600u * 48);
}

// A segmented show: each segment plays its own sound from its first frame; a
// segment without one is silent.
TEST(CelshowSoundAt, EachSegmentPlaysItsOwn) {
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const Shows& s = Shows::Get();
  ASSERT_EQ(pc.Celshow({s.Path("short.anm"), kPace, "FIRST"}, 120000).status, 0);
  ASSERT_EQ(pc.Celshow({s.Path("silent.anm"), kPace, "NEXT"}, 120000).status, 0);
  ASSERT_EQ(pc.Celshow({s.Path("short.anm"), kPace, "LAST"}, 120000).status, 0);
  ASSERT_EQ(pc.Stop(), 0);
  const std::vector<double> flashes = testsound::RecordedFlashes(pc.Recording());
  ASSERT_EQ(flashes.size(), 18u);
  // the first and the last segment's flashes, six each
  std::vector<double> heard(flashes.begin(), flashes.begin() + 6);
  heard.insert(heard.end(), flashes.begin() + 12, flashes.end());
  ExpectBeepsWithFlashes(RecordedBeepsMs(pc), heard, kPeriodMs + 1, "segments");
  // the silent show's block holds no sound
  const auto info = testutil::RunOurs("celinfo", {"--json", s.Path("silent.anm")});
  EXPECT_NE(info.out.find("\"sound_bytes\": null"), std::string::npos) << info.out;
}

// celexport: the sound in MP4 (AAC) and WebM (Opus), from the first frame of
// each pass, every beep within 20 ms of its flash as ffmpeg decodes the file.
TEST(CelexportSound, VideosCarryItInStepWithThePictures) {
  testutil::TempDir dir;
  struct Case {
    const char* out;
    std::vector<std::string> options;
    const char* codec;
    size_t flashes;
  } cases[] = {
      {"one.mp4", {}, "aac", 6},
      {"one.webm", {}, "opus", 6},
      {"three.mp4", {"--repeat", "3"}, "aac", 18},
      {"three.mkv", {"--repeat", "3"}, "opus", 18},
  };
  for (const Case& c : cases) {
    const std::string out = dir / c.out;
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(Shows::Get().Path("short.anm"));
    args.push_back(out);
    const auto r = testutil::RunOurs("celexport", args, Slow());
    ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.out;
    const auto probe = testutil::Shell(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of "
        "csv=p=0 '" +
        out + "'");
    EXPECT_EQ(probe.out, std::string(c.codec) + "\n") << c.out;
    const std::vector<double> flashes = testsound::VideoFlashes(out);
    ASSERT_EQ(flashes.size(), c.flashes) << c.out;
    const double start = testsound::SoundStart(out);
    std::vector<double> beeps;
    for (double s : testsound::Onsets(testsound::DecodeSound(out))) beeps.push_back((start + s) * 1000);
    std::vector<double> flash_ms;
    for (double s : flashes) flash_ms.push_back(s * 1000);
    ExpectBeepsWithFlashes(beeps, flash_ms, 20, c.out);
  }
}

TEST(CelexportSound, FormatsWithoutSoundAndAnotherSpeedSaySoOnce) {
  testutil::TempDir dir;
  const std::string show = Shows::Get().Path("short.anm");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what follows "celexport: OUT: "
    bool has_sound;
  } cases[] = {
      {{"x.gif"}, "GIF has no sound; the show's sound is left out\n", false},
      {{"x.webp"}, "animated WebP (lossless) has no sound; the show's sound is left out\n", false},
      {{"--speed", "50", "x.mp4"},
       "the sound is left out: it goes with the pace the show was made for, and --speed 50 is not it\n",
       false},
      {{"--speed", "93", "y.mp4"}, "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end() - 1);
    args.push_back(show);
    const std::string out = dir / c.args.back();
    args.push_back(out);
    const auto r = testutil::RunOurs("celexport", args, Slow());
    EXPECT_EQ(r.status, 0) << c.args.back();
    EXPECT_EQ(r.err, c.err.empty() ? "" : "celexport: " + out + ": " + c.err);
    const auto probe = testutil::Shell(
        "ffprobe -v error -select_streams a -show_entries stream=codec_type -of "
        "csv=p=0 '" +
        out + "'");
    EXPECT_EQ(probe.out == "audio\n", c.has_sound) << c.args.back() << ": " << probe.out;
  }
}

}  // namespace
