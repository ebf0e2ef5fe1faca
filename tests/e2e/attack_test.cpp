// What another user of a shared machine can try against the programs, run as
// root with the attacker as the user nobody: the private folder swapped for a
// link while a show starts; and what a full disk does to a recording.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "platform/pc/vga.h"
#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr uid_t kNobody = 65534;
constexpr int kRuns = 200;

// Everything a folder holds, with owner and mode: two snapshots compare equal
// only when nothing in it was made, removed or changed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> all;
  DIR* d = opendir(folder.c_str());
  if (!d) return {{"", "cannot be read"}};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    lstat((folder + "/" + name).c_str(), &st);
    const Bytes bytes = S_ISREG(st.st_mode) ? testutil::ReadFile(folder + "/" + name) : Bytes{};
    all[name] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                std::string(bytes.begin(), bytes.end());
  }
  closedir(d);
  return all;
}

// Runs fn in a child process as the user nobody; the child ends with fn's result.
pid_t AsNobody(const std::function<int()>& fn) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(fn());
  }
  return child;
}

// Exchanges two names in a folder for ever, as fast as it can.
int ExchangeForEver(const std::string& folder, const char* a, const char* b) {
  for (;;) renameat2(AT_FDCWD, (folder + "/" + a).c_str(), AT_FDCWD, (folder + "/" + b).c_str(), RENAME_EXCHANGE);
}

class Attack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the attacks need root, to act as another user";
    // nobody may walk into the test's folder, but not into the victim's
    chmod(base_.path().c_str(), 0755);
    mkdir(Victim().c_str(), 0700);
    testutil::WriteFile(Victim() + "/display", std::string("the victim's file"));
    testutil::WriteFile(Victim() + "/notes", std::string("more of the victim's"));
    film_ = base_ / "tiny.anm";
    testutil::WriteFile(film_, anim::Cat({anim::Full(anim::Pattern(3)), anim::EndFrame(), anim::End()}));
    chmod(film_.c_str(), 0644);
  }
  void TearDown() override {
    if (attacker_ > 0) {
      kill(attacker_, SIGKILL);
      waitpid(attacker_, nullptr, 0);
    }
  }
  std::string Victim() const { return base_ / "victim"; }
  std::string Runtime() const { return base_ / "xdg"; }

  // celshow film 0 NEXT, kRuns times, with the runtime folder under attack.
  void ShowMany(const std::string& expect_in_err) {
    testutil::RunOptions o;
    o.env["XDG_RUNTIME_DIR"] = Runtime();
    o.env["DISPLAY"] = "";
    o.env["WAYLAND_DISPLAY"] = "";
    const auto before = Snapshot(Victim());
    for (int run = 0; run < kRuns; ++run) {
      const auto r = testutil::Run({testutil::BinPath("celshow"), film_, "0", "NEXT"}, o);
      ASSERT_EQ(Snapshot(Victim()), before) << "run " << run << ": the victim's folder changed";
      ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.err;
      ASSERT_NE(r.err.find(expect_in_err), std::string::npos) << "run " << run << ": " << r.err;
    }
  }

  testutil::TempDir base_;
  std::string film_;
  pid_t attacker_ = -1;
};

// A runtime folder that others can write: they could swap our folder for a
// link to any folder of ours between a look at it and its use. It is refused.
TEST_F(Attack, ExchangeRaceInARuntimeFolderOpenToOthers) {
  mkdir(Runtime().c_str(), 0777);
  chmod(Runtime().c_str(), 0777);
  ASSERT_EQ(mkdir((Runtime() + "/celshow").c_str(), 0700), 0);
  const std::string xdg = Runtime();
  const std::string victim = Victim();
  attacker_ = AsNobody([&] {
    if (symlink(victim.c_str(), (xdg + "/bait").c_str()) != 0) return 1;
    return ExchangeForEver(xdg, "celshow", "bait");
  });
  ShowMany("XDG_RUNTIME_DIR is refused");
}

// A sticky runtime folder of ours: others may add names of their own there
// (a link, a folder of theirs) and swap them, but never ours.
TEST_F(Attack, ExchangeRaceInAStickyRuntimeFolder) {
  mkdir(Runtime().c_str(), 0700);
  chmod(Runtime().c_str(), 01777);
  const std::string xdg = Runtime();
  const std::string victim = Victim();
  attacker_ = AsNobody([&] {
    if (mkdir((xdg + "/celshow").c_str(), 0700) != 0) return 1;
    if (symlink(victim.c_str(), (xdg + "/bait").c_str()) != 0) return 1;
    return ExchangeForEver(xdg, "celshow", "bait");
  });
  // wait until the attacker's names are there, so that every run meets them
  for (;;) {
    struct stat st;
    if (lstat((xdg + "/bait").c_str(), &st) == 0) break;
    int status;
    ASSERT_EQ(waitpid(attacker_, &status, WNOHANG), 0) << "the attacker could not set up";
    sched_yield();
  }
  ShowMany("not used; the show runs unseen; Esc ends it");
}

