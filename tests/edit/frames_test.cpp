// The pictures of an edit: screens kept and given back last first, and the
// records written for a plan, read back by the census and the player's
// own decoder.
#include "edit/frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "export/show.h"
#include "tests/support/testutil.h"

namespace {

using edit::Screen;

// A screen of random pixels in a few stripes, with the registers given.
Screen Random(std::mt19937& rng, int changes, const std::array<uint8_t, pc::kPaletteBytes>& dac, const Screen* from) {
  // Each screen starts as a copy of the one before (or a blank one) so that only the stripes
  // written below differ from it.
  Screen s = from ? *from : Screen{};
  s.dac = dac;
  // Positions are drawn at random and may repeat, so even 64000 writes need not touch every pixel;
  // with zero writes only the registers can differ.
  for (int k = 0; k < changes; ++k) s.index[rng() % s.index.size()] = static_cast<uint8_t>(rng());
  return s;
}

std::array<uint8_t, pc::kPaletteBytes> Grey() {
  std::array<uint8_t, pc::kPaletteBytes> dac;
  // The three bytes of each colour are equal: colour 10 (bytes 30 to 32) gets 2, 2, 2.
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = static_cast<uint8_t>(i / 3 / 4);
  return dac;
}

std::array<uint8_t, pc::kPaletteBytes> Colour() {
  std::array<uint8_t, pc::kPaletteBytes> dac;
  // The components of a colour differ, so it is not grey: bytes 3, 4 and 5 are 21, 28 and 35.
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = static_cast<uint8_t>((i * 7) % 64);
  return dac;
}

TEST(Rewind, GivesBackEveryScreenLastFirst) {
  std::mt19937 rng(7);
  std::vector<Screen> screens;
  screens.push_back(Random(rng, 64000, Grey(), nullptr));
  for (int k = 1; k < 12; ++k) {
    // some frames change nothing, one the whole screen, one the registers alone
    const int changes = k == 3 ? 0 : k == 5 ? 64000 : k == 8 ? 0 : 300 * k;
    screens.push_back(Random(rng, changes, k >= 8 ? Colour() : Grey(), &screens.back()));
  }
  edit::Rewind rewind;
  // Every screen must be accepted, the first included.
  for (const Screen& s : screens) ASSERT_TRUE(rewind.Keep(s));
  // Twelve screens kept give a depth of 11: one step back for each screen after the first.
  EXPECT_EQ(rewind.depth(), 11);
  Screen now = screens.back();
  // The post-decrement runs k from 10 down to 0 and stops before the unsigned index wraps.
  for (size_t k = screens.size() - 1; k-- > 0;) {
    ASSERT_TRUE(rewind.Back(&now));
    ASSERT_TRUE(now == screens[k]) << "screen " << k;
  }
  // Once back at screens[0], Back must refuse and report false.
  EXPECT_FALSE(rewind.Back(&now)) << "nothing before the first";
}

// Hands the screens to WriteFrames in vector order and reports false once all are given.
class Screens : public edit::FrameSource {
 public:
  explicit Screens(std::vector<Screen> screens) : screens_(std::move(screens)) {}
  bool Next(Screen* screen) override {
    if (at_ == screens_.size()) return false;
    *screen = screens_[at_++];
    return true;
  }

