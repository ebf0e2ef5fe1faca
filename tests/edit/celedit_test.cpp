// The real celedit on shows that the real celimport makes of clips made by
// ffmpeg's lavfi (a white flash and a 1 kHz beep together, about once a
// second) and that celpress makes of a few cells. Every screen of a result
// is compared with the screen it came from, both drawn by the player's own
// decoder (the Playback that celexport plays shows with); the beeps are found
// in the stored sound as ffmpeg decodes it, the flashes in the frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/show.h"
#include "show/facts.h"
#include "show/show_writer.h"
#include "show/timing.h"
#include "tests/support/cells.h"
#include "tests/support/flash_beep.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

using testutil::Slow;

testutil::RunResult Celedit(const std::vector<std::string>& args) { return testutil::RunOurs("celedit", args, Slow()); }

// The flashes of the even clips: a picture of 4 periods, a flash every 17 (0.97 s).
constexpr int kEvenPeriods = 4;
constexpr int kEvenEvery = 17;
constexpr int kCells = 8;

// The shows the tests start from, each made when a test first asks for it
// (every test runs in a process of its own: it makes only what it needs).
class Shows {
 public:
  static Shows& Get() {
    static Shows shows;
    return shows;
  }
  std::string Path(const std::string& name) {
    const std::string path = dir_ / name;
    if (!testutil::FileExists(path)) Make(name);
    return path;
  }

 private:
  void Make(const std::string& name) {
    const std::string celimport = "'" + testutil::BinPath("celimport") + "' -q ";
    const std::string out = "'" + (dir_ / name) + "'";
    if (name == "seven.anm") {
      // 7 periods a frame (93 ms), a flash each second whose beep lasts half its picture
      Run(testsound::FlashBeepCommand(dir_ / "seven.mp4", 6));
      Run(celimport + "'" + (dir_ / "seven.mp4") + "' " + out);
    } else if (name == "two.anm" || name == "four.anm") {
      // the even clip at 2 and at 4 periods a frame (the last flash 0.4 s before
      // the end: a beep right after a join is found after a quiet)
      if (!testutil::FileExists(dir_ / "even.mp4"))
        Run(testsound::EvenFlashBeepCommand(dir_ / "even.mp4", 6.3, kEvenPeriods, kEvenEvery));
      Run(celimport + (name == "two.anm" ? "--speed 28 '" : "--speed 56 '") + (dir_ / "even.mp4") + "' " + out);
    } else if (name == "short.anm") {
      // its sound ends at 3.5 s, its pictures at 6
      Run(testsound::EvenFlashBeepCommand(dir_ / "short.mp4", 6, kEvenPeriods, kEvenEvery, 3.5));
      Run(celimport + "--speed 28 '" + (dir_ / "short.mp4") + "' " + out);
    } else if (name == "colour.anm") {
      Run("ffmpeg -v error -y -f lavfi -i 'testsrc=s=320x200:r=35043/3500:d=1.5' -c:v libx264 -pix_fmt yuv420p '" +
          (dir_ / "colour.mp4") + "'");
      Run(celimport + "--colour '" + (dir_ / "colour.mp4") + "' " + out);
    } else if (name == "cells.anm") {
      // celpress's cells, which store no pace
      testutil::TempDir cells_dir;
      for (int k = 0; k < kCells; ++k)
        cells::WriteIPI(cells_dir / ("C" + std::to_string(k) + ".IPI"), 320, 200, cells::DrawCell(k));
      testutil::RunOptions o;
      o.cwd = cells_dir.path();
      const auto r = testutil::Run({testutil::BinPath("celpress"), "*.IPI", dir_ / name}, o);
      EXPECT_EQ(r.status, 0) << r.out;
    }
    EXPECT_TRUE(testutil::FileExists(dir_ / name)) << name;
  }
  static void Run(const std::string& command) {
    const auto r = testutil::Shell(command, Slow());
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  }
  testutil::TempDir dir_;
};

