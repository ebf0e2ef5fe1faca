// The real celpress, run in a folder of cells: exit statuses, the console
// output byte for byte, and the files it leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/version.h"
#include "tests/support/cells.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

const std::string kBanner = "Celpress v" + std::string(cli::kShortVersion) +
                            " animation compiler\n"
                            "Copyright (c) 2026 the celtools authors. GNU GPL version 3 or later.\n\n";

const std::string kHelp =
    "Usage:  CELPRESS [options] <filespec> [outfile]\n"
    "\n"
    "        <filespec> Describes input animation cells to be compiled.\n"
    "                   Formats supported are IPI/IMG/GIF/TGA/PCX/BMP/PNG/JPG.\n"
    "                   Wildcards allowed. Files are compiled in alpha-\n"
    "                   betical order (maximum of 100 files)\n\n"
    "\n"
    "        [outfile]  File name of animation file\n"
    "                   Default is ANIMFILE.ANM\n"
    "\n"
    "        [options]  ?|H -> Get this help information\n"
    "                   P   -> Generate Ping-Pong animation\n"
    "                   Dxx -> Difference minimum\n"
    "\n"
    "NOTES:  1. Files are read from the folder that <filespec> names.\n"
    "        2. THIS PROGRAM WILL ONLY CREATE GREY SCALE ANIMATIONS\n"
    "           FROM A SERIES OF COLOR IMAGES.\n";

// The error box as the UTF-8 console shows it: the full block is U+2588.
std::string Box(const std::string& code, const std::string& message) {
  std::string blocks;
  for (int i = 0; i < 76; ++i) blocks += "\u2588";
  const std::string two = "\u2588\u2588";
  const std::string side = two + std::string(72, ' ') + two + "\n";
  return "\n" + blocks + "\n" + side + two + " FATAL ERROR [" + code + "]:  " + message +
         std::string(51 - message.size(), ' ') + two + "\n" + side + blocks + "\n\n\x07";
}

std::string Progress(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += std::string(67, ' ') + "\r";
    out += "File [" + names[i] + "]:  Reading..." + (i == 0 ? "storing..." : "compiling...") + "Done.\r";
  }
  return out + "\nProcessing complete.\n";
}

testutil::RunResult Celpress(const testutil::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testutil::BinPath("celpress"));
  testutil::RunOptions options;
  options.cwd = dir.path();
  return testutil::Run(args, options);
}

void Cell(const testutil::TempDir& dir, const std::string& name, int index, int width = 320, int height = 200) {
  cells::WriteIPI(dir / name, width, height, cells::DrawCell(index, width, height));
}

Bytes Grey(int index) { return cells::GreyOf(cells::DrawCell(index)); }

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kLinkRefused =
    "The output [OUT.ANM] is a link and is left untouched, with what it leads to (name a file).\n";

// ---- every failure of the command line and the main loop

struct FailCase {
  const char* what;
  std::function<void(const testutil::TempDir&)> setup;
  std::vector<std::string> args;
  int status;
  std::string console;  // the whole standard output
  const char* output;   // the animation file's name, or null
  long output_size;     // -1: the file must not exist
};

class CelpressFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(CelpressFailureTest, StatusConsoleAndFilesLeft) {
  const FailCase& c = GetParam();
  testutil::TempDir dir;
  if (c.setup) c.setup(dir);
  testutil::RunResult r = Celpress(dir, c.args);
  EXPECT_EQ(r.status, c.status) << c.what;
  EXPECT_EQ(r.out, c.console) << c.what;
  EXPECT_EQ(r.err, "") << c.what;
  if (c.output) {
    if (c.output_size < 0) {
      EXPECT_FALSE(testutil::FileExists(dir / c.output)) << c.what;
    } else {
      EXPECT_EQ(static_cast<long>(testutil::ReadFile(dir / c.output).size()), c.output_size) << c.what;
    }
  }
}

const std::string kUnknownX = "Unknown parameter:  \"/X\"\n";
const std::string kQuoteWildcard = "More than two names: quote the wildcard, so that CELPRESS expands it ('*.BMP').\n";
// The count of cells and the output's name, before the first cell is read.
std::string Creating(int cells, const std::string& output = "ANIMFILE.ANM") {
  return "Total cells in animation:  " + std::to_string(cells) + "\nCreating file [" + output + "]:\n\n";
}
// Why an output is refused (an existing file of another kind, a picture).
std::string LeftUntouched(const std::string& output, const std::string& reason) {
  return "The output [" + output + "] " + reason + " and is left untouched (quote the wildcard).\n";
}
// One cell, and the output refused (with the line that says why, if any).
std::string OutputRefused(const std::string& output, const std::string& why = "") {
  return Creating(1, output) + why + Box("003", "Unable to create file");
}
const std::string kOneCell = Creating(1);
const std::string kTwoCells = Creating(2);
const std::string kFirstDone = "File [a.ipi]:  Reading...storing...Done.\r" + std::string(67, ' ') + "\r";

