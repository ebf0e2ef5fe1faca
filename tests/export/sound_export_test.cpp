// The show's sound in the videos celexport writes: the flash-and-beep clip's
// pictures, as a show of it plays them, and its sound (made by ffmpeg) from the
// first frame of each pass. ffmpeg and ffprobe read the file back: every beep
// is within 2 ms of its flash (the 20 ms a viewer allows would not catch
// Matroska's 7 ms of the Opus decoder's delay put on the wrong side).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/output.h"
#include "tests/support/flash_beep.h"
#include "tests/support/testutil.h"

namespace {

constexpr int kPeriods = 7;  // a picture of the clip lasts 7 retrace periods

using Maker = std::unique_ptr<cel::FrameWriter> (*)(cel::OutputFile*, const std::string&, const cel::ExportSettings&,
                                                    const cel::ShowColours&, bool, std::string*);

struct Case {
  const char* name;
  Maker make;
  int passes;
  int frames;
  const char* codec;  // of the sound, as ffprobe names it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ExportSound : public ::testing::TestWithParam<Case> {};

TEST_P(ExportSound, EveryBeepIsWithItsFlash) {
  const Case c = GetParam();
  testutil::TempDir dir;
  const double pass_seconds = c.frames * kPeriods / 70.086;
  const std::string ogg = dir / "beeps.ogg";
  ASSERT_EQ(testutil::Shell(testsound::BeepsCommand(ogg, pass_seconds + 2)).status, 0);
  auto sound = std::make_shared<std::vector<uint8_t>>(testutil::ReadFile(ogg));

  // the show: each pass's pictures, and one period more between passes
  cel::ExportSettings settings;
  std::vector<cel::Frame> frames;
  std::vector<uint8_t> palette(768, 0);
  for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
  int64_t at = 0;
  for (int pass = 0; pass < c.passes; ++pass) {
    if (pass > 0) at += 1;
    settings.sound.push_back({at, sound});
    for (int k = 0; k < c.frames; ++k) {
      cel::Frame f;
      f.width = settings.Width();
      f.height = settings.Height();
      f.index.assign(size_t(f.width) * f.height, k % testsound::kFlashEvery == 0 ? 255 : 0);
      f.rgb = palette.data();
      f.start = at;
      f.periods = kPeriods + (k + 1 == c.frames && pass + 1 < c.passes ? 1 : 0);
      frames.push_back(std::move(f));
      at += kPeriods;
    }
  }
  settings.end = at;

  const std::string out_name = dir / (std::string("show.") + c.name);
  cel::OutputFile out;
  std::string why;
  ASSERT_TRUE(out.Open(out_name, false, &why)) << why;
  std::unique_ptr<cel::FrameWriter> writer = c.make(&out, out_name, settings, cel::ShowColours{}, false, &why);
  ASSERT_TRUE(writer) << why;
  for (const cel::Frame& f : frames) ASSERT_TRUE(writer->Add(f, &why)) << why;
  ASSERT_TRUE(writer->Finish(&why)) << why;
  ASSERT_TRUE(out.Commit(&why)) << why;

  const auto probe = testutil::Shell(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + out_name + "'");
  EXPECT_EQ(probe.out, std::string(c.codec) + "\n");
  const std::vector<double> flashes = testsound::VideoFlashes(out_name);
  ASSERT_EQ(flashes.size(), static_cast<size_t>(c.passes * ((c.frames + 9) / 10))) << c.name;
  const double sound_start = testsound::SoundStart(out_name);
  const std::vector<double> beeps = testsound::Onsets(testsound::DecodeSound(out_name));
  ASSERT_EQ(beeps.size(), flashes.size()) << c.name;
  double worst = 0;
  for (size_t i = 0; i < beeps.size(); ++i) {
    const double off = (sound_start + beeps[i] - flashes[i]) * 1000;
    worst = std::max(worst, std::abs(off));
    EXPECT_LE(std::abs(off), 2) << c.name << ": beep " << i << " is " << off << " ms from its flash";
  }
  RecordProperty("worst_ms", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Videos, ExportSound,
                         ::testing::Values(Case{"mp4", cel::MakeMp4Writer, 1, 60, "aac"},
                                           Case{"webm", cel::MakeWebmWriter, 1, 60, "opus"},
                                           Case{"mkv", cel::MakeMkvWriter, 1, 60, "opus"},
                                           Case{"mp4", cel::MakeMp4Writer, 3, 25, "aac"},
                                           Case{"webm", cel::MakeWebmWriter, 3, 25, "opus"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name) + (info.param.passes == 1 ? "OnePass" : "ThreePasses");
                         });

}  // namespace
