// The real celshow playing hand-built animation files against a recording
// display device: what is shown, how often, and how keys steer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <signal.h>

#include "platform/pc/vga.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"

// Most cases leave the last fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace anim;
using e2e::GreyRgb;
using e2e::RecordingPc;

const std::string& kBanner = e2e::kCelshowBanner;

// Screens of a show: each frame's screen, built by hand next to the records.
struct Film {
  Bytes file;
  std::vector<Bytes> screens;  // grey bytes after each frame
};

// Two frames: a full screen, then a change of a run and a word.
Film TwoFrames(int seed = 1) {
  Film f;
  Bytes a = Pattern(seed);
  Bytes b = a;
  for (int i = 0; i < 8; ++i) b[640 + i] = 252;
  b[1000] = 0, b[1001] = 128;
  f.file = Cat({Full(a), EndFrame(), Run(320, 4, Bytes(8, 252)), Word(500, 0, 128), EndFrame(), End()});
  f.screens = {a, b};
  return f;
}

std::vector<Bytes> Rgb(const std::vector<Bytes>& screens) {
  std::vector<Bytes> out;
  for (const Bytes& s : screens) out.push_back(GreyRgb(s));
  return out;
}

std::vector<Bytes> Times(const std::vector<Bytes>& screens, int passes) {
  std::vector<Bytes> out;
  for (int i = 0; i < passes; ++i) out.insert(out.end(), screens.begin(), screens.end());
  return out;
}

// Shows a compact view of a mismatch instead of megabytes of pixels.
std::string Describe(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  std::string s = "got " + std::to_string(got.size()) + " screens, want " + std::to_string(want.size());
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) {
      s += "; screen " + std::to_string(i) + " differs";
      break;
    }
  }
  return s;
}

#define EXPECT_SCREENS(got, want) EXPECT_TRUE((got) == (want)) << Describe(got, want)

struct PlayCase {
  const char* name;
  std::function<Film()> make;
  std::vector<std::string> args;  // after the file name
  int passes;
  std::string out;  // standard output besides the banner
  int status;
  // No delay follows a damaged frame: when the show ends there, text mode
  // comes at once and the screen of that frame is never seen.
  bool last_unseen = false;
  // The screen (of those expected) on which "File error!" stands at the top left.
  int text_on = -1;
};
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

Film Damaged() {
  // a third frame with a word and then a tag that is no record
  Film f = TwoFrames();
  Bytes c = f.screens[1];
  c[0] = 4, c[1] = 8;
  f.file.resize(f.file.size() - 2);  // without AnimEnd
  Append(f.file, Cat({Word(0, 4, 8), Tag(0x6000), Word(2, 1, 1), EndFrame(), End()}));
  f.screens.push_back(c);
  return f;
}

Film Truncated() {
  Film f = TwoFrames();
  Bytes c = f.screens[1];
  c[2] = 200, c[3] = 200;
  f.file.resize(f.file.size() - 2);
  Append(f.file, Cat({Word(1, 200, 200), Run(2000, 50, Bytes(30, 4))}));  // the run is cut off
  f.screens.push_back(c);
  return f;
}

Film WithoutEnd() {
  Film f = TwoFrames();
  f.file.resize(f.file.size() - 2);
  return f;
}

Film BeyondTheScreen() {
  Film f = TwoFrames();
  Bytes c = f.screens[1];
  c[63996] = 100, c[63997] = 104, c[63998] = 108, c[63999] = 112;
  f.file.resize(f.file.size() - 2);
  Append(f.file, Cat({Run(31998, 4, {100, 104, 108, 112, 116, 120, 124, 128}), Word(32500, 8, 8), EndFrame(), End()}));
  f.screens.push_back(c);
  return f;
}

Film WithAPalette() {
  // the palette record's screen is checked in its own test; here it must not upset the rest
  Film f = TwoFrames();
  Bytes grey(pc::kPaletteBytes);
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) grey[i] = static_cast<uint8_t>(i / 3 / 4);
  f.file.resize(f.file.size() - 2);
  Append(f.file, Cat({Palette(grey), Word(0, 16, 32), EndFrame(), End()}));
  Bytes c = f.screens[1];
  c[0] = 16, c[1] = 32;
  f.screens.push_back(c);
  return f;
}

