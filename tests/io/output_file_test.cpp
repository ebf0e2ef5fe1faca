// The one output module: files and sets of files that appear whole or not at
// all, with the earlier file's permission bits, and nothing left behind by a
// failure, an ending signal or a kill. Each behaviour is checked both ways a
// file is written: unnamed until whole, and (where the file system refuses
// unnamed files, here by a seccomp filter in a child) in a workshop of ours.
#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/no_unnamed_files.h"
#include "tests/support/snapshot.h"
#include "tests/support/testutil.h"

namespace {

// Runs body here, where the file system makes unnamed files, then again in a
// child where it refuses them; the child's failures are reported as it meets
// them, and its status says whether there were any.
void BothWays(const std::function<void()>& body) {
  {
    SCOPED_TRACE("unnamed files");
    body();
  }
  SCOPED_TRACE("no unnamed files");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (RefuseUnnamedFiles() != 0) _exit(3);
    body();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (see above), status " << status;
}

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
  BothWays([] {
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
    EXPECT_EQ(Names(dir.path()).size(), 4u) << "nothing else left";
  });
}

// The name of the output is all that is named: the workshop's members have
// names of their own, so even the longest name can be written and replaced.
TEST(OutputFile, TheLongestLegalNameCanBeWrittenAndReplaced) {
  BothWays([] {
    testutil::TempDir dir;
    const std::string longest = dir / std::string(255, 'n');
    std::string why;
    ASSERT_TRUE(WriteWhole(longest, "first", {}, &why)) << why;
    ASSERT_TRUE(WriteWhole(longest, "second", Replacing(), &why)) << why;
    EXPECT_EQ(Text(longest), "second");
    EXPECT_EQ(Names(dir.path()).size(), 1u);
  });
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

// An ending signal while the file is written leaves nothing of it; the file of
// that name stays as it was.
TEST(OutputFile, AnEndingSignalLeavesNothingOfTheFile) {
  for (bool unnamed : {true, false}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      testutil::TempDir dir;
      testutil::WriteFile(dir / "out", std::string("earlier"));
      const pid_t child = fork();
      if (child == 0) {
        signal(sig, SIG_DFL);  // whatever the test runner chose for it
        if (!unnamed && RefuseUnnamedFiles() != 0) _exit(9);
        io::OutputFile out;
        std::string why;
        if (!out.Open(dir / "out", Replacing(), &why) || !out.Write("later", 5)) _exit(10);
        raise(sig);
        _exit(11);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << unnamed << " " << sig << " status " << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out"}) << unnamed << " " << sig;
      EXPECT_EQ(Text(dir / "out"), "earlier") << unnamed << " " << sig;
    }
  }
}

// The hidden names in a folder (workshops, and what passes for one).
std::vector<std::string> Hidden(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& n : Names(dir)) {
    if (n[0] == '.') hidden.push_back(n);
  }
  return hidden;
}

using testutil::Snapshot;

// A snapshot without the entry name and all that was in it.
void Forget(std::map<std::string, std::string>* snapshot, const std::string& name) {
  for (auto i = snapshot->begin(); i != snapshot->end();) {
    const bool in = i->first == "/" + name || i->first.starts_with("/" + name + "/");
    i = in ? snapshot->erase(i) : std::next(i);
  }
}

// A writer in a child process: it opens the output (a file, or a set of two
// frames), writes, says so through a pipe and then waits to be killed, its
// output on its way. Unnamed files may be refused it. No clock: the parent
// acts once the byte has come.
class Writer {
 public:
  Writer(const std::string& dir, bool set, bool unnamed = false) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      if (!unnamed && RefuseUnnamedFiles() != 0) _exit(9);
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
  pid_t pid() const { return pid_; }
  // SIGKILL: no handler of the writer runs.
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

// Written as an unnamed file, the output has no name until it is whole: while
// it is written the folder holds nothing new, and a writer killed outright
// (SIGKILL, where no handler runs) leaves nothing behind.
TEST(OutputFile, AKilledWriterLeavesNoNamedFile) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "out", std::string("earlier"));
  Writer writer(dir.path(), false, true);
  ASSERT_TRUE(writer.ready());
  EXPECT_TRUE(testutil::HoldsUnnamedFile(writer.pid(), dir.path())) << "the output is on its way";
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out"}) << "and it has no name";
  writer.Kill();
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(Text(dir / "out"), "earlier");
}

// Where unnamed files are refused, the file is written in a workshop: one
// hidden folder of ours holding it and the marker that proves it ours.
TEST(OutputFile, WhereUnnamedFilesAreRefusedTheFileIsWrittenInAWorkshop) {
  testutil::TempDir dir;
  Writer writer(dir.path(), false);
  ASSERT_TRUE(writer.ready());
  const std::vector<std::string> hidden = Hidden(dir.path());
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(Names(dir.path()), hidden) << "the output's own name is not there yet";
  EXPECT_EQ(Names(dir / hidden[0]), (std::vector<std::string>{"1", "made-by-celtools"}));
  EXPECT_EQ(Text(dir / (hidden[0] + "/1")), "part");
  EXPECT_EQ(Mode(dir / hidden[0]), 0700u) << "private";
}

