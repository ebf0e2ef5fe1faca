// Numbers read from the command line: what each reader takes, and the words
// of the refusal, which name the option, its range and what was given.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

namespace {

// Each case reads against the range -3 to 255, so "256" and "-4" fall one past either end; a sign
// is taken, but spaces, trailing text, hex, exponents and a value past long long are refused.
TEST(CommandLine, AWholeNumberIsTakenOnlyWholeAndInItsRange) {
  const struct {
    const char* text;
    bool taken;
    long long value;
  } cases[] = {
      {"0", true, 0},
      {"255", true, 255},
      {"-3", true, -3},
      {"+7", true, 7},
      {"256", false, 0},
      {"-4", false, 0},
      {"", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"5x", false, 0},
      {"0x10", false, 0},
      {"1e2", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // -99 lies outside the range, so a refusal that wrote anything into v would show.
    long long v = -99;
    std::string why;
    EXPECT_EQ(cli::Integer("--n", c.text, -3, 255, &v, &why), c.taken) << "'" << c.text << "'";
    if (c.taken) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(v, -99) << "left as it was: " << c.text;
      EXPECT_EQ(why, "option '--n' takes a whole number from -3 to 255, not '" + std::string(c.text) + "'");
    }
  }
  std::string why;
  long long v = 0;
  // An upper bound of LLONG_MAX is worded as "of 1 or more" rather than as a range.
  EXPECT_FALSE(cli::Integer("--frames", "0", 1, LLONG_MAX, &v, &why));
  EXPECT_EQ(why, "option '--frames' takes a whole number of 1 or more, not '0'");
}

// Unlike Integer, "1e3" is taken here; "1e400" overflows a double and is refused along with inf
// and nan.
TEST(CommandLine, ADecimalIsFiniteAndInItsRange) {
  const struct {
    const char* text;
    bool taken;
    double value;
  } cases[] = {
      {"2.5", true, 2.5}, {"0", true, 0},      {"1e3", true, 1000}, {"-0.5", false, 0}, {"inf", false, 0},
      {"nan", false, 0},  {"1e400", false, 0}, {"", false, 0},      {" 1", false, 0},   {"1s", false, 0},
  };
  // The largest double as the bound gives the open wording "of 0 or more".
  const double most = std::numeric_limits<double>::max();
  for (const auto& c : cases) {
    double v = -99;
    std::string why;
    EXPECT_EQ(cli::Decimal("--start", c.text, 0, most, &v, &why), c.taken) << "'" << c.text << "'";
    if (c.taken) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(why, "option '--start' takes a number of 0 or more, not '" + std::string(c.text) + "'");
    }
  }
  double v = 0;
  std::string why;
  EXPECT_FALSE(cli::Decimal("--gain", "1.5", 0, 1, &v, &why));
  EXPECT_EQ(why, "option '--gain' takes a number from 0 to 1, not '1.5'");
}

TEST(CommandLine, WhatWasGivenIsQuotedSafeForTheTerminal) {
  long long v = 0;
  std::string why;
  // ESC comes back as \e and other bytes outside printable ASCII as lowercase \x escapes.
  EXPECT_FALSE(cli::Integer("--speed", "\x1B[2J\xFF", 0, 9, &v, &why));
  EXPECT_EQ(why, "option '--speed' takes a whole number from 0 to 9, not '\\e[2J\\xff'");
  // Unknown quotes only the name before '=', so the ESC after it never appears.
  EXPECT_EQ(cli::Unknown("--b\x07gus=\x1B"), "unknown option '--b\\x07gus'");
  EXPECT_EQ(cli::Unknown("-z"), "unknown option '-z'");
  EXPECT_EQ(cli::NeedsValue("--key"), "option '--key' needs a value");
}

}  // namespace