INSTANTIATE_TEST_SUITE_P(
    Rows, CelpressFailureTest,
    ::testing::Values(
        FailCase{"no arguments", nullptr, {}, 2, kBanner + Box("002", "Invalid command line parameters") + kHelp,
                 "ANIMFILE.ANM", -1},
        FailCase{"help", nullptr, {"/?"}, 0, kBanner + kHelp, "ANIMFILE.ANM", -1},
        FailCase{"help after a specification", nullptr, {"*.ipi", "-h"}, 0, kBanner + kHelp, "ANIMFILE.ANM", -1},
        FailCase{"/Help", nullptr, {"/Help", "/X"}, 0, kBanner + kHelp, nullptr, 0},
        FailCase{"--help", nullptr, {"*.ipi", "--help", "/X"}, 0, kBanner + kHelp, "ANIMFILE.ANM", -1},
        FailCase{"--version", nullptr, {"--version", "/X"}, 0,
                 kBanner + "celpress (celtools) " CEL_VERSION "\n", "ANIMFILE.ANM", -1},
        FailCase{"--help after an unknown option", nullptr, {"/X", "--help"}, 2,
                 kBanner + kUnknownX + Box("002", "Invalid command line parameters") + kHelp, nullptr, 0},
        FailCase{"unknown option", nullptr, {"/X"}, 2,
                 kBanner + kUnknownX + Box("002", "Invalid command line parameters") + kHelp, nullptr, 0},
        FailCase{"a bare dash", nullptr, {"a.ipi", "-"}, 2,
                 kBanner + "Unknown parameter:  \"-\"\n" + Box("002", "Invalid command line parameters") + kHelp,
                 nullptr, 0},
        FailCase{"three names", [](auto& d) { Cell(d, "a.ipi", 0); }, {"a.ipi", "OUT.ANM", "c"}, 2,
                 kBanner + "Unknown parameter:  \"c\"\n" + Box("002", "Invalid command line parameters") +
                     kQuoteWildcard + kHelp,
                 "OUT.ANM", -1},
        FailCase{"a name longer than 79 characters",
                 nullptr,
                 {"a.ipi", std::string(80, 'o')},
                 2,
                 kBanner + "Parameter longer than 79 characters:  \"" + std::string(80, 'o') + "\"\n" +
                     Box("002", "Invalid command line parameters") + kHelp,
                 nullptr,
                 0},
        FailCase{"options alone", [](auto& d) { Cell(d, "a.ipi", 0); }, {"/P"}, 6,
                 kBanner + Box("006", "Unable to find any files"), "ANIMFILE.ANM", -1},
        FailCase{"nothing matches", [](auto& d) { Cell(d, "a.ipi", 0); }, {"/D8", "*.gif"}, 6,
                 kBanner + "Using difference minimum of 8\n" + Box("006", "Unable to find any files"), "ANIMFILE.ANM",
                 -1},
        FailCase{"a directory that does not exist", nullptr, {"nowhere/*.ipi"}, 6,
                 kBanner + Box("006", "Unable to find any files"), "ANIMFILE.ANM", -1},
        FailCase{"output in a folder that does not exist", [](auto& d) { Cell(d, "a.ipi", 0); },
                 {"a.ipi", "nowhere/OUT.ANM"}, 3,
                 kBanner + OutputRefused("nowhere/OUT.ANM"),
                 nullptr, 0},
        FailCase{"first cell not 320x200", [](auto& d) { Cell(d, "a.ipi", 0, 2, 2); }, {"*.ipi"}, 1,
                 kBanner + kOneCell + "File [a.ipi]:  Reading..." + Box("001", "Resolutions must be 320x200 ONLY"),
                 "ANIMFILE.ANM", -1},
        FailCase{"first cell 200x320", [](auto& d) { Cell(d, "a.ipi", 0, 200, 320); }, {"*.ipi"}, 1,
                 kBanner + kOneCell + "File [a.ipi]:  Reading..." + Box("001", "Resolutions must be 320x200 ONLY"),
                 "ANIMFILE.ANM", -1},
        FailCase{"second cell 320x199",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Cell(d, "b.ipi", 1, 320, 199);
                 },
                 {"*.ipi"}, 1,
                 kBanner + kTwoCells + kFirstDone + "File [b.ipi]:  Reading..." +
                     Box("001", "Resolutions must be 320x200 ONLY"),
                 "ANIMFILE.ANM", -1},
        FailCase{"a cell one byte short in the middle of the list",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Bytes b = cells::IpiBytes(320, 200, cells::DrawCell(1));
                   b.pop_back();
                   testutil::WriteFile(d / "b.ipi", b);
                   Cell(d, "c.ipi", 2);
                 },
                 {"*.ipi"}, 209,
                 kBanner + Creating(3) + kFirstDone +
                     "File [b.ipi]:  Reading..." + Box("209", "Unable to read from image file"),
                 "ANIMFILE.ANM", -1},
        FailCase{"a file of no picture type in the list",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   testutil::WriteFile(d / "b.txt", std::string("text"));
                 },
                 {"*"}, 202,
                 kBanner + kTwoCells + kFirstDone + "File [b.txt]:  Reading..." + Box("202", "Invalid image file type"),
                 "ANIMFILE.ANM", -1},
        FailCase{"an empty cell", [](auto& d) { testutil::WriteFile(d / "a.ipi", std::string()); }, {"*.ipi"}, 206,
                 kBanner + kOneCell + "File [a.ipi]:  Reading..." + Box("206", "Not enough memory to load image file"),
                 "ANIMFILE.ANM", -1},
        // a device is written directly
        FailCase{"the output is a full device", [](auto& d) { Cell(d, "a.ipi", 0); }, {"a.ipi", "/dev/full"}, 5,
                 kBanner + Creating(1, "/dev/full") + "File [a.ipi]:  Reading...storing..." +
                     Box("005", "Unable to write to file"),
                 nullptr, 0},
        FailCase{"the output is a folder",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   ASSERT_EQ(mkdir((d / "OUT.ANM").c_str(), 0700), 0);
                 },
                 {"a.ipi", "OUT.ANM"}, 3,
                 kBanner + OutputRefused("OUT.ANM"),
                 nullptr, 0},
        FailCase{"an existing file that is no animation",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   // begins like a record, but not like a whole frame
                   testutil::WriteFile(d / "notes.txt", Bytes{0x00, 0x41, ' ', 'n', 'o', 't', 'e', 's'});
                 },
                 {"a.ipi", "notes.txt"}, 3,
                 kBanner + OutputRefused("notes.txt", LeftUntouched("notes.txt", "is an existing file, not an animation,")),
                 "notes.txt", 8},
        FailCase{"two pictures named: the second is not truncated",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Cell(d, "b.IPI", 1);
                 },
                 {"a.ipi", "b.IPI"}, 3,
                 kBanner + OutputRefused("b.IPI", LeftUntouched("b.IPI", "is an existing picture")),
                 "b.IPI", 192004},
        FailCase{"an output name that links to a picture",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Cell(d, "b.gif", 1);
                   ASSERT_EQ(symlink("b.gif", (d / "OUT.ANM").c_str()), 0);
                 },
                 {"a.ipi", "OUT.ANM"}, 3,
                 kBanner + OutputRefused("OUT.ANM", kLinkRefused),
                 "b.gif", 192004},
        FailCase{"a new output with a picture's name is made",
                 [](auto& d) { Cell(d, "a.ipi", 0); },
                 {"a.ipi", "NEW.GIF"}, 0,
                 kBanner + Creating(1, "NEW.GIF") +
                     "File [a.ipi]:  Reading...storing...Done.\r\nProcessing complete.\n",
                 "NEW.GIF", 64006}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return "row" + std::to_string(info.index); });

