// The option table: the parser it makes takes the GNU order and refuses what
// it can't take with the two-line reply, and the help it makes lists every row.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// Each field starts where no handler in the table would leave it (speed below -5, fit past the
// three choices, secret below 0), so a handler that never ran is seen.
struct Seen {
  bool yes = false, quiet = false;
  long long speed = -100;
  double gamma = 0;
  std::string out;
  size_t fit = 9;
  long long secret = -1;
};

// Each handler stores its value through seen and returns kGoOn by the comma operator, so seen must
// outlive the options; the numbers after a handler are the integer bounds, then the decimal
// bounds, as the refusals below quote them (-5 to 50 for speed, 0.1 to 4 for gamma).
cli::Options Table(Seen* seen) {
  return {"prog",
          "Usage: prog [options] IN OUT\n",
          "Exit status: 0\n",
          {{"speed", 's', cli::Takes::kInteger, "MS", "delay\nafter each frame",
            [seen](const cli::Given& g) { return seen->speed = g.integer, cli::kGoOn; }, -5, 50},
           {"gamma", 0, cli::Takes::kDecimal, "G", "levels",
            [seen](const cli::Given& g) { return seen->gamma = g.decimal, cli::kGoOn; }, 0, 0, 0.1, 4.0},
           {"out", 'o', cli::Takes::kText, "FILE", "where",
            [seen](const cli::Given& g) { return seen->out = g.text, cli::kGoOn; }},
           {"fit",
            0,
            cli::Takes::kChoice,
            "HOW",
            "the shape",
            [seen](const cli::Given& g) { return seen->fit = g.choice, cli::kGoOn; },
            0,
            0,
            0,
            0,
            {"fit", "fill", "stretch"}},
           {"overwrite", 'y', cli::Takes::kNothing, "", "replace",
            [seen](const cli::Given&) { return seen->yes = true, cli::kGoOn; }},
           {"quiet", 'q', cli::Takes::kNothing, "", "hush",
            [seen](const cli::Given&) { return seen->quiet = true, cli::kGoOn; }},
           {"help", 'h', cli::Takes::kNothing, "", "this text", nullptr},
           // taken, but left out of the help (and of its column)
           {.name = "a-much-longer-secret",
            .takes = cli::Takes::kInteger,
            .value = "N",
            .help = "unlisted",
            .handle = [seen](const cli::Given& g) { return seen->secret = g.integer, cli::kGoOn; },
            .min = 0,
            .max = 9,
            .hidden = true}}};
}

// args is taken by value and argv points into its strings, so args must not change size or go out
// of scope before Parse returns; "prog" goes first as argv[0].
int ParseWith(std::vector<std::string> args, Seen* seen, std::vector<std::string>* operands, std::string* err) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Stderr is captured before Parse so a refusal's two lines come back in err.
  testing::internal::CaptureStderr();
  const cli::Options options = Table(seen);
  const int status = cli::Parse(options, static_cast<int>(argv.size()), argv.data(), operands);
  *err = testing::internal::GetCapturedStderr();
  return status;
}

TEST(Options, TakesOptionsAnywhereInEveryForm) {
  Seen seen;
  std::vector<std::string> operands;
  std::string err;
  // Operands and options mix in any order; "-yq" groups two flags, and "--" ends option reading,
  // so "-y" and "--speed" after it become operands. The hidden row is parsed like any other.
  const int status = ParseWith({"a", "-yq", "--speed=7", "b", "--gamma", "2.5", "-o", "x", "--fit=fill",
                                "--a-much-longer-secret=3", "--", "-y", "--speed"},
                               &seen, &operands, &err);
  EXPECT_EQ(status, cli::kGoOn);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(seen.yes);
  EXPECT_TRUE(seen.quiet);
  EXPECT_EQ(seen.speed, 7);
  EXPECT_EQ(seen.gamma, 2.5);
  EXPECT_EQ(seen.out, "x");
  // 1 is the index of "fill" in the fit row's choices.
  EXPECT_EQ(seen.fit, 1u);
  EXPECT_EQ(seen.secret, 3);
  EXPECT_EQ(operands, (std::vector<std::string>{"a", "b", "-y", "--speed"}));
}

