// The show in a terminal: celshow in a tmux pane with the terminal as its
// screen, drawn in symbols. What the pane shows is read with capture-pane,
// keys are typed with send-keys, and the pane is looked at again after the
// show, however it ended.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"
#include "tests/support/tmux.h"

namespace {

using testutil::Bytes;
using testutil::PaneGrid;

const std::string& kBannerTitle = e2e::kCelshowTitle;
// A generous bound that only keeps a broken show from hanging the test run.
constexpr int kHangGuardMs = 60000;

// An 80x24 pane: cells twice as tall as wide, so the 4:3 picture is 24 rows
// by 64 columns, from column 8 to column 71.
constexpr int kCols = 80, kRows = 24;
constexpr int kLeft = 8, kWidth = 64;

// A screen with a bright square in one quarter (0 top left, 1 top right,
// 2 bottom left, 3 bottom right) on black.
Bytes Quarter(int quarter) {
  Bytes s(pc::kScreenBytes, 0);
  const int x0 = quarter % 2 ? 160 : 0, y0 = quarter / 2 ? 100 : 0;
  for (int y = y0; y < y0 + 100; ++y)
    std::fill(s.begin() + y * pc::kScreenWidth + x0, s.begin() + y * pc::kScreenWidth + x0 + 160, 252);
  return s;
}

// The bright square top left, and below it four upright bands of rising grey.
Bytes QuarterAndBands() {
  Bytes s = Quarter(0);
  const uint8_t bands[4] = {48, 100, 160, 220};
  for (int y = 100; y < pc::kScreenHeight; ++y) {
    for (int x = 0; x < pc::kScreenWidth; ++x) s[y * pc::kScreenWidth + x] = bands[x / 80];
  }
  return s;
}

Bytes Still(const Bytes& screen) { return anim::Cat({anim::Full(screen), anim::EndFrame(), anim::End()}); }
// A long middle segment: the lower right quarter, then 199 frames that each
// flip one pixel pair, so that a key is what ends it.
Bytes LongMiddle() {
  Bytes middle = anim::Cat({anim::Full(Quarter(3)), anim::EndFrame()});
  for (int k = 1; k < 200; ++k)
    anim::Append(middle, anim::Cat({anim::Word(0, 0, static_cast<uint8_t>(4 * (k % 2))), anim::EndFrame()}));
  anim::Append(middle, anim::End());
  return middle;
}

// The cells of the pane from column c0 to c1 and row r0 to r1 (inclusive).
std::vector<int> Greys(const PaneGrid& g, int c0, int c1, int r0, int r1) {
  std::vector<int> greys;
  for (int r = r0; r <= r1 && r < static_cast<int>(g.size()); ++r) {
    for (int c = c0; c <= c1 && c < static_cast<int>(g[r].size()); ++c) {
      for (int v : testutil::ShownGreys(g[r][c])) greys.push_back(v);
    }
  }
  return greys;
}
bool AllAbove(const std::vector<int>& v, int level) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [&](int x) { return x > level; });
}
bool AllBelow(const std::vector<int>& v, int level) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [&](int x) { return x < level; });
}
// Cells that the pane leaves out at the end of a line are of the default colour, black here.
bool NoneAbove(const std::vector<int>& v, int level) {
  return std::all_of(v.begin(), v.end(), [&](int x) { return x <= level; });
}
double Mean(const std::vector<int>& v) {
  double sum = 0;
  for (int x : v) sum += x;
  return v.empty() ? -1 : sum / v.size();
}

// Whether the quarter of the picture at cols [left, left + width) by rows
// [0, rows) is bright and the other quarters are dark (only those of the half
// given, 0 top or 1 bottom, when one is), leaving out the cells on the edges
// between them.
bool ShowsQuarter(const PaneGrid& g, int quarter, int left, int width, int rows, int half = -1) {
  const int half_w = width / 2, half_h = rows / 2;
  for (int q = 0; q < 4; ++q) {
    if (half >= 0 && q / 2 != half) continue;
    const int c0 = left + (q % 2) * half_w + 1, c1 = left + (q % 2 + 1) * half_w - 2;
    const int r0 = (q / 2) * half_h + (q / 2), r1 = (q / 2 + 1) * half_h - 2 + (q / 2);
    const auto greys = Greys(g, c0, c1, r0, r1);
    if (q == quarter ? !AllAbove(greys, 200) : !AllBelow(greys, 40)) return false;
  }
  return true;
}

