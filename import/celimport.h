// celimport: a show from a video, an animated picture, or pictures of any size.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/frames.h"
#include "export/share.h"
#include "import/fit.h"
#include "import/orientation.h"
#include "import/palette.h"
#include "import/picture.h"
#include "import/source.h"
#include "import/tone.h"

namespace importer {

enum class Grey { kLuma, kMax };

// The work a show may ask unless --max-work says otherwise: this many pixels
// decoded, composited and scaled, and this many more for each byte of its
// inputs. The costliest of that work (a canvas followed whole) takes about
// 2.6 ns a pixel here, so a file of 10 KB gets at most 6 s. A real video
// asks far fewer pixels for each of its bytes (a 1080p clip at 30 frames a
// second in 1 Mbit/s, about 1,000, decoded and scaled); a GIF or WebP
// counts the rectangles its frames redraw, a few thousand a byte at most.
// A near-still screen recording goes furthest: a slide with a moving pointer
// at 1080p, 36,000 a byte, which passes for half a minute and asks for
// --max-work beyond.
inline constexpr int64_t kWorkBase = int64_t{1} << 31;
inline constexpr int64_t kWorkPerByte = 16384;
// The bytes a show may read from its files unless --max-read says otherwise:
// a show reads each input a few times over (its times, its pictures, the
// first of them twice from a grey source read in colour first, its sound),
// never this many.
inline constexpr int64_t kReadBase = int64_t{64} << 20;
inline constexpr int64_t kReadPerByte = 32;

struct Options {
  std::vector<std::string> inputs;  // as given, wildcards not yet expanded
  std::string output;
  fit::Mode mode = fit::Mode::kFit;
  long speed = -1;  // --speed in ms (or the pace --fps asks); -1 for the source's own pace
  double fps = 0;   // --fps; 0 when not given
  double start = 0;
  double duration = -1;    // -1: to the end
  int64_t maxFrames = -1;  // -1: no limit
  Grey grey = Grey::kLuma;
  bool colour = false;           // --colour: a colour show even from a grey source
  bool greyGiven = false;        // --grey: a grey show even from a colour source
  std::optional<Dither> dither;  // not given: none, for grey and colour alike
  unsigned diff = 0;
  bool quiet = false;
  bool overwrite = false;  // -y: an existing OUT.ANM is replaced
  // what transparent parts of a picture show: red, green, blue
  std::array<uint8_t, 3> background{0, 0, 0};
  bool autorotate = true;  // turned as the source asks to be seen
  int rotate = 0;          // --rotate, in quarter turns clockwise
  Orientation flip;        // --flip, after the turn
  fit::Rect crop;          // --crop; a width of 0 for none
  Tone tone;               // --brightness, --contrast, --gamma
  std::string caption;
  std::string subtitles;  // a file of text subtitles
  bool pingpong = false;
  bool sound = true;               // the video's first audio track goes into the show (--no-sound: not)
  bool strict = false;             // a damaged or cut source is an error, not a warning
  double maxDuration = 600;        // seconds of show from a video at most; 0: no limit
  int64_t maxPixels = kMaxPixels;  // pixels of a picture or an animation's canvas at most
  int64_t maxWork = -1;            // --max-work in pixels; -1: kWorkBase and kWorkPerByte; 0: no limit
  int64_t maxRead = -1;            // --max-read in bytes; -1: kReadBase and kReadPerByte; 0: no limit
  // An output that is not a show: the show is made in memory and written
  // into the format (or the page) with celexport's writers, as the file
  // options say.
  cel::FileOptions file;
  const cel::Format* format = nullptr;
  cel::ExportSettings settings;
  bool page = false;
  bool Shared() const { return format != nullptr || page; }
};

// Reads the command line into *options: cli::kGoOn to go on, otherwise the
// status to end the program with (0 after --help or --version, 2 for a
// mistake, said on standard error).
int ParseArguments(int argc, char* argv[], Options* options);

// What went wrong, for the one line that says it: the file it concerns, why,
// and the exit status (1, or 2 for a mistake of the command line).
struct Failure {
  std::string name;
  std::string why;
  int status = 1;
};

// Which picture each show frame shows.
struct Plan {
  std::vector<std::string> inputs;
  bool stills = false;  // each input's first picture, for framesPerStill frames
  int64_t framesPerStill = 1;
  int periods = 1;
  long speed = 0;  // the play line's delay
  int64_t frames = 0;
  double start = 0;
  double length = 0;  // seconds of the source taken; 0 for pictures
  // A video whose pictures stop before the time its container gives:
  // where they stop and that time (0 and 0 when they don't), and why, when
  // the reading said why.
  double stops = 0, declared = 0;
  std::string cut;
  // What the whole job may still spend, shared by every step that reads or
  // draws (null: no limit).
  std::shared_ptr<Budget> budget;
  // The only input, as the plan opened and scanned it: its pictures are
  // decoded from what the scan read (null when there are several inputs).
  std::shared_ptr<Source> source;
};

// Reads every input for its times (nothing is decoded) and plans the show;
// false when an input can't be read or the show would pass --max-duration
// or --max-work.
bool MakePlan(const Options& options, std::vector<std::string> inputs, Plan* plan, Failure* failure);

// Stills with subtitles: each still's time cut into as few frames as let
// every cue begin and end within kCueSlack of its time (the stills still
// change at theirs); the plan's frames and pace are those frames'.
inline constexpr double kCueSlack = 0.040;  // s: a frame of a film at 25 a second
void SampleStillsForCues(const std::vector<Cue>& cues, Plan* plan);

// Hands every show frame's picture, scaled onto the screen, to the sink in
// order, frame 0 first; false when a picture can't be read.
using ScreenSink = std::function<void(int64_t frame, const uint8_t* screen)>;
// trouble, when given, gets what went wrong decoding a video (FFmpeg's words).
// Once *stop (when given) is true after a frame, no more frames are read.
bool ForEachFrame(const Plan& plan, const Options& options, Pixels kind, const ScreenSink& sink, Failure* failure,
                  std::string* trouble = nullptr, const bool* stop = nullptr);

// A length of time as people say it: "45 s", "16 min 40 s", "2 h 46 min", "310 days".
std::string SpokenDuration(double seconds);

// The whole program: 0 done, 1 failed (nothing written), 2 usage.
int CelimportMain(int argc, char* argv[]);

}  // namespace importer
