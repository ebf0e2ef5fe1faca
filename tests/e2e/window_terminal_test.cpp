// celshow run in a terminal of its own (a pseudo-terminal): keys typed there
// steer the show, Ctrl-C and SIGTERM end it as Esc does, and the terminal is
// left as it was found.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"
#include "tests/support/pty_read.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

const std::string& kBannerTitle = e2e::kCelshowTitle;

// celshow with a pseudo-terminal as its terminal: standard input, output and error.
class InTerminal {
 public:
  InTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : before_(testutil::ShellTermios()), celshow_(Argv(args), Options(env, &before_)), master_(celshow_.terminal()) {}
  bool ok() const { return celshow_.started(); }
  pid_t pid() const { return celshow_.pid(); }

  void Type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // The exit status once it has ended, reading its output meanwhile: the
  // terminal is read until nobody holds it any more (the program has closed
  // it, at its end), then the program's end is taken. Nothing is timed: a
  // program that never ends is the test runner's to stop.
  int Wait() {
    if (status_ >= 0) return status_;
    testutil::ReadTerminalToEnd(master_, [this](const std::string& bytes) { out_ += bytes; });
    status_ = celshow_.Wait();
    // The terminal mode as the program left it, before anything else touches it.
    tcgetattr(master_, &after_);
    return status_;
  }
  const std::string& output() {
    Drain(0);
    return out_;
  }
  // Whether the program left the terminal as it found it.
  bool Restored() const {
    return after_.c_lflag == before_.c_lflag && after_.c_iflag == before_.c_iflag &&
           after_.c_oflag == before_.c_oflag && after_.c_cc[VMIN] == before_.c_cc[VMIN];
  }
  // Whether bytes typed are waiting to be read on the program's side.
  bool InputWaiting() const {
    const int slave = open(ptsname(master_), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) return false;
    pollfd p{slave, POLLIN, 0};
    const bool ready = poll(&p, 1, 60000) > 0;
    close(slave);
    return ready;
  }
  // Whether the program has put the terminal into raw mode by now.
  bool Raw() const {
    termios now{};
    tcgetattr(master_, &now);
    return !(now.c_lflag & (ICANON | ECHO));
  }

 private:
  void Drain(int ms) {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
      ms = 0;
    }
  }

  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{testutil::BinPath("celshow")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  static testutil::SpawnOptions Options(const std::map<std::string, std::string>& env, const termios* t) {
    testutil::SpawnOptions o;
    o.env = env;
    o.terminal = t;
    o.own_group = false;
    return o;
  }

  termios before_{}, after_{};
  testutil::Child celshow_;  // killed at the end if still there
  int master_;
  int status_ = -1;
  std::string out_;
};

Bytes TwoFrames() {
  return anim::Cat(
      {anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::End()});
}

class TerminalKeys : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pc_.ready());
    env_ = pc_.env();
    // no window anywhere: the recording device is the screen
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
  }
  size_t Screens() { return e2e::FramesShown(pc_.Screens()).size(); }
  bool TextModeLast() {
    const std::string modes = pc_.Modes();
    return !modes.empty() && modes.back() == 'T';
  }

  e2e::RecordingPc pc_;
  std::map<std::string, std::string> env_;
};

TEST_F(TerminalKeys, KeysTypedInTheTerminalSteerTheShow) {
  InTerminal t({pc_.Write("ab.anm", TwoFrames()), "0"}, env_);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return Screens() == 2; })) << "the first pass";
  ASSERT_TRUE(e2e::WaitFor([&] { return t.Raw(); })) << "raw mode while the show waits";
  t.Type("\x1b[A");  // the up arrow: any key but Esc plays again
  ASSERT_TRUE(e2e::WaitFor([&] { return Screens() == 4; })) << "a second pass";
  t.Type("\x1bOP");  // F1, as an application-mode terminal sends it
  ASSERT_TRUE(e2e::WaitFor([&] { return Screens() == 6; })) << "a third pass";
  t.Type("\x1b");  // Esc alone
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_TRUE(t.Restored());
  EXPECT_NE(t.output().find(kBannerTitle), std::string::npos) << t.output();
  EXPECT_EQ(t.output().find("[A"), std::string::npos) << "keys are not echoed";
  EXPECT_TRUE(e2e::WaitFor([&] { return TextModeLast(); })) << "text mode restored";
}

struct Ending {
  const char* name;
  bool type_ctrl_c;  // else SIGTERM from outside
  bool twice;        // and SIGINT with it, both there before the program can look
};

// SIGTERM, and SIGINT too when twice: sent while the program is stopped, so
// that both are there before it runs again.
// Whether the process has no signal waiting to be handled.
bool SignalsHandled(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool handled = true;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      handled &= line.find_first_not_of("0\t ", line.find(':') + 1) == std::string::npos;
    }
  }
  return handled;
}

