// The cell list: the directory search with its wildcards, the 100-name limit,
// the byte-order sort and the ping-pong tail.
#include <sys/stat.h>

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

INSTANTIATE_TEST_SUITE_P(
    Patterns, MatchPatternTest,
    ::testing::Values(MatchCase{"*.GIF", "a.gif", true}, MatchCase{"*.gif", "A.GIF", true},
                      MatchCase{"*.GIF", "a.gif.bak", false}, MatchCase{"*.*", "README", true},
                      MatchCase{"*.*", "a.b.c", true}, MatchCase{"*", "anything.at.all", true},
                      MatchCase{"CELL??.IPI", "cell01.ipi", true}, MatchCase{"CELL??.IPI", "cell1.ipi", false},
                      MatchCase{"CELL??.IPI", "cell100.ipi", false}, MatchCase{"C*L*.IPI", "cell.ipi", true},
                      MatchCase{"C*L*.IPI", "cab.ipi", false}, MatchCase{"FRAME.*", "frame", true},
                      MatchCase{"FRAME.*", "frames", false}, MatchCase{"a.ipi", "A.IPI", true},
                      MatchCase{"a.ipi", "b.ipi", false}, MatchCase{"**a", "bba", true},
                      MatchCase{"*a*b", "xaxxbxb", true}, MatchCase{"*a*b", "xaxxbx", false}));

std::vector<std::string> List() {
  std::vector<std::string> names;
  for (int i = 0; i < NamesFound; ++i) names.emplace_back(NameList[i].data());
  return names;
}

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

TEST_P(SortNamesTest, ByteOrder) {
  SetList(GetParam().in);
  SortNames();
  EXPECT_EQ(List(), GetParam().sorted);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SortNamesTest,
    ::testing::Values(SortCase{{"B.GIF", "A.GIF", "C.GIF"}, {"A.GIF", "B.GIF", "C.GIF"}},
                      SortCase{{"FRAME2.GIF", "FRAME10.GIF", "FRAME1.GIF"}, {"FRAME1.GIF", "FRAME10.GIF", "FRAME2.GIF"}},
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

TEST_P(PingPongTest, BackwardsWithoutRepeatingTheTurn) {
  SetList(GetParam().in);
  AddPingPong();
  EXPECT_EQ(List(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Lists, PingPongTest,
                         ::testing::Values(PingPongCase{{"A", "B", "C"}, {"A", "B", "C", "B", "A"}},
                                           PingPongCase{{"A"}, {"A"}}, PingPongCase{{"A", "B"}, {"A", "B", "A"}}));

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
  void SetUp() override { NamesFound = 0; }
  void Touch(const std::string& name) { testutil::WriteFile(dir / name, std::string("x")); }
  std::set<std::string> Found() {
    auto v = List();
    return {v.begin(), v.end()};
  }
  testutil::TempDir dir;
};

TEST_F(SearchTest, RegularVisibleFilesOnlyCaseIgnoredBareNames) {
  Touch("a.ipi");
  Touch("B.IPI");
  Touch("c.Ipi");
  Touch(".hidden.ipi");
  Touch("d.gif");
  ASSERT_EQ(mkdir((dir / "sub.ipi").c_str(), 0700), 0);
  ASSERT_EQ(symlink("a.ipi", (dir / "link.ipi").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling.ipi").c_str()), 0);
  SearchNames((dir / "*.IPI").c_str());
  EXPECT_EQ(Found(), (std::set<std::string>{"a.ipi", "B.IPI", "c.Ipi", "link.ipi"}));
}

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
  bool warned;
};

class SearchLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SearchLimitTest, KeepsAtMostAHundred) {
  testutil::TempDir dir;
  for (int i = 0; i < GetParam().files; ++i) testutil::WriteFile(dir / ("F" + std::to_string(i) + ".IPI"), std::string());
  NamesFound = 0;
  testing::internal::CaptureStdout();
  SearchNames((dir / "*.IPI").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(NamesFound, GetParam().kept);
  EXPECT_EQ(out.find("WARNING:  Max files reached, ignoring extra files\n") != std::string::npos, GetParam().warned);
  std::vector<std::string> kept = List();
  std::set<std::string> unique(kept.begin(), kept.end());
  EXPECT_EQ(static_cast<int>(unique.size()), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Counts, SearchLimitTest,
                         ::testing::Values(LimitCase{99, 99, false}, LimitCase{100, 100, true},
                                           LimitCase{150, 100, true}));

TEST_F(SearchTest, NameTooLongForAnEntryIsSkippedWithAWarning) {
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
  EXPECT_EXIT(GetNames((dir / "*.ipi").c_str(), false), ::testing::ExitedWithCode(6), "");
}

}  // namespace