// Whether any cell of the pane has a colour of its own: what a picture leaves.
bool AnyColour(const PaneGrid& g) {
  for (const auto& row : g) {
    for (const auto& c : row) {
      if (c.bg >= 0 || c.fg >= 0 || c.ch >= 0x2580) return true;
    }
  }
  return false;
}

class TerminalScreen : public testing::Test {
 protected:
  void SetUp() override {
    env_["XDG_RUNTIME_DIR"] = runtime_.path();
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
    env_["CELSHOW_SCREEN"] = "terminal";
    env_["CELSHOW_TERMINAL"] = "symbols";
    env_["COLORTERM"] = "truecolor";
  }
  void TearDown() override { Display("--stop"); }

  std::string Write(const std::string& name, const Bytes& data) {
    testutil::WriteFile(work_ / name, data);
    return work_ / name;
  }
  std::string Celshow() const { return testutil::BinPath("celshow"); }
  testutil::RunResult Display(const std::string& args) const {
    testutil::RunOptions o;
    o.env = env_;
    o.timeout_ms = 20000;
    return testutil::Shell(testutil::BinPath("celdisplay") + " " + args, o);
  }
  // Whether the program in the pane reads its terminal key by key, unechoed.
  static bool Raw(const testutil::Tmux& t) {
    const std::string tty = t.Format("#{pane_tty}");
    int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios now{};
    const bool got = tcgetattr(fd, &now) == 0;
    close(fd);
    return got && !(now.c_lflag & (ICANON | ECHO));
  }
  // The shell's screen is back: no alternate screen, a cursor, no picture.
  static bool GivenBack(const testutil::Tmux& t) {
    return t.Format("#{alternate_on}") == "0" && t.Format("#{cursor_flag}") == "1" && !AnyColour(t.Capture());
  }
  // The pane's text without colours.
  static std::string Text(const testutil::Tmux& t) { return t.CaptureText(false); }

  testutil::TempDir runtime_, work_;
  std::map<std::string, std::string> env_;
};

TEST_F(TerminalScreen, ThePictureFitsThePaneAtFourToThreeAndFitsAgainWhenResized) {
  const std::string film = Write("still.anm", Still(QuarterAndBands()));
  testutil::Tmux pane(kCols, kRows, env_,
                      "echo before the show; " + Celshow() + " " + film + " 0; echo after the show; exec cat");
  ASSERT_TRUE(pane.ok());
  // the grey bands below keep their order from left to right
  PaneGrid g;
  std::vector<double> band;
  const auto bands_in_order = [&] {
    band.clear();
    for (int b = 0; b < 4; ++b) {
      const int c0 = kLeft + b * kWidth / 4 + 2, c1 = kLeft + (b + 1) * kWidth / 4 - 3;
      band.push_back(Mean(Greys(g, c0, c1, kRows / 2 + 1, kRows - 2)));
    }
    return std::is_sorted(band.begin(), band.end()) && band.front() < band.back();
  };
  // the whole picture, not only the rows drawn first: the pane may be caught
  // half way through the bytes of one picture
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        g = pane.Capture();
        const bool top = ShowsQuarter(g, 0, kLeft, kWidth, kRows, 0);
        const bool bands = bands_in_order();
        return top && bands;
      },
      kHangGuardMs))
      << band[0] << " " << band[1] << " " << band[2] << " " << band[3] << "\n"
      << pane.CaptureText(true);
  EXPECT_EQ(pane.Format("#{alternate_on}"), "1") << "the picture is on the alternate screen";
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "0") << "without a cursor";
  // black borders left and right of the picture
  EXPECT_TRUE(NoneAbove(Greys(g, 0, kLeft - 2, 0, kRows - 1), 10));
  EXPECT_TRUE(NoneAbove(Greys(g, kLeft + kWidth + 1, kCols - 1, 0, kRows - 1), 10));

  // A pane of 120x40 holds a picture 40 rows high: 40 * 2 * 4 / 3 = 107 columns from column 6.
  pane.Resize(120, 40);
  EXPECT_TRUE(e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), 0, 6, 107, 40, 0); }, kHangGuardMs))
      << pane.CaptureText(true);

  pane.Keys("Escape");
  ASSERT_TRUE(e2e::WaitFor([&] { return Text(pane).find("after the show") != std::string::npos; }, kHangGuardMs))
      << Text(pane);
  const std::string text = Text(pane);
  EXPECT_LT(text.find("before the show"), text.find(kBannerTitle)) << text;
  EXPECT_LT(text.find(kBannerTitle), text.find("after the show")) << text;
  EXPECT_FALSE(AnyColour(pane.Capture())) << "no picture left:\n" << pane.CaptureText(true);
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
}