void Interrupt(pid_t pid, bool twice) {
  if (!twice) {
    kill(pid, SIGTERM);
    return;
  }
  kill(pid, SIGSTOP);
  kill(pid, SIGTERM);
  kill(pid, SIGINT);
  kill(pid, SIGCONT);
}
class EndingTest : public TerminalKeys, public testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, EndsTheShowAsEscDoes) {
  const Ending& way = GetParam();
  InTerminal t({pc_.Write("ab.anm", TwoFrames()), "0"}, env_);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return t.Raw(); }));
  // the first pass is on the screen and the show waits for a key
  ASSERT_TRUE(e2e::WaitFor([&] { return Screens() == 2; }));
  if (way.type_ctrl_c) {
    t.Type("\x03");
  } else {
    Interrupt(t.pid(), way.twice);
  }
  EXPECT_EQ(t.Wait(), 0) << "a clean end, not death by signal";
  EXPECT_TRUE(t.Restored());
  EXPECT_NE(t.output().find(kBannerTitle), std::string::npos) << t.output();
  EXPECT_TRUE(e2e::WaitFor([&] { return TextModeLast(); })) << "text mode restored";
  EXPECT_EQ(Screens(), 2u) << "nothing played again";
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTest,
                         testing::Values(Ending{"CtrlCTyped", true, false}, Ending{"Sigterm", false, false},
                                         Ending{"SigtermAndSigintTogether", false, true}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct LongDelay {
  const char* name;
  const char* speed;
  bool twice;
};
class LongDelayTest : public TerminalKeys, public testing::WithParamInterface<LongDelay> {};

// A signal during a delay that would never end by itself (24 days, or a number
// past any clock): the delay is cut short and the show ends as after Esc, with
// text mode and the banner, the second frame never drawn.
TEST_P(LongDelayTest, ASignalEndsTheShowAtOnce) {
  // The test holds the virtual clock, which would otherwise go through the days of the delay at once.
  e2e::ClockHold hold(pc_.runtime());
  ASSERT_TRUE(hold.ok());
  InTerminal t({pc_.Write("ab.anm", TwoFrames()), GetParam().speed}, env_);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return hold.OnThePc(t.pid()); }));
  hold.RunUntil(14268185LL + 1000000);
  ASSERT_EQ(Screens(), 1u) << "the first frame, and the delay after it";
  Interrupt(t.pid(), GetParam().twice);
  ASSERT_TRUE(e2e::WaitFor([&] { return SignalsHandled(t.pid()); }));
  hold.Release();
  EXPECT_EQ(t.Wait(), 0) << "a clean end, not death by signal";
  EXPECT_TRUE(t.Restored());
  EXPECT_NE(t.output().find(kBannerTitle), std::string::npos) << t.output();
  EXPECT_TRUE(e2e::WaitFor([&] { return TextModeLast(); })) << "text mode restored";
  const Bytes second = e2e::GreyRgb(anim::Pattern(2));
  for (const Bytes& screen : pc_.Screens()) EXPECT_NE(screen, second) << "the show went no further";
}

INSTANTIATE_TEST_SUITE_P(Delays, LongDelayTest,
                         testing::Values(LongDelay{"DaysLong", "2147483647", false},
                                         LongDelay{"PastAnyClock", "99999999999999999999", false},
                                         LongDelay{"PastAnyClockTwoSignals", "99999999999999999999", true}),
                         [](const testing::TestParamInfo<LongDelay>& info) { return std::string(info.param.name); });

TEST_F(TerminalKeys, CountingShowSkipsAPassOnAKeyFromTheTerminal) {
  // 10 frames of 20 ms, two passes: a key typed during the first skips to the second.
  const Bytes film = anim::PairByPair(3, 10, 37, 252, 0);
  // The test holds the virtual clock, so that the key is typed at a known moment of the show.
  e2e::ClockHold hold(pc_.runtime());
  ASSERT_TRUE(hold.ok());
  InTerminal t({pc_.Write("long.anm", film), "20", "2"}, env_);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return hold.OnThePc(t.pid()); }));
  // frames at retraces 0, 2 and 4; at retrace 5 the show waits for the end of its delay
  hold.RunUntil(5 * 14268185LL + 1000000);
  EXPECT_EQ(Screens(), 3u);
  t.Type(" ");
  ASSERT_TRUE(t.InputWaiting()) << "the key is there for the show to read";
  hold.Release();
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_EQ(Screens(), 3u + 10u) << "the first pass cut after its third frame, then the second whole";
  EXPECT_TRUE(t.Restored());
  EXPECT_NE(t.output().find(kBannerTitle), std::string::npos);
}

}  // namespace

namespace {

TEST_F(TerminalKeys, SigtermInASegmentEndsTheWholeShow) {
  ASSERT_EQ(pc_.Celshow({pc_.Write("first.anm", TwoFrames()), "0", "FIRST"}).status, 0);
  const Bytes film = anim::PairByPair(5, 100, 41, 252, 0);
  // The test holds the virtual clock, so that the signal comes at a known moment of the segment.
  e2e::ClockHold hold(pc_.runtime());
  ASSERT_TRUE(hold.ok());
  InTerminal t({pc_.Write("middle.anm", film), "20", "NEXT"}, env_);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(e2e::WaitFor([&] { return hold.OnThePc(t.pid()); }));
  // five retraces into the segment: three frames drawn and latched, the show in its delay
  const int64_t start = hold.Now() - hold.Now() % 14268185LL;
  hold.RunUntil(start + 5 * 14268185LL + 1000000);
  const size_t at_signal = Screens();
  EXPECT_EQ(at_signal, 2u + 3u);
  kill(t.pid(), SIGTERM);
  ASSERT_TRUE(e2e::WaitFor([&] { return SignalsHandled(t.pid()); }));
  hold.Release();
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_TRUE(t.Restored());
  EXPECT_TRUE(e2e::WaitFor([&] { return TextModeLast(); })) << "the segment ended the whole show";
  EXPECT_EQ(Screens(), at_signal) << "the segment ended after the frame it was in";
  // LAST finds text mode, as with nothing before it: nothing of it is shown
  auto last = pc_.Celshow({pc_.Write("last.anm", TwoFrames()), "100", "LAST"});
  EXPECT_EQ(last.status, 0);
  EXPECT_NE(last.out.find(kBannerTitle), std::string::npos);
  EXPECT_EQ(Screens(), at_signal);
}

}  // namespace
