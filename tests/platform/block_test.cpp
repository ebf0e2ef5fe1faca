// The private folder and the shared block: what is used, what is replaced and
// what is refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <deque>
#include <vector>

#include "platform/shared/block.h"
#include "platform/shared/locks.h"
#include "tests/support/pc_env.h"
#include "tests/support/testutil.h"

namespace {

// Something made where the PC looks for its folder or its block, with a
// scratch name beside it for what it may point to; only root can give a file
// or folder away to another user.
struct Made {
  // Printed with each failing expectation so the case that failed can be told apart.
  const char* what;
  // Builds the case at place; scratch is only a name, not yet made, used by cases that need a
  // target for a symbolic or hard link.
  std::function<void(const std::string& place, const std::string& scratch)> make;
  bool needs_root;
  // Cases that chown to another uid need euid 0; elsewhere they are skipped, not failed.
  bool CanBeMadeHere() const { return !needs_root || geteuid() == 0; }
};

// Points XDG_RUNTIME_DIR at a fresh folder for one test, then back.
class Runtime : public ::testing::Test {
 protected:
  // The old value is kept so TearDown can put it back once the test is over.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override { setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }
  // Both paths sit inside the fresh runtime folder that SetUp points XDG_RUNTIME_DIR at; tests
  // compare what PrivateFolder and OpenBlock produce against them.
  std::string Folder() const { return dir_ / "celshow"; }
  std::string BlockFile() const { return Folder() + "/display"; }
  // The private folder, closed again at the end of the test.
  const pc::Folder& Open() {
    std::string why;
    // The result is kept even when it failed, so the destructor closes every folder handed out,
    // good or not.
    folders_.push_back(pc::PrivateFolder(&why));
    EXPECT_TRUE(folders_.back()) << why;
    return folders_.back();
  }
  // Runs after TearDown; each folder from Open is closed here, including the several that a
  // looping test collects.
  ~Runtime() override {
    for (pc::Folder& f : folders_) pc::CloseFolder(&f);
  }

  testutil::TempDir dir_;
  std::string saved_;
  std::deque<pc::Folder> folders_;  // a deque: Open hands out references into it
};

TEST_F(Runtime, MakesAPrivateFolder) {
  umask(0777);  // the mode is exact whatever the umask
  EXPECT_EQ(Open().path, Folder());
  // Put back before the remaining checks and Opens, so only the first creation ran under the
  // all-denying mask.
  umask(022);
  struct stat st;
  ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The second call finds the folder already there and uses it; the deque then holds two folders,
  // both closed at the end.
  EXPECT_EQ(Open().path, Folder()) << "and uses it again";
}

TEST_F(Runtime, RefusesAFolderThatIsNotPrivate) {
  const Made cases[] = {
      {"open to others",
       [](auto& f, auto&) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0755);
       },
       false},
      {"a symbolic link to a private folder",
       [](auto& f, auto& s) {
         mkdir(s.c_str(), 0700);
         ASSERT_EQ(symlink(s.c_str(), f.c_str()), 0);
       },
       false},
      {"a file", [](auto& f, auto&) { testutil::WriteFile(f, std::string("x")); }, false},
      {"another user's",
       [](auto& f, auto&) {
         mkdir(f.c_str(), 0700);
         ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
       },
       true},
  };
  // Each case gets its own scratch folder as XDG_RUNTIME_DIR, so one case's leftovers cannot
  // decide the next; TearDown restores the saved value.
  for (const Made& c : cases) {
    if (!c.CanBeMadeHere()) continue;
    testutil::TempDir scratch;
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    const std::string folder = scratch / "celshow";
    c.make(folder, scratch / "elsewhere");
    std::string why;
    pc::Folder got = pc::PrivateFolder(&why);
    EXPECT_FALSE(got) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    pc::CloseFolder(&got);
  }
}

