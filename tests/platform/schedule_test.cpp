// A program's schedule: waits for the retrace and delays that come late end
// at once, so that the pictures catch up with the time they lost; more than
// a second behind, the schedule jumps to the clock and the sound waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/time.h"
#include "platform/pc/pc.h"
#include "platform/pc/retrace.h"
#include "platform/pc/sound.h"
#include "platform/pc/test_switches.h"
#include "platform/shared/clock.h"
#include "platform/shared/sound_link.h"
#include "tests/support/pc_env.h"
#include "tests/support/virtual_clock.h"

namespace {

using testpc::WaitForRetrace;

constexpr int64_t kMs = 1000000;
constexpr int64_t kPeriod = pc::kRetracePeriodNs;

TEST(Schedule, AWaitThatEndedGoesOnFromItsTargetUpToOneSecondLate) {
  struct Case {
    const char* name;
    int64_t late;  // now less the wait's target
    int64_t at;    // where the schedule goes on, from the target
    int64_t jump;
  };
  const int64_t kTarget = 1000 * kPeriod + 37 * kMs;
  const int64_t kJump = (1500 * kMs) / kPeriod * kPeriod;  // whole periods, the last before now
  const Case cases[] = {
      {"on time", 0, 0, 0},
      {"woken a little late", 80000, 0, 0},
      {"slightly late", 3 * kMs, 0, 0},
      {"one retrace missed", kPeriod + 2 * kMs, 0, 0},
      {"half a second late", 500 * kMs, 0, 0},
      {"a second late, the most", pc::kMostBehindNs, 0, 0},
      {"more than a second late", 1500 * kMs, kJump, kJump},
      {"cut short", -40 * kMs, -40 * kMs, 0},
  };
  for (const Case& c : cases) {
    pc::Schedule s;
    EXPECT_EQ(s.Time(kTarget + c.late), kTarget + c.late) << c.name << ": none yet, it begins with the clock";
    EXPECT_EQ(s.Reached(kTarget, kTarget + c.late), c.jump) << c.name;
    EXPECT_EQ(s.Time(kTarget + c.late), kTarget + c.at) << c.name;
    EXPECT_LE(s.Time(kTarget + c.late), kTarget + c.late) << c.name << ": never ahead of the clock";
    EXPECT_LT(kTarget + c.late - s.Time(kTarget + c.late), pc::kMostBehindNs + kPeriod) << c.name;
    s.Forget();
    EXPECT_EQ(s.Time(kTarget + c.late + 5), kTarget + c.late + 5) << c.name << ": forgotten, the clock again";
  }
}

// The player's loop on a clock of the test's own: wait for the retrace, draw,
// delay(93), with every wait's sleep ending `latency` late and the program
// stopped for `stall` after drawing frame kStalled.
class Player {
 public:
  Player(int64_t latency, int64_t stall) : latency_(latency), stall_(stall) { self_ = this; }
  // The PC time at which each frame is drawn.
  std::vector<int64_t> Play(int frames, int stalled) {
    std::vector<int64_t> drawn;
    for (int i = 0; i < frames; ++i) {
      while (!pc::ReadRetracePort(port_, schedule_.Time(now_), Wait).in_retrace) {
      }
      drawn.push_back(now_);
      if (i == stalled) {
        now_ += stall_;
        stall_end_ = now_;
      }
      SleepOnSchedule(schedule_.Time(now_) + 93 * kMs);
    }
    return drawn;
  }
  int64_t jumped() const { return jumped_; }
  int64_t stall_end() const { return stall_end_; }

