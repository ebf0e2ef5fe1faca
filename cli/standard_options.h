// The two options that every program of celtools answers alike: --help
// prints the program's help text and --version the version it was built as,
// both on standard output, and the program then ends with status 0. Each is
// the whole argument; a program's other arguments are its own business.
#pragma once

#include <string>

namespace cli {

enum class Standard { kNone, kHelp, kVersion };

// Which of the two the argument is.
Standard StandardOption(const char* arg);

// The version of celtools the program was built as (project(VERSION): "major.minor.patch").
const char* Version();

// The line --version prints: "celpress (celtools) " with the version and a line end.
std::string VersionLine(const char* program);

// When arg is --help or --version: prints the answer on standard output
// (help() prints the help text) and returns true, and the caller ends with
// status 0. Otherwise prints nothing and returns false.
bool Answer(const char* arg, const char* program, void (*help)());

}  // namespace cli
