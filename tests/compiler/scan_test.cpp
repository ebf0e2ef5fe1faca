// The argument scan: options by their second character, paths that start
// with '/', the end of the options, the two names, and where the scan stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/celpress.h"

namespace {

// One command line to scan and what the scan must decide; the last three flags default to false,
// so most cases give only the first seven values.
struct ScanCase {
  std::vector<std::string> args;  // after the program name
  // The cases give 0 where help is asked for (/?, -h, /H, /Help, --help) and 2 for an unknown
  // option or a third name.
  int usage;                      // -1: the run goes on
  // Empty when the scan quotes no argument, for example when a name is refused as too long.
  std::string unknown;            // the quoted argument, if any
  std::string spec;
  std::string out;
  // From the cases: /D300, /D256 and /D-1 all give 255, a /D with no digits gives 0, "-d  12"
  // gives 12, and of two /D options the last one counts.
  unsigned diffmin;
  bool pingpong;
  // Only whether a too-long argument was reported, not which one.
  bool too_long = false;
  // Expected with a third name, the shape an unquoted wildcard takes once the shell expands it.
  bool quote_wildcard = false;
  bool version = false;
};

class ScanArgumentsTest : public ::testing::TestWithParam<ScanCase> {};

// Builds argv as the program would get it, runs the scan once, and checks every field of the
// result against the case.
TEST_P(ScanArgumentsTest, Decides) {
  const ScanCase& c = GetParam();
  // argv[0] stands for the program name, so the case's arguments start at index 1, where the scan
  // reads them.
  std::vector<const char*> argv{"celpress"};
  for (const std::string& a : c.args) argv.push_back(a.c_str());
  CommandLine line;
  ScanResult r = ScanArguments(static_cast<int>(argv.size()), argv.data(), &line);
  EXPECT_EQ(r.Usage, c.usage);
  // Unknown may be null; null is compared as the empty string.
  EXPECT_EQ(r.Unknown ? std::string(r.Unknown) : std::string(), c.unknown);
  EXPECT_EQ(r.TooLong != nullptr, c.too_long);
  EXPECT_EQ(r.QuoteWildcard, c.quote_wildcard);
  EXPECT_EQ(r.Version, c.version);
  // The names and options are checked only when the run goes on; after a usage decision, what the
  // line holds is not part of the expected result.
  if (r.Usage < 0) {
    // FileSpec and OutName are compared as zero-terminated text read from their buffers.
    EXPECT_STREQ(line.FileSpec.data(), c.spec.c_str());
    EXPECT_STREQ(line.OutName.data(), c.out.c_str());
    EXPECT_EQ(line.DiffMin, c.diffmin);
    EXPECT_EQ(line.PingPong, c.pingpong);
  }
}

// These two lengths sit on either side of the limit: 79 characters are taken as the file spec,
// while 80 end the run with usage 2 and TooLong set.
const std::string k79(79, 'n');
const std::string k80(80, 'n');

// Order matters: {"/X", "/?"} gives 2 but {"/?", "/X"} gives 0, because the scan stops at its
// first decision; after "--", arguments that look like options are read as names.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScanArgumentsTest,
    ::testing::Values(
        ScanCase{{"*.GIF"}, -1, "", "*.GIF", "", 0, false},
        ScanCase{{"*.GIF", "OUT.ANM"}, -1, "", "*.GIF", "OUT.ANM", 0, false}, ScanCase{{"/?"}, 0, "", "", "", 0, false},
        ScanCase{{"*.GIF", "-h"}, 0, "", "", "", 0, false}, ScanCase{{"*.GIF", "/H"}, 0, "", "", "", 0, false},
        ScanCase{{"/Help"}, 0, "", "", "", 0, false}, ScanCase{{"/D300", "a"}, -1, "", "a", "", 255, false},
        ScanCase{{"/D-1", "a"}, -1, "", "a", "", 255, false}, ScanCase{{"/D", "a"}, -1, "", "a", "", 0, false},
        ScanCase{{"/D0", "a"}, -1, "", "a", "", 0, false}, ScanCase{{"/Dx", "a"}, -1, "", "a", "", 0, false},
        ScanCase{{"-d  12", "a"}, -1, "", "a", "", 12, false}, ScanCase{{"/D+7x", "a"}, -1, "", "a", "", 7, false},
        ScanCase{{"/D255", "a"}, -1, "", "a", "", 255, false}, ScanCase{{"/D256", "a"}, -1, "", "a", "", 255, false},
        ScanCase{{"/D4", "/D8", "a"}, -1, "", "a", "", 8, false}, ScanCase{{"/P"}, -1, "", "", "", 0, true},
        ScanCase{{"-p2", "a"}, -1, "", "a", "", 0, true}, ScanCase{{"a", "/P", "b", "/D4"}, -1, "", "a", "b", 4, true},
        ScanCase{{"/X"}, 2, "/X", "", "", 0, false}, ScanCase{{"/"}, 2, "/", "", "", 0, false},
        ScanCase{{"-"}, 2, "-", "", "", 0, false},
        // a third name: most likely an unquoted wildcard
        ScanCase{{"a", "b", "c"}, 2, "c", "", "", 0, false, false, true},
        ScanCase{{"a", "b", "c", "/X"}, 2, "c", "", "", 0, false, false, true},
        ScanCase{{"/tmp/a/*.GIF", "b", "/home/c"}, 2, "/home/c", "", "", 0, false, false, true},
        // a second '/' makes a path of what would be an option
        ScanCase{{"/tmp/x/*.BMP", "/tmp/x.anm"}, -1, "", "/tmp/x/*.BMP", "/tmp/x.anm", 0, false},
        ScanCase{{"/D20", "/P", "/home/me/cells/*.BMP"}, -1, "", "/home/me/cells/*.BMP", "", 20, true},
        ScanCase{{"/a/", "/p"}, -1, "", "/a/", "", 0, true}, ScanCase{{"//"}, -1, "", "//", "", 0, false},
        ScanCase{{"/x"}, 2, "/x", "", "", 0, false},
        ScanCase{{"-x/y"}, 2, "-x/y", "", "", 0, false},  // a dash always starts an option
        // "--" ends the options
        ScanCase{{"--", "-cells.gif", "/P"}, -1, "", "-cells.gif", "/P", 0, false},
        ScanCase{{"/P", "--", "--"}, -1, "", "--", "", 0, true},
        ScanCase{{"a", "--", "/?"}, -1, "", "a", "/?", 0, false},
        ScanCase{{"--", "a", "b", "-h"}, 2, "-h", "", "", 0, false, false, true},
        ScanCase{{"---"}, 2, "---", "", "", 0, false}, ScanCase{{"/X", "/?"}, 2, "/X", "", "", 0, false},
        ScanCase{{"/?", "/X"}, 0, "", "", "", 0, false},
        // --help and --version, whole, where the scan meets them; after "--" they are names
        ScanCase{{"--help"}, 0, "", "", "", 0, false}, ScanCase{{"*.GIF", "--help", "/X"}, 0, "", "", "", 0, false},
        ScanCase{{"/X", "--help"}, 2, "/X", "", "", 0, false},
        ScanCase{{"--version"}, -1, "", "", "", 0, false, false, false, true},
        ScanCase{{"/P", "--version", "/X"}, -1, "", "", "", 0, true, false, false, true},
        ScanCase{{"--", "--help", "--version"}, -1, "", "--help", "--version", 0, false},
        ScanCase{{"--helpme"}, 2, "--helpme", "", "", 0, false},
        ScanCase{{"--Version"}, 2, "--Version", "", "", 0, false}, ScanCase{{k79}, -1, "", k79, "", 0, false},
        ScanCase{{k80}, 2, "", "", "", 0, false, true}, ScanCase{{"a", k80}, 2, "", "", "", 0, false, true}));

}  // namespace