// Look-alikes of a workshop, each a file or a folder that the clean-up must
// leave byte for byte: names near ours, a folder of ours by its name with no
// marker or a marker that is no proof, and a link to a real leftover. `proof`
// is the marker of a real leftover, to copy.
void MakeLookAlikes(const std::string& dir, const std::string& leftover) {
  const std::string proof = Text(dir + "/" + leftover + "/made-by-celtools");
  for (const char* n : {".celestial", ".celtools1", ".cel123456", ".celtools-AAAAAAAAAAAA"})
    testutil::WriteFile(dir + "/" + n, std::string(n));
  ASSERT_EQ(mkdir((dir + "/.celebrate").c_str(), 0755), 0);
  testutil::WriteFile(dir + "/.celebrate/a.txt", std::string("party"));
  // a folder by our name with a member but no marker
  ASSERT_EQ(mkdir((dir + "/.celtools-NoMarkerHere").c_str(), 0700), 0);
  testutil::WriteFile(dir + "/.celtools-NoMarkerHere/1", std::string("theirs"));
  // a marker of the right name that says another user made it
  ASSERT_EQ(mkdir((dir + "/.celtools-OtherUserSay").c_str(), 0700), 0);
  std::string other = proof;
  other.replace(other.find("uid "), 4, "uid 9");
  testutil::WriteFile(dir + "/.celtools-OtherUserSay/made-by-celtools", other);
  testutil::WriteFile(dir + "/.celtools-OtherUserSay/1", std::string("theirs"));
  // a marker that is a link to a true one
  ASSERT_EQ(mkdir((dir + "/.celtools-LinkedMarker").c_str(), 0700), 0);
  testutil::WriteFile(dir + "/true-marker", proof);
  ASSERT_EQ(symlink((dir + "/true-marker").c_str(), (dir + "/.celtools-LinkedMarker/made-by-celtools").c_str()), 0);
  testutil::WriteFile(dir + "/.celtools-LinkedMarker/1", std::string("theirs"));
  // a link, by our name, to the real leftover (the leftover itself goes; the link stays)
  ASSERT_EQ(symlink((dir + "/" + leftover).c_str(), (dir + "/.celtools-LinkToReal1").c_str()), 0);
  if (geteuid() == 0) {
    // another user's folder with a true marker copied in (only root can make one here)
    ASSERT_EQ(mkdir((dir + "/.celtools-NobodysOwnOne").c_str(), 0700), 0);
    testutil::WriteFile(dir + "/.celtools-NobodysOwnOne/made-by-celtools", proof);
    ASSERT_EQ(chown((dir + "/.celtools-NobodysOwnOne").c_str(), 65534, 65534), 0);
  }
}

// A run killed outright leaves a workshop where it needed one (a set, a file
// where unnamed files are refused); the next run that writes in the folder
// removes the ones that carry the marker and that no live run holds. A
// workshop that a live run holds stays, and so does everything without the
// proof, file or folder, and all that is in such a folder.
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
  std::vector<std::string> leftovers = Hidden(dir.path());
  ASSERT_EQ(leftovers.size(), 3u) << "two workshops left by two runs killed outright, and the live one";
  leftovers.erase(std::find(leftovers.begin(), leftovers.end(), held[0]));
  MakeLookAlikes(dir.path(), leftovers[0]);
  std::map<std::string, std::string> kept = Snapshot(dir.path());
  for (const std::string& gone : leftovers) Forget(&kept, gone);

  std::string why;
  ASSERT_TRUE(WriteWhole(dir / "next", "next", {}, &why)) << why;
  std::map<std::string, std::string> expected = kept;
  expected["/next"] = Snapshot(dir.path())["/next"];
  EXPECT_EQ(Snapshot(dir.path()), expected);
  EXPECT_EQ(Text(dir / "next"), "next");

  // once its writer is dead, the workshop that was held goes too, at the next run
  live.Kill();
  ASSERT_TRUE(WriteWhole(dir / "next", "again", Replacing(), &why)) << why;
  Forget(&expected, held[0]);
  expected["/next"] = Snapshot(dir.path())["/next"];
  EXPECT_EQ(Snapshot(dir.path()), expected);
}

// A leftover of ours holding something that is none of its members keeps that,
// and the folder with it.
TEST(OutputFile, ALeftoverKeepsWhatIsNoneOfItsMembers) {
  testutil::TempDir dir;
  {
    Writer set(dir.path(), true);
    ASSERT_TRUE(set.ready());
  }
  const std::vector<std::string> left = Hidden(dir.path());
  ASSERT_EQ(left.size(), 1u);
  testutil::WriteFile(dir / (left[0] + "/notes.txt"), std::string("mine"));
  std::string why;
  ASSERT_TRUE(WriteWhole(dir / "next", "next", {}, &why)) << why;
  EXPECT_EQ(Names(dir / left[0]), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(Text(dir / (left[0] + "/notes.txt")), "mine");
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
