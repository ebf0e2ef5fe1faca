// celpress's command line and main loop.
#pragma once

#include <array>

#include "compiler/names.h"

inline constexpr unsigned kMaxDiffMin = 255;

struct CommandLine {
  std::array<char, kNameSize> FileSpec{};  // the cells' wildcard specification
  std::array<char, kNameSize> OutName{};   // the animation file; empty when not given
  unsigned DiffMin = 0;                    // the D option, 0 to 255
  bool PingPong = false;                   // the P option
};

// What the argument scan decided. When Usage is not negative the program ends
// through PrintUsage(Usage), after the "Unknown parameter" line quoting
// Unknown when Unknown is set, or the too-long line quoting TooLong; with
// QuoteWildcard (a third name) the help text is preceded by advice to quote
// the wildcard.
struct ScanResult {
  int Usage = -1;
  const char* Unknown = nullptr;
  const char* TooLong = nullptr;
  bool QuoteWildcard = false;
  bool Version = false;  // --version: the version line, status 0
};

// Scans the arguments (argv[1] to argv[argc - 1]) into line; stops at the first
// argument that ends the program. "--" ends the options: every argument after
// it is a name.
ScanResult ScanArguments(int argc, const char* const* argv, CommandLine* line);
// The D option's number: atoi of the text, any value above 255 (negative ones included) made 255.
unsigned ParseDiffMin(const char* text);

void PrintCopyright();
// The whole program; returns only with status 0 (every failure ends it at once).
int CelpressMain(int argc, const char* const* argv);