// The screens of a show, a picture for each frame, as the player draws them.
std::vector<cel::Picture> Screens(const std::string& path) {
  const Bytes data = testutil::ReadFile(path);
  cel::Playback play(data, 0, 1, false);
  std::vector<cel::Picture> screens;
  cel::Picture picture;
  int64_t periods = 0;
  while (play.Next(&picture, &periods)) screens.push_back(picture);
  return screens;
}

// The screens of several files played as the segments of one show.
std::vector<cel::Picture> SegmentScreens(const std::vector<std::string>& paths) {
  std::vector<Bytes> data;
  for (const std::string& p : paths) data.push_back(testutil::ReadFile(p));
  std::vector<const std::vector<uint8_t>*> segments;
  for (const Bytes& d : data) segments.push_back(&d);
  cel::Playback play(segments, 0, false);
  std::vector<cel::Picture> screens;
  cel::Picture picture;
  int64_t periods = 0;
  while (play.Next(&picture, &periods)) screens.push_back(picture);
  return screens;
}

// The screens, each written `times` times.
std::vector<cel::Picture> Repeated(const std::vector<cel::Picture>& screens, int times) {
  std::vector<cel::Picture> out;
  for (const cel::Picture& p : screens) out.insert(out.end(), static_cast<size_t>(times), p);
  return out;
}

std::vector<cel::Picture> Cat(std::vector<cel::Picture> a, const std::vector<cel::Picture>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void ExpectSameScreens(const std::vector<cel::Picture>& got, const std::vector<cel::Picture>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) ASSERT_TRUE(got[k].SameAs(want[k])) << "frame " << k + 1;
}

facts::ShowFacts FactsOf(const std::string& path) {
  facts::ShowFacts f;
  EXPECT_EQ(facts::Read(testutil::ReadFile(path), &f).found, facts::Found::kIntact) << path;
  return f;
}

// A number of celinfo's JSON for the file.
int64_t Info(const std::string& path, const std::string& key) {
  const auto r = testutil::RunOurs("celinfo", {"--json", path});
  const size_t at = r.out.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key << " in " << r.out;
  return at == std::string::npos ? -1 : std::atoll(r.out.c_str() + at + key.size() + 4);
}

// The stored sound as ffmpeg decodes it (mono, 48 kHz), sample 0 at the first frame.
std::vector<int16_t> SoundOf(const std::string& path) {
  const facts::ShowFacts f = FactsOf(path);
  if (f.sound.empty()) return {};
  testutil::TempDir dir;
  testutil::WriteFile(dir / "sound.ogg", f.sound);
  return testsound::DecodeSound(dir / "sound.ogg");
}

std::vector<double> BeepsMs(const std::vector<int16_t>& sound) {
  std::vector<double> ms;
  for (double s : testsound::Onsets(sound)) ms.push_back(s * 1000);
  return ms;
}

// Where the screen turns white (its top left pixel), in ms, each frame lasting `periods`.
std::vector<double> FlashesMs(const std::vector<cel::Picture>& screens, int64_t periods) {
  std::vector<double> ms;
  bool white = false;
  for (size_t k = 0; k < screens.size(); ++k) {
    const bool now = screens[k].Colour(0, 0)[0] > 128;
    if (now && !white) ms.push_back(show::PeriodsToMs(static_cast<int64_t>(k) * periods));
    white = now;
  }
  return ms;
}

void ExpectInStep(const std::vector<double>& beeps, const std::vector<double>& flashes, double within) {
  ASSERT_EQ(beeps.size(), flashes.size());
  for (size_t i = 0; i < beeps.size(); ++i) EXPECT_NEAR(beeps[i], flashes[i], within) << "beep " << i;
}