// A mount namespace of this test's own, where a small tmpfs makes a full disk
// that vanishes with the test. False (and why) when the kernel refuses one.
bool PrivateMounts(std::string* why) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("the kernel refuses a mount namespace: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// A tmpfs of the test's own on /tmp (in its private mount namespace). Our
// programs may be built under /tmp (a clone there): their folder is bound
// back to where it was, so that the runs still find them. False (and why)
// when a mount fails.
bool TmpOfOurOwn(std::string* why) {
  const std::string bin = testutil::BinPath("");
  const int held = open(bin.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return *why = bin + ": " + std::strerror(errno), false;
  bool ok = mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
  if (!ok) *why = std::string("tmpfs on /tmp: ") + std::strerror(errno);
  if (ok && bin.rfind("/tmp/", 0) == 0) {
    std::error_code ec;
    std::filesystem::create_directories(bin, ec);
    ok = !ec && mount(("/proc/self/fd/" + std::to_string(held)).c_str(), bin.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!ok) *why = bin + " bound back: " + (ec ? ec.message() : std::strerror(errno));
  }
  close(held);
  return ok;
}

// A recording device started on purpose: ready once it holds the block.
class RecordingDevice {
 public:
  RecordingDevice(const std::map<std::string, std::string>& env, const std::string& record, const std::string& log) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    testutil::SpawnOptions o;
    o.env = env;
    o.out = o.err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.more_fds[3] = ready[1];
    o.own_group = false;
    device_ = std::make_unique<testutil::Child>(
        std::vector<std::string>{testutil::BinPath("celdisplay"), "--headless", "--record", record, "--ready-fd", "3"},
        o);
    close(o.out);
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
  }
  // Waits for the device to end (after celdisplay --stop); its exit status.
  int Wait() { return device_ ? device_->Wait() : -1; }

 private:
  std::unique_ptr<testutil::Child> device_;  // killed at the end if still there
};

struct FullDisk {
  const char* what;
  const char* options;  // of the tmpfs
};

class FullDiskTest : public ::testing::TestWithParam<FullDisk> {};

// A show of 20 frames recorded on a disk that holds one picture: the recording
// stops at the first that does not fit, says so, and the device's status says
// so too; the index lists only pictures that are there whole.
TEST_P(FullDiskTest, RecordingStopsWithAClearMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << why;
  testutil::TempDir runtime, work, disk;
  ASSERT_EQ(mount("tmpfs", disk.path().c_str(), "tmpfs", 0, GetParam().options), 0) << std::strerror(errno);
  Bytes film;
  for (int i = 0; i < 20; ++i) anim::Append(film, anim::Cat({anim::Full(anim::Pattern(i)), anim::EndFrame()}));
  anim::Append(film, anim::End());
  testutil::WriteFile(work / "show.anm", film);
  const std::map<std::string, std::string> env{
      {"XDG_RUNTIME_DIR", runtime.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  const std::string rec = disk / "rec";
  RecordingDevice device(env, rec, work / "device.log");
  testutil::RunOptions o;
  o.env = env;
  const auto show = testutil::Run({testutil::BinPath("celshow"), work / "show.anm", "0", "1"}, o);
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(testutil::Run({testutil::BinPath("celdisplay"), "--stop"}, o).status, 0);
  EXPECT_EQ(device.Wait(), 1) << "the status says that the recording failed";
  const Bytes log = testutil::ReadFile(work / "device.log");
  const std::string said(log.begin(), log.end());
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_NE(said.find("the recording stops here"), std::string::npos) << said;

  std::istringstream index([&] {
    const Bytes b = testutil::ReadFile(rec + "/index.tsv");
    return std::string(b.begin(), b.end());
  }());
  std::string line;
  int pictures = 0;
  unsigned long long lines = 0;
  while (std::getline(index, line)) {
    ++lines;
    const std::string file = line.substr(line.rfind('\t') + 1);
    if (file == "-") continue;
    ++pictures;
    const testutil::Picture p = testutil::ReadPNM(rec + "/" + file);
    EXPECT_EQ(p.width, pc::kScreenWidth) << file;
    EXPECT_EQ(p.pixels.size(), pc::kScreenBytes * 3) << file << " is whole";
  }
  EXPECT_LE(pictures, 1) << "the disk holds one picture";
  DIR* d = opendir(rec.c_str());
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    EXPECT_NE(name[0], '.') << name << " left behind";
  }
  closedir(d);
  // the device's last line counts only the screens written whole; the others are lost
  unsigned long long recorded = 0, lost = 0;
  const size_t at = said.find("pictures recorded");
  ASSERT_NE(at, std::string::npos) << said;
  ASSERT_EQ(std::sscanf(said.c_str() + said.rfind('\n', at) + 1, "celdisplay: %llu pictures recorded, %llu lost",
                        &recorded, &lost),
            2)
      << said;
  EXPECT_EQ(recorded, lines) << said;
  EXPECT_GE(lost, 1u) << said;
  umount2(disk.path().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest,
                         ::testing::Values(FullDisk{"out_of_space", "size=300k"},
                                           FullDisk{"out_of_inodes", "size=4m,nr_inodes=4"}),
                         [](const auto& info) { return std::string(info.param.what); });

// Links put where a recording goes: the device refuses the folder at once and
// the file the link leads to is never written.
TEST(RecordingLinks, AreRefusedAndLeadNowhere) {
  for (const char* name : {"index.tsv", "000001.ppm"}) {
    testutil::TempDir runtime, work;
    testutil::WriteFile(work / "victim", std::string("the victim's file"));
    mkdir((work / "rec").c_str(), 0755);
    ASSERT_EQ(symlink((work / "victim").c_str(), (work / "rec/" + name).c_str()), 0);
    RecordingDevice device({{"XDG_RUNTIME_DIR", runtime.path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                           work / "rec", work / "device.log");
    EXPECT_EQ(device.Wait(), 1) << name;
    const Bytes log = testutil::ReadFile(work / "device.log");
    EXPECT_NE(std::string(log.begin(), log.end()).find("link"), std::string::npos) << name;
    const Bytes victim = testutil::ReadFile(work / "victim");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "the victim's file") << name;
  }
}

// Without a usable XDG_RUNTIME_DIR the folder is /tmp/celshow-<uid>, where
// everyone may add names. In a /tmp of the test's own (a tmpfs in a private
// mount namespace), another user puts a folder of theirs and a link to the
// victim under our name in turn: every run refuses what it finds.
TEST(AttackOnTmp, TheFallbackFolderIsNeverAnotherUsersOrALink) {
  if (geteuid() != 0) GTEST_SKIP() << "the attacks need root, to act as another user";
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(TmpOfOurOwn(&why)) << why;
  struct Unmount {
    ~Unmount() { umount2("/tmp", MNT_DETACH); }  // with the folder bound back in it
  } unmount;
  const std::string victim = "/tmp/victim";
  ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
  testutil::WriteFile(victim + "/display", std::string("the victim's file"));
  ASSERT_EQ(mkdir("/tmp/films", 0755), 0);
  testutil::WriteFile("/tmp/films/tiny.anm", anim::Cat({anim::Full(anim::Pattern(3)), anim::EndFrame(), anim::End()}));
  const std::string ours = "celshow-" + std::to_string(geteuid());
  // ended however the test ends, so that it never outlives the test holding its output open
  struct Attacker {
    pid_t pid;
    ~Attacker() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } attacker{AsNobody([&] {
    if (mkdir(("/tmp/" + ours).c_str(), 0700) != 0) return 1;
    if (symlink(victim.c_str(), "/tmp/bait") != 0) return 1;
    return ExchangeForEver("/tmp", ours.c_str(), "bait");
  })};
  for (;;) {
    struct stat st;
    if (lstat("/tmp/bait", &st) == 0) break;
    int status;
    ASSERT_EQ(waitpid(attacker.pid, &status, WNOHANG), 0) << "the attacker could not set up";
    sched_yield();
  }
  testutil::RunOptions o;
  o.env["XDG_RUNTIME_DIR"] = "";  // empty: not used, and said
  o.env["DISPLAY"] = "";
  o.env["WAYLAND_DISPLAY"] = "";
  const auto before = Snapshot(victim);
  for (int run = 0; run < kRuns; ++run) {
    const auto r = testutil::Run({testutil::BinPath("celshow"), "/tmp/films/tiny.anm", "0", "NEXT"}, o);
    ASSERT_EQ(Snapshot(victim), before) << "run " << run << ": the victim's folder changed";
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.err;
    const size_t said = r.err.find("is not an absolute path");
    ASSERT_NE(said, std::string::npos) << r.err;
    ASSERT_EQ(r.err.find("is not an absolute path", said + 1), std::string::npos) << "said once: " << r.err;
    ASSERT_NE(r.err.find("not used; the show runs unseen"), std::string::npos) << "run " << run << ": " << r.err;
  }
}

}  // namespace
