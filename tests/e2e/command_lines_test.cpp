// One command line across the programs read through the option table: every
// long option their --help lists is taken, options go anywhere among the
// files, "--" ends them, and an existing output is replaced only with -y.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

testutil::Bytes Film() {
  return anim::Cat(
      {anim::Full(anim::Pattern(1)), anim::EndFrame(), anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::End()});
}

// The long options a help text lists, each with the name of its value ("" for none).
std::map<std::string, std::string> Listed(const std::string& help) {
  std::map<std::string, std::string> listed;
  const std::regex row(R"(^  (?:-[A-Za-z], )?(?:    )?--([a-z][a-z-]*)(?: ([^ \n]+))?)", std::regex::multiline);
  for (auto it = std::sregex_iterator(help.begin(), help.end(), row); it != std::sregex_iterator(); ++it) {
    listed[(*it)[1]] = (*it)[2];
  }
  return listed;
}

TEST(CommandLines, EveryListedLongOptionIsTakenAndAnUnknownOneRefused) {
  testutil::TempDir dir;
  // a value of each kind the help names
  // clang-format off
  const std::map<std::string, std::string> values = {
      {"MS", "40"}, {"N", "2"}, {"OUT.png", "sheet.png"}, {"COLSxROWS", "2x2"}, {"OUT.svg|OUT.png", "plot.svg"},
      {"SECONDS", "1.5"}, {"PIXELS", "100000"}, {"BYTES", "100000"}, {"luma|max", "max"},
      {"none|ordered", "ordered"}, {"none|ordered|diffuse", "diffuse"}, {"B", "0.5"}, {"C", "2"}, {"G", "1.5"}, {"TEXT", "hello"}, {"FILE", "subs.srt"},
      {"COLOUR", "white"}, {"90|180|270", "90"}, {"h|v", "h"}, {"W:H[:X:Y]", "64:48"}, {"A-B", "1-2"},
      {"DIR", "recording"}, {"MS:N", "5:13"}};
  // clang-format on
  testutil::RunOptions in_dir;
  in_dir.cwd = dir.path();
  std::vector<const char*> programs = {"celimport", "celexport", "celinfo", "celedit", "celdisplay"};
#if CEL_WITH_WEB
  programs.push_back("celhtml");
#endif
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    const testutil::RunResult help = testutil::RunOurs(program, {"--help"});
    ASSERT_EQ(help.status, 0);
    const std::map<std::string, std::string> listed = Listed(help.out);
    // (the regular expression finds the rows: at least --help, --version and one more)
    ASSERT_GE(listed.size(), 3u) << help.out;
    for (const auto& [name, value] : listed) {
      SCOPED_TRACE(name);
      std::vector<std::string> args = {"--" + name};
      if (!value.empty()) {
        ASSERT_TRUE(values.count(value)) << "a value named " << value;
        args.push_back(values.at(value));
      }
      // --help after it: the option is read, then the help ends the run
      if (name != "help" && name != "version") args.push_back("--help");
      std::vector<std::string> argv = {std::string(CEL_BIN_DIR) + "/" + program};
      argv.insert(argv.end(), args.begin(), args.end());
      const testutil::RunResult taken = testutil::Run(argv, in_dir);
      EXPECT_EQ(taken.status, 0) << taken.err;
      EXPECT_EQ(taken.err, "");
    }
    const testutil::RunResult bad = testutil::RunOurs(program, {"x.anm", "--no-such-option"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, std::string(program) + ": unknown option '--no-such-option'\nTry '" + program +
                           " --help' for more information.\n");
  }
}

TEST(CommandLines, OptionsGoAfterTheFilesAndTwoDashesEndThem) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "A.ANM", Film());
  testutil::WriteFile(dir / "B.ANM", Film());
  testutil::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const std::string bin = CEL_BIN_DIR;

  // celexport X.ANM out.gif -y: -y is the option, and the GIF is replaced
  testutil::WriteFile(dir / "out.gif", std::string("not yet a GIF"));
  testutil::RunResult r = testutil::Run({bin + "/celexport", "A.ANM", "out.gif", "-y", "-q"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::Shell("identify '" + (dir / "out.gif") + "' >/dev/null").status, 0);
  // without -y the GIF stays as it is
  const auto before = testutil::ReadFile(dir / "out.gif");
  r = testutil::Run({bin + "/celexport", "B.ANM", "out.gif", "-q"}, in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-y"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadFile(dir / "out.gif"), before);

  // celinfo A.ANM B.ANM --json: JSON for both
  r = testutil::Run({bin + "/celinfo", "A.ANM", "B.ANM", "--json"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("[")) << r.out;
  EXPECT_NE(r.out.find("\"file\": \"A.ANM\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"file\": \"B.ANM\""), std::string::npos) << r.out;
  EXPECT_EQ(
      testutil::Shell("python3 -c 'import json,sys; assert len(json.load(sys.stdin)) == 2' <<'EOF'\n" + r.out + "\nEOF")
          .status,
      0)
      << r.out;

  // "--" ends the options: a show named -y is a file, not the option
  testutil::WriteFile(dir / "-y", Film());
  r = testutil::Run({bin + "/celinfo", "--json", "--", "-y"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"file\": \"-y\""), std::string::npos) << r.out;
  r = testutil::Run({bin + "/celexport", "-q", "--", "-y", "dash.gif"}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testutil::FileExists(dir / "dash.gif"));
}

}  // namespace
