// Brightness, contrast and gamma as ffmpeg's eq filter, and the 64 greys.
#include "import/tone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

using importer::Tone;

// The same levels through ffmpeg's eq filter on a grey ramp of all 256 levels.
TEST(Tone, MatchesFfmpegsEq) {
  testutil::TempDir dir;
  std::vector<uint8_t> ramp(256);
  std::iota(ramp.begin(), ramp.end(), 0);
  testutil::WriteFile(dir / "ramp.gray", ramp);
  struct {
    Tone tone;
    const char* eq;
  } cases[] = {
      {{0.2, 1, 1}, "brightness=0.2"},
      {{-0.3, 1, 1}, "brightness=-0.3"},
      {{0, 1.5, 1}, "contrast=1.5"},
      {{0, 0.5, 1}, "contrast=0.5"},
      {{0, 1, 2.0}, "gamma=2"},
      {{0, 1, 0.5}, "gamma=0.5"},
      {{0.1, 1.3, 1.4}, "brightness=0.1:contrast=1.3:gamma=1.4"},
  };
  for (const auto& c : cases) {
    const std::string command =
        "cd '" + dir.path() + "' && ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 256x1 -i ramp.gray -vf eq=" + c.eq +
        " -f rawvideo -pix_fmt gray out.gray";
    ASSERT_EQ(testutil::Shell(command).status, 0) << command;
    const testutil::Bytes theirs = testutil::ReadFile(dir / "out.gray");
    ASSERT_EQ(theirs.size(), 256u);
    const auto ours = c.tone.Table();
    for (int i = 0; i < 256; ++i)
      ASSERT_NEAR(ours[static_cast<size_t>(i)], theirs[static_cast<size_t>(i)], 1) << c.eq << " at " << i;
  }
  EXPECT_TRUE(Tone{}.Identity());
  const auto same = Tone{}.Table();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(same[static_cast<size_t>(i)], i);
}

TEST(Tone, GreyLevelsRoundDownOrDitherInAFixedPattern) {
  std::vector<uint8_t> luma(importer::kScreenPixels), plain(luma.size()), dithered(luma.size());
  // every level of a ramp, across the screen
  for (int i = 0; i < importer::kScreenPixels; ++i)
    luma[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 320 * 255 / 319);
  importer::GreyLevels(luma.data(), false, plain.data());
  importer::GreyLevels(luma.data(), true, dithered.data());
  long sumLuma = 0, sumPlain = 0, sumDithered = 0;
  for (size_t i = 0; i < luma.size(); ++i) {
    ASSERT_EQ(plain[i], luma[i] & 0xFC);
    ASSERT_EQ(dithered[i] % 4, 0);
    ASSERT_LE(dithered[i], 252);
    // a pixel goes at most one grey up from its rounded-down level
    ASSERT_TRUE(dithered[i] == plain[i] || dithered[i] == plain[i] + 4 || plain[i] == 252);
    sumLuma += luma[i], sumPlain += plain[i], sumDithered += dithered[i];
  }
  // on average the dithered greys keep the levels that rounding down loses
  EXPECT_LT(std::labs(sumDithered - sumLuma), std::labs(sumPlain - sumLuma) / 4);
  // an unchanged picture dithers to the same cell
  std::vector<uint8_t> again(luma.size());
  importer::GreyLevels(luma.data(), true, again.data());
  EXPECT_EQ(again, dithered);
}

}  // namespace
