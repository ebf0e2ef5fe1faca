// What hostile names, files and users can try against the programs that share
// a show (celexport, celinfo, celhtml) and against celpress's cells: a link
// swapped under the output by another user, FIFOs, names that would steer the
// terminal, obstacles among the frames, signals in the middle of an export,
// private files, picture bombs and memory limits.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

constexpr uid_t kNobody = 65534;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> Names(const std::string& dir) { return testutil::FileNames(dir); }

bool HoldsHidden(const std::string& dir) {
  for (const std::string& n : Names(dir)) {
    if (n[0] == '.') return true;
  }
  return false;
}

// Every file of a folder with its mode and bytes: equal only when nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const std::string& n : Names(dir)) {
    struct stat st {};
    lstat((dir + "/" + n).c_str(), &st);
    all[n] = std::to_string(st.st_mode) + " " + (S_ISREG(st.st_mode) ? Text(testutil::ReadFile(dir + "/" + n)) : "");
  }
  return all;
}

// A show of count frames, each a different screen.
Bytes Film(int count, int seed = 0) {
  Bytes film;
  for (int i = 0; i < count; ++i)
    anim::Append(film, anim::Cat({anim::Full(anim::Pattern(seed + i)), anim::EndFrame()}));
  anim::Append(film, anim::End());
  return film;
}

// Whether text holds a byte that steers a terminal: ESC, BEL, or a C1 control,
// raw or as UTF-8 (U+0080 to U+009F).
bool Steers(const std::string& text) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = b(i);
    if (c < 0x80) {
      if (c == 0x1B || c == 0x07) return true;
      ++i;
      continue;
    }
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = (b(i + k) & 0xC0) == 0x80;
    if (!whole) {
      if (c <= 0x9F) return true;  // a raw C1 byte
      ++i;
      continue;
    }
    if (length == 2 && c == 0xC2 && b(i + 1) <= 0x9F) return true;  // U+0080 to U+009F
    i += length;
  }
  return false;
}

// A name that tries it all: a title change ended by BEL, a raw CSI, a UTF-8 CSI and a byte that is no UTF-8.
const std::string kEvil =
    "evil\x1b]0;owned\x07\x9b"
    "31m\xc2\x9b"
    "2J\xff";

TEST(Steers, TellsSteeringTextFromPlainText) {
  EXPECT_FALSE(Steers("plain caf\xc3\xa9 \xe2\x96\x88 \\x1b\n"));
  for (const std::string& s :
       {std::string("\x1b[2J"), std::string("\x07"), std::string("\x9b"), std::string("\xc2\x9b"), kEvil}) {
    EXPECT_TRUE(Steers(s)) << testutil::Shell("printf %q '" + s + "'").out;
  }
}

// ---- FIFOs

// A FIFO as the show, or as a cell, is refused at once (nobody ever writes to it).
TEST(ShareFifo, EveryProgramRefusesAFifoAsItsInput) {
  testutil::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "show.anm").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "CELL.BMP").c_str(), 0600), 0);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
  } const cases[] = {
    {"celexport", {dir / "show.anm", dir / "out.gif"}, 1},
#if CEL_WITH_WEB
    {"celexport", {dir / "show.anm", dir / "out.html"}, 1},
#endif
    {"celinfo", {dir / "show.anm"}, 2},
#if CEL_WITH_WEB
    {"celhtml", {dir / "show.anm", dir / "out.html"}, 1},
#endif
    {"celpress", {dir / "CELL.BMP", dir / "OUT.ANM"}, 6},  // a FIFO is no cell: none is found
  };
  for (const Case& c : cases) {
    const auto r = testutil::RunOurs(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << c.program << ": " << r.out << r.err;
    if (c.program != "celpress") {
      EXPECT_NE(r.err.find("FIFO"), std::string::npos) << c.program << ": " << r.err;
    }
  }
  EXPECT_FALSE(testutil::FileExists(dir / "out.gif"));
  EXPECT_FALSE(testutil::FileExists(dir / "out.html"));
  EXPECT_FALSE(HoldsHidden(dir.path()));
}

// ---- names that would steer the terminal

