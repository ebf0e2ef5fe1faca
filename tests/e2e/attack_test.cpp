// What another user of a shared machine can try against the programs, run as
// root with the attacker as the user nobody: the private folder swapped for a
// link while a show starts.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "tests/player/anim_builder.h"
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
    all[name] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) +
                " " + std::string(bytes.begin(), bytes.end());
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
  ShowMany("not used; the show runs unseen");
}

}  // namespace
