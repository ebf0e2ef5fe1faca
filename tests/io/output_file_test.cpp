// The one output module: files and sets of files that appear whole or not at
// all, with the earlier file's permission bits, and nothing left behind by a
// failure or an ending signal.
#include "io/output_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

std::vector<std::string> Names(const std::string& dir) { return testutil::FileNames(dir); }

std::string Text(const std::string& path) {
  const testutil::Bytes b = testutil::ReadFile(path);
  return std::string(b.begin(), b.end());
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

io::OutputRules Replacing() {
  io::OutputRules rules;
  rules.replace = true;
  return rules;
}

bool WriteWhole(const std::string& path, const std::string& text, const io::OutputRules& rules, std::string* why) {
  io::OutputFile out;
  return out.Open(path, rules, why) && out.Write(text.data(), text.size()) && out.Commit(why);
}

TEST(OutputFile, KeepsTheEarlierPermissionBitsAndGivesANewFileTheUsualOnes) {
  testutil::TempDir dir;
  std::string why;
  for (mode_t mode : {0600, 0640, 0755}) {
    const std::string path = dir / ("kept" + std::to_string(mode));
    testutil::WriteFile(path, std::string("old"));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(WriteWhole(path, "new", Replacing(), &why)) << why;
    EXPECT_EQ(Text(path), "new");
    EXPECT_EQ(Mode(path), mode) << std::oct << mode;
  }
  const mode_t mask = umask(022);
  ASSERT_TRUE(WriteWhole(dir / "fresh", "x", {}, &why)) << why;
  umask(mask);
  EXPECT_EQ(Mode(dir / "fresh"), 0644u);
}

// The temporary name is short: a name of the longest length a folder takes
// can be written and replaced.
TEST(OutputFile, TheLongestLegalNameCanBeWrittenAndReplaced) {
  testutil::TempDir dir;
  const std::string longest = dir / std::string(255, 'n');
  std::string why;
  ASSERT_TRUE(WriteWhole(longest, "first", {}, &why)) << why;
  ASSERT_TRUE(WriteWhole(longest, "second", Replacing(), &why)) << why;
  EXPECT_EQ(Text(longest), "second");
  EXPECT_EQ(Names(dir.path()).size(), 1u);
}

// What stands under the name decides, each case with what it must refuse and
// the file that must come through untouched.
TEST(OutputFile, RefusesWhatItMustNotReplaceAndLeavesItAsItWas) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "target", std::string("target"));
  testutil::WriteFile(dir / "picture", std::string("GIF89a"));
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  io::OutputRules careful = Replacing();
  careful.may_replace = [](int handle) {
    char c = 0;
    return read(handle, &c, 1) == 1 && c == 'A';
  };
  io::OutputRules no_devices = Replacing();
  no_devices.devices = false;
  ASSERT_EQ(symlink("/dev/null", (dir / "null").c_str()), 0);
  struct Case {
    const char* name;
    io::OutputRules rules;
    io::OutputRefusal refusal;
  } const cases[] = {
      {"target", {}, io::OutputRefusal::kExists},
      {"link", Replacing(), io::OutputRefusal::kLink},
      {"folder", Replacing(), io::OutputRefusal::kNotAFile},
      {"picture", careful, io::OutputRefusal::kContents},
      {"null", no_devices, io::OutputRefusal::kLink},
  };
  const std::vector<std::string> before = Names(dir.path());
  for (const Case& c : cases) {
    io::OutputFile out;
    std::string why;
    EXPECT_FALSE(out.Open(dir / c.name, c.rules, &why)) << c.name;
    EXPECT_EQ(out.refusal(), c.refusal) << c.name << ": " << why;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  EXPECT_EQ(Names(dir.path()), before) << "nothing made, nothing removed";
  EXPECT_EQ(Text(dir / "target"), "target");
  EXPECT_EQ(Text(dir / "picture"), "GIF89a");
}

// An ending signal while the file is written removes the temporary; the file
// of that name stays as it was.
TEST(OutputFile, AnEndingSignalRemovesTheTemporary) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    testutil::TempDir dir;
    testutil::WriteFile(dir / "out", std::string("earlier"));
    const pid_t child = fork();
    if (child == 0) {
      signal(sig, SIG_DFL);  // whatever the test runner chose for it
      io::OutputFile out;
      std::string why;
      if (!out.Open(dir / "out", Replacing(), &why) || !out.Write("later", 5)) _exit(10);
      raise(sig);
      _exit(11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out"}) << sig;
    EXPECT_EQ(Text(dir / "out"), "earlier") << sig;
  }
}

