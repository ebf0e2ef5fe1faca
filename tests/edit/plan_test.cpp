// The plan of an edit: which frames, in which order, how often each is
// written, the pace of the result and where its parts and its sounds go,
// told by the player's own rule of periods for a delay.
#include "edit/plan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "show/timing.h"

namespace {

using edit::Cut;
using edit::Input;
using edit::Order;
using edit::Plan;

Input Show(int64_t frames, std::optional<int64_t> pace_ms, bool sound = false, std::vector<uint32_t> parts = {}) {
  Input in;
  in.frames = frames;
  in.pace_ms = pace_ms;
  in.sound = sound;
  in.parts = std::move(parts);
  return in;
}

Plan Make(const std::vector<Input>& inputs, const Cut& cut) {
  Plan plan;
  std::string why;
  EXPECT_TRUE(edit::MakePlan(inputs, cut, &plan, &why)) << why;
  return plan;
}

std::string Why(const std::vector<Input>& inputs, const Cut& cut) {
  Plan plan;
  std::string why;
  EXPECT_FALSE(edit::MakePlan(inputs, cut, &plan, &why));
  return why;
}

// Each step as "input:frame" (and "xN" when written N times, "<" backwards).
std::vector<std::string> Steps(const Plan& plan) {
  std::vector<std::string> out;
  for (const edit::Step& s : plan.steps) {
    out.push_back(std::to_string(s.input) + ":" + std::to_string(s.frame) +
                  (s.repeats > 1 ? "x" + std::to_string(s.repeats) : "") + (s.backward ? "<" : ""));
  }
  return out;
}

TEST(FrameOrder, ForwardsBackwardsAndThereAndBack) {
  const struct {
    int64_t n;
    Order order;
    std::vector<int64_t> frames;
  } cases[] = {
      {3, Order::kForward, {0, 1, 2}}, {3, Order::kReverse, {2, 1, 0}}, {3, Order::kPingPong, {0, 1, 2, 1, 0}},
      {1, Order::kPingPong, {0}},      {0, Order::kPingPong, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(edit::FrameOrder(c.n, c.order), c.frames) << c.n;
}

// The pace written for a frame of g periods gives g periods back, by the player's rule.
TEST(PaceForPeriods, EveryFrameLengthHasAPaceThatGivesItBack) {
  for (int64_t g = 1; g <= 65535; ++g) {
    const std::optional<int64_t> pace = edit::PaceForPeriods(g);
    ASSERT_TRUE(pace) << g;
    ASSERT_EQ(show::PeriodsForDelay(*pace), g) << g << " periods, " << *pace << " ms";
  }
  EXPECT_FALSE(edit::PaceForPeriods(0));
}

TEST(SampleAt, SamplesOfTheRetraceClock) {
  EXPECT_EQ(edit::SampleAt(0), 0);
  // 35043 periods are 500 s exactly
  EXPECT_EQ(edit::SampleAt(35043), 500 * 48000);
  EXPECT_EQ(edit::SampleAt(1), 685);   // 684.87
  EXPECT_EQ(edit::SampleAt(7), 4794);  // 4794.1
}

TEST(MakePlan, ShowsOfTwoPacesAreWrittenAtTheirCommonPeriod) {
  // 28 ms is 2 periods, 56 ms is 4: at 2, the frames of 4 twice
  const Plan plan = Make({Show(3, 28), Show(2, 56)}, Cut{});
  EXPECT_EQ(Steps(plan), (std::vector<std::string>{"0:0", "0:1", "0:2", "1:0x2", "1:1x2"}));
  EXPECT_EQ(plan.periods, 2);
  EXPECT_EQ(plan.pace_ms, 28);
  EXPECT_EQ(plan.frames, 7);
  EXPECT_EQ(plan.frames * plan.periods, 3 * 2 + 2 * 4);
  EXPECT_EQ(plan.parts, (std::vector<uint32_t>{0, 3}));
  // 6 and 9 periods: at 3, with a pace that no input has
  const Plan odd = Make({Show(1, 80), Show(1, 120)}, Cut{});
  ASSERT_EQ(show::PeriodsForDelay(80), 6);
  ASSERT_EQ(show::PeriodsForDelay(120), 9);
  EXPECT_EQ(Steps(odd), (std::vector<std::string>{"0:0x2", "1:0x3"}));
  ASSERT_TRUE(odd.pace_ms);
  EXPECT_EQ(show::PeriodsForDelay(*odd.pace_ms), 3);
  // a show cut alone keeps its pace as stored, though another gives the same periods
  EXPECT_EQ(Make({Show(4, 94)}, Cut{}).pace_ms, 94);
}

TEST(MakePlan, CutsKeepTheFramesAskedFor) {
  const std::vector<Input> two = {Show(10, 93), Show(10, 93)};  // 7 periods a frame
  const double frame_s = show::PeriodsToMs(7) / 1000;
  const struct {
    const char* name;
    Cut cut;
    int64_t first, end;
  } cases[] = {
      {"frames",
       [] {
         Cut c;
         c.first = 3;
         c.last = 5;
         return c;
       }(),
       2, 5},
      {"frames past the end",
       [] {
         Cut c;
         c.first = 18;
         c.last = 99;
         return c;
       }(),
       17, 20},
      {"from a frame",
       [] {
         Cut c;
         c.first = 12;
         return c;
       }(),
       11, 20},
      // a frame that starts exactly at --from is kept, one exactly at --to is not
      {"time on frames",
       [&] {
         Cut c;
         c.from = 4 * frame_s;
         c.to = 14 * frame_s;
         return c;
       }(),
       4, 14},
      {"time between frames",
       [&] {
         Cut c;
         c.from = 4.5 * frame_s;
         c.to = 13.5 * frame_s;
         return c;
       }(),
       5, 14},
      {"to alone",
       [&] {
         Cut c;
         c.to = 0.5;
         return c;
       }(),
       0, 6},
  };
  for (const auto& c : cases) {
    const Plan plan = Make(two, c.cut);
    EXPECT_EQ(plan.first, c.first) << c.name;
    EXPECT_EQ(plan.end, c.end) << c.name;
    EXPECT_EQ(plan.frames, c.end - c.first) << c.name;
  }
  // across the join, frames keep their own input
  Cut across;
  across.first = 9;
  across.last = 12;
  EXPECT_EQ(Steps(Make(two, across)), (std::vector<std::string>{"0:8", "0:9", "1:0", "1:1"}));
}

TEST(MakePlan, WhatCannotBeDoneIsSaid) {
  Cut late;
  late.first = 21;
  EXPECT_EQ(Why({Show(20, 93)}, late), "there is no frame 21: the show has 20 frames");
  Cut after;
  after.from = 100;
  EXPECT_NE(Why({Show(20, 93)}, after).find("no frame starts from 100.000 s"), std::string::npos);
  Cut timed;
  timed.to = 1;
  EXPECT_NE(Why({Show(20, std::nullopt)}, timed).find("stores no pace"), std::string::npos);
  EXPECT_NE(Why({Show(20, 93), Show(3, std::nullopt)}, Cut{}).find("give --speed"), std::string::npos);
  EXPECT_NE(Why({Show(0, 93)}, Cut{}).find("no whole frame"), std::string::npos);
}

TEST(MakePlan, ShowsWithoutAPaceAreCutByFramesAndStoreNone) {
  Cut cut;
  cut.first = 2;
  cut.last = 3;
  const Plan plan = Make({Show(8, std::nullopt)}, cut);
  EXPECT_FALSE(plan.paced);
  EXPECT_FALSE(plan.pace_ms);
  EXPECT_EQ(plan.frames, 2);
  EXPECT_TRUE(plan.sound.empty());
}

TEST(MakePlan, OrdersRunTheKeptFramesAndTheirSound) {
  const int64_t p = 7, f = edit::SampleAt(p);  // a frame's samples at 93 ms (4794)
  struct Case {
    Order order;
    std::vector<std::string> steps;
    std::vector<edit::SoundPiece> sound;
  } cases[] = {
      {Order::kForward, {"0:1", "0:2", "0:3"}, {{0, f, edit::SampleAt(3 * p), false}}},
      {Order::kReverse, {"0:3<", "0:2<", "0:1<"}, {{0, f, edit::SampleAt(3 * p), true}}},
      {Order::kPingPong,
       {"0:1", "0:2", "0:3", "0:2<", "0:1<"},
       {{0, f, edit::SampleAt(3 * p), false}, {0, f, edit::SampleAt(5 * p) - edit::SampleAt(3 * p), true}}},
  };
  for (const Case& c : cases) {
    Cut cut;
    cut.first = 2;
    cut.last = 4;
    cut.order = c.order;
    const Plan plan = Make({Show(5, 93, true)}, cut);
    EXPECT_EQ(Steps(plan), c.steps);
    ASSERT_EQ(plan.sound.size(), c.sound.size());
    int64_t total = 0;
    for (size_t i = 0; i < c.sound.size(); ++i) {
      EXPECT_EQ(plan.sound[i].input, c.sound[i].input);
      EXPECT_NEAR(static_cast<double>(plan.sound[i].from), static_cast<double>(c.sound[i].from), 1) << i;
      EXPECT_EQ(plan.sound[i].length, c.sound[i].length) << i;
      EXPECT_EQ(plan.sound[i].reversed, c.sound[i].reversed) << i;
      total += plan.sound[i].length;
    }
    EXPECT_EQ(total, plan.sound_samples);
    EXPECT_EQ(plan.sound_samples, edit::SampleAt(plan.frames * plan.periods));
  }
}

TEST(MakePlan, AShowWithoutSoundIsSilenceBetweenTheOthers) {
  const Plan plan = Make({Show(2, 93, true), Show(3, 93, false), Show(1, 93, true)}, Cut{});
  ASSERT_EQ(plan.sound.size(), 3u);
  EXPECT_EQ(plan.sound[0].input, 0u);
  EXPECT_FALSE(plan.sound[1].input);
  EXPECT_EQ(plan.sound[1].length, edit::SampleAt(5 * 7) - edit::SampleAt(2 * 7));
  EXPECT_EQ(plan.sound[2].input, 2u);
  EXPECT_EQ(plan.sound[2].from, 0);
  // none of them with sound: none laid
  EXPECT_TRUE(Make({Show(2, 93), Show(3, 93)}, Cut{}).sound.empty());
  // a join at two paces lays each frame's sound for its own length
  const Plan mixed = Make({Show(2, 28, true), Show(2, 56, true)}, Cut{});
  ASSERT_EQ(mixed.sound.size(), 2u);
  EXPECT_EQ(mixed.sound[0].length, edit::SampleAt(4));
  EXPECT_EQ(mixed.sound[1].length, edit::SampleAt(12) - edit::SampleAt(4));
}

TEST(MakePlan, ANewPaceStretchesTheSoundWithinItsLimits) {
  const struct {
    int64_t pace;
    double stretch;  // 0: left out
  } cases[] = {{186, 2}, {46, 4.0 / 7}, {372, 27.0 / 7}, {500, 0}, {14, 0}};
  for (const auto& c : cases) {
    Cut cut;
    cut.pace_ms = c.pace;
    const Plan plan = Make({Show(10, 93, true)}, cut);
    EXPECT_EQ(plan.pace_ms, c.pace);
    EXPECT_EQ(plan.periods, show::PeriodsForDelay(c.pace));
    EXPECT_EQ(plan.frames, 10) << "the frames stay";
    if (c.stretch == 0) {
      EXPECT_TRUE(plan.sound.empty()) << c.pace;
      EXPECT_NE(plan.sound_left_out.find("times as long"), std::string::npos) << c.pace;
    } else {
      EXPECT_DOUBLE_EQ(plan.stretch, c.stretch) << c.pace;
      EXPECT_EQ(plan.sound_samples, edit::SampleAt(10 * plan.periods));
      EXPECT_EQ(plan.sound_left_out, "");
    }
  }
  Cut quiet;
  quiet.sound = false;
  EXPECT_TRUE(Make({Show(10, 93, true)}, quiet).sound.empty());
}

TEST(MakePlan, PartsBeginWhereTheFramesComeFromAnotherPart) {
  // the first show was joined before: its parts begin at its frames 0 and 2
  const std::vector<Input> inputs = {Show(4, 28, false, {0, 2}), Show(2, 56)};
  EXPECT_EQ(Make(inputs, Cut{}).parts, (std::vector<uint32_t>{0, 2, 4}));
  Cut reversed;
  reversed.order = Order::kReverse;
  // 1:1x2 1:0x2 0:3 0:2 | 0:1 0:0
  EXPECT_EQ(Make(inputs, reversed).parts, (std::vector<uint32_t>{0, 4, 6}));
  Cut within;
  within.first = 3;
  within.last = 4;
  EXPECT_TRUE(Make(inputs, within).parts.empty()) << "one part";
}

}  // namespace