class Plays : public ::testing::TestWithParam<PlayCase> {};

TEST_P(Plays, RecordedScreensAreTheFrames) {
  const PlayCase& c = GetParam();
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const Film film = c.make();
  std::vector<std::string> args{pc.Write("show.anm", film.file)};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const testutil::RunResult r = pc.Celshow(args);
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.out, c.out + kBanner);
  std::vector<Bytes> got = e2e::FramesShown(pc.Screens());
  std::vector<Bytes> want = Rgb(Times(film.screens, c.passes));
  if (c.last_unseen) want.pop_back();
  if (c.text_on >= 0 && static_cast<size_t>(c.text_on) < got.size() && static_cast<size_t>(c.text_on) < want.size()) {
    // The text is drawn in the brightest grey on black, one 8x8 cell per
    // character; its shapes are the font's business, so the cells are checked
    // for colours and ink and left out of the comparison.
    Bytes& g = got[c.text_on];
    Bytes& w = want[c.text_on];
    const std::string text = "File error!";
    for (size_t cell = 0; cell < text.size(); ++cell) {
      int ink = 0;
      for (int y = 0; y < 8; ++y) {
        for (size_t x = cell * 8; x < cell * 8 + 8; ++x) {
          for (int k = 0; k < 3; ++k) {
            const size_t i = (y * pc::kScreenWidth + x) * 3 + k;
            EXPECT_TRUE(g[i] == 0 || g[i] == 255) << "cell " << cell;
            ink += g[i] == 255;
            g[i] = w[i] = 0;
          }
        }
      }
      EXPECT_EQ(ink > 0, text[cell] != ' ') << "cell " << cell << " '" << text[cell] << "'";
    }
  }
  EXPECT_SCREENS(got, want);
  const std::string modes = pc.Modes();
  EXPECT_EQ(modes.find('T'), modes.size() - 1) << modes << ": one restore, at the end";
}