TEST_F(TerminalScreen, ASegmentedShowKeepsOneScreenAndKeysSteerIt) {
  const std::string first = Write("first.anm", Still(Quarter(0)));
  // a long middle segment: 200 frames half a second apart, unless a key ends it
  const std::string next = Write("next.anm", LongMiddle());
  const std::string last = Write("last.anm", Still(Quarter(1)));
  const std::string c = Celshow();
  testutil::Tmux pane(kCols, kRows, env_,
                      "echo before the show; " + c + " " + first + " 0 FIRST; echo first ended > " + (work_ / "mark") +
                          "; " + c + " " + next + " 500 NEXT; " + c + " " + last +
                          " 0 LAST; echo after the show; exec cat");
  ASSERT_TRUE(pane.ok());
  // the next segment draws on the screen that the first one left up
  ASSERT_TRUE(e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), 3, kLeft, kWidth, kRows); }, kHangGuardMs))
      << pane.CaptureText(true);
  EXPECT_TRUE(testutil::FileExists(work_ / "mark")) << "the first segment had ended";
  EXPECT_EQ(pane.Format("#{alternate_on}"), "1");
  EXPECT_EQ(Text(pane).find("before the show"), std::string::npos) << "the shell's screen is covered";
  // a key ends the middle segment once it reads the terminal; the key stays
  // unread, so the last segment ends after its frame
  ASSERT_TRUE(e2e::WaitFor([&] { return Raw(pane); }, kHangGuardMs));
  pane.Keys("x");
  ASSERT_TRUE(e2e::WaitFor([&] { return Text(pane).find("after the show") != std::string::npos; }, kHangGuardMs))
      << "the key ended the long segment:\n"
      << Text(pane);
  const std::string text = Text(pane);
  EXPECT_LT(text.find("before the show"), text.find(kBannerTitle)) << text;
  EXPECT_EQ(text.find('x'), std::string::npos) << "the key is not echoed:\n" << text;
  EXPECT_FALSE(AnyColour(pane.Capture())) << pane.CaptureText(true);
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
}

TEST_F(TerminalScreen, TextOfTheShowWaitsForTheShellsScreen) {
  // a damaged second frame: "File error!" while the picture is up, then a key ends the show
  const Bytes film = anim::Cat({anim::Full(Quarter(2)), anim::EndFrame(), anim::Tag(0x7000), anim::End()});
  const std::string path = Write("damaged.anm", film);
  testutil::Tmux pane(kCols, kRows, env_,
                      "echo before the show; " + Celshow() + " " + path + " 0; echo after the show; exec cat");
  ASSERT_TRUE(pane.ok());
  // the text is drawn on the picture, top left, as the BIOS draws it
  ASSERT_TRUE(e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), 2, kLeft, kWidth, kRows, 1); }, kHangGuardMs))
      << pane.CaptureText(true);
  pane.Keys("Escape");
  ASSERT_TRUE(e2e::WaitFor([&] { return Text(pane).find("after the show") != std::string::npos; }, kHangGuardMs));
  const std::string text = Text(pane);
  const size_t error = text.find("File error!");
  ASSERT_NE(error, std::string::npos) << text;
  EXPECT_LT(text.find("before the show"), error) << text;
  EXPECT_LT(error, text.find(kBannerTitle)) << "in order, before the banner:\n" << text;
}

// However the show is cut off, the pane ends up usable: a prompt, tput, no picture.
struct Kill {
  const char* name;
  bool device;  // else celshow
};
class KilledShow : public TerminalScreen, public testing::WithParamInterface<Kill> {
 protected:
  static int Prompts(const std::string& text) {
    int n = 0;
    for (size_t at = text.find("prompt> "); at != std::string::npos; at = text.find("prompt> ", at + 1)) ++n;
    return n;
  }
};

