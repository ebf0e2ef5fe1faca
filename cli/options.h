// One table of a program's options, from which both its parser and the
// options part of its --help are made. Each row holds an option's long name,
// its short letter, the value it takes, its help line and what it does, so an
// option is added by adding a row.
//
// The parser takes the GNU order: options anywhere among the operands, "--"
// ends them, "--name=value" and "--name value" both, "-s5" and "-s 5" both,
// and short letters grouped ("-yq") where they take no value. An option it
// can't take, or a value out of its range, answers through cli::Misuse (two
// lines on standard error, status 2), naming the option and the value as
// given.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

// What an option takes after it.
enum class Takes {
  kNothing,  // a switch
  kInteger,  // a whole number from low to high
  kDecimal,  // a number such as 2.5 from low to high
  kText,     // any text, such as a file name
  kChoice,   // one of the words in choices
};

// The value an option was given, read as its row says.
struct Given {
  std::string text;       // as given ("" for a switch)
  long long integer = 0;  // kInteger
  double decimal = 0;     // kDecimal
  size_t choice = 0;      // kChoice: the word's index in choices
};

// What a handler returns to go on reading the command line; anything else is
// the status the program ends with, the handler having said why.
inline constexpr int kGoOn = -1;

struct Option {
  std::string name;  // the long name, without "--"
  char letter = 0;   // the short letter, or 0 for none
  Takes takes = Takes::kNothing;
  std::string value = "";                        // the value's name in the help ("MS", "OUT.png")
  std::string help = "";                         // the help line; '\n' starts another, indented alike
  std::function<int(const Given&)> handle = {};  // null for --help and --version: answered by the parser
  long long min = 0, max = 0;                    // kInteger: the range, both ends included
  double low = 0, high = 0;                      // kDecimal: the range, both ends included
  std::vector<std::string> choices = {};         // kChoice
  // Left out of the help: an option for the programs' own use, or another
  // spelling of one that is listed ("color" beside "colour").
  bool hidden = false;
};

struct Options {
  const char* program;        // "celexport"
  std::string usage;          // the help text before the options ("Usage: ...")
  std::string trailer;        // the help text after them ("Exit status: ...")
  std::vector<Option> table;  // in the order the help lists them
  std::string heading = "";   // a line before the options ("Options:"), if any
  int column = 0;             // where the help lines begin; 0: two past the widest option
};

// The whole --help text.
std::string HelpText(const Options& options);

// Reads argv[1..argc-1]: calls each option's handler in the order given and
// puts the operands in *operands. Returns kGoOn when the program goes on,
// otherwise the status to end with: 0 after --help or --version (printed on
// standard output), kUsageStatus after a misuse (said on standard error), or
// what a handler returned.
int Parse(const Options& options, int argc, char* const argv[], std::vector<std::string>* operands);

}  // namespace cli