TEST(ShareNames, NoNameOrSettingReachesTheTerminalRaw) {
  testutil::TempDir dir;
  const std::string evil_show = dir / (kEvil + ".anm");
  testutil::WriteFile(evil_show, Film(2));
  testutil::WriteFile(dir / "good.anm", Film(2));
  struct Case {
    std::string program;
    std::vector<std::string> args;
  } const cases[] = {
    {"celexport", {dir / ("missing" + kEvil + ".anm"), dir / "out.gif"}},
    {"celexport", {dir / "good.anm", dir / ("no such folder" + kEvil + "/out.gif")}},
    {"celexport", {dir / "good.anm", dir / ("out" + kEvil + ".xyz")}},
    {"celexport", {"--" + kEvil, dir / "good.anm", dir / "out.gif"}},
    {"celexport", {"--speed", kEvil, dir / "good.anm", dir / "out.gif"}},
    {"celexport", {dir / "good.anm", dir / ("frames" + kEvil + "/f%d.png")}},
    {"celinfo", {evil_show, dir / ("missing" + kEvil)}},
    {"celinfo", {"--speed", kEvil, evil_show}},
#if CEL_WITH_WEB
    {"celhtml", {dir / ("missing" + kEvil), dir / "out.html"}},
    {"celhtml", {dir / "good.anm", dir / ("no such folder" + kEvil + "/out.html")}},
#endif
  };
  for (const Case& c : cases) {
    const auto r = testutil::RunOurs(c.program, c.args);
    EXPECT_NE(r.status, 0) << c.program;
    EXPECT_FALSE(r.out.empty() && r.err.empty()) << c.program << " says what failed";
    EXPECT_FALSE(Steers(r.out)) << c.program << " " << c.args[0] << ": " << r.out;
    EXPECT_FALSE(Steers(r.err)) << c.program << " " << c.args[0] << ": " << r.err;
  }
}

// celinfo --json of a name that is no UTF-8 is still JSON, as Python reads it
// (strictly, as UTF-8), and its "file" is the name itself: decoded with
// surrogateescape it opens the show. Nothing in it steers the terminal.
TEST(ShareNames, CelinfoJsonOfAnyNameIsValidJsonAndNamesTheFile) {
  testutil::TempDir dir;
  const std::string name = dir / (kEvil + "\"\\\t\n.anm");
  testutil::WriteFile(name, Film(2));
  const auto r = testutil::RunOurs("celinfo", {"--json", name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Steers(r.out)) << r.out;
  testutil::WriteFile(dir / "out.json", r.out);
  const auto check =
      testutil::Run({"python3", "-c",
                     "import json,sys\n"
                     "d = json.load(open(sys.argv[1], encoding='utf-8', errors='strict'))\n"
                     "name = d[0]['file'].encode('utf-8', 'surrogateescape')\n"
                     "sys.stdout.buffer.write(name + b'|' + str(len(open(name, 'rb').read())).encode() + b'|' +\n"
                     "                        str(d[0]['frames']).encode())\n",
                     dir / "out.json"});
  ASSERT_EQ(check.status, 0) << check.err << r.out;
  EXPECT_EQ(check.out, name + "|" + std::to_string(Film(2).size()) + "|2");
}

// The names celpress leaves out of more than 100, and a setting of the screen
// that celshow does not know.
TEST(ShareNames, CelpressLeftOutNamesAndCelshowSettingsAreMadeVisible) {
  testutil::TempDir dir;
  for (int i = 0; i < 101; ++i) testutil::WriteFile(dir / ("A" + std::to_string(100 + i) + ".GIF"), Bytes{'x'});
  testutil::WriteFile(dir / ("Z" + kEvil + ".GIF"), Bytes{'x'});
  const auto press = testutil::RunOurs("celpress", {dir / "*.GIF", dir / "OUT.ANM"});
  const size_t left_out = press.out.find("files left out");
  ASSERT_NE(left_out, std::string::npos) << press.out;
  // (the box that ends the run, a cell of one byte being no GIF, rings its own bell)
  EXPECT_FALSE(Steers(press.out.substr(0, press.out.find("FATAL ERROR")))) << press.out;

  testutil::TempDir runtime;
  testutil::WriteFile(dir / "show.anm", Film(1));
  testutil::RunOptions o;
  o.env = {{"XDG_RUNTIME_DIR", runtime.path()},
           {"DISPLAY", ""},
           {"WAYLAND_DISPLAY", ""},
           {"CELSHOW_SCREEN", kEvil},
           {"CELSHOW_TERMINAL", kEvil}};
  const auto show = testutil::Run({testutil::BinPath("celshow"), dir / "show.anm", "0", "NEXT"}, o);
  EXPECT_NE((show.out + show.err).find("CELSHOW_SCREEN="), std::string::npos) << show.out << show.err;
  EXPECT_FALSE(Steers(show.out + show.err)) << show.out << show.err;
  testutil::Run({testutil::BinPath("celdisplay"), "--stop"}, o);
}

// ---- what a program may take for its output

#if CEL_WITH_WEB
// A forgotten output name, or an unquoted wildcard, makes a show the last
// name: celhtml writes only a page's name (.html, .htm), and replaces an
// existing file only with -y, as celexport does.
TEST(ShareOutputs, CelhtmlWritesOnlyAPagesNameAndReplacesOnlyWithY) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "A.ANM", Film(2));
  testutil::WriteFile(dir / "B.ANM", Film(3, 10));
  testutil::WriteFile(dir / "page.HTM", std::string("an earlier page"));
  const struct {
    std::vector<std::string> args;
    int status;
  } refused[] = {
      {{dir / "A.ANM", dir / "B.ANM"}, 2},
      {{dir / "A.ANM", dir / "B.ANM", dir / "notes"}, 2},
      {{dir / "A.ANM", dir / "page.HTM"}, 1},
  };
  for (const auto& c : refused) {
    const auto before = Snapshot(dir.path());
    const auto r = testutil::RunOurs("celhtml", c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.args.back()), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir.path()), before) << c.args.back();
  }
  EXPECT_NE(testutil::RunOurs("celhtml", {dir / "A.ANM", dir / "page.HTM"}).err.find("-y"), std::string::npos);
  const auto r = testutil::RunOurs("celhtml", {"-y", dir / "A.ANM", dir / "B.ANM", dir / "page.HTM"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Text(testutil::ReadFile(dir / "page.HTM")).find("<html"), std::string::npos);
  EXPECT_EQ(testutil::RunOurs("celhtml", {dir / "A.ANM", dir / "new.html"}).status, 0);
  EXPECT_FALSE(HoldsHidden(dir.path()));
}
#endif