// XDG_RUNTIME_DIR is used only when nobody else can change it or the way to it.
TEST_F(Runtime, RuntimeFolderMustBeOursAndClosedToOthers) {
  // One runtime folder per case: used says whether PrivateFolder accepts it, needs_root whether
  // the case needs chown.
  struct Case {
    const char* what;
    // makes the runtime folder under scratch and returns its name
    std::function<std::string(const std::string& scratch)> make;
    bool used;
    bool needs_root;
  };
  const Case cases[] = {
      {"ours, 0700",
       [](auto& s) {
         mkdir((s + "/run").c_str(), 0700);
         return s + "/run";
       },
       true, false},
      {"ours, sticky and open to all",
       [](auto& s) {
         // With the sticky bit, others cannot remove or rename our entries, so a world-writable
         // mode is still accepted, unlike 0777 below.
         mkdir((s + "/run").c_str(), 0700);
         chmod((s + "/run").c_str(), 01777);
         return s + "/run";
       },
       true, false},
      {"through a link in a folder of ours",
       [](auto& s) {
         mkdir((s + "/run").c_str(), 0700);
         // A relative target, resolved inside s; the link lives in a folder only we can write.
         EXPECT_EQ(symlink("run", (s + "/link").c_str()), 0);
         return s + "/link";
       },
       true, false},
      {"writable by others",
       [](auto& s) {
         mkdir((s + "/run").c_str(), 0700);
         chmod((s + "/run").c_str(), 0777);
         return s + "/run";
       },
       false, false},
      {"writable by the group",
       [](auto& s) {
         mkdir((s + "/run").c_str(), 0700);
         chmod((s + "/run").c_str(), 0770);
         return s + "/run";
       },
       false, false},
      {"inside a folder that others can write",
       [](auto& s) {
         mkdir((s + "/open").c_str(), 0700);
         chmod((s + "/open").c_str(), 0777);
         mkdir((s + "/open/run").c_str(), 0700);
         return s + "/open/run";
       },
       false, false},
      {"through a link that others can replace",
       [](auto& s) {
         mkdir((s + "/run").c_str(), 0700);
         mkdir((s + "/open").c_str(), 0700);
         chmod((s + "/open").c_str(), 0777);
         // The target is private, but the folder holding the link is 0777, so anyone could swap
         // the link; that alone refuses it.
         EXPECT_EQ(symlink((s + "/run").c_str(), (s + "/open/link").c_str()), 0);
         return s + "/open/link";
       },
       false, false},
      {"another user's",
       [](auto& s) {
         mkdir((s + "/run").c_str(), 0700);
         EXPECT_EQ(chown((s + "/run").c_str(), 65534, 65534), 0);
         return s + "/run";
       },
       false, true},
      {"missing", [](auto& s) { return s + "/none"; }, false, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a folder away
    testutil::TempDir scratch;
    const std::string runtime = c.make(scratch.path());
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string why;
    pc::Folder got = pc::PrivateFolder(&why);
    // Printing why on every case shows the refusal message when a case that should be used fails.
    EXPECT_EQ(static_cast<bool>(got), c.used) << c.what << ": " << why;
    if (c.used) {
      struct stat st;
      EXPECT_EQ(stat((runtime + "/celshow").c_str(), &st), 0) << c.what;
    } else {
      // A refusal names the variable, and nothing is created under a folder that was refused.
      EXPECT_NE(why.find("XDG_RUNTIME_DIR"), std::string::npos) << c.what << ": " << why;
      EXPECT_FALSE(testutil::FileExists(runtime + "/celshow")) << c.what << ": nothing made there";
    }
    pc::CloseFolder(&got);
  }
}

// Once open, the folder is reached by its descriptor: whatever takes its name
// afterwards (here a link to another folder of ours) is never touched.
TEST_F(Runtime, TheFolderIsHeldNotLookedUpAgain) {
  // Opens by name once; every later call below is handed this folder, never the path.
  const pc::Folder& folder = Open();
  std::string why;
  pc::Block first;
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &first, &why)) << why;
  first.vram[7] = 7;
  testutil::TempDir victim;
  // The other folder is private too and holds its own display, so only the held descriptor, not a
  // check of the name, keeps it out of reach.
  chmod(victim.path().c_str(), 0700);
  testutil::WriteFile(victim / "display", std::string("the victim's own file"));
  // Our folder moves aside and its old name becomes a link to the other folder.
  ASSERT_EQ(rename(Folder().c_str(), (dir_ / "moved").c_str()), 0);
  ASSERT_EQ(symlink(victim.path().c_str(), Folder().c_str()), 0);

  pc::Block again;
  // Still finds vram[7] == 7, so the block is reached through the held folder, not through the
  // name that now points elsewhere.
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kExisting, &again, &why)) << why;
  EXPECT_EQ(again.vram[7], 7) << "the same block, in the folder that was opened";
  EXPECT_TRUE(pc::BlockStillInPlace(folder, first));
  // The lock file must land in the moved folder, as the checks below confirm.
  const int lock = pc::StartLock(folder);
  EXPECT_GE(lock, 0);
  pc::StartUnlock(lock);
  // a block of another layout is replaced where it is
  again.header->version = pc::kBlockVersion + 1;
  pc::CloseBlock(&again);
  pc::Block fresh;
  // The version bump forces kCreate to replace the block, again in the held folder, not in the
  // linked one.
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &fresh, &why)) << why;
  pc::CloseBlock(&fresh);
  pc::CloseBlock(&first);

  const auto victim_file = testutil::ReadFile(victim / "display");
  EXPECT_EQ(std::string(victim_file.begin(), victim_file.end()), "the victim's own file");
  EXPECT_FALSE(testutil::FileExists(victim / "start.lock"));
  EXPECT_TRUE(testutil::FileExists(dir_ / "moved/start.lock"));
  EXPECT_TRUE(testutil::FileExists(dir_ / "moved/display"));
}

