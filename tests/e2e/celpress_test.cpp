// The real celpress, run in a folder of cells: exit statuses, the console
// output byte for byte, and the files it leaves behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/cells.h"
#include "tests/support/testutil.h"

namespace {

using testutil::Bytes;

const std::string kBanner =
    "Celpress v2.0 animation compiler\n"
    "Copyright (c) the celtools authors. Free to use, copy and change.\n\n";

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
    "NOTES:  1. All files MUST be located in the current directory.\n"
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

// ---- every failure of the command line and the main loop

struct FailCase {
  const char* what;
  std::function<void(const testutil::TempDir&)> setup;
  std::vector<std::string> args;
  int status;
  std::string console;      // the whole standard output
  const char* output;       // the animation file's name, or null
  long output_size;         // -1: the file must not exist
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
const std::string kOneCell = "Total cells in animation:  1\nCreating file [ANIMFILE.ANM]:\n\n";
const std::string kTwoCells = "Total cells in animation:  2\nCreating file [ANIMFILE.ANM]:\n\n";
const std::string kFirstDone = "File [a.ipi]:  Reading...storing...Done.\r" + std::string(67, ' ') + "\r";

INSTANTIATE_TEST_SUITE_P(
    Rows, CelpressFailureTest,
    ::testing::Values(
        FailCase{"no arguments", nullptr, {}, 2, kBanner + Box("002", "Invalid command line parameters") + kHelp,
                 "ANIMFILE.ANM", -1},
        FailCase{"help", nullptr, {"/?"}, 0, kBanner + kHelp, "ANIMFILE.ANM", -1},
        FailCase{"help after a specification", nullptr, {"*.ipi", "-h"}, 0, kBanner + kHelp, "ANIMFILE.ANM", -1},
        FailCase{"/Help", nullptr, {"/Help", "/X"}, 0, kBanner + kHelp, nullptr, 0},
        FailCase{"unknown option", nullptr, {"/X"}, 2,
                 kBanner + kUnknownX + Box("002", "Invalid command line parameters") + kHelp, nullptr, 0},
        FailCase{"a bare dash", nullptr, {"a.ipi", "-"}, 2,
                 kBanner + "Unknown parameter:  \"-\"\n" + Box("002", "Invalid command line parameters") + kHelp,
                 nullptr, 0},
        FailCase{"three names", [](auto& d) { Cell(d, "a.ipi", 0); }, {"a.ipi", "OUT.ANM", "c"}, 0,
                 kBanner + "Unknown parameter:  \"c\"\n" + kHelp, "OUT.ANM", -1},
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
                 kBanner + "Total cells in animation:  1\nCreating file [nowhere/OUT.ANM]:\n\n" +
                     Box("003", "Unable to create file"),
                 nullptr, 0},
        FailCase{"first cell not 320x200", [](auto& d) { Cell(d, "a.ipi", 0, 2, 2); }, {"*.ipi"}, 1,
                 kBanner + kOneCell + "File [a.ipi]:  Reading..." + Box("001", "Resolutions must be 320x200 ONLY"),
                 "ANIMFILE.ANM", 0},
        FailCase{"first cell 200x320", [](auto& d) { Cell(d, "a.ipi", 0, 200, 320); }, {"*.ipi"}, 1,
                 kBanner + kOneCell + "File [a.ipi]:  Reading..." + Box("001", "Resolutions must be 320x200 ONLY"),
                 "ANIMFILE.ANM", 0},
        FailCase{"second cell 320x199",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Cell(d, "b.ipi", 1, 320, 199);
                 },
                 {"*.ipi"}, 1,
                 kBanner + kTwoCells + kFirstDone + "File [b.ipi]:  Reading..." +
                     Box("001", "Resolutions must be 320x200 ONLY"),
                 "ANIMFILE.ANM", 64004},
        FailCase{"a cell one byte short in the middle of the list",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Bytes b = cells::IpiBytes(320, 200, cells::DrawCell(1));
                   b.pop_back();
                   testutil::WriteFile(d / "b.ipi", b);
                   Cell(d, "c.ipi", 2);
                 },
                 {"*.ipi"}, 209,
                 kBanner + "Total cells in animation:  3\nCreating file [ANIMFILE.ANM]:\n\n" + kFirstDone +
                     "File [b.ipi]:  Reading..." + Box("209", "Unable to read from image file"),
                 "ANIMFILE.ANM", 64004},
        FailCase{"a file of no picture type in the list",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   testutil::WriteFile(d / "b.txt", std::string("text"));
                 },
                 {"*"}, 202,
                 kBanner + kTwoCells + kFirstDone + "File [b.txt]:  Reading..." + Box("202", "Invalid image file type"),
                 "ANIMFILE.ANM", 64004},
        FailCase{"an empty cell", [](auto& d) { testutil::WriteFile(d / "a.ipi", std::string()); }, {"*.ipi"}, 206,
                 kBanner + kOneCell + "File [a.ipi]:  Reading..." + Box("206", "Not enough memory to load image file"),
                 "ANIMFILE.ANM", 0},
        // a name that starts with '/' is an option, so the full device is reached through a link
        FailCase{"the output is a full device",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   ASSERT_EQ(symlink("/dev/full", (d / "FULL.ANM").c_str()), 0);
                 },
                 {"a.ipi", "FULL.ANM"}, 5,
                 kBanner + "Total cells in animation:  1\nCreating file [FULL.ANM]:\n\nFile [a.ipi]:  Reading...storing..." +
                     Box("005", "Unable to write to file"),
                 nullptr, 0},
        FailCase{"two pictures named: the second is not truncated",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Cell(d, "b.IPI", 1);
                 },
                 {"a.ipi", "b.IPI"}, 3,
                 kBanner + "Total cells in animation:  1\nCreating file [b.IPI]:\n\n" +
                     "The output [b.IPI] is an existing picture and is left untouched (quote the wildcard).\n" +
                     Box("003", "Unable to create file"),
                 "b.IPI", 192004},
        FailCase{"an output name that links to a picture",
                 [](auto& d) {
                   Cell(d, "a.ipi", 0);
                   Cell(d, "b.gif", 1);
                   ASSERT_EQ(symlink("b.gif", (d / "OUT.ANM").c_str()), 0);
                 },
                 {"a.ipi", "OUT.ANM"}, 3,
                 kBanner + "Total cells in animation:  1\nCreating file [OUT.ANM]:\n\n" +
                     "The output [OUT.ANM] is an existing picture and is left untouched (quote the wildcard).\n" +
                     Box("003", "Unable to create file"),
                 "b.gif", 192004},
        FailCase{"a new output with a picture's name is made",
                 [](auto& d) { Cell(d, "a.ipi", 0); },
                 {"a.ipi", "NEW.GIF"}, 0,
                 kBanner + kOneCell.substr(0, kOneCell.find("Creating")) + "Creating file [NEW.GIF]:\n\n" +
                     "File [a.ipi]:  Reading...storing...Done.\r\nProcessing complete.\n",
                 "NEW.GIF", 64006}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return "row" + std::to_string(info.index); });