// A value that begins with '-' is still taken from the next argument, and in "-qs9" the letter
// that takes a value ends the group, with the rest as its value.
TEST(Options, AShortLetterTakesItsValueJoinedOrNextAndAfterAGroup) {
  const struct {
    std::vector<std::string> args;
    long long speed;
  } cases[] = {{{"-s5"}, 5}, {{"-s", "-5"}, -5}, {{"-qs9"}, 9}, {{"--speed", "-3"}, -3}};
  for (const auto& c : cases) {
    Seen seen;
    std::vector<std::string> operands;
    std::string err;
    EXPECT_EQ(ParseWith(c.args, &seen, &operands, &err), cli::kGoOn) << c.args[0];
    EXPECT_EQ(seen.speed, c.speed) << c.args[0];
    EXPECT_TRUE(operands.empty());
  }
}

// A refusal names a long option without its "=value" and the first unknown letter of a group; a
// bad value is quoted under the long name even when given by its letter, but a missing value names
// the option as typed.
TEST(Options, RefusesWithTwoLinesNamingWhatWasGiven) {
  const struct {
    std::vector<std::string> args;
    const char* first;
  } cases[] = {
      {{"--bogus"}, "prog: unknown option '--bogus'\n"},
      {{"--bogus=3"}, "prog: unknown option '--bogus'\n"},
      {{"-yz"}, "prog: unknown option '-z'\n"},
      {{"--speed"}, "prog: option '--speed' needs a value\n"},
      {{"a", "-s"}, "prog: option '-s' needs a value\n"},
      {{"--quiet=1"}, "prog: option '--quiet' takes no value\n"},
      {{"--speed=51"}, "prog: option '--speed' takes a whole number from -5 to 50, not '51'\n"},
      {{"-s", "x"}, "prog: option '--speed' takes a whole number from -5 to 50, not 'x'\n"},
      {{"--gamma", "9"}, "prog: option '--gamma' takes a number from 0.1 to 4, not '9'\n"},
      {{"--fit", "square"}, "prog: option '--fit' takes fit, fill or stretch, not 'square'\n"},
  };
  for (const auto& c : cases) {
    Seen seen;
    std::vector<std::string> operands;
    std::string err;
    EXPECT_EQ(ParseWith(c.args, &seen, &operands, &err), cli::kUsageStatus) << c.first;
    EXPECT_EQ(err, std::string(c.first) + "Try 'prog --help' for more information.\n");
  }
}

// Handler x returns 5 instead of kGoOn: Parse stops there and returns 5, and y's handler after it
// never runs.
TEST(Options, AHandlerStopsTheReadingWithItsStatus) {
  std::vector<std::string> operands;
  std::vector<char*> argv;
  std::string a0 = "prog", a1 = "-x", a2 = "-y", a3 = "later";
  argv = {a0.data(), a1.data(), a2.data(), a3.data()};
  bool after = false;
  const cli::Options options{
      "prog",
      "",
      "",
      {{"x", 'x', cli::Takes::kNothing, "", "", [](const cli::Given&) { return 5; }},
       {"y", 'y', cli::Takes::kNothing, "", "", [&after](const cli::Given&) { return after = true, cli::kGoOn; }}}};
  EXPECT_EQ(cli::Parse(options, 4, argv.data(), &operands), 5);
  EXPECT_FALSE(after);
}

// The column is set by the widest listed row, "  -y, --overwrite", not by the longer hidden name;
// rows with no letter are indented as if one were there, and a line break in help continues at the
// column.
TEST(Options, TheHelpListsEveryRowAtOneColumn) {
  Seen seen;
  EXPECT_EQ(cli::HelpText(Table(&seen)),
            "Usage: prog [options] IN OUT\n"
            "  -s, --speed MS   delay\n"
            "                   after each frame\n"
            "      --gamma G    levels\n"
            "  -o, --out FILE   where\n"
            "      --fit HOW    the shape\n"
            "  -y, --overwrite  replace\n"
            "  -q, --quiet      hush\n"
            "  -h, --help       this text\n"
            "Exit status: 0\n");
}

}  // namespace
