// The terminal page of the shared block: what a program asks of the screen,
// and the console text held while the picture covers the terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "platform/shared/block.h"
#include "platform/shared/terminal_link.h"
#include "tests/support/testutil.h"

namespace pc {
namespace {

// A terminal page that a child process shares, with its locks made as the
// shared block makes them.
class SharedPage {
 public:
  SharedPage() {
    void* p = mmap(nullptr, sizeof(TerminalPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    page_ = new (p) TerminalPage{};
    InitRobustMutex(&page_->request_lock);
    InitRobustMutex(&page_->held_lock);
  }
  ~SharedPage() {
    if (page_) munmap(page_, sizeof(TerminalPage));
  }
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;
  TerminalPage* get() const { return page_; }

 private:
  TerminalPage* page_ = nullptr;
};

// Runs what in a child process that then dies at once, as a killed program does.
bool DiesAfter(const std::function<void()>& what) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    what();
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HeldText, ComesBackInOrderOnceAndBounded) {
  auto page = std::make_unique<TerminalPage>();
  HoldText(*page, "File error!\n", 12);
  HoldText(*page, "File error!\n", 12);
  EXPECT_EQ(TakeHeldText(*page), "File error!\nFile error!\n");
  EXPECT_EQ(TakeHeldText(*page), "") << "given out once";

  // more than fits: the newest text stays, and a note says how much went
  std::string all;
  for (int i = 0; all.size() < kHeldTextSize * 3; ++i) all += "line " + std::to_string(i) + "\n";
  HoldText(*page, all.data(), all.size());
  const std::string back = TakeHeldText(*page);
  const std::string note =
      "[" + std::to_string(all.size() - (back.size() - back.find('\n') - 1)) + " bytes of output not kept]\n";
  EXPECT_EQ(back.substr(0, back.find('\n') + 1), note);
  const std::string kept = back.substr(back.find('\n') + 1);
  EXPECT_LE(kept.size(), kHeldTextSize);
  EXPECT_GE(kept.size(), kHeldTextSize / 2);
  EXPECT_EQ(all.substr(all.size() - kept.size()), kept) << "the end of the text, as written";
}

TEST(TerminalRequest, UnknownValuesAreNamedAndNotUsed) {
  setenv("CELSHOW_SCREEN", "tv", 1);
  setenv("CELSHOW_TERMINAL", "sixels", 1);
  testing::internal::CaptureStderr();
  TerminalRequest r = RequestFromEnvironment("celshow");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.screen, "");
  EXPECT_EQ(r.protocol, "");
  EXPECT_NE(err.find("celshow: CELSHOW_SCREEN=tv is not known; it takes window, terminal or none"), std::string::npos)
      << err;
  EXPECT_NE(err.find("CELSHOW_TERMINAL=sixels is not known; it takes kitty, sixel, iterm or symbols"),
            std::string::npos)
      << err;
  setenv("CELSHOW_SCREEN", "none", 1);
  setenv("CELSHOW_TERMINAL", "kitty", 1);
  r = RequestFromEnvironment("celshow");
  EXPECT_EQ(r.screen, "none");
  EXPECT_EQ(r.protocol, "kitty");
  unsetenv("CELSHOW_SCREEN");
  unsetenv("CELSHOW_TERMINAL");
}

TEST(TerminalRequest, HandedOverAndReadBack) {
  auto page = std::make_unique<TerminalPage>();
  TerminalRequest r;
  r.screen = "terminal";
  r.protocol = "symbols";
  r.path = "/dev/pts/7";
  r.env = {"TERM=xterm-kitty", "COLORTERM=truecolor"};
  HandOver(*page, r);
  uint32_t serial = 1;
  TerminalRequest back = ReadRequest(*page, &serial);
  EXPECT_EQ(serial % 2, 0u);
  EXPECT_EQ(back.screen, "terminal");
  EXPECT_EQ(back.protocol, "symbols");
  EXPECT_EQ(back.path, "/dev/pts/7");
  EXPECT_EQ(back.env, r.env);
  // a program without a terminal hands over none: a terminal of long ago is never taken up
  TerminalRequest none;
  HandOver(*page, none);
  back = ReadRequest(*page, nullptr);
  EXPECT_EQ(back.path, "");
  EXPECT_TRUE(back.env.empty());
  EXPECT_EQ(back.screen, "");
}

TEST(TerminalRequest, AProgramThatDiedHandingOverHoldsTheDeviceNotUp) {
  SharedPage shared;
  TerminalPage* page = shared.get();
  ASSERT_NE(page, nullptr);
  TerminalRequest r;
  r.screen = "terminal";
  r.path = "/dev/pts/3";
  HandOver(*page, r);
  // the program is in the middle of its writing when it dies: its lock held, the count odd
  ASSERT_TRUE(DiesAfter([page] {
    pthread_mutex_lock(&page->request_lock);
    page->serial.fetch_add(1);
  }));
  ASSERT_EQ(page->serial.load() % 2, 1u);
  uint32_t serial = 1;
  const TerminalRequest back = ReadRequest(*page, &serial);
  EXPECT_EQ(back.screen, "terminal");
  EXPECT_EQ(back.path, "/dev/pts/3");
  EXPECT_EQ(serial % 2, 0u);
  EXPECT_EQ(page->serial.load() % 2, 0u) << "the count is even again";
  HandOver(*page, TerminalRequest{});
  EXPECT_EQ(ReadRequest(*page, nullptr).path, "") << "the next program hands over as before";
}

TEST(HeldText, AProgramKilledWhileHoldingTextStopsNobody) {
  SharedPage shared;
  TerminalPage* page = shared.get();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(DiesAfter([page] {
    pthread_mutex_lock(&page->held_lock);
    std::memcpy(page->held, "half", 4);
    page->held_length = 4;
  }));
  HoldText(*page, " and more\n", 10);
  EXPECT_EQ(TakeHeldText(*page), "half and more\n");
}

// A session of its own on a terminal, in a child process that lives until it is
// told to end: what a shell in a terminal window is to the terminal.
class Session {
 public:
  // The child makes the terminal its controlling one, then runs first() there.
  Session(int slave, const std::function<void()>& first) {
    int ready[2], end[2];
    if (pipe(ready) != 0 || pipe(end) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(end[1]);
      const bool ok = setsid() > 0 && ioctl(slave, TIOCSCTTY, 0) == 0;
      if (ok) first();
      const char said = ok ? 'y' : 'n';
      if (write(ready[1], &said, 1) != 1) _exit(1);
      char ignored;
      while (read(end[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(end[0]);
    end_ = end[1];
    char said = 0;
    ok_ = pid_ > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
  }
  ~Session() { End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  // Ends the session: its leader exits and the terminal is nobody's.
  void End() {
    if (end_ < 0) return;
    close(end_);
    end_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
  bool ok_ = false;
};

bool LinesAndEcho(int fd) {
  termios now{};
  return tcgetattr(fd, &now) == 0 && (now.c_lflag & ICANON) && (now.c_lflag & ECHO);
}
void MakeRaw(int fd) {
  termios raw{};
  tcgetattr(fd, &raw);
  raw.c_lflag &= ~(ICANON | ECHO);
  tcsetattr(fd, TCSANOW, &raw);
}

// A terminal's number is given again once it closes, so the terminal found by
// that number later may be someone else's, made raw by its own program: the
// settings a killed show left go back only while the session that saved them
// still has the terminal.
TEST(TerminalSettings, GoBackOnlyToTheSessionThatSavedThem) {
  SharedPage page;
  ASSERT_NE(page.get(), nullptr);
  int master = -1, slave = -1;
  termios shell = testutil::ShellTermios();
  ASSERT_EQ(openpty(&master, &slave, nullptr, &shell, nullptr), 0);
  {
    // the show saves the settings of its terminal and makes it raw, then is killed
    Session first(slave, [&] {
      SaveSettings(*page.get(), slave, shell);
      MakeRaw(slave);
    });
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(page.get()->settings_session, first.pid());
    EXPECT_TRUE(SessionHoldsTerminal(first.pid(), page.get()->settings_device));
    EXPECT_FALSE(LinesAndEcho(slave));
    EXPECT_TRUE(RestoreSettingsLeftRaw(*page.get(), slave));
    EXPECT_TRUE(LinesAndEcho(slave)) << "its shell's settings are back";
    EXPECT_FALSE(RestoreSettingsLeftRaw(*page.get(), slave)) << "not raw: left as it is";
    MakeRaw(slave);
    first.End();
    EXPECT_FALSE(SessionHoldsTerminal(first.pid(), page.get()->settings_device));
    EXPECT_FALSE(RestoreSettingsLeftRaw(*page.get(), slave)) << "its session is gone";
    EXPECT_FALSE(LinesAndEcho(slave));
  }
  {
    // the same terminal, the same number, another session: its own program made it raw
    Session second(slave, [] {});
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(SessionHoldsTerminal(second.pid(), page.get()->settings_device));
    EXPECT_FALSE(RestoreSettingsLeftRaw(*page.get(), slave));
    EXPECT_FALSE(LinesAndEcho(slave)) << "another session's settings were changed";
  }
  EXPECT_FALSE(SessionHoldsTerminal(0, page.get()->settings_device));
  EXPECT_FALSE(SessionHoldsTerminal(getpid(), page.get()->settings_device)) << "not this process's terminal";
  close(master);
  close(slave);
}

TEST(OpenTerminal, RefusesWhatIsNoTerminal) {
  std::string why;
  EXPECT_LT(OpenTerminal("/dev/null", true, &why), 0);
  EXPECT_NE(why.find("is not a terminal of this user"), std::string::npos) << why;
  EXPECT_LT(OpenTerminal("relative/tty", true, &why), 0);
  EXPECT_LT(OpenTerminal("", true, &why), 0);
}

}  // namespace
}  // namespace pc