std::string Repeated(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Shows, Plays,
    ::testing::Values(PlayCase{"two_frames", [] { return TwoFrames(); }, {"20", "1"}, 1, "", 0},
                      PlayCase{"three_passes", [] { return TwoFrames(); }, {"20", "3"}, 3, "", 0},
                      PlayCase{"zero_plays_once", [] { return TwoFrames(); }, {"20", "0"}, 1, "", 0},
                      PlayCase{"not_a_keyword_counts_once", [] { return TwoFrames(); }, {"20", "FIRSTX"}, 1, "", 0},
                      PlayCase{"damaged_tag_twice", Damaged, {"20", "2"}, 2, Repeated("File error!\n", 2), 2, true, 2},
                      PlayCase{"truncated_record", Truncated, {"20", "1"}, 1, "File error!\n", 2, true},
                      PlayCase{"no_end_record", WithoutEnd, {"20", "1"}, 1, "File error!\n", 2},
                      PlayCase{"records_beyond_the_screen", BeyondTheScreen, {"20", "1"}, 1, "", 0},
                      PlayCase{"palette_record", WithAPalette, {"20", "1"}, 1, "", 0}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

TEST(Palette, RecordLoadsTheDac) {
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  Bytes screen = Pattern(3);
  // an inverted grey scale in the top half; values above 63 keep their low six bits
  Bytes table(pc::kPaletteBytes);
  for (int i = 0; i < 256; ++i) {
    table[3 * i] = static_cast<uint8_t>(63 - i / 4);
    table[3 * i + 1] = static_cast<uint8_t>(i < 128 ? i / 4 : 64 + i / 4);
    table[3 * i + 2] = 0xFF;
  }
  Bytes file = Cat({Full(screen), EndFrame(), Palette(table), EndFrame(), End()});
  const testutil::RunResult r = pc.Celshow({pc.Write("p.anm", file), "30", "1"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  std::vector<Bytes> got = e2e::FramesShown(pc.Screens());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], GreyRgb(screen));
  Bytes want(pc::kScreenBytes * 3);
  for (size_t i = 0; i < pc::kScreenBytes; ++i) {
    for (int c = 0; c < 3; ++c) want[3 * i + c] = pc::Widen6(table[3 * screen[i] + c] & 0x3F);
  }
  EXPECT_TRUE(got[1] == want) << "the second frame is shown through the file's palette";
}

TEST(Segments, FirstNextLastMakeOneShow) {
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  Film first = TwoFrames(5);
  Bytes s2 = first.screens[1];
  s2[10] = 40, s2[11] = 44;
  Bytes next = Cat({Word(5, 40, 44), EndFrame(), End()});  // draws onto what FIRST left
  Bytes s3 = s2;
  for (int i = 0; i < 6; ++i) s3[30000 + i] = 60;
  Bytes last = Cat({anim::Run(15000, 3, Bytes(6, 60)), EndFrame(), End()});
  const auto r1 = pc.Celshow({pc.Write("a.anm", first.file), "20", "FIRST"});
  const auto r2 = pc.Celshow({pc.Write("b.anm", next), "20", "next"});
  const auto r3 = pc.Celshow({pc.Write("c.anm", last), "20", "Last"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r1.out, "");
  EXPECT_EQ(r2.out, "");
  EXPECT_EQ(r3.out, kBanner);
  EXPECT_EQ(r1.status + r2.status + r3.status, 0);
  const std::string modes = pc.Modes();
  EXPECT_EQ(modes, std::string(modes.size() - 1, 'G') + "T") << "one mode set, one restore";
  EXPECT_SCREENS(e2e::FramesShown(pc.Screens()), Rgb({first.screens[0], first.screens[1], s2, s3}));
}

TEST(Segments, AKeyEndsANextSegmentAndStaysUnread) {
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  Film first = TwoFrames(6);
  Bytes s = first.screens[1];
  ASSERT_EQ(pc.Celshow({pc.Write("a.anm", first.file), "20", "FIRST"}).status, 0);
  pc.Keys({"32"});
  // two frames each: the waiting key ends both segments after their first frame
  Bytes n1 = s;
  n1[0] = 12, n1[1] = 12;
  const auto next = pc.Celshow(
      {pc.Write("b.anm", Cat({Word(0, 12, 12), EndFrame(), Word(1, 16, 16), EndFrame(), End()})), "20", "NEXT"});
  Bytes l1 = n1;
  l1[8] = 20, l1[9] = 20;
  const auto last = pc.Celshow(
      {pc.Write("c.anm", Cat({Word(4, 20, 20), EndFrame(), Word(5, 24, 24), EndFrame(), End()})), "20", "LAST"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(last.out, kBanner);
  EXPECT_SCREENS(e2e::FramesShown(pc.Screens()), Rgb({first.screens[0], s, n1, l1}));
  EXPECT_EQ(pc.Modes().back(), 'T');
}

// A frame per retrace: a full screen, then small changes.
Bytes ManyFrames(int n) {
  Bytes file = Cat({Full(Pattern(2)), EndFrame()});
  for (int i = 1; i < n; ++i) Append(file, Cat({Word(static_cast<uint16_t>(i * 97), 252, 0), EndFrame()}));
  Append(file, End());
  return file;
}
// The screens of ManyFrames(n), frame by frame.
std::vector<Bytes> ManyScreens(int n) {
  std::vector<Bytes> screens{Pattern(2)};
  for (int i = 1; i < n; ++i) {
    Bytes s = screens.back();
    s[2 * i * 97] = 252, s[2 * i * 97 + 1] = 0;
    screens.push_back(s);
  }
  return screens;
}

// The graphics screens recorded after the last but one switch to text mode:
// those of the show that ended last.
std::vector<Bytes> LastShowsScreens(const RecordingPc& pc) {
  const std::vector<e2e::Shot> shots = pc.Index();
  size_t from = 0;
  for (size_t i = 0; i + 1 < shots.size(); ++i) {
    if (shots[i].mode == 0x03) from = i + 1;
  }
  std::vector<Bytes> screens;
  for (size_t i = from; i < shots.size(); ++i) {
    if (shots[i].mode == 0x13) screens.push_back(testutil::ReadPNM(pc.Recording() + "/" + shots[i].file).pixels);
  }
  return e2e::FramesShown(screens);
}

TEST(Segments, AnEscThatEndedASegmentedShowIsNotTheNextShows) {
  // Esc during NEXT ends NEXT, and LAST after its first frame; the show that
  // follows is a new one and plays every frame
  RecordingPc pc({"600:27"});
  ASSERT_TRUE(pc.ready());
  ASSERT_EQ(pc.Celshow({pc.Write("a.anm", TwoFrames(12).file), "20", "FIRST"}).status, 0);
  ASSERT_EQ(pc.Celshow({pc.Write("b.anm", ManyFrames(70)), "20", "NEXT"}).status, 0);
  const auto last = pc.Celshow({pc.Write("c.anm", TwoFrames(13).file), "20", "LAST"});
  EXPECT_EQ(last.out, kBanner);
  const auto show = pc.Celshow({pc.Write("d.anm", ManyFrames(10)), "20", "1"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out, kBanner);
  const std::string modes = pc.Modes();
  ASSERT_EQ(std::count(modes.begin(), modes.end(), 'T'), 2) << modes;
  EXPECT_SCREENS(LastShowsScreens(pc), Rgb(ManyScreens(10)));
}

TEST(Segments, ASignalInASegmentEndsTheWholeShow) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    RecordingPc pc;
    ASSERT_TRUE(pc.ready());
    ASSERT_EQ(pc.Celshow({pc.Write("a.anm", TwoFrames(14).file), "20", "FIRST"}).status, 0);
    // the clock stands until the middle segment has been sent the signal
    auto hold = std::make_unique<e2e::ClockHold>(pc.runtime());
    ASSERT_TRUE(hold->ok());
    auto next = pc.CelshowInBackground({pc.Write("b.anm", ManyFrames(70)), "20", "NEXT"});
    ASSERT_TRUE(e2e::WaitFor([&] { return e2e::Catches(next->pid(), sig); })) << sig;
    ASSERT_EQ(kill(next->pid(), sig), 0);
    hold.reset();
    EXPECT_EQ(next->Wait(), 0) << sig;
    // the last segment of the script finds text mode: nothing of it is shown
    const Film last_film = TwoFrames(15);
    const auto last = pc.Celshow({pc.Write("c.anm", last_film.file), "20", "LAST"});
    EXPECT_EQ(last.status, 0) << sig;
    EXPECT_EQ(last.out, kBanner) << sig;
    ASSERT_EQ(pc.Stop(), 0);
    const std::string modes = pc.Modes();
    EXPECT_EQ(modes.back(), 'T') << sig << ": " << modes;
    EXPECT_EQ(std::count(modes.begin(), modes.end(), 'T'), 1) << sig << ": " << modes;
    const std::vector<Bytes> screens = pc.Screens();
    EXPECT_EQ(std::find(screens.begin(), screens.end(), GreyRgb(last_film.screens[0])), screens.end())
        << sig << ": the last segment drew on no graphics screen";
  }
}

TEST(Keys, AKeyTypedWithNoShowRunningIsDropped) {
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const std::string film = pc.Write("d.anm", ManyFrames(10));
  ASSERT_EQ(pc.Celshow({film, "20", "1"}).status, 0);
  const auto key = pc.Display({"--key", "27"});
  EXPECT_EQ(key.status, 1);
  EXPECT_NE(key.err.find("no show is on the screen"), std::string::npos) << key.err;
  ASSERT_EQ(pc.Celshow({film, "20", "1"}).status, 0);
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(pc.Modes(), std::string(10, 'G') + "T" + std::string(10, 'G') + "T");
  EXPECT_SCREENS(LastShowsScreens(pc), Rgb(ManyScreens(10)));
}

// The time of retrace k, as the recording writes it.
std::string RetraceMs(int64_t k) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(k * 14268185) / 1e6);
  return text;
}
std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ms);
  return text;
}

