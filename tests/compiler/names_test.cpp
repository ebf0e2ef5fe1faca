// The cell list: the directory search with its wildcards, the byte-order
// sort, the first 100 names kept, the folder cells are read from, and the
// ping-pong tail.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "compiler/names.h"
#include "platform/dos/dirsearch.h"
#include "tests/support/testutil.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

class MatchPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPatternTest, DosWildcards) {
  EXPECT_EQ(dos::MatchPattern(GetParam().pattern, GetParam().name), GetParam().match)
      << GetParam().pattern << " vs " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, MatchPatternTest,
                         ::testing::Values(MatchCase{"*.GIF", "a.gif", true}, MatchCase{"*.gif", "A.GIF", true},
                                           MatchCase{"*.GIF", "a.gif.bak", false}, MatchCase{"*.*", "README", true},
                                           MatchCase{"*.*", "a.b.c", true}, MatchCase{"*", "anything.at.all", true},
                                           MatchCase{"CELL??.IPI", "cell01.ipi", true},
                                           MatchCase{"CELL??.IPI", "cell1.ipi", false},
                                           MatchCase{"CELL??.IPI", "cell100.ipi", false},
                                           MatchCase{"C*L*.IPI", "cell.ipi", true},
                                           MatchCase{"C*L*.IPI", "cab.ipi", false}, MatchCase{"FRAME.*", "frame", true},
                                           MatchCase{"FRAME.*", "frames", false}, MatchCase{"a.ipi", "A.IPI", true},
                                           MatchCase{"a.ipi", "b.ipi", false}, MatchCase{"**a", "bba", true},
                                           MatchCase{"*a*b", "xaxxbxb", true}, MatchCase{"*a*b", "xaxxbx", false}));

// Reads back the first NamesFound entries of the global NameList as strings. Each entry is read
// through data(), so it must end with a terminating zero.
std::vector<std::string> List() {
  std::vector<std::string> names;
  for (int i = 0; i < NamesFound; ++i) names.emplace_back(NameList[i].data());
  return names;
}

// Fills the global list directly, without a search, and resets NamesFound first. Nothing here
// checks sizes: every name plus its terminator must fit one entry, and the count must fit the
// list.
void SetList(const std::vector<std::string>& names) {
  NamesFound = 0;
  for (const std::string& n : names) {
    std::copy(n.begin(), n.end(), NameList[NamesFound].begin());
    NameList[NamesFound][n.size()] = '\0';
    ++NamesFound;
  }
}

struct SortCase {
  std::vector<std::string> in;
  std::vector<std::string> sorted;
};

class SortNamesTest : public ::testing::TestWithParam<SortCase> {};