// The hidden names in a folder (temporaries, and what passes for one).
std::vector<std::string> Hidden(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& n : Names(dir)) {
    if (n[0] == '.') hidden.push_back(n);
  }
  return hidden;
}

// A writer in a child process: it opens the output (a file, or a set of two
// frames), writes, says so through a pipe and then waits to be killed, its
// temporary there. No clock: the parent acts once the byte has come.
class Writer {
 public:
  Writer(const std::string& dir, bool set) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      std::string why;
      io::OutputFile file;
      io::OutputSet frames([&](long n) { return dir + "/frame" + std::to_string(n); }, Replacing());
      const bool ok = set ? frames.Next(&why) && frames.Write("one", 3) && frames.Next(&why) && frames.Write("two", 3)
                          : file.Open(dir + "/out", Replacing(), &why) && file.Write("part", 4);
      if (!ok || write(ready[1], "r", 1) != 1) _exit(10);
      char c;
      while (read(hold[0], &c, 1) != 0) {
      }
      _exit(11);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~Writer() { Kill(); }
  bool ready() const { return ready_; }
  // SIGKILL: no handler of the writer runs, its temporary stays.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(hold_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool ready_ = false;
};

// A run killed outright leaves its temporary (a file, or the hidden folder of
// a set with its members); the next run that writes in the folder removes
// them. A temporary that a live run holds stays, and so does everything that
// is no temporary of a dead run: a name of another pattern, a link (and what
// it leads to), a folder or file of another user.
TEST(OutputFile, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "out", std::string("earlier"));
  Writer live(dir.path(), false);
  ASSERT_TRUE(live.ready());
  const std::vector<std::string> held = Hidden(dir.path());
  ASSERT_EQ(held.size(), 1u);
  {
    Writer file(dir.path(), false), set(dir.path(), true);
    ASSERT_TRUE(file.ready() && set.ready());
  }
  ASSERT_EQ(Hidden(dir.path()).size(), 3u) << "a file and a folder, left by two runs killed outright, and the live one";

  std::vector<std::string> kept = {".celAB", ".celABCDEFG", ".cel-bcdef", "celABCDEF", ".celLinked"};
  for (const char* n : {".celAB", ".celABCDEFG", ".cel-bcdef", "celABCDEF"}) testutil::WriteFile(dir / n, std::string(n));
  ASSERT_EQ(symlink((dir / "out").c_str(), (dir / ".celLinked").c_str()), 0);
  if (geteuid() == 0) {
    // another user's leftovers (only root can make them here)
    testutil::WriteFile(dir / ".celNobody", std::string("theirs"));
    ASSERT_EQ(mkdir((dir / ".celNobodY").c_str(), 0700), 0);
    ASSERT_EQ(chown((dir / ".celNobody").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / ".celNobodY").c_str(), 65534, 65534), 0);
    kept.push_back(".celNobody");
    kept.push_back(".celNobodY");
  }

  std::string why;
  ASSERT_TRUE(WriteWhole(dir / "next", "next", {}, &why)) << why;
  std::vector<std::string> expected = {"celABCDEF", "next", "out", held[0]};
  for (const std::string& n : kept) {
    if (n[0] == '.') expected.push_back(n);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_EQ(Text(dir / "out"), "earlier") << "what the link leads to is untouched";

  // once its writer is dead, the temporary that was held goes too, at the next run
  live.Kill();
  ASSERT_TRUE(WriteWhole(dir / "next", "again", Replacing(), &why)) << why;
  expected.erase(std::find(expected.begin(), expected.end(), held[0]));
  EXPECT_EQ(Names(dir.path()), expected);
}

// A set cleans the folder too, when its first member is begun.
TEST(OutputSet, TheFirstMemberRemovesWhatAKilledRunLeft) {
  testutil::TempDir dir;
  {
    Writer file(dir.path(), false), set(dir.path(), true);
    ASSERT_TRUE(file.ready() && set.ready());
  }
  ASSERT_EQ(Hidden(dir.path()).size(), 2u);
  std::string why;
  io::OutputSet frames([&](long n) { return dir / ("f" + std::to_string(n)); }, Replacing());
  ASSERT_TRUE(frames.Next(&why) && frames.Write("x", 1)) << why;
  EXPECT_EQ(Hidden(dir.path()).size(), 1u) << "only the set being written";
  ASSERT_TRUE(frames.Commit(&why)) << why;
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f1"});
}

