/*
 * Answers a bare "--help" or "--version" argument; the version line is the program's name,
 * "(celtools)" and the built version.
 */
#include "cli/standard_options.h"

#include <cstdio>
#include <cstring>

#include "cli/version.h"

namespace cli {

Standard StandardOption(const char* arg) {
  if (std::strcmp(arg, "--help") == 0) return Standard::kHelp;
  if (std::strcmp(arg, "--version") == 0) return Standard::kVersion;
  return Standard::kNone;
}

const char* Version() { return kVersion.data(); }

std::string VersionLine(const char* program) { return std::string(program) + " (celtools) " + Version() + "\n"; }

// Only an exact match counts: "--help=1" or "--he" return false, and the caller reads them as
// ordinary arguments.
bool Answer(const char* arg, const char* program, void (*help)()) {
  switch (StandardOption(arg)) {
    case Standard::kHelp: help(); break;
    case Standard::kVersion: std::fputs(VersionLine(program).c_str(), stdout); break;
    case Standard::kNone: return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace cli