// ---- obstacles, modes and sets of frames

TEST(ShareFrames, ABlockedFrameLeavesTheEarlierSetAsItWasAndAShorterSetLeavesNoStaleFrames) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "eight.anm", Film(8, 0));
  testutil::WriteFile(dir / "other.anm", Film(8, 20));
  testutil::WriteFile(dir / "five.anm", Film(5, 40));
  testutil::TempDir out;
  const std::string pattern = out / "f%03d.png";
  auto r = testutil::RunOurs("celexport", {dir / "eight.anm", pattern});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Names(out.path()).size(), 8u);
  chmod((out / "f002.png").c_str(), 0600);
  ASSERT_EQ(unlink((out / "f005.png").c_str()), 0);
  ASSERT_EQ(mkdir((out / "f005.png").c_str(), 0755), 0);
  const auto before = Snapshot(out.path());
  r = testutil::RunOurs("celexport", {"-y", dir / "other.anm", pattern});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("f005.png"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(out.path()), before) << "frames 1 to 4 (and 6 to 8) as they were, nothing hidden left";

  ASSERT_EQ(rmdir((out / "f005.png").c_str()), 0);
  r = testutil::RunOurs("celexport", {"-y", dir / "five.anm", pattern});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(out.path()), (std::vector<std::string>{"f001.png", "f002.png", "f003.png", "f004.png", "f005.png"}));
  struct stat st {};
  stat((out / "f002.png").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a private frame stays private";
  EXPECT_NE(Text(testutil::ReadFile(out / "f001.png")), before.at("f001.png"));
}

TEST(ShareFrames, OverwritingAPrivateFileKeepsItPrivateAndTheLongestNameIsWritten) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "show.anm", Film(2));
  std::vector<std::string> names{"out.gif", std::string(251, 'n') + ".gif"};
  if (CEL_WITH_WEB) names.push_back("page.html");
  for (const std::string& name : names) {
    testutil::WriteFile(dir / name, std::string("earlier"));
    ASSERT_EQ(chmod((dir / name).c_str(), 0600), 0);
    const auto r = testutil::RunOurs("celexport", {"-y", dir / "show.anm", dir / name});
    ASSERT_EQ(r.status, 0) << name.size() << ": " << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_NE(Text(testutil::ReadFile(dir / name)), "earlier") << name;
  }
  EXPECT_FALSE(HoldsHidden(dir.path()));
}

// ---- signals in the middle of an export

struct Interrupted {
  const char* name;  // the output's name
  int sig;
};