 private:
  std::vector<Screen> screens_;
  size_t at_ = 0;
};

// The plan's frames written to a file and read back.
testutil::Bytes Written(const std::vector<Screen>& screens, const edit::Plan& plan) {
  Screens source(screens);
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::string why;
  // The grey registers go in as the starting palette, with empty options and a progress callback
  // that does nothing; on failure, why holds the reason.
  EXPECT_TRUE(edit::WriteFrames(
      source, plan, Grey(), fileno(file), {}, [](int64_t) {}, &why))
      << why;
  // The size comes from the file's position after writing; the file is then rewound and read
  // whole.
  testutil::Bytes bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

edit::Plan PlanOf(const std::vector<std::pair<int64_t, int64_t>>& frames_and_repeats, int64_t first, int64_t end,
                  bool backward_from = false) {
  edit::Plan plan;
  plan.first = first;
  plan.end = end;
  for (const auto& [frame, repeats] : frames_and_repeats) {
    edit::Step s;
    s.frame = s.joined = frame;
    s.repeats = repeats;
    // A step is backward only when asked and its frame is lower than the previous step's. For {4,
    // 3, 2, 1}, the steps at 3, 2 and 1 are backward, but not the first.
    s.backward = backward_from && !plan.steps.empty() && frame < plan.steps.back().frame;
    plan.steps.push_back(s);
    // The plan's frame count is the sum of repeats: 1 + 3 + 1 + 1 = 6 in the first test below.
    plan.frames += repeats;
  }
  return plan;
}

TEST(WriteFrames, APaletteRecordWhereTheColoursChangeAndAnEndOfFrameForARepeat) {
  std::mt19937 rng(3);
  std::vector<Screen> screens;
  screens.push_back(Random(rng, 64000, Grey(), nullptr));
  screens.push_back(Random(rng, 500, Grey(), &screens.back()));
  screens.push_back(Random(rng, 500, Colour(), &screens.back()));
  screens.push_back(Random(rng, 0, Grey(), &screens.back()));
  // frame 2 written three times
  const testutil::Bytes bytes = Written(screens, PlanOf({{0, 1}, {1, 3}, {2, 1}, {3, 1}}, 0, 4));
  const cel::Census census = cel::TakeCensus(bytes);
  EXPECT_TRUE(census.intact);
  EXPECT_EQ(census.frames, 6);
  EXPECT_EQ(census.fulls, 1) << "only the first frame whole";
  // The first screen's registers match the Grey() passed in, so only screens 2 and 3 need a
  // palette record.
  EXPECT_EQ(census.palettes, 2) << "to the colours and back to the greys";
  // a grey show begins without a palette; the player shows every screen as it was
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 0x4000);
  cel::Playback play(bytes, 0, 1, false);
  // Screen 1 appears three times because its step repeats three times.
  const size_t order[] = {0, 1, 1, 1, 2, 3};
  cel::Picture picture;
  int64_t periods;
  for (size_t k : order) {
    ASSERT_TRUE(play.Next(&picture, &periods));
    EXPECT_TRUE(std::equal(picture.index.begin(), picture.index.end(), screens[k].index.begin())) << k;
    // The player widens each 6-bit register, so each register is compared through pc::Widen6.
    for (size_t i = 0; i < pc::kPaletteBytes; ++i) ASSERT_EQ(picture.rgb[i], pc::Widen6(screens[k].dac[i])) << k;
  }
  EXPECT_FALSE(play.Next(&picture, &periods));
  // a colour show begins with its palette
  const testutil::Bytes colour = Written({screens[2]}, PlanOf({{0, 1}}, 0, 1));
  EXPECT_EQ(colour[0] | colour[1] << 8, 0x5000);
}

TEST(WriteFrames, BackwardsAndThereAndBackGiveEachScreenAgain) {
  std::mt19937 rng(5);
  std::vector<Screen> screens;
  screens.push_back(Random(rng, 64000, Grey(), nullptr));
  // Only screen 3 takes Colour(), so a palette changes into it and back out after it.
  for (int k = 1; k < 6; ++k) screens.push_back(Random(rng, 700, k == 3 ? Colour() : Grey(), &screens.back()));
  const struct {
    const char* name;
    edit::Plan plan;
    std::vector<size_t> shown;
  } cases[] = {
      {"reverse of 1 to 4", PlanOf({{4, 1}, {3, 1}, {2, 1}, {1, 1}}, 1, 5, true), {4, 3, 2, 1}},
      {"ping-pong of 2 to 5",
       PlanOf({{2, 1}, {3, 1}, {4, 1}, {5, 2}, {4, 1}, {3, 1}, {2, 1}}, 2, 6, true),
       {2, 3, 4, 5, 5, 4, 3, 2}},
  };
  for (const auto& c : cases) {
    const testutil::Bytes bytes = Written(screens, c.plan);
    cel::Playback play(bytes, 0, 1, false);
    cel::Picture picture;
    int64_t periods;
    for (size_t k : c.shown) {
      ASSERT_TRUE(play.Next(&picture, &periods)) << c.name;
      EXPECT_TRUE(std::equal(picture.index.begin(), picture.index.end(), screens[k].index.begin())) << c.name << k;
      // Byte 5 tells the palettes apart: Grey() gives 0 and Colour() gives 35.
      EXPECT_EQ(picture.rgb[5], pc::Widen6(screens[k].dac[5])) << c.name << k;
    }
    EXPECT_FALSE(play.Next(&picture, &periods)) << c.name;
  }
}

}  // namespace
