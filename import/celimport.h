// celimport: a show from a video, an animated picture, or pictures of any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/fit.h"
#include "import/palette.h"

namespace importer {

enum class Grey { kLuma, kMax };

struct Options {
  std::vector<std::string> inputs;  // as given, wildcards not yet expanded
  std::string output;
  fit::Mode mode = fit::Mode::kFit;
  long speed = -1;  // --speed in ms; -1 for the source's own pace
  double start = 0;
  double duration = -1;     // -1: to the end
  int64_t maxFrames = -1;   // -1: no limit
  Grey grey = Grey::kLuma;
  bool colour = false;
  Dither dither = Dither::kOrdered;
  unsigned diff = 0;
  bool quiet = false;
};

// What the command line asked for. Status -1: go on; otherwise end the
// program with it (0 after --help or --version, 2 for a mistake, with the
// message in *message).
struct Parsed {
  int status = -1;
  std::string message;
};
Parsed ParseArguments(int argc, const char* const* argv, Options* options);

// The whole program: 0 done, 1 failed (nothing written), 2 usage.
int CelimportMain(int argc, const char* const* argv);

}  // namespace importer