// SortNames compares bytes, not numbers or letters. So "FRAME10.GIF" comes before "FRAME2.GIF"
// because '1' is less than '2'. Upper case (0x41) comes before lower case (0x61). "A.GIF" precedes
// "A1.GIF" because '.' (0x2E) is less than '1' (0x31). 0xE9 sorts after 'z' (0x7A) because bytes
// compare unsigned.
TEST_P(SortNamesTest, ByteOrder) {
  std::vector<std::string> names = GetParam().in;
  SortNames(names);
  EXPECT_EQ(names, GetParam().sorted);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SortNamesTest,
    ::testing::Values(SortCase{{"B.GIF", "A.GIF", "C.GIF"}, {"A.GIF", "B.GIF", "C.GIF"}},
                      SortCase{{"FRAME2.GIF", "FRAME10.GIF", "FRAME1.GIF"},
                               {"FRAME1.GIF", "FRAME10.GIF", "FRAME2.GIF"}},
                      SortCase{{"A1.GIF", "A.GIF"}, {"A.GIF", "A1.GIF"}},
                      SortCase{{"b.ipi", "B.IPI", "a.ipi", "A.IPI"}, {"A.IPI", "B.IPI", "a.ipi", "b.ipi"}},
                      SortCase{{"\xE9.ipi", "z.ipi"}, {"z.ipi", "\xE9.ipi"}},  // bytes compare unsigned
                      SortCase{{"only.ipi"}, {"only.ipi"}},
                      SortCase{{"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"},
                               {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}));

struct PingPongCase {
  std::vector<std::string> in;
  std::vector<std::string> out;
};

class PingPongTest : public ::testing::TestWithParam<PingPongCase> {};

// AddPingPong appends the names backwards, from the second-to-last to the first, so the turning
// point is not repeated. A, B, C becomes A, B, C, B, A, and n names give 2n - 1. A single name
// stays as it is.
TEST_P(PingPongTest, BackwardsWithoutRepeatingTheTurn) {
  SetList(GetParam().in);
  AddPingPong();
  EXPECT_EQ(List(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Lists, PingPongTest,
                         ::testing::Values(PingPongCase{{"A", "B", "C"}, {"A", "B", "C", "B", "A"}},
                                           PingPongCase{{"A"}, {"A"}}, PingPongCase{{"A", "B"}, {"A", "B", "A"}}));

// 100 names give 2 × 100 − 1 = 199 entries. Entry 99 keeps the last original name, entry 100
// repeats the one before it, and entry 198 ends on the first, so the list holds at least 199
// entries.
TEST(PingPongTest, HundredNamesGive199) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("N" + std::to_string(1000 + i));
  SetList(names);
  AddPingPong();
  ASSERT_EQ(NamesFound, 199);
  EXPECT_STREQ(NameList[99].data(), "N1099");
  EXPECT_STREQ(NameList[100].data(), "N1098");
  EXPECT_STREQ(NameList[198].data(), "N1000");
}

class SearchTest : public ::testing::Test {
 protected:
  // NameList and NamesFound are globals shared by every test, so each test starts from an empty
  // count.
  void SetUp() override { NamesFound = 0; }
  // Writes one byte, so each match is a regular file with content.
  void Touch(const std::string& name) { testutil::WriteFile(dir / name, std::string("x")); }
  // Returned as a set, so these checks cover which names were found, not their order.
  std::set<std::string> Found() {
    auto v = List();
    return {v.begin(), v.end()};
  }
  testutil::TempDir dir;
};

// The pattern's case is ignored, and names are listed bare, without the folder. Hidden dot-files,
// other extensions, folders and links to nothing are all left out. A link to a regular file
// counts.
TEST_F(SearchTest, RegularVisibleFilesOnlyCaseIgnoredBareNames) {
  Touch("a.ipi");
  Touch("B.IPI");
  Touch("c.Ipi");
  Touch(".hidden.ipi");
  Touch("d.gif");
  ASSERT_EQ(mkdir((dir / "sub.ipi").c_str(), 0700), 0);
  // The relative target resolves inside dir, so link.ipi points at the real a.ipi.
  ASSERT_EQ(symlink("a.ipi", (dir / "link.ipi").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling.ipi").c_str()), 0);
  SearchNames((dir / "*.IPI").c_str());
  EXPECT_EQ(Found(), (std::set<std::string>{"a.ipi", "B.IPI", "c.Ipi", "link.ipi"}));
}

// A name that exists is that one cell, whatever wildcard characters it holds
// (and whatever names differ from it in case only); a name that does not
// exist is a search as before. A hidden file or a folder of that name is none
// the search would report, and so is no cell by its name either.
TEST_F(SearchTest, AFileOfExactlyTheNameIsThatOneCell) {
  // Several file names contain '*' or '?' themselves, so an exact name can be told apart from the
  // same text used as a pattern.
  for (const char* n : {"im*.gif", "img1.gif", "img2.gif", "what?.gif", "whatX.gif", "CELL.GIF", "cell.gif", "*.pcx",
                        "a.pcx", ".h*.ipi", ".hx.ipi"}) {
    Touch(n);
  }
  // A folder named exactly "s*.tga" is not a cell, so that spec falls back to a search and finds
  // only s1.tga.
  ASSERT_EQ(mkdir((dir / "s*.tga").c_str(), 0700), 0);
  Touch("s1.tga");
  const struct {
    const char* spec;
    std::set<std::string> found;
  } cases[] = {
      {"im*.gif", {"im*.gif"}},
      {"what?.gif", {"what?.gif"}},
      {"cell.gif", {"cell.gif"}},
      {"*.pcx", {"*.pcx"}},
      {"img?.gif", {"img1.gif", "img2.gif"}},
      {"i*.GIF", {"im*.gif", "img1.gif", "img2.gif"}},
      {"what*.gif", {"what?.gif", "whatX.gif"}},
      {"Cell.gif", {"CELL.GIF", "cell.gif"}},
      {"s*.tga", {"s1.tga"}},
      {".h*.ipi", {}},
  };
  // "Cell.gif" has no exact file of that case, so it becomes a case-blind search and finds both
  // spellings. ".h*.ipi" finds nothing, because the hidden file it names is one the search would
  // skip anyway.
  for (const auto& c : cases) {
    // Each spec starts from an empty list.
    NamesFound = 0;
    SearchNames((dir / c.spec).c_str());
    EXPECT_EQ(Found(), c.found) << c.spec;
  }
}

// A folder that does not exist, an empty spec and a bare folder all give no names and no failure.
TEST_F(SearchTest, NothingForAMissingDirectoryOrAnEmptySpecification) {
  Touch("a.ipi");
  SearchNames((dir / "none/*.ipi").c_str());
  EXPECT_EQ(NamesFound, 0);
  SearchNames("");
  EXPECT_EQ(NamesFound, 0);
  SearchNames((dir / "").c_str());  // a directory with no name pattern
  EXPECT_EQ(NamesFound, 0);
}

struct LimitCase {
  int files;
  int kept;
  std::string warning;  // the whole output of the search
};

class SearchLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Files F0.IPI ... in a folder: whatever order the folder reports them in,
// the list holds the first names in byte order (F0, F1, F10, F100, ...), and
// the warning names the first and last of those left out.
TEST_P(SearchLimitTest, KeepsTheFirstHundredByName) {
  testutil::TempDir dir;
  std::vector<std::string> all;
  for (int i = 0; i < GetParam().files; ++i) {
    all.push_back("F" + std::to_string(i) + ".IPI");
    testutil::WriteFile(dir / all.back(), std::string());
  }
  // Byte order puts F0, F1, F10, F100 first, so the expected list is a prefix of this sorted
  // vector, whatever order the folder returns.
  std::sort(all.begin(), all.end());
  NamesFound = 0;
  // The limit warning goes to standard output, so it is captured and compared in full.
  testing::internal::CaptureStdout();
  SearchNames((dir / "*.IPI").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, GetParam().warning);
  EXPECT_EQ(List(), std::vector<std::string>(all.begin(), all.begin() + GetParam().kept));
}

const std::string kMaxReached = "WARNING:  Max files reached, ignoring extra files\n";

// 99 files print nothing. Exactly 100 already prints the limit warning, but no left-out line. With
// 105 files the byte-order tail is F95 to F99, so those five are named.
INSTANTIATE_TEST_SUITE_P(
    Counts, SearchLimitTest,
    ::testing::Values(LimitCase{99, 99, ""}, LimitCase{100, 100, kMaxReached},
                      // F0..F100 sorted: F98 and F99 come last
                      LimitCase{101, 100, kMaxReached + "          1 file left out: [F99.IPI]\n"},
                      LimitCase{105, 100, kMaxReached + "          5 files left out: [F95.IPI] to [F99.IPI]\n"},
                      LimitCase{150, 100, kMaxReached + "          50 files left out: [F54.IPI] to [F99.IPI]\n"}));

// The cells are opened in the folder of the specification, under the names
// that the list shows bare.
TEST_F(SearchTest, CellsAreOpenedInTheFolderOfTheSpecification) {
  ASSERT_EQ(mkdir((dir / "cells").c_str(), 0700), 0);
  Touch("cells/B.IPI");
  Touch("cells/A.IPI");
  SearchNames((dir / "cells/*.IPI").c_str());
  ASSERT_EQ(List(), (std::vector<std::string>{"A.IPI", "B.IPI"}));
  // CellPath joins the spec's folder to the bare listed name.
  EXPECT_EQ(CellPath(0), dir / "cells/A.IPI");
  EXPECT_EQ(CellPath(1), dir / "cells/B.IPI");

  NamesFound = 0;
  testutil::TempDir here;
  // A spec with no folder is searched in the current directory, and CellPath then gives just the
  // bare name.
  ASSERT_EQ(chdir(here.path().c_str()), 0);
  testutil::WriteFile(here / "C.IPI", std::string("x"));
  SearchNames("*.IPI");
  ASSERT_EQ(List(), std::vector<std::string>{"C.IPI"});
  EXPECT_EQ(CellPath(0), "C.IPI");
  // Moves out of here before it goes out of scope, so later tests do not run inside it.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(SearchTest, NameTooLongForAnEntryIsSkippedWithAWarning) {
  // The kept name is 75 + 4 = 79 characters and the skipped one is 80, so a listed name can be at
  // most 79 characters.
  std::string longest(79 - 4, 'L');
  std::string too_long(80 - 4, 'M');
  Touch(longest + ".ipi");
  Touch(too_long + ".ipi");
  testing::internal::CaptureStdout();
  SearchNames((dir / "*.ipi").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Found(), (std::set<std::string>{longest + ".ipi"}));
  EXPECT_NE(out.find("skipping [" + too_long + ".ipi]"), std::string::npos) << out;
}

TEST(GetNamesDeathTest, NoMatchEndsWithCodeSix) {
  testutil::TempDir dir;
  NamesFound = 0;
  // EXPECT_EXIT runs GetNames in a child process. A search with no match must end that process
  // with exit code 6.
  EXPECT_EXIT(GetNames((dir / "*.ipi").c_str(), false), ::testing::ExitedWithCode(6), "");
}

}  // namespace
