// --help and --version, alone on the command line, of every program: the
// answer on standard output, nothing on the error output, status 0, and the
// version the build was made as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/anim_builder.h"
#include "tests/support/testutil.h"

namespace {

struct Program {
  const char* name;
  const char* help_says;  // a piece of its help text
};

const Program kPrograms[] = {
    {"celpress", "Usage:  CELPRESS [options] <filespec> [outfile]"},
    {"celshow", "Usage:  CELSHOW <animfile> <speed> [<repeat>]"},
    {"celdisplay", "usage: celdisplay"},
    {"celexport", "Usage: celexport"},
    {"celinfo", "Usage: celinfo"},
    {"celimport", "Usage: celimport"},
#if CEL_WITH_WEB
    {"celhtml", "usage: celhtml"},
#endif
};

TEST(StandardOptions, EveryProgramAnswersHelpAndVersion) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const testutil::RunResult help = testutil::RunOurs(p.name, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(p.help_says), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    const testutil::RunResult version = testutil::RunOurs(p.name, {"--version"});
    EXPECT_EQ(version.status, 0);
    const std::string line = std::string(p.name) + " (celtools) " CEL_VERSION "\n";
    // celpress's banner comes first, as before all its output
    ASSERT_GE(version.out.size(), line.size()) << version.out;
    EXPECT_EQ(version.out.substr(version.out.size() - line.size()), line);
    EXPECT_EQ(version.err, "");
  }
}

// A command line that can't be taken gets one reply from every program but
// celpress and celshow (whose texts are their own): on standard error a line
// that names what is wrong and one that says where help is, status 2, and
// nothing else.
TEST(StandardOptions, EveryProgramRepliesAlikeToABadOption) {
  testutil::TempDir dir;
  const std::string show = dir / "show.anm";
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string first;  // after "PROGRAM: "
  } cases[] = {
    {"celimport", {"--bogus"}, "unknown option '--bogus'"},
    {"celexport", {"--bogus"}, "unknown option '--bogus'"},
    {"celinfo", {"--bogus"}, "unknown option '--bogus'"},
#if CEL_WITH_WEB
    {"celhtml", {"--bogus"}, "unknown option '--bogus'"},
#endif
    {"celdisplay", {"--bogus"}, "unknown option '--bogus'"},
    // misused: a value out of range, a value missing, a value given to an
    // option that takes none, a short option unknown in a cluster
    {"celimport",
     {"--diff", "300", show, dir / "OUT.ANM"},
     "option '--diff' takes a whole number from 0 to 255, not '300'"},
    {"celimport", {"--start=soon", show, dir / "OUT.ANM"}, "option '--start' takes a number of 0 or more, not 'soon'"},
    {"celimport", {"--bogus=1", show, dir / "OUT.ANM"}, "unknown option '--bogus'"},
    {"celexport",
     {"--speed", "fast", show, dir / "out.gif"},
     "option '--speed' takes a whole number from -2147483648 to 2147483647, not 'fast'"},
    {"celexport", {"--quiet=1", show, dir / "out.gif"}, "option '--quiet' takes no value"},
    {"celexport", {"-qz", show, dir / "out.gif"}, "unknown option '-z'"},
    {"celinfo", {"--speed"}, "option '--speed' needs a value"},
    {"celinfo", {"-s"}, "option '-s' needs a value"},
#if CEL_WITH_WEB
    {"celhtml",
     {"--repeat", "0", show, dir / "out.html"},
     "option '--repeat' takes a whole number from 1 to 65535, not '0'"},
    {"celhtml", {show, dir / "out.html", "--speed"}, "option '--speed' needs a value"},
#endif
    {"celdisplay", {"--pc", "16", "--status"}, "option '--pc' takes a whole number from 0 to 15, not '16'"},
    {"celdisplay", {"--pc=16", "--status"}, "option '--pc' takes a whole number from 0 to 15, not '16'"},
    {"celdisplay", {"--key"}, "option '--key' needs a value"},
    {"celdisplay", {"--status=yes"}, "option '--status' takes no value"},
    // the value is named as given, whether joined to its option or the next word
    {"celimport", {"--rotate", "45", show, dir / "OUT.ANM"}, "option '--rotate' takes 90, 180 or 270, not '45'"},
    {"celimport", {"--rotate=45", show, dir / "OUT.ANM"}, "option '--rotate' takes 90, 180 or 270, not '45'"},
    {"celimport",
     {"--crop", "0:0", show, dir / "OUT.ANM"},
     "option '--crop' takes W:H or W:H:X:Y in pixels, such as 640:360:100:50, not '0:0'"},
    {"celimport",
     {"--crop=0:0", show, dir / "OUT.ANM"},
     "option '--crop' takes W:H or W:H:X:Y in pixels, such as 640:360:100:50, not '0:0'"},
    {"celimport",
     {"--background", "nosuchcolour", show, dir / "OUT.ANM"},
     "option '--background' takes a colour, a name such as white or #RRGGBB, not 'nosuchcolour'"},
    {"celimport",
     {"--background=nosuchcolour", show, dir / "OUT.ANM"},
     "option '--background' takes a colour, a name such as white or #RRGGBB, not 'nosuchcolour'"},
    {"celimport", {"--grey", "blue", show, dir / "OUT.ANM"}, "option '--grey' takes luma or max, not 'blue'"},
    {"celimport", {"--flip", "x", show, dir / "OUT.ANM"}, "option '--flip' takes h or v, not 'x'"},
    {"celimport",
     {"--dither", "fine", show, dir / "OUT.ANM"},
     "option '--dither' takes none, ordered or diffuse, not 'fine'"},
    {"celimport",
     {"--duration", "0", show, dir / "OUT.ANM"},
     "option '--duration' takes a length of more than 0 seconds, not '0'"},
    {"celimport", {"--pingpong=no", show, dir / "OUT.ANM"}, "option '--pingpong' takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    const testutil::RunResult r = testutil::RunOurs(c.program, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              std::string(c.program) + ": " + c.first + "\nTry '" + c.program + " --help' for more information.\n");
    EXPECT_EQ(r.out, "");
  }
}

