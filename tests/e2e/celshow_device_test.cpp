// The display device's life: started by the emulated BIOS when celshow sets
// the graphics mode, one per PC, replaced when it died, ended by text mode;
// and the device program's own command line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "tests/e2e/show_device.h"
#include "tests/support/anim_builder.h"

namespace {

using testutil::Bytes;

class OwnPc : public ::testing::Test {
 protected:
  void SetUp() override {
    env_["XDG_RUNTIME_DIR"] = runtime_.path();
    // no display to reach: the device that celshow starts runs without a window
    env_["DISPLAY"] = "";
    env_["WAYLAND_DISPLAY"] = "";
  }
  void TearDown() override { Display({"--stop"}); }
  testutil::RunResult Prog(const std::string& name, const std::vector<std::string>& args) {
    testutil::RunOptions o;
    o.env = env_;
    o.timeout_ms = 20000;
    return testutil::RunOurs(name, args, o);
  }
  testutil::RunResult Celshow(const std::vector<std::string>& args) { return Prog("celshow", args); }
  testutil::RunResult Display(const std::vector<std::string>& args) { return Prog("celdisplay", args); }
  bool Running() { return Display({"--status"}).status == 0; }
  // The device's process id, from its status line.
  int DevicePid() {
    const auto r = Display({"--status"});
    if (r.status != 0) return 0;
    return std::stoi(r.out.substr(r.out.find('\t') + 1));
  }
  // Device processes that serve this test's PC, found by their program and environment.
  int DevicesOfThisPc() {
    int n = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
      if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
      const std::string dir = std::string("/proc/") + e->d_name;
      char exe[4096];
      ssize_t len = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
      if (len <= 0) continue;
      exe[len] = '\0';
      if (std::string(exe) != testutil::BinPath("celdisplay")) continue;
      const Bytes env = testutil::ReadFile(dir + "/environ");
      const std::string want = "XDG_RUNTIME_DIR=" + runtime_.path();
      if (std::search(env.begin(), env.end(), want.begin(), want.end()) != env.end()) ++n;
    }
    closedir(proc);
    return n;
  }
  std::string Film() {
    const std::string path = work_ / "f.anm";
    testutil::WriteFile(path, anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::End()}));
    return path;
  }

  testutil::TempDir runtime_, work_;
  std::map<std::string, std::string> env_;
};