// An unquoted wildcard with exactly two pictures: the shell makes the second the
// output name. It must survive byte for byte.
TEST(CelpressGuardTest, UnquotedWildcardLeavesTheSecondPictureAlone) {
  testutil::TempDir dir;
  for (const char* name : {"one.gif", "two.gif"}) testutil::WriteFile(dir / name, std::string("GIF89a picture ") + name);
  testutil::RunOptions options;
  options.cwd = dir.path();
  auto r = testutil::Shell("'" + testutil::BinPath("celpress") + "' *.gif", options);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(testutil::ReadFile(dir / "two.gif"), (Bytes{'G', 'I', 'F', '8', '9', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r',
                                                         'e', ' ', 't', 'w', 'o', '.', 'g', 'i', 'f'}));
  EXPECT_NE(r.out.find("[two.gif] is an existing picture"), std::string::npos) << r.out;
}

// A write that the file system cuts short (here the file size limit) ends with
// code 5 and leaves the partial file behind.
TEST(CelpressWriteTest, ShortWriteEndsWithCodeFiveAndKeepsThePartialFile) {
  testutil::TempDir dir;
  Cell(dir, "a.ipi", 0);
  cells::WriteIPI(dir / "b.ipi", 320, 200, cells::FlatCell(255, 255, 255));  // every pair changes
  testutil::RunOptions options;
  options.cwd = dir.path();
  // 200 blocks of 512 bytes; SIGXFSZ ignored so that the write returns short instead
  auto r = testutil::Shell("trap '' XFSZ; ulimit -f 200; exec '" + testutil::BinPath("celpress") + "' '*.ipi'", options);
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(r.out.ends_with("File [b.ipi]:  Reading...compiling..." + Box("005", "Unable to write to file")));
  Bytes file = testutil::ReadFile(dir / "ANIMFILE.ANM");
  ASSERT_EQ(file.size(), 102400u);
  Bytes expected = cells::ExpectedAnimation({Grey(0), cells::GreyOf(cells::FlatCell(255, 255, 255))});
  EXPECT_TRUE(std::equal(file.begin(), file.end(), expected.begin()));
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
  EXPECT_EQ(r.out, kBanner + c.preamble + "Total cells in animation:  " + std::to_string(c.order.size()) +
                       "\nCreating file [" + c.output + "]:\n\n" + Progress(c.order))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CelpressRunTest,
    ::testing::Values(
        RunCase{"one cell", {"a.ipi"}, {"*.ipi"}, {"a.ipi"}, 0, "", "ANIMFILE.ANM"},
        RunCase{"sorted by bytes", {"FRAME2.IPI", "FRAME10.IPI", "FRAME1.IPI", "a.ipi"}, {"*.ipi"},
                {"FRAME1.IPI", "FRAME10.IPI", "FRAME2.IPI", "a.ipi"}, 0, "", "ANIMFILE.ANM"},
        RunCase{"ping-pong", {"C.IPI", "A.IPI", "B.IPI"}, {"/p", "*.ipi", "PP.ANM"},
                {"A.IPI", "B.IPI", "C.IPI", "B.IPI", "A.IPI"}, 0, "", "PP.ANM"},
        RunCase{"options after the names", {"A.IPI", "B.IPI"}, {"*.IPI", "OUT.ANM", "/D4"}, {"A.IPI", "B.IPI"}, 4,
                "Using difference minimum of 4\n", "OUT.ANM"},
        RunCase{"the minimum is capped", {"A.IPI", "B.IPI", "C.IPI"}, {"-D300", "*.IPI"}, {"A.IPI", "B.IPI", "C.IPI"},
                255, "Using difference minimum of 255\n", "ANIMFILE.ANM"},
        RunCase{"a negative minimum is capped", {"A.IPI", "B.IPI"}, {"/D-1", "*.IPI"}, {"A.IPI", "B.IPI"}, 255,
                "Using difference minimum of 255\n", "ANIMFILE.ANM"},
        RunCase{"D with no digits", {"A.IPI", "B.IPI"}, {"/Dx", "*.IPI"}, {"A.IPI", "B.IPI"}, 0, "",
                "ANIMFILE.ANM"},
        RunCase{"a question mark", {"A1.IPI", "A2.IPI", "A10.IPI"}, {"a?.ipi"}, {"A1.IPI", "A2.IPI"}, 0, "",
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

TEST(CelpressRunTest, AnExistingAnimationFileIsOverwritten) {
  testutil::TempDir dir;
  Cell(dir, "a.ipi", 0);
  testutil::WriteFile(dir / "ANIMFILE.ANM", Bytes(200000, 0x77));
  ASSERT_EQ(Celpress(dir, {"a.ipi"}).status, 0);
  EXPECT_EQ(testutil::ReadFile(dir / "ANIMFILE.ANM"), cells::ExpectedAnimation({Grey(0)}));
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

// A directory part steers the search only: the cells are read by their bare
// names from the current folder.
TEST(CelpressRunTest, DirectoryPartSteersTheSearchOnly) {
  testutil::TempDir dir;
  ASSERT_EQ(mkdir((dir / "there").c_str(), 0700), 0);
  Cell(dir, "there/b.ipi", 0);
  Cell(dir, "there/a.ipi", 1);
  Cell(dir, "a.ipi", 10);
  Cell(dir, "b.ipi", 20);
  Cell(dir, "c.ipi", 30);  // not in there/: not in the list
  auto r = Celpress(dir, {"there/*.IPI"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testutil::ReadFile(dir / "ANIMFILE.ANM"), cells::ExpectedAnimation({Grey(10), Grey(20)}));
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

TEST(CelpressListTest, HundredAndFiftyFilesMakeAHundredCells) {
  testutil::TempDir dir;
  for (int i = 0; i < 150; ++i) testutil::WriteFile(dir / ("F" + std::to_string(i) + ".IPI"), std::string());
  auto r = Celpress(dir, {"*.IPI"});
  EXPECT_EQ(r.status, 206);  // the cells are empty; the list is what counts here
  EXPECT_NE(r.out.find("WARNING:  Max files reached, ignoring extra files\nTotal cells in animation:  100\n"),
            std::string::npos)
      << r.out;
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