// The PC times of the recorded screens, graphics and text.
std::vector<double> ShotTimes(const RecordingPc& pc) {
  std::vector<double> t;
  for (const e2e::Shot& s : pc.Index()) t.push_back(s.ms);
  return t;
}

TEST(Keys, WaitingModeReplaysOnAnyKeyAndEndsOnEsc) {
  // an extended key replays it too
  RecordingPc pc({"1000:32", "2000:0:72", "3000:27"});
  ASSERT_TRUE(pc.ready());
  const Film film = TwoFrames(7);
  const auto r = pc.Celshow({pc.Write("w.anm", film.file), "20"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_SCREENS(e2e::FramesShown(pc.Screens()), Rgb(Times(film.screens, 3)));
  EXPECT_EQ(pc.Modes(), "GGGGGGT");
  // each pass waits for its key: a pass starts after the key and ends before the next
  const std::vector<double> t = ShotTimes(pc);
  ASSERT_EQ(t.size(), 7u);
  EXPECT_LT(t[1], 1000);
  EXPECT_GT(t[2], 1000);
  EXPECT_LT(t[3], 2000);
  EXPECT_GT(t[4], 2000);
  EXPECT_LT(t[5], 3000);
  EXPECT_GT(t[6], 3000);
}

TEST(Keys, AnEmptyAnimationWaitsAtOnce) {
  RecordingPc pc({"1000:32", "2000:27"});
  ASSERT_TRUE(pc.ready());
  const auto r = pc.Celshow({pc.Write("e.anm", End()), "20"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pc.Modes(), "GT") << "played nothing again after the first key, and waited again";
  const std::vector<double> t = ShotTimes(pc);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_LT(t[0], 1000);
  EXPECT_GT(t[1], 2000) << "text mode only after Esc";
  const std::vector<Bytes> screens = pc.Screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0], Bytes(pc::kScreenBytes * 3, 0)) << "nothing but the cleared screen";
}

TEST(Keys, MoreThanThreeArgumentsWaitForAKey) {
  RecordingPc pc({"1000:27"});
  ASSERT_TRUE(pc.ready());
  const Film film = TwoFrames(8);
  const auto r = pc.Celshow({pc.Write("w.anm", film.file), "20", "3", "extra"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_SCREENS(e2e::FramesShown(pc.Screens()), Rgb(film.screens)) << "the repeat count is ignored";
  const std::vector<double> t = ShotTimes(pc);
  ASSERT_EQ(pc.Modes(), "GGT");
  EXPECT_GT(t[2], 1000) << "it waited for the key";
}

TEST(Keys, AWaitForAKeyThatNeverComesStopsTheClock) {
  // nothing but the device's stop ends this show: it then ends as after Esc
  RecordingPc pc;
  ASSERT_TRUE(pc.ready());
  const Film film = TwoFrames(11);
  auto show = pc.CelshowInBackground({pc.Write("n.anm", film.file), "20"});
  ASSERT_TRUE(e2e::WaitFor([&] { return e2e::FramesShown(pc.Screens()).size() == 2; }));
  const std::string status = pc.Display({"--status"}).out;
  EXPECT_NE(status.find("virtual clock\t0 pictures lost"), std::string::npos) << status;
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(show->Wait(60000), 0);
  EXPECT_EQ(testutil::ReadFile(pc.Path("celshow.out")), Bytes(kBanner.begin(), kBanner.end()));
  EXPECT_SCREENS(e2e::FramesShown(pc.Screens()), Rgb(film.screens));
  const std::vector<double> t = ShotTimes(pc);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(Ms(t[1]), RetraceMs(3)) << "the clock went no further than the retrace after the last frame";
}

struct KeyCase;
void PrintTo(const KeyCase& c, std::ostream* os);
struct KeyCase {
  const char* name;
  std::vector<std::string> keys;  // typed during the first frame
  std::vector<std::string> args;
  int passes_after_first_frame;  // whole passes that follow the pass cut after frame 1
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeysInCountingMode : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeysInCountingMode, CutThePassAndCount) {
  const KeyCase& c = GetParam();
  // typed 1 ms into the show, while the first frame's delay runs
  std::vector<std::string> keys_at;
  for (const std::string& k : c.keys) keys_at.push_back("1:" + k);
  RecordingPc pc(keys_at);
  ASSERT_TRUE(pc.ready());
  const Film film = TwoFrames(9);
  const auto r = pc.Celshow({pc.Write("k.anm", film.file), "20", "5"});
  ASSERT_EQ(pc.Stop(), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
  // the first pass ends after its first frame; a pass that starts with the
  // same screen records only its second frame
  std::vector<Bytes> want{film.screens[0]};
  if (c.passes_after_first_frame > 0) {
    want.push_back(film.screens[1]);
    for (int i = 1; i < c.passes_after_first_frame; ++i)
      want.insert(want.end(), film.screens.begin(), film.screens.end());
  }
  EXPECT_SCREENS(e2e::FramesShown(pc.Screens()), Rgb(want));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysInCountingMode,
                         ::testing::Values(KeyCase{"esc_ends_the_show", {"27"}, {}, 0},
                                           KeyCase{"a_key_skips_to_the_next_pass", {"32"}, {}, 4},
                                           KeyCase{"an_extended_key_skips_once", {"0:80"}, {}, 4}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(Keys, EscEndsALongCount) {
  // -1 and 70000 count 65535 passes: far more than anyone waits for
  for (const char* repeat : {"-1", "70000"}) {
    RecordingPc pc({"500:27"});
    ASSERT_TRUE(pc.ready());
    const Film film = TwoFrames(10);
    const auto r = pc.Celshow({pc.Write("l.anm", film.file), "0", repeat});
    ASSERT_EQ(pc.Stop(), 0);
    EXPECT_EQ(r.status, 0) << repeat;
    EXPECT_EQ(r.out, kBanner) << repeat;
    const std::vector<e2e::Shot> shots = pc.Index();
    ASSERT_GE(shots.size(), 2u) << repeat;
    EXPECT_EQ(shots.back().mode, 0x03) << repeat;
    // the key is seen after the frame that follows it
    EXPECT_GT(shots.back().ms, 500) << repeat;
    EXPECT_LT(shots.back().ms, 500 + 3 * 14.268185) << repeat;
    const std::vector<Bytes> screens = e2e::FramesShown(pc.Screens());
    EXPECT_GT(screens.size(), 20u) << repeat << ": pass after pass until Esc";
  }
}

TEST(Pacing, EachFrameAtItsRetraceAfterTheDelay) {
  struct Case {
    const char* speed;
    int retraces;  // from one frame to the next: ceil(speed / 14.268 ms), at least 1
  };
  // no digits, and a negative delay, both play as fast as the retrace allows
  for (const Case c : {Case{"0", 1}, Case{"abc", 1}, Case{"-500", 1}, Case{"20", 2}, Case{"50", 4}}) {
    RecordingPc pc;
    ASSERT_TRUE(pc.ready());
    const int kFrames = 70;
    const auto r = pc.Celshow({pc.Write("m.anm", ManyFrames(kFrames)), c.speed, "1"});
    ASSERT_EQ(pc.Stop(), 0);
    ASSERT_EQ(r.status, 0) << r.out;
    // The show starts inside retrace 0 and draws its first frame at once; each
    // frame is latched at the end of the retrace period in which it was drawn.
    const std::vector<e2e::Shot> shots = pc.Index();
    ASSERT_EQ(shots.size(), static_cast<size_t>(kFrames + 1)) << c.speed << ": every frame once, then text mode";
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(shots[i].mode, 0x13);
      EXPECT_EQ(Ms(shots[i].ms), RetraceMs(1 + int64_t{i} * c.retraces)) << c.speed << " frame " << i;
    }
    EXPECT_EQ(shots.back().mode, 0x03);
    // after the last frame: its delay, the retrace at which the end is read, then text mode
    EXPECT_EQ(Ms(shots.back().ms), RetraceMs(1 + int64_t{kFrames} * c.retraces)) << c.speed;
  }
}

}  // namespace