TEST_F(OwnPc, ACompleteShowStartsADeviceThatEndsWithIt) {
  ASSERT_FALSE(Running());
  const auto r = Celshow({Film(), "0", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "celshow: no display can be reached (see DISPLAY, WAYLAND_DISPLAY) and no terminal shows pictures; "
            "the show runs unseen; Esc ends it (CELSHOW_SCREEN chooses window, terminal or none)\n")
      << "said once, and nothing of the device mixed into celshow's output";
  EXPECT_TRUE(e2e::WaitFor([&] { return !Running(); })) << "the device ends with text mode";
  const Bytes log = testutil::ReadFile(runtime_ / "celshow/celdisplay.log");
  EXPECT_NE(std::string(log.begin(), log.end()).find("celdisplay:"), std::string::npos)
      << "the device wrote to its log in the private folder";
}

TEST_F(OwnPc, ASegmentedShowKeepsOneDeviceToTheEnd) {
  ASSERT_EQ(Celshow({Film(), "0", "FIRST"}).status, 0);
  ASSERT_TRUE(Running()) << "FIRST leaves the graphics mode, and the device, on";
  const int pid = DevicePid();
  ASSERT_EQ(Celshow({Film(), "0", "NEXT"}).status, 0);
  EXPECT_EQ(DevicePid(), pid);
  ASSERT_EQ(Celshow({Film(), "0", "LAST"}).status, 0);
  EXPECT_TRUE(e2e::WaitFor([&] { return !Running(); }));
}

TEST_F(OwnPc, AKilledDeviceIsReplaced) {
  ASSERT_EQ(Celshow({Film(), "0", "FIRST"}).status, 0);
  const int pid = DevicePid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_TRUE(e2e::WaitFor([&] { return !Running(); })) << "its death is seen at once";
  ASSERT_EQ(Celshow({Film(), "0", "FIRST"}).status, 0);
  EXPECT_TRUE(Running());
  EXPECT_NE(DevicePid(), pid);
  EXPECT_EQ(DevicesOfThisPc(), 1);
}

TEST_F(OwnPc, ShowsThatRunAtOnceHaveAScreenEach) {
  // three shows that have played and wait for a key, all at once
  const std::string film = Film();
  std::vector<std::unique_ptr<e2e::Background>> shows;
  for (int i = 0; i < 3; ++i) {
    shows.push_back(std::make_unique<e2e::Background>(std::vector<std::string>{testutil::BinPath("celshow"), film, "0"},
                                                      env_, work_ / ("show" + std::to_string(i) + ".out")));
  }
  std::vector<pid_t> on(3);
  ASSERT_TRUE(e2e::WaitFor([&] {
    for (int pc = 0; pc < 3; ++pc) on[pc] = e2e::WaitsForAKey(runtime_.path(), pc);
    return on[0] && on[1] && on[2];
  }));
  EXPECT_EQ(std::set<pid_t>(on.begin(), on.end()).size(), 3u) << "a PC each";
  EXPECT_EQ(DevicesOfThisPc(), 3) << "a device each";
  const std::string status = Display({"--status"}).out;
  for (const char* screen : {"\tscreen 0\n", "\tscreen 1\n", "\tscreen 2\n"}) {
    EXPECT_NE(status.find(screen), std::string::npos) << status;
  }
  // a key for one screen ends the show there, and only that one
  ASSERT_EQ(Display({"--pc", "1", "--key", "27"}).status, 0);
  for (auto& show : shows) {
    if (show->pid() != on[1]) continue;
    EXPECT_EQ(show->Wait(), 0);
  }
  for (auto& show : shows) {
    if (show->pid() != on[1]) {
      EXPECT_LT(show->Wait(0), 0) << "the shows of the other screens go on";
    }
  }
  // --stop ends the others
  EXPECT_EQ(Display({"--stop"}).status, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shows[i]->Wait(), 0) << i;
    const Bytes out = testutil::ReadFile(work_ / ("show" + std::to_string(i) + ".out"));
    EXPECT_TRUE(std::string(out.begin(), out.end()).ends_with(e2e::kCelshowBanner)) << i;
  }
}