// The long runs (celimport, celexport) draw one progress line, alike, on
// standard error when it is a terminal; into a pipe they draw none.
TEST(StandardOptions, LongRunsDrawOneProgressLineOnATerminalOnly) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "show.anm", anim::Cat({anim::Full(anim::Pattern(1)), anim::EndFrame(),
                                                   anim::Full(anim::Pattern(2)), anim::EndFrame(), anim::End()}));
  ASSERT_EQ(testutil::Shell("convert -size 64x48 xc:grey '" + (dir / "a.png") + "'").status, 0);
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string last;  // the line once all is done
  } cases[] = {
      {"celimport", {dir / "a.png", dir / "a.png", dir / "OUT.ANM"}, "2 of 2 frames"},
      {"celexport", {dir / "show.anm", dir / "out.gif"}, "2 of 2 pictures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> argv = {testutil::BinPath(c.program), "-y"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    termios t = testutil::ShellTermios();
    testutil::SpawnOptions o;
    o.terminal = &t;
    testutil::Child child(argv, o);
    ASSERT_TRUE(child.started());
    // everything it writes, until it ends and the terminal closes
    std::string seen;
    for (;;) {
      char buf[4096];
      const ssize_t n = read(child.terminal(), buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(child.Wait(), 0) << seen;
    // drawn over the line before (blanks cover what a longer one left), then a line end
    const std::string done = "\r" + std::string(c.program) + ": [" + std::string(30, '#') + "] " + c.last;
    const size_t at = seen.find(done);
    ASSERT_NE(at, std::string::npos) << seen;
    const size_t end = seen.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(at + done.size(), end - at - done.size()).find_first_not_of(' '), std::string::npos) << seen;
    std::vector<std::string> piped(argv.begin() + 1, argv.end());
    const testutil::RunResult r = testutil::RunOurs(c.program, piped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find('#'), std::string::npos) << r.err;
  }
}

}  // namespace
