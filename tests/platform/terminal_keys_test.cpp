// Keys typed in the terminal: escape sequences decoded to the window's codes,
// raw mode on a real pseudo-terminal, and the terminal restored on every way out.
#include "platform/dos/terminal_key_decoder.h"
#include "platform/dos/terminal_keys.h"
#include "platform/dos/time.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <climits>

#include "tests/support/testutil.h"

namespace {

using dos::BiosKey;

std::vector<BiosKey> DecodeAll(const std::string& bytes, bool final = true) {
  std::vector<BiosKey> keys;
  size_t at = 0;
  while (at < bytes.size()) {
    auto k = dos::DecodeTerminalKey(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, final);
    if (k.used == 0) break;
    if (k.has_key) keys.push_back(k.key);
    at += k.used;
  }
  return keys;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<BiosKey> keys;
};

class DecodeTest : public testing::TestWithParam<Case> {};

TEST_P(DecodeTest, GivesTheKeys) {
  const Case& c = GetParam();
  auto keys = DecodeAll(c.bytes);
  ASSERT_EQ(keys.size(), c.keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].scan, c.keys[i].scan) << "key " << i;
    EXPECT_EQ(keys[i].ch, c.keys[i].ch) << "key " << i;
  }
}

const BiosKey kEsc{1, 27}, kUp{72, 0}, kDown{80, 0}, kLeft{75, 0}, kRight{77, 0}, kHome{71, 0}, kEnd{79, 0},
    kPgUp{73, 0}, kPgDn{81, 0}, kIns{82, 0}, kDel{83, 0};
BiosKey F(int n) { return {static_cast<uint8_t>(58 + n), 0}; }

INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeTest,
    testing::Values(Case{"Letters", "aZ", {{0x1E, 'a'}, {0x2C, 'Z'}}}, Case{"Space", " ", {{0x39, ' '}}},
                    Case{"EnterAsCarriageReturn", "\r", {{0x1C, 13}}}, Case{"EnterAsLineFeed", "\n", {{0x1C, 13}}},
                    Case{"BackspaceAsDel", "\x7f", {{0x0E, 8}}}, Case{"BackspaceAsCtrlH", "\x08", {{0x0E, 8}}},
                    Case{"Tab", "\t", {{0x0F, 9}}}, Case{"LoneEsc", "\x1b", {kEsc}},
                    Case{"TwoEscs", "\x1b\x1b", {kEsc, kEsc}}, Case{"EscThenLetter", "\x1bx", {kEsc, {0x2D, 'x'}}},
                    Case{"ArrowsNormalMode", "\x1b[A\x1b[B\x1b[D\x1b[C", {kUp, kDown, kLeft, kRight}},
                    Case{"ArrowsApplicationMode", "\x1bOA\x1bOB\x1bOD\x1bOC", {kUp, kDown, kLeft, kRight}},
                    Case{"HomeEndLetters", "\x1b[H\x1b[F\x1bOH\x1bOF", {kHome, kEnd, kHome, kEnd}},
                    Case{"EditingKeys",
                         "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
                         {kHome, kIns, kDel, kEnd, kPgUp, kPgDn, kHome, kEnd}},
                    Case{"F1ToF4Ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {F(1), F(2), F(3), F(4)}},
                    Case{"F1ToF5Vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {F(1), F(2), F(3), F(4), F(5)}},
                    Case{"F6ToF10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {F(6), F(7), F(8), F(9), F(10)}},
                    Case{"F11F12", "\x1b[23~\x1b[24~", {{0x85, 0}, {0x86, 0}}},
                    Case{"LinuxConsoleF1ToF5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {F(1), F(2), F(3), F(4), F(5)}},
                    Case{"CtrlArrows", "\x1b[1;5D\x1b[1;5C", {{115, 0}, {116, 0}}},
                    Case{"ShiftF1", "\x1b[1;2P", {{84, 0}}}, Case{"CtrlF5", "\x1b[15;5~", {{98, 0}}},
                    Case{"AltF10", "\x1b[21;3~", {{113, 0}}}, Case{"ShiftUpIsUp", "\x1b[1;2A", {kUp}},
                    Case{"ShiftTab", "\x1b[Z", {{0x0F, 0}}},
                    Case{"UnknownSequenceDropped", "\x1b[?1;2cq", {{0x10, 'q'}}},
                    Case{"CursorReportDropped", "\x1b[12;40Rx", {{0x2D, 'x'}}},
                    Case{"UnknownTildeDropped", "\x1b[99~a", {{0x1E, 'a'}}},
                    Case{"Utf8Dropped", "\xc3\xa9z\xe2\x82\xac", {{0x2C, 'z'}}}, Case{"CtrlC", "\x03", {{0x2E, 3}}},
                    Case{"NulDropped", std::string("\0a", 2), {{0x1E, 'a'}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DecodeTerminalKey, WaitsForTheRestOfASequence) {
  // Until the terminal has gone quiet an Esc may still be the start of a key.
  for (std::string part : {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;", "\x1b[15", "\x1bO", "\x1b[[", "\xe2\x82"}) {
    auto k = dos::DecodeTerminalKey(reinterpret_cast<const uint8_t*>(part.data()), part.size(), false);
    EXPECT_EQ(k.used, 0u) << testing::PrintToString(part);
    // Once it has, the Esc is the Esc key and the rest is taken on its own.
    auto last = dos::DecodeTerminalKey(reinterpret_cast<const uint8_t*>(part.data()), part.size(), true);
    EXPECT_GT(last.used, 0u);
  }
}

// The sequences that the terminal descriptions of ncurses give for the keys,
// checked with tput for each terminal that is installed.
TEST(DecodeTerminalKey, KeysOfTheInstalledTerminalDescriptions) {
  if (!testutil::HaveTool("tput")) GTEST_SKIP() << "no tput";
  struct {
    const char* cap;
    BiosKey key;
  } caps[] = {{"kcuu1", kUp}, {"kcud1", kDown}, {"kcub1", kLeft}, {"kcuf1", kRight}, {"khome", kHome},
              {"kend", kEnd}, {"kpp", kPgUp},   {"knp", kPgDn},   {"kich1", kIns},   {"kdch1", kDel},
              {"kf1", F(1)},  {"kf2", F(2)},    {"kf3", F(3)},    {"kf4", F(4)},     {"kf5", F(5)},
              {"kf6", F(6)},  {"kf7", F(7)},    {"kf8", F(8)},    {"kf9", F(9)},     {"kf10", F(10)}};
  int checked = 0;
  for (const char* term : {"xterm", "xterm-256color", "linux", "vt220", "screen", "tmux", "rxvt", "rxvt-unicode"}) {
    if (testutil::Shell(std::string("infocmp ") + term + " >/dev/null 2>&1").status != 0) continue;
    for (const auto& c : caps) {
      auto r = testutil::Shell(std::string("tput -T ") + term + " " + c.cap);
      if (r.status != 0 || r.out.empty()) continue;  // the terminal has no such key
      auto keys = DecodeAll(r.out);
      ASSERT_EQ(keys.size(), 1u) << term << " " << c.cap << " " << testing::PrintToString(r.out);
      EXPECT_EQ(keys[0].scan, c.key.scan) << term << " " << c.cap;
      EXPECT_EQ(keys[0].ch, c.key.ch) << term << " " << c.cap;
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no terminal descriptions installed";
}

// A pseudo-terminal whose slave side plays standard input.
class Pty {
 public:
  Pty() {
    termios t = testutil::ShellTermios();
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, &t, nullptr), 0);
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  termios Mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Runs body in a child process (the terminal state is per process) and
// returns how it ended: exit code, or 128 + signal.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminalKeys, RawModeReadsKeysWithoutEchoAndRestoresAtStop) {
  Pty pty;
  termios before = pty.Mode();
  int status = InChild([&] {
    if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
    termios raw{};
    tcgetattr(pty.slave(), &raw);
    if (raw.c_lflag & (ICANON | ECHO)) _exit(11);
    if (!(raw.c_lflag & ISIG)) _exit(12);  // Ctrl-C must still reach us as a signal
    if (write(pty.master(), "a\x1b[A\x1bOP", 8) != 8) _exit(13);
    std::vector<BiosKey> keys;
    for (int i = 0; i < 50 && keys.size() < 3; ++i) {
      dos::TerminalKeysWait(20);
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    }
    if (keys.size() != 3 || keys[0].ch != 'a' || keys[1].scan != 72 || keys[2].scan != 59) _exit(14);
    dos::TerminalKeysStop();
    _exit(0);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(SameMode(pty.Mode(), before));
  // nothing was echoed to the terminal
  char buf[64];
  pollfd p{pty.master(), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    ssize_t n = read(pty.master(), buf, sizeof buf);
    EXPECT_LE(n, 0) << std::string(buf, n > 0 ? n : 0);
  }
}

TEST(TerminalKeys, LoneEscIsTheEscKeyOnceTheTerminalIsQuiet) {
  Pty pty;
  int status = InChild([&] {
    if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
    if (write(pty.master(), "\x1b", 1) != 1) _exit(11);
    std::vector<BiosKey> keys;
    // a decoder that never gives the key is stopped by the test runner's hang guard
    while (keys.empty()) {
      dos::TerminalKeysWait(100);
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    }
    if (keys.size() != 1 || keys[0].ch != 27) _exit(12);
    _exit(0);
  });
  EXPECT_EQ(status, 0);
}

// Another program may put the terminal back to whole lines under a show (a
// clean-up after another show, a shell): looking for keys must still never
// wait, or the show would see neither its key buffer nor a signal again.
TEST(TerminalKeys, LookingForKeysNeverWaitsOnATerminalPutBackToLines) {
  Pty pty;
  int status = InChild([&] {
    if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
    termios lines = testutil::ShellTermios();
    if (tcsetattr(pty.slave(), TCSANOW, &lines) != 0) _exit(11);
    if (write(pty.master(), "x", 1) != 1) _exit(12);  // half a line: nothing to read yet
    std::vector<BiosKey> keys;
    // a read that waits for the rest of the line is stopped by the test runner's hang guard
    dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    if (!keys.empty()) _exit(13);
    if (write(pty.master(), "\n", 1) != 1) _exit(14);
    while (keys.empty()) {
      dos::TerminalKeysWait(100);
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    }
    if (keys[0].ch != 'x') _exit(15);
    _exit(0);
  });
  EXPECT_EQ(status, 0);
}

TEST(TerminalKeys, EveryWayOutRestoresTheTerminal) {
  struct Way {
    const char* name;
    void (*leave)();
    int status;
  } ways[] = {
      {"exit", [] { std::exit(3); }, 3},
      {"abort", [] { std::abort(); }, 128 + SIGABRT},
      // two unread are still an Esc to be taken; a third finds the program stuck
      {"third SIGTERM unread",
       [] {
         raise(SIGTERM);
         raise(SIGINT);
         raise(SIGTERM);
       },
       128 + SIGTERM},
      {"SIGQUIT", [] { raise(SIGQUIT); }, 128 + SIGQUIT},
  };
  for (const Way& way : ways) {
    Pty pty;
    termios before = pty.Mode();
    int status = InChild([&] {
      if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
      way.leave();
      _exit(99);
    });
    EXPECT_EQ(status, way.status) << way.name;
    EXPECT_TRUE(SameMode(pty.Mode(), before)) << way.name;
  }
}

TEST(TerminalKeys, InterruptsBecomeEscAndEndNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Pty pty;
    termios before = pty.Mode();
    int status = InChild([&] {
      if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
      raise(sig);
      if (!dos::TerminalKeysWait(0)) _exit(11);
      std::vector<BiosKey> keys;
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
      if (keys.size() != 1 || keys[0].ch != 27 || keys[0].scan != 1) _exit(12);
      // one Esc per signal: the next poll has none
      keys.clear();
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
      if (!keys.empty()) _exit(13);
      // read, so the next one is again an Esc and not the end
      raise(sig);
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
      if (keys.size() != 1) _exit(14);
      std::exit(0);  // a normal end: the terminal comes back at exit
    });
    EXPECT_EQ(status, 0) << "signal " << sig;
    EXPECT_TRUE(SameMode(pty.Mode(), before)) << "signal " << sig;
  }
}

// A second signal before the program looks asks for the same end as the
// first: one Esc, and the program lives to take it (and to restore the screen).
TEST(TerminalKeys, ASecondSignalUnreadIsTheSameEsc) {
  Pty pty;
  int status = InChild([&] {
    if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
    raise(SIGTERM);
    raise(SIGINT);
    if (!dos::TerminalKeysInterruptPending()) _exit(11);
    std::vector<BiosKey> keys;
    dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    if (keys.size() != 1 || keys[0].ch != 27) _exit(12);
    if (dos::TerminalKeysInterruptPending()) _exit(13);
    std::exit(0);
  });
  EXPECT_EQ(status, 0);
}

// However long a delay, a pending signal ends it: these delays could not end otherwise.
TEST(TerminalKeys, APendingSignalCutsADelayShort) {
  for (long ms : {2147483647L, LONG_MAX}) {
    Pty pty;
    int status = InChild([&] {
      if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
      raise(SIGTERM);
      dos::delay(ms);
      // and the signal is still there for the program to take as Esc
      std::vector<BiosKey> keys;
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
      if (keys.size() != 1 || keys[0].ch != 27) _exit(11);
      std::exit(0);
    });
    EXPECT_EQ(status, 0) << ms;
  }
}

// A signal that comes while the delay runs ends it too: the child is told to
// signal itself from a second thread only once the delay has begun to wait.
TEST(TerminalKeys, ASignalDuringADelayEndsIt) {
  Pty pty;
  int status = InChild([&] {
    if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
    const pid_t self = getpid();
    std::thread signaller([self] {
      // the main thread is inside the delay's wait once it sleeps in ppoll
      const std::string call = "/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/syscall";
      for (;;) {
        const testutil::Bytes now = testutil::ReadFile(call);
        if (std::atol(std::string(now.begin(), now.end()).c_str()) == SYS_ppoll) break;
        sched_yield();
      }
      kill(self, SIGTERM);
    });
    dos::delay(LONG_MAX);
    signaller.join();
    if (!dos::TerminalKeysInterruptPending()) _exit(11);
    std::exit(0);
  });
  EXPECT_EQ(status, 0);
}

TEST(TerminalKeys, CtrlCTypedInTheTerminalIsAnEsc) {
  Pty pty;
  int status = InChild([&] {
    setsid();  // the pty becomes our controlling terminal, so ^C signals us
    if (ioctl(pty.slave(), TIOCSCTTY, 0) != 0) _exit(9);
    if (!dos::TerminalKeysStart(pty.slave())) _exit(10);
    if (write(pty.master(), "\x03", 1) != 1) _exit(11);
    std::vector<BiosKey> keys;
    for (int i = 0; i < 50 && keys.empty(); ++i) {
      dos::TerminalKeysWait(20);
      dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    }
    if (keys.size() != 1 || keys[0].ch != 27) _exit(12);
    _exit(0);
  });
  EXPECT_EQ(status, 0);
}

TEST(TerminalKeys, NotATerminalStaysAsItIs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int status = InChild([&] {
    if (dos::TerminalKeysStart(fds[0])) _exit(10);
    if (write(fds[1], "abc", 3) != 3) _exit(11);
    std::vector<BiosKey> keys;
    dos::TerminalKeysPoll([&](BiosKey k) { keys.push_back(k); });
    // the pipe is not ours to read: its bytes are left for the program
    if (!keys.empty()) _exit(12);
    _exit(0);
  });
  EXPECT_EQ(status, 0);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