TEST_P(KilledShow, LeavesAUsableTerminal) {
  const std::string film = Write("still.anm", Still(Quarter(1)));
  const std::string pid_file = work_ / "celshow.pid";
  testutil::WriteFile(work_ / "bashrc", std::string("PS1='prompt> '\n"));
  testutil::Tmux pane(kCols, kRows, env_, "exec bash --noprofile --rcfile " + (work_ / "bashrc") + " -i");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return Text(pane).find("prompt> ") != std::string::npos; }, kHangGuardMs));
  pane.Keys("'echo before the show; sh -c \"echo \\$\\$ > " + pid_file + "; exec " + Celshow() + " " + film +
            " 0\"' Enter");
  ASSERT_TRUE(e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), 1, kLeft, kWidth, kRows); }, kHangGuardMs))
      << pane.CaptureText(true);
  const Bytes pid_text = testutil::ReadFile(pid_file);
  const int celshow = std::stoi(std::string(pid_text.begin(), pid_text.end()));
  std::string status = Display("--status").out;
  ASSERT_NE(status.find("\tterminal"), std::string::npos) << status;
  const int device = std::stoi(status.substr(status.find('\t') + 1));
  if (GetParam().device) {
    ASSERT_EQ(kill(device, SIGKILL), 0);
    // celshow ends with its screen, unasked, and gives the terminal back
  } else {
    ASSERT_EQ(kill(celshow, SIGKILL), 0);
    // the device keeps the picture up until it is stopped
    ASSERT_TRUE(e2e::WaitFor([&] { return Text(pane).find("prompt> ") != std::string::npos; }, kHangGuardMs));
    pane.Keys("'" + testutil::BinPath("celdisplay") + " --stop' Enter");
  }
  // the shell's screen is back, with a prompt below what was there
  ASSERT_TRUE(e2e::WaitFor([&] { return Prompts(Text(pane)) == 2; }, kHangGuardMs)) << Text(pane);
  pane.Keys("'tput cols; echo done-$((40+2))' Enter");
  ASSERT_TRUE(e2e::WaitFor([&] { return Text(pane).find("done-42") != std::string::npos; }, kHangGuardMs))
      << pane.CaptureText(false);
  const std::string text = Text(pane);
  EXPECT_NE(text.find("before the show"), std::string::npos) << "the shell's screen is back:\n" << text;
  EXPECT_NE(text.find("\n80\n"), std::string::npos) << text;
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
  EXPECT_FALSE(AnyColour(pane.Capture())) << pane.CaptureText(true);
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledShow, testing::Values(Kill{"Celshow", false}, Kill{"Device", true}),
                         [](const testing::TestParamInfo<Kill>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// No shell puts the terminal right here: the pane's program after celshow
// never reads it. celdisplay --stop gives back the screen and the settings.
TEST_F(TerminalScreen, StopGivesBackTheSettingsOfAKilledShow) {
  const std::string film = Write("still.anm", Still(Quarter(1)));
  const std::string pid_file = work_ / "celshow.pid";
  testutil::Tmux pane(kCols, kRows, env_,
                      "echo before the show; sh -c \"echo \\$\\$ > " + pid_file + "; exec " + Celshow() + " " + film +
                          " 0\"; exec tail -f /dev/null");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(
      e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), 1, kLeft, kWidth, kRows) && Raw(pane); }, kHangGuardMs))
      << pane.CaptureText(true);
  const Bytes pid_text = testutil::ReadFile(pid_file);
  ASSERT_EQ(kill(std::stoi(std::string(pid_text.begin(), pid_text.end())), SIGKILL), 0);
  ASSERT_TRUE(e2e::WaitFor([&] { return Display("--status").out.find("\tterminal") != std::string::npos; }));
  EXPECT_TRUE(Raw(pane)) << "killed, celshow could not put its terminal right";
  EXPECT_EQ(Display("--stop").status, 0);
  EXPECT_FALSE(Raw(pane)) << "line editing and echo are back";
  // tmux reads what the device wrote in its own time
  EXPECT_TRUE(e2e::WaitFor([&] { return GivenBack(pane); }, kHangGuardMs)) << pane.CaptureText(true);
  EXPECT_NE(Text(pane).find("before the show"), std::string::npos) << Text(pane);
}

}  // namespace