// An unquoted wildcard in a folder of pictures, or of any other files: with
// two matches the shell makes the second the output name, with three or more
// the run fails as a bad command line. Every file survives byte for byte.
TEST(CelpressGuardTest, UnquotedWildcardsLeaveEveryFileAlone) {
  struct Kind {
    const char* ext;
    const char* make;  // a command that writes {} from nothing
    const char* reason;
  };
  const Kind kinds[] = {
      {"png", "convert -size 16x16 xc:red {}", "is an existing picture"},
      {"jpg", "convert -size 16x16 gradient:red-blue {}", "is an existing picture"},
      {"txt", "printf 'notes\\n' > {}", "is an existing file, not an animation,"},
      {"bmp", "convert -size 320x200 xc:gray {}", "is an existing picture"},
  };
  for (const Kind& kind : kinds) {
    for (int files : {2, 3, 4}) {
      SCOPED_TRACE(std::string(kind.ext) + " x" + std::to_string(files));
      testutil::TempDir dir;
      std::map<std::string, Bytes> before;
      for (int i = 0; i < files; ++i) {
        std::string name = dir / ("pic" + std::to_string(i) + "." + kind.ext);
        std::string command = kind.make;
        command.replace(command.find("{}"), 2, "'" + name + "'");
        ASSERT_EQ(testutil::Shell(command).status, 0) << command;
        before[name] = testutil::ReadFile(name);
        ASSERT_FALSE(before[name].empty());
      }
      testutil::RunOptions options;
      options.cwd = dir.path();
      auto r = testutil::Shell("'" + testutil::BinPath("celpress") + "' *." + kind.ext, options);
      if (files == 2) {
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find(LeftUntouched("pic1." + std::string(kind.ext), kind.reason)), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out, kBanner + "Unknown parameter:  \"pic2." + kind.ext + "\"\n" +
                             Box("002", "Invalid command line parameters") + kQuoteWildcard + kHelp);
      }
      for (const auto& [name, bytes] : before) EXPECT_EQ(testutil::ReadFile(name), bytes) << name;
      EXPECT_EQ(Listing(dir.path()).size(), before.size());
    }
  }
}