std::string FrameName(const std::string& dir, long n) {
  char name[32];
  std::snprintf(name, sizeof name, "f%03ld.png", n);
  return dir + "/" + name;
}

// An earlier set of frames, each holding "old N", frame 3 private.
void EarlierSet(const std::string& dir, int count) {
  for (int n = 1; n <= count; ++n) testutil::WriteFile(FrameName(dir, n), "old " + std::to_string(n));
  chmod(FrameName(dir, 3).c_str(), 0600);
}

bool WriteSet(const std::string& dir, int count, const io::OutputRules& rules, std::string* why) {
  io::OutputSet set([&](long n) { return FrameName(dir, n); }, rules);
  for (int n = 1; n <= count; ++n) {
    const std::string text = "new " + std::to_string(n);
    if (!set.Next(why) || !set.Write(text.data(), text.size())) return false;
  }
  return set.Commit(why);
}

TEST(OutputSet, ANewSetReplacesTheEarlierOneWholeWithNoStaleFramesLeft) {
  testutil::TempDir dir;
  EarlierSet(dir.path(), 8);
  std::string why;
  ASSERT_TRUE(WriteSet(dir.path(), 5, Replacing(), &why)) << why;
  std::vector<std::string> expected;
  for (int n = 1; n <= 5; ++n) {
    expected.push_back(FrameName("", n).substr(1));
    EXPECT_EQ(Text(FrameName(dir.path(), n)), "new " + std::to_string(n));
  }
  EXPECT_EQ(Names(dir.path()), expected) << "frames 6 to 8 of the earlier set are gone, nothing hidden is left";
  EXPECT_EQ(Mode(FrameName(dir.path(), 3)), 0600u);
}

// A set that cannot be finished (frame 5's name is a folder, or a link) or
// that may not replace the earlier frames leaves every earlier frame as it was.
TEST(OutputSet, ASetThatFailsLeavesTheEarlierFramesAsTheyWere) {
  for (const char* obstacle : {"folder", "link", "no leave"}) {
    testutil::TempDir dir;
    EarlierSet(dir.path(), 8);
    const std::string fifth = FrameName(dir.path(), 5);
    if (std::string(obstacle) == "folder") {
      unlink(fifth.c_str());
      ASSERT_EQ(mkdir(fifth.c_str(), 0755), 0);
    } else if (std::string(obstacle) == "link") {
      unlink(fifth.c_str());
      ASSERT_EQ(symlink("/dev/null", fifth.c_str()), 0);
    }
    const std::vector<std::string> before = Names(dir.path());
    std::string why;
    EXPECT_FALSE(WriteSet(dir.path(), 8, std::string(obstacle) == "no leave" ? io::OutputRules{} : Replacing(), &why))
        << obstacle;
    EXPECT_FALSE(why.empty()) << obstacle;
    EXPECT_EQ(Names(dir.path()), before) << obstacle;
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Text(FrameName(dir.path(), n)), "old " + std::to_string(n)) << obstacle;
    EXPECT_EQ(Mode(FrameName(dir.path(), 3)), 0600u) << obstacle;
  }
}

TEST(OutputSet, AnEndingSignalRemovesTheNewSetAndKeepsTheEarlierOne) {
  for (int sig : {SIGINT, SIGTERM}) {
    testutil::TempDir dir;
    EarlierSet(dir.path(), 4);
    const std::vector<std::string> before = Names(dir.path());
    const pid_t child = fork();
    if (child == 0) {
      signal(sig, SIG_DFL);
      io::OutputSet set([&](long n) { return FrameName(dir.path(), n); }, Replacing());
      std::string why;
      for (int n = 1; n <= 3; ++n) {
        if (!set.Next(&why) || !set.Write("new", 3)) _exit(10);
      }
      raise(sig);
      _exit(11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
    EXPECT_EQ(Names(dir.path()), before) << sig;
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Text(FrameName(dir.path(), n)), "old " + std::to_string(n)) << sig;
  }
}

}  // namespace
