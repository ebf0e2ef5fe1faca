// celimport: a show from a video, an animated picture, or pictures of any size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/fit.h"
#include "import/orientation.h"
#include "import/palette.h"
#include "import/tone.h"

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
  std::optional<Dither> dither;  // not given: ordered for colour, none for grey
  unsigned diff = 0;
  bool quiet = false;
  // what transparent parts of a picture show: red, green, blue
  std::array<uint8_t, 3> background{0, 0, 0};
  bool autorotate = true;  // turned as the source asks to be seen
  int rotate = 0;          // --rotate, in quarter turns clockwise
  Orientation flip;        // --flip, after the turn
  fit::Rect crop;          // --crop; a width of 0 for none
  Tone tone;               // --brightness, --contrast, --gamma
  std::string caption;
  bool pingpong = false;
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

// A name as a shell reads it back: as it is when it holds only safe
// characters, else in single quotes.
std::string ShellWord(const std::string& name);

}  // namespace importer