TEST_F(Runtime, RelativeRuntimeFolderIsNotTrusted) {
  setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  std::string why;
  // Where the runtime folder is refused, the folder named after the effective uid under /tmp is
  // the one expected.
  const std::string fallback = "/tmp/celshow-" + std::to_string(geteuid());
  pc::Folder got = pc::PrivateFolder(&why);
  // the folder under /tmp, or a refusal of it when someone else's is there
  EXPECT_TRUE(got.path == fallback || (!got && why.find(fallback) != std::string::npos)) << got.path << why;
  pc::CloseFolder(&got);
}

TEST_F(Runtime, MakesAFreshBlockAndOpensItAgain) {
  std::string why;
  const pc::Folder& folder = Open();
  pc::Block a, b;
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &a, &why)) << why;
  EXPECT_EQ(a.header->mode.load(), 0x03u);
  a.vram[100] = 42;
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kExisting, &b, &why)) << why;
  EXPECT_EQ(b.vram[100], 42) << "the same screen";
  // Both handles share one inode, so the second open reaches the same file, which is why vram[100]
  // matches.
  EXPECT_EQ(a.inode, b.inode);
  struct stat st;
  ASSERT_EQ(lstat(BlockFile().c_str(), &st), 0);
  // The block file is made owner-only, 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  pc::CloseBlock(&a);
  pc::CloseBlock(&b);
}

// The words that tell a layout are the file's first bytes, wherever the
// header puts the PC's state, so that a program of any layout can tell a
// block of another one.
TEST_F(Runtime, TheStampOpensTheFile) {
  std::string why;
  const pc::Folder& folder = Open();
  pc::Block block;
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &block, &why)) << why;
  pc::CloseBlock(&block);
  const std::vector<uint8_t> file = testutil::ReadFile(BlockFile());
  ASSERT_EQ(file.size(), pc::kBlockSize);
  // Reads four bytes at offset at as a little-endian 32-bit word, e.g. bytes 01 00 00 00 give 1.
  const auto word = [&](size_t at) {
    return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
           uint32_t{file[at + 3]} << 24;
  };
  // Magic at 0, then version at 4, total size at 8 and header size at 12, checked against the
  // build's constants.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "CLCP");
  EXPECT_EQ(word(4), pc::kBlockVersion);
  EXPECT_EQ(word(8), pc::kBlockSize);
  EXPECT_EQ(word(12), pc::kHeaderSize);
}

TEST_F(Runtime, ReplacesABlockOfAnotherLayout) {
  struct Case {
    const char* what;
    std::function<void(pc::BlockHeader*)> spoil;
    size_t size;
  };
  const Case cases[] = {
      {"another version", [](pc::BlockHeader* h) { h->version = pc::kBlockVersion + 1; }, pc::kBlockSize},
      {"another magic", [](pc::BlockHeader* h) { h->magic = 0x12345678; }, pc::kBlockSize},
      {"another size field", [](pc::BlockHeader* h) { h->size = 1234; }, pc::kBlockSize},
      {"a shorter file", nullptr, 100},
      {"an empty file", nullptr, 0},
  };
  // Each case removes any earlier block, makes a good one, then spoils its header through the
  // mapping or shortens the file.
  for (const Case& c : cases) {
    std::string why;
    const pc::Folder& folder = Open();
    unlink(BlockFile().c_str());
    pc::Block old;
    ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &old, &why)) << why;
    old.vram[0] = 99;
    if (c.spoil) c.spoil(old.header);
    if (c.size != pc::kBlockSize) {
      // Cut through the still-open descriptor; sizes 100 and 0 leave the header partly or wholly
      // missing.
      ASSERT_EQ(ftruncate(old.fd, static_cast<off_t>(c.size)), 0);
    }
    pc::CloseBlock(&old);

    pc::Block existing;
    // kExisting refuses a block whose layout does not match instead of using it.
    EXPECT_FALSE(pc::OpenBlock(folder, pc::OpenMode::kExisting, &existing, &why)) << c.what;
    pc::Block fresh;
    ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &fresh, &why)) << c.what << ": " << why;
    EXPECT_EQ(fresh.header->version, pc::kBlockVersion) << c.what;
    // A zeroed vram[0], where 99 was written, shows the old contents were not kept.
    EXPECT_EQ(fresh.vram[0], 0) << c.what;
    pc::CloseBlock(&fresh);
  }
}