namespace {

TEST_F(TerminalScreen, AFirstSegmentWithoutALastIsClearedByStop) {
  const std::string film = Write("first.anm", Still(Quarter(2)));
  testutil::Tmux pane(kCols, kRows, env_,
                      "echo before the show; " + Celshow() + " " + film + " 0 FIRST; echo first ended > " +
                          (work_ / "mark") + "; exec tail -f /dev/null");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return testutil::FileExists(work_ / "mark"); }, kHangGuardMs));
  ASSERT_TRUE(e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), 2, kLeft, kWidth, kRows); }, kHangGuardMs))
      << "the picture stays up after the first segment:\n"
      << pane.CaptureText(true);
  EXPECT_EQ(Display("--stop").status, 0);
  EXPECT_TRUE(e2e::WaitFor([&] { return GivenBack(pane); }, kHangGuardMs)) << pane.CaptureText(true);
  EXPECT_NE(Text(pane).find("before the show"), std::string::npos) << Text(pane);
}

}  // namespace

namespace {

// A shell at a prompt in a pane, for shows typed at it.
class ShellPane : public TerminalScreen {
 protected:
  static int Prompts(const std::string& text) {
    int n = 0;
    for (size_t at = text.find("prompt> "); at != std::string::npos; at = text.find("prompt> ", at + 1)) ++n;
    return n;
  }
  std::unique_ptr<testutil::Tmux> Open() {
    testutil::WriteFile(work_ / "bashrc", std::string("PS1='prompt> '\n"));
    auto pane = std::make_unique<testutil::Tmux>(kCols, kRows, env_,
                                                 "exec bash --noprofile --rcfile " + (work_ / "bashrc") + " -i");
    if (!pane->ok()) return nullptr;
    if (!e2e::WaitFor([&] { return Text(*pane).find("prompt> ") != std::string::npos; }, kHangGuardMs)) return nullptr;
    return pane;
  }
  // A show that waits for a key is typed at the prompt: its picture comes,
  // Esc ends it, and the shell's screen is back with another prompt.
  void PlaysAndEnds(testutil::Tmux& pane, const std::string& film, int quarter) {
    const int prompts = Prompts(Text(pane));
    pane.Keys("'" + Celshow() + " " + film + " 0' Enter");
    ASSERT_TRUE(e2e::WaitFor([&] { return ShowsQuarter(pane.Capture(), quarter, kLeft, kWidth, kRows) && Raw(pane); },
                             kHangGuardMs))
        << pane.CaptureText(true);
    pane.Keys("Escape");
    ASSERT_TRUE(e2e::WaitFor([&] { return GivenBack(pane) && Prompts(Text(pane)) == prompts + 1; }, kHangGuardMs))
        << pane.CaptureText(true);
  }
};

TEST_F(ShellPane, CtrlCInTheMiddleOfAScriptEndsTheWholeShow) {
  const std::string first = Write("first.anm", Still(Quarter(0)));
  // a long middle segment: 200 frames half a second apart
  const std::string next = Write("next.anm", LongMiddle());
  const std::string last = Write("last.anm", Still(Quarter(1)));
  testutil::WriteFile(work_ / "show.sh", "#!/bin/sh\n" + Celshow() + " " + first + " 0 FIRST\n" + Celshow() + " " +
                                             next + " 500 NEXT\n" + Celshow() + " " + last + " 0 LAST\n");
  auto pane = Open();
  ASSERT_TRUE(pane);
  pane->Keys("'echo before the show; sh " + (work_ / "show.sh") + "' Enter");
  ASSERT_TRUE(
      e2e::WaitFor([&] { return ShowsQuarter(pane->Capture(), 3, kLeft, kWidth, kRows) && Raw(*pane); }, kHangGuardMs))
      << pane->CaptureText(true);
  pane->Keys("C-c");
  // sh ends at once; the segment gives the screen back as it ends
  ASSERT_TRUE(e2e::WaitFor([&] { return GivenBack(*pane); }, kHangGuardMs)) << pane->CaptureText(true);
  // the shell's prompt may have come while the picture still covered the
  // terminal: a fresh one comes on a clean screen
  pane->Keys("Enter");
  ASSERT_TRUE(e2e::WaitFor([&] { return Prompts(Text(*pane)) >= 2 && GivenBack(*pane); }, kHangGuardMs))
      << pane->CaptureText(true);
  EXPECT_NE(Text(*pane).find("before the show"), std::string::npos) << Text(*pane);
  // nothing of the show is left over for the next one: it plays its picture and ends
  PlaysAndEnds(*pane, Write("other.anm", Still(Quarter(2))), 2);
}

TEST_F(ShellPane, CtrlZGivesTheScreenBackAndFgCoversItAgain) {
  const std::string film = Write("still.anm", Still(Quarter(1)));
  auto pane = Open();
  ASSERT_TRUE(pane);
  pane->Keys("'echo before the show; " + Celshow() + " " + film + " 0' Enter");
  ASSERT_TRUE(
      e2e::WaitFor([&] { return ShowsQuarter(pane->Capture(), 1, kLeft, kWidth, kRows) && Raw(*pane); }, kHangGuardMs))
      << pane->CaptureText(true);
  pane->Keys("C-z");
  ASSERT_TRUE(e2e::WaitFor([&] { return GivenBack(*pane) && Prompts(Text(*pane)) == 2; }, kHangGuardMs))
      << pane->CaptureText(true);
  EXPECT_NE(Text(*pane).find("before the show"), std::string::npos) << Text(*pane);
  EXPECT_NE(Text(*pane).find("Stopped"), std::string::npos) << Text(*pane);
  pane->Keys("fg Enter");
  ASSERT_TRUE(
      e2e::WaitFor([&] { return ShowsQuarter(pane->Capture(), 1, kLeft, kWidth, kRows) && Raw(*pane); }, kHangGuardMs))
      << "covered again:\n"
      << pane->CaptureText(true);
  pane->Keys("Escape");
  ASSERT_TRUE(e2e::WaitFor([&] { return GivenBack(*pane) && Prompts(Text(*pane)) == 3; }, kHangGuardMs))
      << pane->CaptureText(true);
  EXPECT_NE(Text(*pane).find(kBannerTitle), std::string::npos) << Text(*pane);
}

}  // namespace