TEST_F(OwnPc, AShowOfAnotherTerminalIsNotASegment) {
  // a segmented show in a terminal: FIRST, then LAST once told to go on
  const std::string film = Film();
  const std::string cel = testutil::BinPath("celshow");
  termios t = testutil::ShellTermios();
  testutil::SpawnOptions o;
  o.env = env_;
  o.env["TERM"] = "xterm";
  o.env["CELSHOW_SCREEN"] = "none";  // the terminal tells the show apart; it need not show it
  o.terminal = &t;
  testutil::Child script({"/bin/sh", "-c",
                          cel + " " + film + " 0 FIRST && touch " + (work_ / "first") + " && read line && " + cel +
                              " " + film + " 0 LAST"},
                         o);
  ASSERT_TRUE(e2e::WaitFor([&] { return testutil::FileExists(work_ / "first"); }));
  // a show from elsewhere comes meanwhile: a screen of its own, not the segment's
  e2e::Background other({cel, film, "0"}, env_, work_ / "other.out");
  ASSERT_TRUE(e2e::WaitFor([&] { return e2e::WaitsForAKey(runtime_.path(), 1) == other.pid(); }));
  EXPECT_EQ(DevicesOfThisPc(), 2);
  // the last segment, from the first show's terminal, joins that show
  ASSERT_EQ(write(script.terminal(), "\n", 1), 1);
  EXPECT_EQ(script.Wait(), 0);
  uint32_t first_mode = 0, other_mode = 0;
  ASSERT_TRUE(e2e::LookAtPc(runtime_.path(), [&](const pc::Block& b) { first_mode = b.header->mode.load(); }));
  ASSERT_TRUE(e2e::LookAtPc(
      runtime_.path(), [&](const pc::Block& b) { other_mode = b.header->mode.load(); }, 1));
  EXPECT_EQ(first_mode, 0x03u) << "the last segment restored the first show's screen";
  EXPECT_EQ(other_mode, 0x13u) << "and left the other show's alone";
  EXPECT_LT(other.Wait(0), 0) << "which goes on";
  EXPECT_EQ(Display({"--stop"}).status, 0);
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(OwnPc, ADeviceStartedOnPurposeOutlivesTextMode) {
  e2e::Background device({testutil::BinPath("celdisplay"), "--headless"}, env_, work_ / "device.log");
  ASSERT_TRUE(e2e::WaitFor([&] { return Running(); }));
  const auto second = Display({"--headless"});
  EXPECT_EQ(second.status, 1) << "one device per PC";
  EXPECT_NE(second.err.find("already running"), std::string::npos);
  ASSERT_EQ(Celshow({Film(), "0", "1"}).status, 0);
  EXPECT_TRUE(Running()) << "still up after text mode";
  const auto stop = Display({"--stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.err.find("no device"), std::string::npos) << "it was still there to be stopped";
  EXPECT_EQ(device.Wait(60000), 0) << "--stop ends it";
  EXPECT_FALSE(Running());
}

TEST_F(OwnPc, ForeignBlockIsNeverUsed) {
  // a private folder open to others: refused, the show runs unseen
  ASSERT_EQ(mkdir((runtime_ / "celshow").c_str(), 0755), 0);
  chmod((runtime_ / "celshow").c_str(), 0755);
  const auto r = Celshow({Film(), "0", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("mode is not 0700"), std::string::npos) << r.err;
  EXPECT_FALSE(testutil::FileExists(runtime_ / "celshow/display")) << "nothing made in it";
}

struct KeyArg {
  const char* key;
  int status;
};

TEST_F(OwnPc, KeysAreCheckedAndNeedAPc) {
  EXPECT_EQ(Display({"--key", "27"}).status, 1) << "no PC has run here yet";
  ASSERT_EQ(Celshow({Film(), "0", "FIRST"}).status, 0);
  const KeyArg cases[] = {{"27", 0},  {"255", 0},   {"0:72", 0}, {"0", 2},  {"256", 2},
                          {"0:0", 2}, {"0:256", 2}, {"x", 2},    {"-1", 2}, {"", 2}};
  for (const KeyArg& c : cases) EXPECT_EQ(Display({"--key", c.key}).status, c.status) << c.key;
  // 3 keys are in the buffer; 13 more fill it, and the next is dropped
  for (int i = 0; i < 13; ++i) ASSERT_EQ(Display({"--key", "32"}).status, 0) << i;
  EXPECT_EQ(Display({"--key", "32"}).status, 1) << "a full buffer drops the key";
}

// Whether keys wait in the keyboard buffer of the PC in runtime.
bool KeysWaiting(const std::string& runtime) {
  bool waiting = false;
  EXPECT_TRUE(e2e::LookAtPc(runtime, [&](const pc::Block& b) { waiting = !pc::RingEmpty(b.header->ring); }));
  return waiting;
}

TEST_F(OwnPc, StoppingDropsTheKeysTyped) {
  ASSERT_EQ(Celshow({Film(), "0", "FIRST"}).status, 0);
  ASSERT_EQ(Display({"--key", "32"}).status, 0) << "a segmented show waits for its next segment";
  ASSERT_TRUE(KeysWaiting(runtime_.path()));
  ASSERT_EQ(Display({"--stop"}).status, 0);
  EXPECT_FALSE(KeysWaiting(runtime_.path()));
}

TEST_F(OwnPc, StoppingEndsAShowThatWaitsForAKey) {
  // on the real clock: the show has played and waits for a key that nobody types
  e2e::Background show({testutil::BinPath("celshow"), Film(), "0"}, env_, work_ / "show.out");
  ASSERT_TRUE(e2e::WaitFor([&] { return e2e::WaitsForAKey(runtime_.path()); }));
  EXPECT_EQ(Display({"--stop"}).status, 0);
  EXPECT_EQ(show.Wait(), 0) << "it ends as after Esc";
  const Bytes out = testutil::ReadFile(work_ / "show.out");
  EXPECT_TRUE(std::string(out.begin(), out.end()).ends_with(e2e::kCelshowBanner)) << "then text mode and the banner";
}

// A device that dies under a show (here killed; a device cut off from its
// display ends as suddenly) leaves it with a screen that nobody sees and keys
// that nobody types: the show ends as after Esc, whatever it is waiting for.
struct Death {
  const char* name;
  const char* speed;
  const char* segment;     // "" for a complete show
  pc::ProgramState waits;  // what the show waits for when the device dies
};
class DeviceDeath : public OwnPc, public testing::WithParamInterface<Death> {};

TEST_P(DeviceDeath, EndsTheShowOnIt) {
  const Death& d = GetParam();
  const std::string film = work_ / "ab.anm";
  testutil::WriteFile(film, anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::Full(anim::Pattern(2)),
                                       anim::EndFrame(), anim::End()}));
  std::vector<std::string> argv{testutil::BinPath("celshow"), film, d.speed};
  if (*d.segment) argv.push_back(d.segment);
  e2e::Background show(argv, env_, work_ / "show.out");
  e2e::WaitOnPc(runtime_.path(), [&](const pc::Block& b) { return e2e::AProgramWaits(b, d.waits); });
  const int device = DevicePid();
  ASSERT_GT(device, 0);
  ASSERT_EQ(kill(device, SIGKILL), 0);
  EXPECT_EQ(show.Wait(), 0) << "it ends as after Esc";
  const Bytes out = testutil::ReadFile(work_ / "show.out");
  const std::string text(out.begin(), out.end());
  if (*d.segment) {
    EXPECT_EQ(text.find(e2e::kCelshowTitle), std::string::npos) << "a first segment prints no banner:\n" << text;
  } else {
    EXPECT_TRUE(text.ends_with(e2e::kCelshowBanner)) << "then the banner:\n" << text;
  }
  uint32_t mode = 0;
  ASSERT_TRUE(e2e::LookAtPc(runtime_.path(), [&](const pc::Block& b) { mode = b.header->mode.load(); }));
  EXPECT_EQ(mode, 0x03u) << "the whole show ended: text mode";
}

INSTANTIATE_TEST_SUITE_P(Waits, DeviceDeath,
                         testing::Values(Death{"ForAKey", "0", "", pc::kProgramWaitingForKey},
                                         Death{"InADaysLongDelay", "2147483647", "", pc::kProgramWaiting},
                                         Death{"InAFirstSegment", "2147483647", "FIRST", pc::kProgramWaiting}),
                         [](const testing::TestParamInfo<Death>& info) { return std::string(info.param.name); });

// A segmented show waits for its next segment with no program running: its
// device's death ends it too. The next segment finds text mode, as after a
// show ended by Esc, and starts no device; the last prints the banner.
TEST_F(OwnPc, ASegmentedShowEndsWithTheDeviceThatDiedWhileItWaited) {
  ASSERT_EQ(Celshow({Film(), "0", "FIRST"}).status, 0);
  const int device = DevicePid();
  ASSERT_GT(device, 0);
  ASSERT_EQ(kill(device, SIGKILL), 0);
  e2e::WaitForExit(device);
  const auto next = Celshow({Film(), "0", "NEXT"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.out, "");
  EXPECT_FALSE(Running()) << "nothing to show it on: the show has ended";
  uint32_t mode = 0;
  bool keys = true;
  ASSERT_TRUE(e2e::LookAtPc(runtime_.path(), [&](const pc::Block& b) {
    mode = b.header->mode.load();
    keys = !pc::RingEmpty(b.header->ring);
  }));
  EXPECT_EQ(mode, 0x03u);
  EXPECT_FALSE(keys);
  const auto last = Celshow({Film(), "0", "LAST"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, e2e::kCelshowBanner);
}

TEST_F(OwnPc, StoppingWhenNothingRuns) {
  const auto r = Display({"--stop"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("no device"), std::string::npos);
}

}  // namespace
