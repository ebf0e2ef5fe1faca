// The show's sound taken from clips that ffmpeg makes when the test runs,
// and checked by ffmpeg's own decoding of the Ogg stream: every beep where
// its flash is on the show's clock, cut as the pictures are cut.
#include "import/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/flash_beep.h"
#include "tests/support/testutil.h"

namespace {

using testsound::FlashTime;

void Make(const std::string& command) { ASSERT_EQ(testutil::Shell(command).status, 0) << command; }

// The show's sound for the cut, written to a file for ffmpeg.
std::string SoundOf(const testutil::TempDir& dir, const std::string& clip, importer::SoundCut cut) {
  std::vector<uint8_t> ogg;
  std::string why;
  EXPECT_TRUE(importer::ReadSound(clip, cut, &ogg, &why)) << why;
  const std::string path = dir / "sound.ogg";
  testutil::WriteFile(path, ogg);
  return path;
}

// When the clip's pictures start on its clock, as ffprobe reads it: ffmpeg
// puts them a few milliseconds after the sound in a clip with Opus, whose
// first packet starts before 0, and the beeps are that much early in the clip itself.
double PicturesStart(const std::string& clip) {
  const auto r = testutil::Shell("ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 '" +
                                 clip + "'");
  EXPECT_EQ(r.status, 0);
  return std::atof(r.out.c_str());
}

// The beeps of a clip of the given length that fall in the cut, on the show's
// clock, which starts with the picture at the cut's start.
std::vector<double> FlashesIn(double clip_seconds, importer::SoundCut cut, double sound_delay = 0,
                              double pictures_start = 0) {
  std::vector<double> at;
  for (int k = 0; FlashTime(k) < clip_seconds; ++k) {
    const double t = FlashTime(k) - cut.from - pictures_start;
    if (t >= 0 && t < cut.length && FlashTime(k) >= sound_delay) at.push_back(t);
  }
  return at;
}

void ExpectBeepsAt(const std::vector<int16_t>& samples, const std::vector<double>& flashes, const std::string& what) {
  const std::vector<double> onsets = testsound::Onsets(samples);
  ASSERT_EQ(onsets.size(), flashes.size()) << what;
  for (size_t i = 0; i < onsets.size(); ++i) {
    // an Opus frame's look-ahead smears a beep's start by a little, never by a picture
    EXPECT_NEAR(onsets[i], flashes[i], 0.003) << what << ", beep " << i;
  }
}

TEST(ShowSound, EveryBeepStaysWithItsFlashAsTheClipIsCut) {
  testutil::TempDir dir;
  const double seconds = 6;
  struct Case {
    const char* clip;
    int rate, channels;
    importer::SoundCut cut;
  } cases[] = {
      {"clip.mp4", 44100, 2, {0, 6}},      // AAC at 44.1 kHz, resampled
      {"clip.mp4", 44100, 2, {1.5, 3}},    // from the middle, a piece of it
      {"clip.webm", 48000, 1, {0.7, 10}},  // Opus: to the end of the sound, which ends before the cut
      {"clip.mkv", 22050, 1, {2.1, 2.5}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.clip) + " from " + std::to_string(c.cut.from);
    const std::string clip = dir / c.clip;
    Make(testsound::FlashBeepCommand(clip, seconds, c.rate, c.channels));
    const std::string sound = SoundOf(dir, clip, c.cut);
    EXPECT_EQ(testsound::SoundChannels(sound), c.channels) << what;
    const std::vector<int16_t> samples = testsound::DecodeSound(sound);
    const double start = PicturesStart(clip);
    ExpectBeepsAt(samples, FlashesIn(seconds, c.cut, 0, start), what);
    // as long as the cut, or as what is left of the source's sound after its start
    const double length = std::min(c.cut.length, seconds - c.cut.from - start);
    EXPECT_NEAR(samples.size() / 48000.0, length, 0.001) << what;
  }
}

TEST(ShowSound, ASoundThatBeginsLateHasSilenceBeforeIt) {
  testutil::TempDir dir;
  const std::string clip = dir / "late.mp4";
  Make(testsound::FlashBeepCommand(clip, 4, 48000, 2, 1.25));
  const importer::SoundCut cut{0.5, 3.5};
  const std::vector<int16_t> samples = testsound::DecodeSound(SoundOf(dir, clip, cut));
  // the beeps keep their places; before the sound's start there is none
  ExpectBeepsAt(samples, FlashesIn(4, cut, 1.25), "late");
  ASSERT_GT(samples.size(), 36000u);
  for (size_t i = 0; i < 36000; ++i) ASSERT_EQ(samples[i], 0) << "sample " << i << " before the sound's start";
}

TEST(ShowSound, ManyChannelsBecomeTwoAndASilentSourceGivesNone) {
  testutil::TempDir dir;
  const std::string six = dir / "six.mkv";
  Make(testsound::FlashBeepCommand(six, 2, 48000, 6));
  const std::string sound = SoundOf(dir, six, {0, 2});
  EXPECT_EQ(testsound::SoundChannels(sound), 2);
  ExpectBeepsAt(testsound::DecodeSound(sound), FlashesIn(2, {0, 2}), "six channels");

  const std::string mute = dir / "mute.mp4";
  Make("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p '" +
       mute + "'");
  std::vector<uint8_t> ogg{1, 2, 3};
  std::string why;
  EXPECT_TRUE(importer::ReadSound(mute, {0, 1}, &ogg, &why)) << why;
  EXPECT_TRUE(ogg.empty());
  const std::string gif = dir / "anim.gif";
  Make("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 '" + gif + "'");
  EXPECT_TRUE(importer::ReadSound(gif, {0, 1}, &ogg, &why)) << why;
  EXPECT_TRUE(ogg.empty());
}

TEST(ShowSound, TheSameClipGivesTheSameBytes) {
  testutil::TempDir dir;
  const std::string clip = dir / "clip.webm";
  Make(testsound::FlashBeepCommand(clip, 2, 48000, 2));
  std::vector<uint8_t> a, b;
  std::string why;
  ASSERT_TRUE(importer::ReadSound(clip, {0.25, 1.5}, &a, &why)) << why;
  ASSERT_TRUE(importer::ReadSound(clip, {0.25, 1.5}, &b, &why)) << why;
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "no random serial number or version in the stream";
  EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "OggS");
}

}  // namespace