namespace {

TEST_F(TerminalScreen, TwoTerminalsShowTwoShowsAtOnce) {
  const std::string left = Write("left.anm", Still(Quarter(0)));
  const std::string right = Write("right.anm", Still(Quarter(3)));
  testutil::Tmux a(kCols, kRows, env_, Celshow() + " " + left + " 0; echo after the show; exec cat");
  testutil::Tmux b(kCols, kRows, env_, Celshow() + " " + right + " 0; echo after the show; exec cat");
  ASSERT_TRUE(a.ok() && b.ok());
  // each pane shows its own show's picture, at the same time
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        return ShowsQuarter(a.Capture(), 0, kLeft, kWidth, kRows) &&
               ShowsQuarter(b.Capture(), 3, kLeft, kWidth, kRows) && Raw(a) && Raw(b);
      },
      kHangGuardMs))
      << a.CaptureText(true) << "\n"
      << b.CaptureText(true);
  const std::string status = Display("--status").out;
  EXPECT_NE(status.find("\tscreen 0\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\tscreen 1\n"), std::string::npos) << status;
  // Esc in each ends its own show
  a.Keys("Escape");
  ASSERT_TRUE(
      e2e::WaitFor([&] { return Text(a).find("after the show") != std::string::npos && GivenBack(a); }, kHangGuardMs))
      << a.CaptureText(true);
  EXPECT_TRUE(ShowsQuarter(b.Capture(), 3, kLeft, kWidth, kRows)) << "the other show goes on:\n" << b.CaptureText(true);
  b.Keys("Escape");
  ASSERT_TRUE(
      e2e::WaitFor([&] { return Text(b).find("after the show") != std::string::npos && GivenBack(b); }, kHangGuardMs))
      << b.CaptureText(true);
  EXPECT_NE(Text(a).find(kBannerTitle), std::string::npos) << Text(a);
  EXPECT_NE(Text(b).find(kBannerTitle), std::string::npos) << Text(b);
}

}  // namespace

namespace {

// The colours that set parameters of a CSI m leave in *fg and *bg: direct
// (38;2;R;G;B), of 256 (38;5;N) or of 16, as written; empty for the default.
void Sgr(const std::string& params, std::string* fg, std::string* bg) {
  std::vector<std::string> p;
  std::istringstream in(params);
  for (std::string item; std::getline(in, item, ';');) p.push_back(item.empty() ? "0" : item);
  if (p.empty()) p.push_back("0");
  for (size_t k = 0; k < p.size(); ++k) {
    const int v = std::stoi(p[k]);
    if ((v == 38 || v == 48) && k + 1 < p.size()) {
      const size_t n = p[k + 1] == "2" ? 4 : 2;
      std::string colour;
      for (size_t j = k + 1; j <= k + n && j < p.size(); ++j) colour += p[j] + ";";
      (v == 38 ? *fg : *bg) = colour;
      k += n;
    } else if (v == 0) {
      fg->clear(), bg->clear();
    } else if (v == 39) {
      fg->clear();
    } else if (v == 49) {
      bg->clear();
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      *fg = p[k];
    } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
      *bg = p[k];
    }
  }
}