 private:
  static void Wait(int64_t until) { self_->SleepOnSchedule(until); }
  void SleepOnSchedule(int64_t until) {
    if (until > now_) now_ = until + latency_;
    jumped_ += schedule_.Reached(until, now_);
  }
  static Player* self_;
  pc::RetracePort port_;
  pc::Schedule schedule_;
  int64_t now_ = 3 * kMs;
  int64_t latency_, stall_;
  int64_t stall_end_ = 0;
  int64_t jumped_ = 0;
};
Player* Player::self_ = nullptr;

TEST(Schedule, LatePicturesCatchUpWithTheirRetraces) {
  struct Case {
    const char* name;
    int64_t latency;
    int64_t stall;
    int64_t shift;  // periods by which the frames after the stall come later
  };
  constexpr int64_t kStallMs = 1500;
  const Case cases[] = {
      {"on time", 0, 0, 0},
      {"every wait a little late", 2 * kMs, 0, 0},
      // the sleep of a delay ends past the retrace it was for, every time
      {"every wait late by most of a period", 12 * kMs, 0, 0},
      {"one frame missed", 0, 100 * kMs, 0},
      {"half a second stopped", 3 * kMs, 500 * kMs, 0},
      {"more than a second stopped", 0, kStallMs * kMs, (kStallMs * kMs - 93 * kMs) / kPeriod},
  };
  constexpr int kFrames = 40, kStalled = 10;
  for (const Case& c : cases) {
    Player player(c.latency, c.stall);
    const std::vector<int64_t> drawn = player.Play(kFrames, kStalled);
    const int64_t first = pc::RetraceIndex(drawn[0]);
    int late = 0;
    for (int i = 0; i < kFrames; ++i) {
      // seven periods a frame: 93 ms and the retrace after it
      const int64_t period = first + 7 * i + (i > kStalled ? c.shift : 0);
      if (pc::RetraceTime(period) < player.stall_end()) {
        // caught up at once, never before the time it was meant for
        EXPECT_GE(pc::RetraceIndex(drawn[i]), period) << c.name << ": frame " << i;
        late += pc::RetraceIndex(drawn[i]) > period;
        continue;
      }
      EXPECT_EQ(pc::RetraceIndex(drawn[i]), period) << c.name << ": frame " << i << " in its own period";
    }
    EXPECT_LE(late, c.stall / (7 * kPeriod) + 1) << c.name << ": late only for the time stopped";
    EXPECT_EQ(player.jumped(), c.shift * kPeriod) << c.name;
  }
}

// The shared PC on the virtual clock, stalled as a busy machine would stall
// it (the clock moves on while the program runs).
constexpr int64_t kFrame = 7 * kPeriod;  // delay(93) and the retrace after it

TEST(ScheduleOnThePc, AProgramStoppedHalfASecondCatchesUpAPictureARetrace) {
  testpc::VirtualClock clock;
  WaitForRetrace();
  const int64_t t0 = clock.Now();
  pc::StallClock(500 * kMs);
  const int64_t stalled = clock.Now();
  ASSERT_EQ(stalled, t0 + 500 * kMs);
  int64_t before = 0;
  int late = 0;
  for (int i = 1; i <= 12; ++i) {
    dos::delay(93);
    WaitForRetrace();
    // each frame at its time, or as soon as it can be after a stall: the
    // first at once, each after it a retrace after the one before (so that
    // every picture is seen), never a whole frame's time
    const int64_t scheduled = t0 + i * kFrame;
    const int64_t soonest = i == 1 ? stalled : pc::RetraceTime(pc::RetraceIndex(before) + 1);
    EXPECT_EQ(clock.Now(), std::max(scheduled, soonest)) << "frame " << i;
    late += clock.Now() > scheduled;
    before = clock.Now();
  }
  EXPECT_EQ(late, 5) << "the frames of the half second, and no more";
}

TEST(ScheduleOnThePc, AProgramStoppedLongerGoesOnFromTheClockAndTheSoundWaits) {
  testpc::VirtualClock clock;
  const uint8_t kSound[] = {'O', 'g', 'g', 'S'};  // the device says it cannot play it: no matter here
  pc::SetShowSound(kSound, sizeof kSound);
  pc::SoundWithNextFrame();
  WaitForRetrace();
  const int64_t t0 = clock.Now();
  const pc::SoundState before = pc::ReadSoundState(*clock.block().header);
  ASSERT_EQ(before.start, t0 + kPeriod) << "the sound starts with the frame drawn now";
  pc::StallClock(1500 * kMs);
  const int64_t stalled = clock.Now();
  dos::delay(93);
  WaitForRetrace();
  EXPECT_LT(clock.Now() - stalled, kFrame) << "no burst of frames to catch up, and no frame's wait lost";
  const pc::SoundState after = pc::ReadSoundState(*clock.block().header);
  EXPECT_GT(after.waited, pc::kMostBehindNs);
  EXPECT_EQ(after.waited % kPeriod, 0) << "the pictures keep their place in the period";
  EXPECT_EQ(after.start, before.start + after.waited) << "the sound waits as long";
  dos::delay(93);
  WaitForRetrace();
  int64_t last = clock.Now();
  for (int i = 0; i < 5; ++i) {
    dos::delay(93);
    WaitForRetrace();
    EXPECT_EQ(clock.Now(), last + kFrame) << "frame " << i << " on the schedule again";
    // in step with the sound: a whole number of frames after its start
    EXPECT_EQ((clock.Now() + kPeriod - after.start) % kFrame, 0) << "frame " << i;
    last = clock.Now();
  }
  pc::SetShowSound(nullptr, 0);
}

}  // namespace