// The wildcard a user means, unquoted over three cells: a failure, not the help text.
TEST(CelpressGuardTest, UnquotedCellWildcardWithThreeMatchesExitsTwo) {
  testutil::TempDir dir;
  for (int i = 1; i <= 3; ++i) {
    testutil::WritePPM(dir / "cell.ppm", 320, 200, cells::DrawCell(i));
    ASSERT_EQ(testutil::Shell("convert '" + (dir / "cell.ppm") + "' -type TrueColor '" +
                              (dir / ("CELL0" + std::to_string(i) + ".BMP")) + "'")
                  .status,
              0);
  }
  ASSERT_EQ(unlink((dir / "cell.ppm").c_str()), 0);
  testutil::RunOptions options;
  options.cwd = dir.path();
  auto r = testutil::Shell("'" + testutil::BinPath("celpress") + "' CELL*.BMP", options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kBanner + "Unknown parameter:  \"CELL03.BMP\"\n" + Box("002", "Invalid command line parameters") +
                       kQuoteWildcard + kHelp);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"CELL01.BMP", "CELL02.BMP", "CELL03.BMP"}));
  // quoted, the same cells compile
  r = testutil::Shell("'" + testutil::BinPath("celpress") + "' 'CELL*.BMP'", options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testutil::ReadFile(dir / "ANIMFILE.ANM"), cells::ExpectedAnimation({Grey(1), Grey(2), Grey(3)}));
}

// A write that the file system cuts short (here the file size limit) ends with
// code 5; the part written goes away with the temporary file, and the
// previous animation stays.
TEST(CelpressWriteTest, ShortWriteEndsWithCodeFiveAndKeepsThePreviousFile) {
  testutil::TempDir dir;
  Cell(dir, "a.ipi", 0);
  cells::WriteIPI(dir / "b.ipi", 320, 200, cells::FlatCell(255, 255, 255));  // every pair changes
  const Bytes previous = cells::ExpectedAnimation({Grey(3)});
  testutil::WriteFile(dir / "ANIMFILE.ANM", previous);
  testutil::RunOptions options;
  options.cwd = dir.path();
  // 200 blocks of 512 bytes; SIGXFSZ ignored so that the write returns short instead
  auto r =
      testutil::Shell("trap '' XFSZ; ulimit -f 200; exec '" + testutil::BinPath("celpress") + "' '*.ipi'", options);
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(r.out.ends_with("File [b.ipi]:  Reading...compiling..." + Box("005", "Unable to write to file")));
  EXPECT_EQ(testutil::ReadFile(dir / "ANIMFILE.ANM"), previous);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"ANIMFILE.ANM", "a.ipi", "b.ipi"}));
}

