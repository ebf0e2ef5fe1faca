// --help and --version, alone on the command line, of every program: the
// answer on standard output, nothing on the error output, status 0, and the
// version the build was made as.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