// The pitch of the beep that begins at `at` seconds: rising zero crossings a second.
double PitchAt(const std::vector<int16_t>& sound, double at, double length) {
  const size_t first = static_cast<size_t>((at + 0.005) * 48000), last = static_cast<size_t>((at + length) * 48000);
  int crossings = 0;
  size_t from = 0, to = 0;
  for (size_t i = first + 1; i < last && i < sound.size(); ++i) {
    if (sound[i - 1] < 0 && sound[i] >= 0) {
      if (crossings++ == 0) from = i;
      to = i;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48000.0 / static_cast<double>(to - from) : 0;
}

TEST(Celedit, ATimeCutKeepsTheFramesThatStartInItAndTheirSound) {
  testutil::TempDir dir;
  const std::string in = Shows::Get().Path("seven.anm"), out = dir / "cut.anm";
  const auto r = Celedit({"-q", "--from", "2", "--to", "4", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // frame k starts at k * 7 periods: those from 2 s and before 4 s
  const std::vector<cel::Picture> all = Screens(in);
  std::vector<cel::Picture> kept;
  for (size_t k = 0; k < all.size(); ++k) {
    const double ms = show::PeriodsToMs(7 * static_cast<int64_t>(k));
    if (ms >= 2000 && ms < 4000) kept.push_back(all[k]);
  }
  ExpectSameScreens(Screens(out), kept);
  EXPECT_EQ(FactsOf(out).pace_ms, 93u);
  EXPECT_NEAR(static_cast<double>(Info(out, "pass_ms")), 2000, 100);
  // in a video made of it, each beep where its flash is
  const std::string video = dir / "cut.mp4";
  ASSERT_EQ(testutil::RunOurs("celexport", {"-q", out, video}, Slow()).status, 0);
  const std::vector<double> flashes = testsound::VideoFlashes(video);
  EXPECT_EQ(flashes.size(), 2u);
  const double start = testsound::SoundStart(video);
  std::vector<double> beeps, flash_ms;
  for (double s : testsound::Onsets(testsound::DecodeSound(video))) beeps.push_back((start + s) * 1000);
  for (double s : flashes) flash_ms.push_back(s * 1000);
  ExpectInStep(beeps, flash_ms, 20);
}

TEST(Celedit, AFrameCutOfACelpressShowKeepsThoseScreensAndNoPace) {
  testutil::TempDir dir;
  const std::string in = Shows::Get().Path("cells.anm"), out = dir / "cut.anm";
  const auto r = Celedit({"-q", "--frames", "3-6", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<cel::Picture> screens = Screens(out);
  ASSERT_EQ(screens.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const Bytes grey = cells::GreyOf(cells::DrawCell(k + 2));
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), screens[k].index.begin())) << "frame " << k + 1;
  }
  facts::ShowFacts f;
  const facts::Found found = facts::Read(testutil::ReadFile(out), &f).found;
  EXPECT_TRUE(found == facts::Found::kNone || !f.pace_ms);
  EXPECT_TRUE(f.sound.empty());
  // past the end: to the last frame; an open end too
  ASSERT_EQ(Celedit({"-q", "-y", "--frames", "7-20", in, out}).status, 0);
  EXPECT_EQ(Screens(out).size(), 2u);
  ASSERT_EQ(Celedit({"-q", "-y", "--frames", "6-", in, out}).status, 0);
  EXPECT_EQ(Screens(out).size(), 3u);
  // a time cut needs a pace: given one, the cut is at that pace
  const auto no_pace = Celedit({"-q", "-y", "--from", "1", in, out});
  EXPECT_EQ(no_pace.status, 1);
  EXPECT_NE(no_pace.err.find("stores no pace"), std::string::npos) << no_pace.err;
  ASSERT_EQ(Celedit({"-q", "-y", "--speed", "500", "--from", "1", "--to", "2", in, out}).status, 0);
  // 500 ms is 36 periods (513.7 ms): frames 2 and 3 (1027 ms, 1541 ms)
  const std::vector<cel::Picture> timed = Screens(out), all = Screens(in);
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_TRUE(timed[0].SameAs(all[2]));
  EXPECT_EQ(FactsOf(out).pace_ms, 500u);
  // nothing there: no frame 9
  const auto none = Celedit({"-q", "-y", "--frames", "9-10", in, out});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no frame 9"), std::string::npos) << none.err;
}

TEST(Celedit, AJoinOfTwoPacesKeepsEveryFrameItsLengthAndTheSoundInStep) {
  testutil::TempDir dir;
  Shows& s = Shows::Get();
  const std::string two = s.Path("two.anm"), four = s.Path("four.anm"), out = dir / "joined.anm";
  const auto r = Celedit({"-q", two, four, out});
  ASSERT_EQ(r.status, 0) << r.err;
  // at 2 periods a frame, the frames of 4 written twice
  const std::vector<cel::Picture> a = Screens(two), b = Screens(four), joined = Screens(out);
  ExpectSameScreens(joined, Cat(a, Repeated(b, 2)));
  EXPECT_EQ(FactsOf(out).pace_ms, 28u);
  EXPECT_EQ(Info(out, "retraces_per_frame"), 2);
  EXPECT_EQ(Info(out, "pass_retraces"), Info(two, "pass_retraces") + Info(four, "pass_retraces"));
  // the sound of both, every beep with its flash, at the join and after it
  const std::vector<double> flashes = FlashesMs(joined, 2);
  EXPECT_EQ(flashes.size(), FlashesMs(a, 2).size() + FlashesMs(b, 4).size());
  ExpectInStep(BeepsMs(SoundOf(out)), flashes, 20);
  // where the second show begins, as celinfo says it
  EXPECT_EQ(FactsOf(out).parts, (std::vector<uint32_t>{0, static_cast<uint32_t>(a.size())}));
  const auto info = testutil::RunOurs("celinfo", {out});
  EXPECT_NE(info.out.find("  parts: 2, beginning at frames 1 and " + std::to_string(a.size() + 1) + "\n"),
            std::string::npos)
      << info.out;
  const auto json = testutil::RunOurs("celinfo", {"--json", out});
  EXPECT_NE(json.out.find("\"parts\": [1, " + std::to_string(a.size() + 1) + "]"), std::string::npos) << json.out;
  // and marks in green in its plot, which a show of one part has none of
  for (const std::string& show : {out, two}) {
    const std::string plot = dir / "plot.png";
    ASSERT_EQ(testutil::RunOurs("celinfo", {"-y", "--plot", plot, show}).status, 0);
    const auto rgb = testutil::Shell("ffmpeg -v error -i '" + plot + "' -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.status, 0) << rgb.err;
    size_t green = 0;
    for (size_t i = 0; i + 2 < rgb.out.size(); i += 3) {
      const auto r = static_cast<uint8_t>(rgb.out[i]), g = static_cast<uint8_t>(rgb.out[i + 1]),
                 b = static_cast<uint8_t>(rgb.out[i + 2]);
      green += g > 110 && r < 60 && b < 100;
    }
    EXPECT_EQ(green > 200, show == out) << show << ": " << green;
  }
}

TEST(Celedit, ReverseAndPingPongRunTheScreensAndTheSoundBackwards) {
  testutil::TempDir dir;
  const std::string in = Shows::Get().Path("two.anm");
  const std::vector<cel::Picture> forward = Screens(in);
  const std::vector<cel::Picture> backward(forward.rbegin(), forward.rend());
  const struct {
    const char* option;
    std::vector<cel::Picture> screens;
  } cases[] = {
      {"--reverse", backward},
      // there and back: 2N - 1 frames, the last not twice
      {"--pingpong", Cat(forward, std::vector<cel::Picture>(backward.begin() + 1, backward.end()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string out = dir / (std::string(c.option + 2) + ".anm");
    const auto r = Celedit({"-q", c.option, in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<cel::Picture> screens = Screens(out);
    ExpectSameScreens(screens, c.screens);
    ExpectInStep(BeepsMs(SoundOf(out)), FlashesMs(screens, 2), 20);
    EXPECT_EQ(Info(out, "pass_retraces"), 2 * static_cast<int64_t>(c.screens.size()));
  }
}

TEST(Celedit, ANewPaceKeepsTheFramesAndStretchesTheSoundWithItsPitch) {
  testutil::TempDir dir;
  const std::string in = Shows::Get().Path("seven.anm");
  const std::vector<cel::Picture> screens = Screens(in);
  const std::vector<int16_t> before = SoundOf(in);
  const struct {
    const char* pace;
    int64_t periods;  // 7 before
    bool pitch;       // a beep long enough to tell its pitch (the clip's beeps last 50 ms)
  } cases[] = {{"186", 14, true}, {"46", 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pace);
    const std::string out = dir / (std::string(c.pace) + ".anm");
    const auto r = Celedit({"-q", "--pace", c.pace, in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ExpectSameScreens(Screens(out), screens);
    EXPECT_EQ(FactsOf(out).pace_ms, static_cast<uint32_t>(std::atoi(c.pace)));
    const double ratio = static_cast<double>(c.periods) / 7;
    EXPECT_NEAR(static_cast<double>(Info(out, "pass_ms")), ratio * static_cast<double>(Info(in, "pass_ms")),
                0.02 * ratio * static_cast<double>(Info(in, "pass_ms")));
    const std::vector<int16_t> after = SoundOf(out);
    EXPECT_NEAR(static_cast<double>(after.size()), ratio * static_cast<double>(before.size()),
                0.02 * ratio * static_cast<double>(before.size()));
    // each beep within a frame of its flash, and still at 1 kHz
    const std::vector<double> beeps = BeepsMs(after);
    ExpectInStep(beeps, FlashesMs(screens, c.periods), show::PeriodsToMs(c.periods));
    // (the last flash's beep is cut short by the end of the clip)
    for (size_t b = 0; c.pitch && b + 1 < beeps.size(); ++b)
      EXPECT_NEAR(PitchAt(after, beeps[b] / 1000, 0.04 * ratio), 1000, 30) << "beep at " << beeps[b];
  }
  // so much longer that the sound would not keep: left out, said in one line
  const std::string out = dir / "slow.anm";
  const auto r = Celedit({"-q", "--pace", "500", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find("the sound is left out"), std::string::npos) << r.err;
  EXPECT_TRUE(FactsOf(out).sound.empty());
  ExpectSameScreens(Screens(out), screens);
}

// The sound ends at 3.5 s, the pictures at 6: four beeps, the later flashes silent.
TEST(Celedit, ASoundThatEndsBeforeItsPicturesStaysWithItsFlashes) {
  testutil::TempDir dir;
  const std::string in = Shows::Get().Path("short.anm");
  const struct {
    std::vector<std::string> options;
    size_t beeps;
  } cases[] = {
      {{in, in}, 8},
      {{"--reverse", in}, 4},
      {{"--pingpong", in}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front());
    const std::string out = dir / "out.anm";
    std::vector<std::string> args{"-q", "-y"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    const auto r = Celedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<cel::Picture> screens = Screens(out);
    const std::vector<double> flashes = FlashesMs(screens, 2);
    const std::vector<int16_t> sound = SoundOf(out);
    // the sound lasts as the pictures do, silent where the input's was
    EXPECT_NEAR(static_cast<double>(sound.size()) / 48, show::PeriodsToMs(2 * static_cast<int64_t>(screens.size())),
                30);
    const std::vector<double> beeps = BeepsMs(sound);
    EXPECT_EQ(beeps.size(), c.beeps);
    for (double beep : beeps) {
      double nearest = 1e9;
      for (double flash : flashes) nearest = std::min(nearest, std::abs(flash - beep));
      EXPECT_LT(nearest, 20) << "beep at " << beep;
    }
  }
}

TEST(Celedit, AGreyShowJoinedToAColourShowKeepsEachLook) {
  testutil::TempDir dir;
  Shows& s = Shows::Get();
  const std::string grey = s.Path("cells.anm"), colour = s.Path("colour.anm");
  const std::vector<cel::Picture> g = Screens(grey), c = Screens(colour);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<cel::Picture> screens;
    int64_t palettes;
  } cases[] = {
      // each show as it plays alone: the greys again after the colours
      {"joined", {"--speed", "93", colour, grey, colour}, Cat(Cat(c, g), c), 3},
      // as segments, the cells play in the colours the one before left
      {"segments", {"--segments", "--speed", "93", colour, grey}, SegmentScreens({colour, grey}), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string out = dir / (std::string(k.name) + ".anm");
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(out);
    const auto r = Celedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameScreens(Screens(out), k.screens);
    EXPECT_EQ(Info(out, "palette"), k.palettes);
    // celexport's GIF on the screen's grid, as ffmpeg decodes it, shows the same pictures
    const std::string gif = dir / (std::string(k.name) + ".gif");
    ASSERT_EQ(testutil::RunOurs("celexport", {"-q", "--no-aspect", out, gif}, Slow()).status, 0);
    const auto decoded =
        testutil::Shell("ffmpeg -v error -i '" + gif + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::vector<const cel::Picture*> distinct;
    for (const cel::Picture& p : k.screens) {
      if (distinct.empty() || !distinct.back()->SameAs(p)) distinct.push_back(&p);
    }
    ASSERT_EQ(decoded.out.size(), distinct.size() * cells::kScreen * 3);
    for (size_t f = 0; f < distinct.size(); ++f) {
      bool same = true;
      for (size_t i = 0; i < cells::kScreen && same; ++i) {
        const uint8_t* want = &distinct[f]->rgb[3 * distinct[f]->index[i]];
        const char* got = &decoded.out[(f * cells::kScreen + i) * 3];
        for (int ch = 0; ch < 3; ++ch) same &= static_cast<uint8_t>(got[ch]) == want[ch];
      }
      EXPECT_TRUE(same) << "GIF picture " << f;
    }
  }
}

TEST(Celedit, ADamagedShowGivesItsFramesBeforeTheDamageOrNothingWhenStrict) {
  testutil::TempDir dir;
  const std::string whole = Shows::Get().Path("cells.anm"), cut = dir / "cut.anm", out = dir / "out.anm";
  const std::vector<cel::Picture> screens = Screens(whole);
  // the file ends inside the first record of the sixth frame
  const Bytes bytes = testutil::ReadFile(whole);
  size_t p = 0;
  for (int frames = 0; frames < 5;) {
    const unsigned tag = bytes[p] | bytes[p + 1] << 8;
    if (tag == 0x1000) ++frames;
    p += tag == 0x4000 ? 64002 : tag == 0x3000 ? 6 + 2 * (bytes[p + 4] | bytes[p + 5] << 8) : tag == 0x2000 ? 6 : 2;
  }
  testutil::WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(p + 1)));
  ASSERT_EQ(cel::TakeCensus(testutil::ReadFile(cut)).frames, 5);

  auto strict = Celedit({"-q", "--strict", cut, out});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("damaged"), std::string::npos) << strict.err;
  EXPECT_FALSE(testutil::FileExists(out));

  const auto r = Celedit({"-q", cut, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: damaged"), std::string::npos) << r.err;
  ExpectSameScreens(Screens(out), std::vector<cel::Picture>(screens.begin(), screens.begin() + 5));
  EXPECT_TRUE(cel::TakeCensus(testutil::ReadFile(out)).intact);

  // as the first of two segments: the frames before its damage, then the next segment's
  // on the screen it left (the player shows the damaged frame as far as it goes: not kept)
  ASSERT_EQ(Celedit({"-q", "-y", "--segments", cut, whole, out}).status, 0);
  std::vector<cel::Picture> segments = SegmentScreens({cut, whole});
  ASSERT_EQ(segments.size(), 5u + 1 + kCells);
  segments.erase(segments.begin() + 5);
  ExpectSameScreens(Screens(out), segments);
}

TEST(Celedit, AnOutputThatIsAnInputOrExistsIsLeftAlone) {
  testutil::TempDir dir;
  const std::string in = dir / "in.anm";
  testutil::WriteFile(in, testutil::ReadFile(Shows::Get().Path("cells.anm")));
  const Bytes original = testutil::ReadFile(in);
  ASSERT_EQ(link(in.c_str(), (dir / "hard.anm").c_str()), 0);
  ASSERT_EQ(symlink(in.c_str(), (dir / "soft.anm").c_str()), 0);
  for (const std::string& out : {in, dir / "hard.anm", dir / "soft.anm"}) {
    for (const char* y : {"-q", "-y"}) {
      const auto r = Celedit({y, "--reverse", in, out});
      EXPECT_EQ(r.status, 1) << out;
      EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err;
      EXPECT_EQ(testutil::ReadFile(in), original);
    }
  }
  // an existing file is replaced only with -y
  const std::string other = dir / "other.anm";
  testutil::WriteFile(other, std::string("keep me"));
  const auto kept = Celedit({"-q", "--reverse", in, other});
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("give -y"), std::string::npos) << kept.err;
  EXPECT_EQ(testutil::ReadFile(other), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  ASSERT_EQ(Celedit({"-q", "-y", "--reverse", in, other}).status, 0);
  EXPECT_EQ(Screens(other).size(), static_cast<size_t>(kCells));
  // into a pipe, the same show, what was written said on standard error
  const auto piped = testutil::Shell("'" + testutil::BinPath("celedit") + "' -q --reverse '" + in +
                                     "' /dev/stdout | cat > '" + dir / "piped.anm" + "'");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("celshow /dev/stdout 0\n"), std::string::npos) << piped.err;
  EXPECT_EQ(testutil::ReadFile(dir / "piped.anm"), testutil::ReadFile(other));
  ASSERT_EQ(unlink((dir / "piped.anm").c_str()), 0);
  EXPECT_EQ(testutil::FileNames(dir.path()), (std::vector<std::string>{"hard.anm", "in.anm", "other.anm", "soft.anm"}));
}

// A show of the given frames (each its own grey) that stores the pace given, made by the show library's writer.
void WritePacedShow(const std::string& path, int frames, uint32_t pace_ms) {
  const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(handle, 0) << path;
  show::ShowWriter writer(handle, 0);
  std::vector<uint8_t> picture(show::kScreenPixels);
  for (int k = 0; k < frames; ++k) {
    std::fill(picture.begin(), picture.end(), static_cast<uint8_t>(4 * (k + 1)));
    ASSERT_TRUE(writer.Frame(picture));
  }
  facts::ShowFacts f;
  f.pace_ms = pace_ms;
  ASSERT_TRUE(writer.End(facts::Block(f)));
  ASSERT_EQ(close(handle), 0);
}

TEST(Celedit, AResultOfMoreFramesThanTheLimitIsRefusedBeforeAnyIsWritten) {
  testutil::TempDir dir;
  // a frame of 4e9 ms joined to frames of one retrace period: each written again some 280 million times
  const std::string huge = dir / "huge.anm", second = dir / "second.anm", quick = dir / "quick.anm";
  WritePacedShow(huge, 2, 4000000000u);
  WritePacedShow(second, 2, 1000);  // 71 periods a frame
  WritePacedShow(quick, 1, 0);      // a period a frame
  const std::string out = dir / "out.anm";
  const std::string cells = Shows::Get().Path("cells.anm");
  const struct {
    std::vector<std::string> args;
    const char* limit;  // the limit the refusal names; none: written
    size_t frames;
  } cases[] = {
      {{huge, quick, out}, "1000000", 0},
      {{"--reverse", quick, huge, out}, "1000000", 0},
      {{"--max-frames", "100", second, quick, out}, "100", 0},
      {{"--max-frames", "143", second, quick, out}, nullptr, 143},
      // forwards and back: 15 frames of 8
      {{"--pingpong", "--max-frames", "14", cells, out}, "14", 0},
      {{"--pingpong", "--max-frames", "15", cells, out}, nullptr, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"-q", "-y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!c.limit) {
      const auto r = Celedit(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Screens(out).size(), c.frames);
      ASSERT_EQ(unlink(out.c_str()), 0);
      continue;
    }
    const auto r = Celedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("more than ") + c.limit + " frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give --max-frames N to allow more"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(out));
  }
}

TEST(Celedit, OptionsAfterOrBetweenTheNamesWorkAsBeforeThem) {
  testutil::TempDir dir;
  const std::string cells = Shows::Get().Path("cells.anm"), two = Shows::Get().Path("two.anm");
  const std::string before = dir / "before.anm", after = dir / "after.anm";
  ASSERT_EQ(Celedit({"-q", "--no-sound", "--frames", "2-5", "--reverse", "--speed", "100", cells, two, before}).status,
            0);
  const std::vector<std::vector<std::string>> orders = {
      {cells, two, after, "--reverse", "-q", "--frames", "2-5", "--no-sound", "--speed", "100"},
      {"--frames=2-5", cells, "-q", two, "--reverse", "--no-sound", after, "--speed", "100"},
      // after "--" every word is a name, even one that looks like an option
      {"-q", "--reverse", "--no-sound", "--speed=100", "--frames", "2-5", "--", cells, two, after},
  };
  for (const auto& args : orders) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto r = Celedit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::ReadFile(after), testutil::ReadFile(before));
    ASSERT_EQ(unlink(after.c_str()), 0);
  }
  testutil::RunOptions here = Slow();
  here.cwd = dir.path();
  const auto named = testutil::RunOurs("celedit", {"-q", "--reverse", "--", cells, "--frames"}, here);
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(Screens(dir / "--frames").size(), static_cast<size_t>(kCells));
  // an option after the names is still checked
  const auto bad = Celedit({cells, after, "--frames", "0-2"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("option '--frames' takes"), std::string::npos) << bad.err;
  EXPECT_FALSE(testutil::FileExists(after));
}

TEST(Celedit, ABadCommandLineGetsTwoLinesAndStatusTwo) {
  const std::string in = Shows::Get().Path("cells.anm");
  testutil::TempDir dir;
  const std::string out = dir / "out.anm";
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus", in, out}, "unknown option '--bogus'"},
      {{in}, "give one or more shows"},
      {{"--frames", "5-2", in, out}, "option '--frames' takes"},
      {{"--frames", "0-2", in, out}, "option '--frames' takes"},
      {{"--from", "3", "--to", "2", in, out}, "--to must come after --from"},
      {{"--from", "x", in, out}, "option '--from' takes a number"},
      {{"--reverse", "--pingpong", in, out}, "choose one"},
      {{"--frames", "2-3", "--to", "1", in, out}, "not both"},
      {{"--pace", "-1", in, out}, "option '--pace' takes a whole number"},
      {{"--pace", in, out}, "option '--pace' takes a whole number"},
      {{"--speed"}, "option '--speed' needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const auto r = Celedit(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("celedit: "), 0u) << r.err;
    EXPECT_LT(r.err.find(c.says), r.err.find('\n')) << r.err;
    EXPECT_NE(r.err.find("\nTry 'celedit --help' for more information.\n"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::FileExists(out));
  }
  const auto help = Celedit({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("Usage: celedit [options] IN.ANM... OUT.ANM\n"), 0u) << help.out;
  const auto version = Celedit({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "celedit (celtools) " CEL_VERSION "\n");
}

TEST(Celedit, OnATerminalItShowsItsProgress) {
  testutil::TempDir dir;
  termios t = testutil::ShellTermios();
  testutil::SpawnOptions o;
  o.terminal = &t;
  o.size = {24, 100, 0, 0};
  testutil::Child child({testutil::BinPath("celedit"), "--reverse", Shows::Get().Path("two.anm"), dir / "out.anm"}, o);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(child.terminal(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(out.find("celedit: ["), std::string::npos) << out;
  EXPECT_NE(out.find(" frames"), std::string::npos) << out;
}

}  // namespace