class ShareSignals : public ::testing::TestWithParam<Interrupted> {};

// The export is stopped while its output is being written (unnamed, or for a
// set of frames in its hidden workshop): nothing of it stays, and the earlier
// output is as it was.
TEST_P(ShareSignals, StopLeavesNoTemporaryAndTheEarlierOutput) {
  testutil::TempDir dir, out;
  testutil::WriteFile(dir / "long.anm", Film(400));
  const std::string target = out / GetParam().name;
  const bool frames = target.find('%') != std::string::npos;
  std::map<std::string, std::string> before;
  if (frames) {
    testutil::WriteFile(dir / "short.anm", Film(3, 50));
    ASSERT_EQ(testutil::RunOurs("celexport", {dir / "short.anm", target}).status, 0);
  } else {
    testutil::WriteFile(target, std::string("the earlier export"));
  }
  before = Snapshot(out.path());
  testutil::SpawnOptions o;
  o.default_signals = true;
  testutil::Child child({testutil::BinPath("celexport"), "-y", "-q", dir / "long.anm", target}, o);
  ASSERT_TRUE(child.started());
  // until the output is on its way, or the export is over (the test then cannot tell)
  while (!HoldsHidden(out.path()) && !testutil::HoldsUnnamedFile(child.pid(), out.path())) {
    ASSERT_EQ(child.Wait(0), -1) << "the export ended before it could be stopped";
    sched_yield();
  }
  kill(child.pid(), GetParam().sig);
  const int status = child.Wait();
  EXPECT_EQ(status, 128 + GetParam().sig);
  EXPECT_EQ(Snapshot(out.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Exports, ShareSignals,
                         ::testing::Values(Interrupted{"out.mp4", SIGINT}, Interrupted{"out.webm", SIGTERM},
                                           Interrupted{"out.gif", SIGINT}, Interrupted{"out.gif", SIGHUP},
                                           Interrupted{"f%03d.png", SIGTERM}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           n = n.substr(n.find('.') + 1) + "_" + std::to_string(info.param.sig);
                           return n;
                         });

// ---- pipes

// The frame count of an animated PNG, from its acTL chunk; -1 without one.
int64_t ApngFrames(const std::string& png) {
  const size_t at = png.find("acTL");
  if (at == std::string::npos || at + 8 > png.size()) return -1;
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(png[i])); };
  return b(at + 4) << 24 | b(at + 5) << 16 | b(at + 6) << 8 | b(at + 7);
}