// A run that fails at its third cell, for each way a cell can fail, leaves the
// animation of the run before byte for byte, and no temporary file.
TEST(CelpressWriteTest, FailedRunLeavesThePreviousAnimationAlone) {
  struct Third {
    const char* what;
    std::function<void(const testutil::TempDir&)> make;
    int status;
  };
  const Third thirds[] = {
      {"cut short",
       [](auto& d) {
         Bytes b = cells::IpiBytes(320, 200, cells::DrawCell(2));
         b.resize(1000);
         testutil::WriteFile(d / "c.ipi", b);
       },
       209},
      {"of another size", [](auto& d) { Cell(d, "c.ipi", 2, 320, 199); }, 1},
      {"empty", [](auto& d) { testutil::WriteFile(d / "c.ipi", std::string()); }, 206},
  };
  for (const Third& third : thirds) {
    SCOPED_TRACE(third.what);
    testutil::TempDir dir;
    Cell(dir, "a.ipi", 0);
    Cell(dir, "b.ipi", 1);
    Cell(dir, "c.ipi", 2);
    ASSERT_EQ(Celpress(dir, {"*.ipi", "SHOW.ANM"}).status, 0);
    const Bytes previous = testutil::ReadFile(dir / "SHOW.ANM");
    ASSERT_EQ(previous, cells::ExpectedAnimation({Grey(0), Grey(1), Grey(2)}));
    ASSERT_EQ(unlink((dir / "c.ipi").c_str()), 0);
    third.make(dir);
    const std::vector<std::string> before = Listing(dir.path());
    auto r = Celpress(dir, {"*.ipi", "SHOW.ANM"});
    EXPECT_EQ(r.status, third.status) << r.out;
    EXPECT_NE(r.out.find("File [c.ipi]:  Reading..."), std::string::npos) << r.out;
    EXPECT_EQ(testutil::ReadFile(dir / "SHOW.ANM"), previous);
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

// A run ended by a signal while it writes: after Ctrl-C, kill or a hang-up
// nothing of the new animation is left, the previous one stays, and the
// signal still ends the program. To stop the run half-way without guessing at
// times, its console is a pipe of one page that nobody reads: celpress blocks
// on its progress lines with its output open, unnamed until it is whole.
TEST(CelpressWriteTest, ASignalMidRunLeavesNothingOfTheNewAnimation) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    testutil::TempDir dir;
    // long names make long progress lines, which fill the page sooner
    const std::string stem(60, 'c');
    for (int i = 0; i < 60; ++i) Cell(dir, stem + (i < 10 ? "0" : "") + std::to_string(i) + ".ipi", i);
    const Bytes previous = cells::ExpectedAnimation({Grey(3)});
    testutil::WriteFile(dir / "SHOW.ANM", previous);
    const std::vector<std::string> before = Listing(dir.path());

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(out[1], F_SETPIPE_SZ, 4096), 4096);
    testutil::SpawnOptions o;
    o.cwd = dir.path();
    o.out = out[1];
    o.default_signals = true;
    o.own_group = false;
    testutil::Child run({testutil::BinPath("celpress"), "*.ipi", "SHOW.ANM"}, o);
    ASSERT_TRUE(run.started());
    const pid_t pid = run.pid();
    close(out[1]);
    // the page fills and the run blocks; its output is open by then
    auto blocked = [&] {
      std::string state;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::getline(stat, state);
      size_t close_paren = state.rfind(')');
      return close_paren != std::string::npos && state.size() > close_paren + 2 && state[close_paren + 2] == 'S' &&
             testutil::HoldsUnnamedFile(pid, dir.path());
    };
    while (!blocked()) {
      ASSERT_EQ(run.Wait(0), -1) << "the run ended before it blocked";
      sched_yield();
    }
    ASSERT_EQ(kill(pid, sig), 0);
    run.Wait();
    close(out[0]);
    const int status = run.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(testutil::ReadFile(dir / "SHOW.ANM"), previous);
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

// ---- successful runs: the file byte for byte and the console

struct RunCase {
  const char* what;
  std::vector<std::string> files;  // cells a.ipi ... in directory order, drawn with their index
  std::vector<std::string> args;
  std::vector<std::string> order;  // the cells as they must appear in the animation
  unsigned diffmin;
  std::string preamble;  // console lines between the banner and "Total cells"
  const char* output;
};

class CelpressRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(CelpressRunTest, WritesTheAnimationByteForByte) {
  const RunCase& c = GetParam();
  testutil::TempDir dir;
  std::map<std::string, int> index;
  for (size_t i = 0; i < c.files.size(); ++i) {
    index[c.files[i]] = static_cast<int>(i * 3);
    Cell(dir, c.files[i], static_cast<int>(i * 3));
  }
  auto r = Celpress(dir, c.args);
  ASSERT_EQ(r.status, 0) << c.what << "\n" << r.out;
  std::vector<Bytes> greys;
  for (const std::string& name : c.order) greys.push_back(Grey(index.at(name)));
  Bytes file = testutil::ReadFile(dir / c.output);
  EXPECT_EQ(file, cells::ExpectedAnimation(greys, c.diffmin)) << c.what;
  EXPECT_EQ(r.out, kBanner + c.preamble + Creating(static_cast<int>(c.order.size()), c.output) + Progress(c.order))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CelpressRunTest,
    ::testing::Values(
        RunCase{"one cell", {"a.ipi"}, {"*.ipi"}, {"a.ipi"}, 0, "", "ANIMFILE.ANM"},
        RunCase{"sorted by bytes",
                {"FRAME2.IPI", "FRAME10.IPI", "FRAME1.IPI", "a.ipi"},
                {"*.ipi"},
                {"FRAME1.IPI", "FRAME10.IPI", "FRAME2.IPI", "a.ipi"},
                0,
                "",
                "ANIMFILE.ANM"},
        RunCase{"ping-pong",
                {"C.IPI", "A.IPI", "B.IPI"},
                {"/p", "*.ipi", "PP.ANM"},
                {"A.IPI", "B.IPI", "C.IPI", "B.IPI", "A.IPI"},
                0,
                "",
                "PP.ANM"},
        RunCase{"options after the names",
                {"A.IPI", "B.IPI"},
                {"*.IPI", "OUT.ANM", "/D4"},
                {"A.IPI", "B.IPI"},
                4,
                "Using difference minimum of 4\n",
                "OUT.ANM"},
        RunCase{"the minimum is capped",
                {"A.IPI", "B.IPI", "C.IPI"},
                {"-D300", "*.IPI"},
                {"A.IPI", "B.IPI", "C.IPI"},
                255,
                "Using difference minimum of 255\n",
                "ANIMFILE.ANM"},
        RunCase{"a negative minimum is capped",
                {"A.IPI", "B.IPI"},
                {"/D-1", "*.IPI"},
                {"A.IPI", "B.IPI"},
                255,
                "Using difference minimum of 255\n",
                "ANIMFILE.ANM"},
        RunCase{"D with no digits", {"A.IPI", "B.IPI"}, {"/Dx", "*.IPI"}, {"A.IPI", "B.IPI"}, 0, "", "ANIMFILE.ANM"},
        RunCase{"a question mark",
                {"A1.IPI", "A2.IPI", "A10.IPI"},
                {"a?.ipi"},
                {"A1.IPI", "A2.IPI"},
                0,
                "",
                "ANIMFILE.ANM"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return "run" + std::to_string(info.index); });

TEST(CelpressRunTest, CapAtTheMinimumShowsTheFirstCellThroughout) {
  testutil::TempDir dir;
  for (int i = 0; i < 3; ++i) Cell(dir, "c" + std::to_string(i) + ".ipi", i * 5);
  ASSERT_EQ(Celpress(dir, {"/D255", "*.ipi"}).status, 0);
  Bytes file = testutil::ReadFile(dir / "ANIMFILE.ANM");
  EXPECT_EQ(file.size(), 64002u + 2 + 2 + 2 + 2);
  auto screens = cells::PlayAnimation(file);
  ASSERT_EQ(screens.size(), 3u);
  for (const Bytes& s : screens) EXPECT_EQ(s, Grey(0));
}

// Only an empty file or an animation (its first record a whole frame) is
// replaced; the replacement keeps the old file's permissions.
TEST(CelpressRunTest, AnEmptyFileOrAnAnimationIsReplaced) {
  Bytes earlier = cells::ExpectedAnimation({Grey(5), Grey(6)});
  Bytes damaged = {0x00, 0x40, 0x77};  // a whole frame's tag and nothing else
  for (const Bytes& old : {Bytes{}, earlier, damaged}) {
    testutil::TempDir dir;
    Cell(dir, "a.ipi", 0);
    testutil::WriteFile(dir / "OLD.ANM", old);
    ASSERT_EQ(chmod((dir / "OLD.ANM").c_str(), 0640), 0);
    auto r = Celpress(dir, {"a.ipi", "OLD.ANM"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(testutil::ReadFile(dir / "OLD.ANM"), cells::ExpectedAnimation({Grey(0)}));
    struct stat st;
    ASSERT_EQ(stat((dir / "OLD.ANM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"OLD.ANM", "a.ipi"}));
  }
}

// An output is never written through a link: a link in the output's place is
// refused, whatever it leads to (an earlier animation, a file of notes,
// nothing yet), and neither it nor its target changes. Only a link to a device
// is written, as the device itself would be.
TEST(CelpressRunTest, ALinkedOutputIsRefusedUnlessItLeadsToADevice) {
  struct Case {
    const char* what;
    std::string target;  // what the link OUT.ANM holds
    Bytes before;        // the target's bytes, when there is a file "KEEP" to make
    int status;
  };
  const Case cases[] = {
      {"an earlier animation", "KEEP", cells::ExpectedAnimation({Grey(7)}), 3},
      {"a file of notes outside the folder", "../KEEP", Bytes{'n', 'o', 't', 'e', 's'}, 3},
      {"nothing yet", "KEEP", {}, 3},
      {"a full device", "/dev/full", {}, 5},
      {"the null device", "/dev/null", {}, 0},
  };
  for (const Case& c : cases) {
    testutil::TempDir outer;
    const std::string dir = outer / "cells";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    cells::WriteIPI(dir + "/a.ipi", 320, 200, cells::DrawCell(0, 320, 200));
    const std::string keep = c.target == "../KEEP" ? outer / "KEEP" : dir + "/KEEP";
    if (!c.before.empty()) testutil::WriteFile(keep, c.before);
    ASSERT_EQ(symlink(c.target.c_str(), (dir + "/OUT.ANM").c_str()), 0);
    testutil::RunOptions options;
    options.cwd = dir;
    const auto r = testutil::Run({testutil::BinPath("celpress"), "a.ipi", "OUT.ANM"}, options);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 3) {
      EXPECT_NE(r.out.find(kLinkRefused), std::string::npos) << c.what << ": " << r.out;
      EXPECT_EQ(testutil::FileExists(keep), !c.before.empty()) << c.what;
      if (!c.before.empty()) {
        EXPECT_EQ(testutil::ReadFile(keep), c.before) << c.what;
      }
    }
    struct stat st;
    ASSERT_EQ(lstat((dir + "/OUT.ANM").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link stays a link";
    std::vector<std::string> left{"OUT.ANM", "a.ipi"};
    if (c.target == "KEEP" && !c.before.empty()) left.insert(left.begin(), "KEEP");
    EXPECT_EQ(Listing(dir), left) << c.what << ": nothing else made";
  }
}

TEST(CelpressRunTest, ANewOutputIsNotReadOnly) {
  testutil::TempDir dir;
  Cell(dir, "a.ipi", 0);
  ASSERT_EQ(Celpress(dir, {"a.ipi", "NEW.ANM"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "NEW.ANM").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IRUSR);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

// Names that would steer the terminal (set its title, clear it, break lines)
// are printed with their controls made visible; the progress line, the output
// name and the unknown-parameter line carry no ESC or BEL byte of a name.
// A plain name is printed byte for byte, also one whose UTF-8 begins with the
// byte that stands for the full block of the error box (U+06C0 is DB 80).
TEST(CelpressRunTest, PlainNamesArePrintedAsTheyAre) {
  testutil::TempDir dir;
  const std::string name = "\xDB\x80 caf\xC3\xA9 \xE2\x82\xAC.ipi";
  Cell(dir, name, 0);
  const auto r = Celpress(dir, {"*.ipi", "out.anm"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + Creating(1, "out.anm") + Progress({name}));
}

TEST(CelpressRunTest, NamesCannotSteerTheTerminal) {
  testutil::TempDir dir;
  const std::string hostile = "C\x1b]0;PWNED\x07\x1b[2J.IPI";
  const std::string broken = "d\n\xff.ipi";
  Cell(dir, hostile, 0);
  Cell(dir, broken, 1);
  const auto r = Celpress(dir, {"*.ipi", "out\x1b[2J.anm"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + Creating(2, "out\\e[2J.anm") + Progress({"C\\e]0;PWNED\\x07\\e[2J.IPI", "d\\n\\xff.ipi"}));
  EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(dir / "out\x1b[2J.anm"), cells::ExpectedAnimation({Grey(0), Grey(1)}));

  const auto third = Celpress(dir, {"*.ipi", "out.anm", "\x1b]0;PWNED\x07"});
  EXPECT_EQ(third.status, 2);
  EXPECT_EQ(third.out, kBanner + "Unknown parameter:  \"\\e]0;PWNED\\x07\"\n" +
                           Box("002", "Invalid command line parameters") + kQuoteWildcard + kHelp);
  const auto option = Celpress(dir, {"-\x1b[2J"});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.out,
            kBanner + "Unknown parameter:  \"-\\e[2J\"\n" + Box("002", "Invalid command line parameters") + kHelp);
}

// The cells are read from the folder that the file specification names, by
// a relative path, a path upwards, or an absolute one; the output may have a
// path too, and "--" lets a name start with a dash.
TEST(CelpressRunTest, CellsAreReadFromTheFolderOfTheSpecification) {
  testutil::TempDir dir;
  for (const char* folder : {"cells", "work", "work/sub"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0700), 0);
  Cell(dir, "cells/B.IPI", 2);
  Cell(dir, "cells/A.IPI", 1);
  Cell(dir, "cells/C.GIF", 9);  // not matched
  // same names where the run starts: never read
  Cell(dir, "work/A.IPI", 10);
  Cell(dir, "work/B.IPI", 20);
  const Bytes expected = cells::ExpectedAnimation({Grey(1), Grey(2)});
  struct PathCase {
    const char* where;  // the folder celpress runs in
    std::vector<std::string> args;
    std::string output;  // the file that must hold the animation
  };
  const PathCase cases[] = {
      {"", {"cells/*.IPI", "cells.anm"}, "cells.anm"},
      {"work", {"../cells/*.IPI", "X.ANM"}, "work/X.ANM"},
      {"work/sub", {"../../cells/*.ipi"}, "work/sub/ANIMFILE.ANM"},
      {"work", {dir / "cells/*.IPI"}, "work/ANIMFILE.ANM"},
      {"work", {dir / "cells/*.IPI", dir / "abs.anm"}, "abs.anm"},
      {"work", {"/D0", dir / "cells/*.IPI", "/P", dir / "work/sub/pp.anm"}, ""},
      {"work", {"--", dir / "cells/*.IPI", "-dash.anm"}, "work/-dash.anm"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.output);
    testutil::RunOptions options;
    options.cwd = std::string(c.where).empty() ? dir.path() : dir / c.where;
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), testutil::BinPath("celpress"));
    auto r = testutil::Run(argv, options);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("File [A.IPI]:  Reading...storing...Done.\r"), std::string::npos) << r.out;
    if (c.output.empty()) {
      EXPECT_EQ(testutil::ReadFile(dir / "work/sub/pp.anm"), cells::ExpectedAnimation({Grey(1), Grey(2), Grey(1)}));
    } else {
      EXPECT_EQ(testutil::ReadFile(dir / c.output), expected);
    }
  }
}

// The grey screens of the file equal what Pillow makes of the same pictures.
TEST(CelpressRunTest, ScreensEqualPillowGreyImages) {
  testutil::TempDir dir;
  std::vector<Bytes> expected;
  for (int i = 0; i < 4; ++i) {
    Bytes rgb = cells::DrawCell(i * 7);
    for (size_t k = i; k < rgb.size(); k += 11) rgb[k] = static_cast<uint8_t>(k * 13 + i);
    std::string n = "c" + std::to_string(i);
    testutil::WritePPM(dir / (n + ".ppm"), 320, 200, rgb);
    expected.push_back(cells::PillowGrey(dir / (n + ".ppm")));
    if (expected.back().empty()) GTEST_SKIP() << "Pillow is not available";
    cells::WriteIPI(dir / (n + ".ipi"), 320, 200, rgb);
  }
  ASSERT_EQ(Celpress(dir, {"*.ipi"}).status, 0);
  bool complete = false;
  auto screens = cells::PlayAnimation(testutil::ReadFile(dir / "ANIMFILE.ANM"), &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(screens, expected);
}

// 105 cells named F0 ... F104: the first 100 by name make the animation,
// whatever order the folder keeps them in, and the warning names those left out.
TEST(CelpressListTest, HundredAndFiveCellsKeepTheFirstHundredByName) {
  testutil::TempDir dir;
  std::vector<std::pair<std::string, int>> cells_by_name;
  for (int i = 0; i < 105; ++i) {
    std::string name = "F" + std::to_string(i) + ".IPI";
    Cell(dir, name, i);
    cells_by_name.emplace_back(name, i);
  }
  std::sort(cells_by_name.begin(), cells_by_name.end());
  auto r = Celpress(dir, {"*.IPI", "OUT.ANM"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING:  Max files reached, ignoring extra files\n"
                       "          5 files left out: [F95.IPI] to [F99.IPI]\n"
                       "Total cells in animation:  100\n"),
            std::string::npos)
      << r.out;
  std::vector<Bytes> greys;
  for (size_t i = 0; i < 100; ++i) greys.push_back(Grey(cells_by_name[i].second));
  EXPECT_EQ(testutil::ReadFile(dir / "OUT.ANM"), cells::ExpectedAnimation(greys));
}

TEST(CelpressListTest, DotFilesAndDirectoriesAreNotCells) {
  testutil::TempDir dir;
  Cell(dir, "a.ipi", 0);
  Cell(dir, ".b.ipi", 1);
  ASSERT_EQ(mkdir((dir / "c.ipi").c_str(), 0700), 0);
  auto r = Celpress(dir, {"*.ipi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Total cells in animation:  1\n"), std::string::npos);
}

}  // namespace