// What each cell of a capture (capture-pane -e) shows, colour for colour: its
// character and the colours that show in it. A space shows only its
// background and a full block only its foreground, so the two in one colour
// are alike.
std::vector<std::string> ShownCells(const std::string& capture) {
  std::vector<std::string> cells;
  std::string fg, bg;
  for (size_t i = 0; i < capture.size();) {
    const unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      const size_t end = capture.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') Sgr(capture.substr(i + 2, end - i - 2), &fg, &bg);
      i = end + 1;
      continue;
    }
    if (c == '\n') {  // each line of a capture sets its colours afresh
      cells.push_back("\n");
      fg.clear(), bg.clear();
      ++i;
      continue;
    }
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, len = 2;
    }
    for (size_t k = 1; k < len && i + k < capture.size(); ++k) cp = cp << 6 | (capture[i + k] & 0x3F);
    std::string shown_fg = fg, shown_bg = bg;
    if (cp == 0x2588) cp = ' ', shown_bg = fg;
    if (cp == ' ') shown_fg.clear();
    cells.push_back(std::to_string(cp) + " " + shown_fg + " " + shown_bg);
    i += len;
  }
  return cells;
}

// The terminal is sent only the cells that changed, matched again only where
// the picture changed: after a show of small changes (and one change of every
// colour) the pane shows exactly what a pane that was sent the last picture
// whole shows, cell for cell and colour for colour.
TEST_F(TerminalScreen, ChangesDrawnOneByOneEndAsTheLastPictureDrawnWhole) {
  constexpr int kFrames = 40;
  Bytes rolling = anim::RollingBall(kFrames / 2);
  rolling.resize(rolling.size() - 2);  // the end, for more frames
  Bytes dac(pc::kPaletteBytes);
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = static_cast<uint8_t>((i / 3 * (i % 3 + 1)) / 4 % 64);
  anim::Append(rolling, anim::Cat({anim::Palette(dac), anim::EndFrame()}));
  Bytes before = anim::BallScreen(kFrames / 2 - 1);
  for (int k = kFrames / 2; k < kFrames; ++k) {
    const Bytes now = anim::BallScreen(k);
    for (uint16_t pair = 0; pair < pc::kScreenBytes / 2; ++pair) {
      if (now[2 * pair] != before[2 * pair] || now[2 * pair + 1] != before[2 * pair + 1]) {
        anim::Append(rolling, anim::Word(pair, now[2 * pair], now[2 * pair + 1]));
      }
    }
    anim::Append(rolling, anim::EndFrame());
    before = now;
  }
  anim::Append(rolling, anim::End());
  const Bytes whole = anim::Cat({anim::Palette(dac), anim::Full(before), anim::EndFrame(), anim::End()});
  const std::string rolled = Write("rolling.anm", rolling), last = Write("last.anm", whole);
  // 80x24 draws in bands of rows; 200x60 matches the whole picture each time
  for (auto [cols, rows] : {std::pair{80, 24}, std::pair{200, 60}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    testutil::TempDir other_runtime;
    std::map<std::string, std::string> other_env = env_;
    other_env["XDG_RUNTIME_DIR"] = other_runtime.path();
    const std::string tail = " 0; echo the show ended; exec cat";
    testutil::Tmux by_change(cols, rows, env_, Celshow() + " " + rolled + tail);
    testutil::Tmux at_once(cols, rows, other_env, Celshow() + " " + last + tail);
    ASSERT_TRUE(by_change.ok() && at_once.ok());
    std::string a, b;
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
          a = by_change.CaptureText(true), b = at_once.CaptureText(true);
          return ShownCells(a) == ShownCells(b) && AnyColour(testutil::ParseCapture(a));
        },
        kHangGuardMs))
        << "drawn by changes:\n"
        << a << "\ndrawn whole:\n"
        << b;
    for (testutil::Tmux* pane : {&by_change, &at_once}) {
      pane->Keys("Escape");
      EXPECT_TRUE(e2e::WaitFor([&] { return Text(*pane).find("the show ended") != std::string::npos; }, kHangGuardMs));
    }
  }
}

}  // namespace