TEST(SharePipes, AnApngToAPipeCountsItsFramesAndAClosedPipeIsAFailureSaid) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "show.anm", Film(6));
  ASSERT_EQ(testutil::RunOurs("celexport", {dir / "show.anm", dir / "file.apng"}).status, 0);
  const int64_t frames = ApngFrames(Text(testutil::ReadFile(dir / "file.apng")));
  ASSERT_EQ(frames, 6);
  ASSERT_EQ(symlink("/dev/stdout", (dir / "pipe.apng").c_str()), 0);
  const auto piped = testutil::RunOurs("celexport", {dir / "show.anm", dir / "pipe.apng"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(ApngFrames(piped.out), frames);
  EXPECT_EQ(piped.out, Text(testutil::ReadFile(dir / "file.apng"))) << "the same file, through a pipe";

  // a reader that goes after the first byte: a later write fails, celexport
  // says so and ends with 1 (the show is far more than a pipe holds)
  testutil::WriteFile(dir / "long.anm", Film(40));
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(symlink("/dev/stdout", (dir / "gone.gif").c_str()), 0);
  const int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  testutil::SpawnOptions o;
  o.out = p[1];
  o.err = err;
  o.default_signals = true;
  testutil::Child child({testutil::BinPath("celexport"), dir / "long.anm", dir / "gone.gif"}, o);
  close(p[1]);
  close(err);
  char first = 0;
  EXPECT_EQ(read(p[0], &first, 1), 1);
  close(p[0]);
  EXPECT_EQ(child.Wait(), 1) << "not killed by SIGPIPE";
  EXPECT_NE(Text(testutil::ReadFile(dir / "err.txt")).find("celexport: "), std::string::npos);
}

// ---- picture bombs and memory limits (an address-space limit: not under AddressSanitizer)

// A grey PNG that declares the given size and holds a few rows of it: the
// header alone says how much a reader that believes it would allocate.
void BombPng(const std::string& path, uint32_t width, uint32_t height) {
  const auto r = testutil::Run(
      {"python3", "-c",
       "import struct,sys,zlib\n"
       "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
       "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
       "rows=zlib.compress(bytes(w+1)*16,9)\n"
       "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,0,0,0,0))"
       "+chunk(b'IDAT',rows)+chunk(b'IEND',b''))\n",
       path, std::to_string(width), std::to_string(height)});
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ShareBombs, AHugePngCellIsRefusedFromItsHeaderUnderASmallMemoryLimit) {
  if (!testutil::kAddressLimitsWork) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  testutil::TempDir dir;
  BombPng(dir / "BOMB.PNG", 20000, 17895);
  const auto r = testutil::Shell("ulimit -v 204800; exec '" + testutil::BinPath("celpress") + "' '" +
                                 (dir / "BOMB.PNG") + "' '" + (dir / "OUT.ANM") + "'");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Resolutions must be 320x200 ONLY"), std::string::npos) << r.out;
}

TEST(ShareBombs, ALargeShowUnderAMemoryLimitIsAMessageNeverAnAbort) {
  if (!testutil::kAddressLimitsWork) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  testutil::TempDir dir;
  // a gibibyte, most of it a hole: one frame, then zeros (an end record)
  testutil::WriteFile(dir / "big.anm", anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame()}));
  ASSERT_EQ(truncate((dir / "big.anm").c_str(), off_t{1} << 30), 0);
  const auto info =
      testutil::Shell("ulimit -v 262144; exec '" + testutil::BinPath("celinfo") + "' '" + (dir / "big.anm") + "'");
  EXPECT_EQ(info.status, 0) << "read piece by piece, it fits: " << info.err;
  EXPECT_NE(info.out.find("1073741824 bytes, 1 frame, intact"), std::string::npos) << info.out;
  const auto exported = testutil::Shell("ulimit -v 262144; exec '" + testutil::BinPath("celexport") + "' '" +
                                        (dir / "big.anm") + "' '" + (dir / "out.gif") + "'");
  EXPECT_TRUE(exported.status == 0 || exported.status == 1) << exported.status << ": " << exported.err;
  if (exported.status == 1) {
    EXPECT_NE(exported.err.find("memory"), std::string::npos) << exported.err;
  }
  EXPECT_FALSE(HoldsHidden(dir.path()));
}

// ---- another user swaps the output for a link

// Runs fn in a child process as the user nobody; the child ends with fn's result.
pid_t AsNobody(const std::function<int()>& fn) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(fn());
  }
  return child;
}

// In a folder open to all, another user exchanges out.gif (a link to
// /dev/null, which celexport writes through) with a link to a file of the
// victim, as fast as it can, while root exports there again and again: the
// victim's file never changes.
TEST(ShareRace, ALinkSwappedUnderTheOutputNeverLeadsToTheVictim) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack needs root, to act as another user";
  testutil::TempDir base;
  chmod(base.path().c_str(), 0755);
  const std::string shared = base / "shared", victim = base / "victim";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  chmod(shared.c_str(), 01777);
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  testutil::WriteFile(victim + "/file", std::string("the victim's file"));
  chmod((victim + "/file").c_str(), 0644);
  testutil::WriteFile(base / "show.anm", Film(1));
  chmod((base / "show.anm").c_str(), 0644);
  const pid_t attacker = AsNobody([&] {
    if (symlink("/dev/null", (shared + "/out.gif").c_str()) != 0) return 1;
    if (symlink((victim + "/file").c_str(), (shared + "/bait").c_str()) != 0) return 1;
    for (;;) renameat2(AT_FDCWD, (shared + "/out.gif").c_str(), AT_FDCWD, (shared + "/bait").c_str(), RENAME_EXCHANGE);
  });
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{attacker};
  for (;;) {
    struct stat st;
    if (lstat((shared + "/bait").c_str(), &st) == 0) break;
    int status;
    ASSERT_EQ(waitpid(attacker, &status, WNOHANG), 0) << "the attacker could not set up";
    sched_yield();
  }
  const auto before = Snapshot(victim);
  for (int run = 0; run < 300; ++run) {
    const auto r = testutil::RunOurs("celexport", {"-y", base / "show.anm", shared + "/out.gif"});
    ASSERT_EQ(Snapshot(victim), before) << "run " << run << ": the victim's file changed";
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "run " << run << ": " << r.err;
  }
  EXPECT_FALSE(HoldsHidden(shared)) << "no temporary left";
}

}  // namespace