TEST_F(Runtime, RefusesABlockThatIsNotAPrivateFileOfOurs) {
  const Made cases[] = {
      {"a symbolic link",
       [](auto& b, auto& s) {
         testutil::WriteFile(s, std::string(pc::kBlockSize, '\0'));
         ASSERT_EQ(symlink(s.c_str(), b.c_str()), 0);
       },
       false},
      {"a folder", [](auto& b, auto&) { mkdir(b.c_str(), 0700); }, false},
      {"readable by others",
       [](auto& b, auto&) {
         testutil::WriteFile(b, std::string(pc::kBlockSize, '\0'));
         chmod(b.c_str(), 0644);
       },
       false},
      {"a second name of another file",
       [](auto& b, auto& s) {
         testutil::WriteFile(s, std::string(pc::kBlockSize, '\0'));
         chmod(s.c_str(), 0600);
         // A hard link gives the block's name a second link to a file that also lives elsewhere.
         ASSERT_EQ(link(s.c_str(), b.c_str()), 0);
       },
       false},
      {"another user's",
       [](auto& b, auto&) {
         testutil::WriteFile(b, std::string(pc::kBlockSize, '\0'));
         chmod(b.c_str(), 0600);
         ASSERT_EQ(chown(b.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Made& c : cases) {
    if (!c.CanBeMadeHere()) continue;
    std::string why;
    const pc::Folder& folder = Open();
    // A folder may be left by an earlier case, so the whole entry is removed before and after.
    std::filesystem::remove_all(BlockFile());
    testutil::TempDir scratch;
    c.make(BlockFile(), scratch / "target");
    const auto before = testutil::ReadFile(scratch / "target");
    pc::Block block;
    EXPECT_FALSE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &block, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    // Cases that point at the scratch target must find its bytes unchanged after the refused open.
    EXPECT_EQ(testutil::ReadFile(scratch / "target"), before) << c.what << ": left untouched";
    std::filesystem::remove_all(BlockFile());
  }
}

TEST_F(Runtime, ADeadDeviceIsSeenAtOnce) {
  std::string why;
  const pc::Folder& folder = Open();
  pc::Block block;
  ASSERT_TRUE(pc::OpenBlock(folder, pc::OpenMode::kCreate, &block, &why)) << why;
  // No process holds the device lock yet.
  EXPECT_FALSE(pc::DeviceAlive(block));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    pc::Block mine;
    std::string w;
    // The child opens the same block and takes the device lock; any failure exits with 1 before
    // the parent is told.
    if (!pc::OpenBlock(folder, pc::OpenMode::kExisting, &mine, &w) || !pc::LockAsDevice(mine)) _exit(1);
    (void)!write(ready[1], "x", 1);
    // The child waits here, holding the lock, until the parent kills it.
    pause();
    _exit(0);
  }
  char c;
  // The parent goes on only once the child has written its byte, so the lock is surely held, with
  // no timing guess.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(pc::DeviceAlive(block));
  EXPECT_FALSE(pc::LockAsDevice(block)) << "one device per block";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // SIGKILL runs no handler in the child, yet the lock is gone as soon as it has been reaped.
  EXPECT_FALSE(pc::DeviceAlive(block)) << "the lock went with the device";
  EXPECT_TRUE(pc::LockAsDevice(block));
  EXPECT_TRUE(pc::DeviceAlive(block)) << "a device sees its own lock";
  pc::CloseBlock(&block);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
