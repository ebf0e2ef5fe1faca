// celimport's command line and main loop. The inputs are read first, before
// anything is written: their pictures' times say how many frames the show
// gets and how long each lasts. Then each show frame's picture is decoded,
// scaled onto the screen, turned into grey levels (or palette indices), and
// written with celpress's own writer and encoder: the first frame whole,
// every later one as the pixel pairs that changed.
#include "import/celimport.h"

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/quote.h"
#include "cli/standard_options.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/grey.h"
#include "compiler/image.h"
#include "compiler/names.h"
#include "compiler/output.h"
#include "export/share.h"
#include "import/colour_frames.h"
#include "import/picture.h"
#include "import/sound.h"
#include "import/subtitles.h"
#include "import/text.h"
#include "import/tone.h"
#include "import/source.h"
#include "platform/dos/console.h"
#include "platform/dos/dirsearch.h"
#include "show/facts.h"
#include "show/show_writer.h"
#include "show/timing.h"

namespace importer {

namespace {

constexpr const char* kProgram = "celimport";
// celshow loads a show whole: past this it may want more memory than it gets.
constexpr long long kLargeShow = 64LL * 1024 * 1024;
// A grey show without --dither: on four 4 s clips (ffmpeg's testsrc2,
// mandelbrot, gradients and life) the ordered pattern made the shows 0.4%,
// 2.3%, 4% and 29% larger, for a smoothing that 64 greys rarely need.
constexpr Dither kGreyDither = Dither::kNone;

// A colour show unless grey was asked for (or --diff, which compares grey
// levels); --colour asks for colour even from a grey source.
bool Colourful(const Options& options) { return options.colour || (!options.greyGiven && options.diff == 0); }

const char kUsage[] =
    "Usage: celimport [options] INPUT... OUT.ANM\n"
    "       celimport [options] INPUT... OUT.gif|.apng|.webp|.mp4|.webm|.mkv|.html\n"
    "       celimport [options] INPUT... NAME%04d.png\n"
    "Makes a show for celshow from one video or animated picture (MP4, WebM, MKV,\n"
    "MOV, GIF, APNG, ...) or from still pictures of any size and format, one frame\n"
    "each in the order given (a quoted wildcard is expanded in name order).\n"
    "Named as a file that celexport writes, OUT is that file: the show is made and\n"
    "written into it in the same run, as celexport writes it, and no show is kept.\n"
    "\n";

const char kTrailer[] =
    "\n"
    "The last line printed is the command that plays the show at the source's pace.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 invalid command line.\n";

// Where the help lines begin.
constexpr int kHelpColumn = 21;

// --fps: from a frame in 100 s; anything past the retrace rate gets a frame
// a period.
constexpr double kLeastFps = 0.01;
constexpr double kMostFps = 1000;

// W:H or W:H:X:Y, ffmpeg's order: a size of at least one pixel, and the top
// left corner (the middle when it is not given).
bool ParseCrop(const std::string& text, fit::Rect* crop) {
  long long v[4] = {0, 0, -1, -1};
  size_t at = 0;
  int n = 0;
  for (; n < 4; ++n) {
    const size_t colon = text.find(':', at);
    const std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (!cli::Integer(part.c_str(), n < 2 ? 1 : 0, 1 << 20, &v[n])) return false;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (n != 1 && n != 3) return false;
  *crop = fit::Rect{static_cast<int>(v[2]), static_cast<int>(v[3]), static_cast<int>(v[0]), static_cast<int>(v[1])};
  return true;
}

// The extension of the name's last part, in small letters; none: "".
std::string Extension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsExtension(const std::string& name, const char* ext) { return Extension(name) == ext; }

// Whether the name is a show's: .ANM in any case, or no extension at all.
bool IsShowName(const std::string& name) {
  const std::string ext = Extension(name);
  return ext.empty() || ext == "anm";
}

// What the output's name asks for: a show, or a file that celexport writes
// (then made from the show in the same run). Anything else is refused before
// any input is read.
int Destination(Options* options) {
  const std::string& out = options->output;
  const auto misuse = [](const std::string& why) { return cli::Misuse(kProgram, why); };
  if (IsShowName(out) && !cel::IsFramePattern(out)) {
    if (options->file.given) {
      return misuse(dos::Printable(out) +
                    ": --loop, --scale, --aspect, --no-aspect, --gif-fast and --crf are for a file that "
                    "travels (.gif, .mp4, ...); a show plays as it is made");
    }
    return cli::kGoOn;
  }
  if (cel::IsPage(out)) {
#if CEL_WITH_WEB
    if (options->file.given) {
      return misuse(dos::Printable(out) +
                    ": --loop, --scale, --aspect, --no-aspect, --gif-fast and --crf are for pictures and videos; "
                    "a page plays the show as celshow does");
    }
    options->page = true;
    return cli::kGoOn;
#else
    return misuse(dos::Printable(out) +
                  ": this build of celtools has no browser player (it was built without emscripten), so it "
                  "cannot write a page; nothing written");
#endif
  }
  // A name that ends in .png alone could mean a picture as much as an
  // animation: an animated PNG is asked for as .apng, one picture a frame
  // with a frame number.
  const cel::Format* format = cel::FormatFor(out);
  if (!format || (!cel::IsFramePattern(out) && IsExtension(out, "png"))) {
    return misuse(dos::Printable(out) +
                  ": celimport writes a show (OUT.ANM, or a name with no extension) or a file that celexport "
                  "writes: .gif, .apng, .webp, .mp4, .webm, .mkv, .html, or NAME%04d.png for one PNG per frame; "
                  "nothing written");
  }
  options->format = format;
  if (const std::string misfit = cel::Settle(*options->format, out, options->file, &options->settings); !misfit.empty())
    return misuse(misfit);
  return cli::kGoOn;
}

}  // namespace

int ParseArguments(int argc, char* argv[], Options* options) {
  using cli::Takes;
  bool modeGiven = false;
  // a handler that always goes on
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  const auto misuse = [](const std::string& why) { return cli::Misuse(kProgram, why); };
  // the value as given, for a complaint
  const auto shown = [](const cli::Given& g) { return "'" + dos::Printable(g.text) + "'"; };
  const auto mode = [&](fit::Mode m) {
    return [&, m](const cli::Given&) {
      if (modeGiven && m != options->mode) return misuse("--fit, --fill and --stretch: choose one");
      options->mode = m;
      modeGiven = true;
      return cli::kGoOn;
    };
  };
  const auto colour = set([&](const cli::Given&) { options->colour = true; });
  const auto grey = set([&](const cli::Given& g) {
    options->grey = g.choice == 0 ? Grey::kLuma : Grey::kMax;
    options->greyGiven = true;
  });
  constexpr double kAny = std::numeric_limits<double>::max();
  cli::Options table{
      kProgram,
      kUsage,
      kTrailer,
      {
          {"fit", 0, Takes::kNothing, "", "keep the whole picture, black bars where its shape differs (default)",
           mode(fit::Mode::kFit)},
          {"fill", 0, Takes::kNothing, "", "crop the picture to fill the screen", mode(fit::Mode::kFill)},
          {"stretch", 0, Takes::kNothing, "", "stretch the picture over the screen, whatever its shape",
           mode(fit::Mode::kStretch)},
          {"speed", 0, Takes::kInteger, "MS",
           "celshow's delay after each frame (default: the source's pace;\n"
           "1000 for pictures given one by one)",
           set([&](const cli::Given& g) { options->speed = static_cast<long>(g.integer); }), 0, 1000000},
          {"fps", 0, Takes::kDecimal, "N",
           "N frames a second, as near as whole retrace periods come to it\n"
           "(a frame of 1000/N ms); what the screen keeps is said",
           set([&](const cli::Given& g) { options->fps = g.decimal; }), 0, 0, kLeastFps, kMostFps},
          {"start", 0, Takes::kDecimal, "SECONDS", "begin this far into a video",
           set([&](const cli::Given& g) { options->start = g.decimal; }), 0, 0, 0, kAny},
          {"duration", 0, Takes::kDecimal, "SECONDS", "take this much of a video",
           [&](const cli::Given& g) {
             if (g.decimal == 0)
               return misuse("option '--duration' takes a length of more than 0 seconds, not " + shown(g));
             options->duration = g.decimal;
             return cli::kGoOn;
           },
           0, 0, 0, kAny},
          {"max-frames", 0, Takes::kInteger, "N", "at most N frames",
           set([&](const cli::Given& g) { options->maxFrames = g.integer; }), 1, int64_t{1} << 40},
          {"max-duration", 0, Takes::kDecimal, "SECONDS",
           "refuse a show from a video longer than this\n"
           "(default 600, 10 minutes; 0 for no limit)",
           set([&](const cli::Given& g) { options->maxDuration = g.decimal; }), 0, 0, 0, kAny},
          {"max-work", 0, Takes::kInteger, "PIXELS",
           "refuse a show that asks more pixels decoded, composited and\n"
           "scaled (default 2^31 and 16384 more per byte of the inputs;\n"
           "0 for no limit)",
           set([&](const cli::Given& g) { options->maxWork = g.integer; }), 0, int64_t{1} << 62},
          {"max-read", 0, Takes::kInteger, "BYTES",
           "refuse a show that reads more bytes of its files (default\n"
           "64 MiB and 32 times the inputs' size; 0 for no limit)",
           set([&](const cli::Given& g) { options->maxRead = g.integer; }), 0, int64_t{1} << 62},
          {.name = "grey",
           .takes = Takes::kChoice,
           .value = "luma|max",
           .help = "a show of 64 greys: from the luminance, or the brightest of\n"
                   "red, green and blue as celpress makes it (default: colour from\n"
                   "a colour source, grey from the luminance of a grey one)",
           .handle = grey,
           .choices = {"luma", "max"}},
          {.name = "gray", .takes = Takes::kChoice, .handle = grey, .choices = {"luma", "max"}, .hidden = true},
          {"colour", 0, Takes::kNothing, "",
           "a 256-colour show even from a grey source (the default for a\n"
           "colour source: a palette for each scene)",
           colour},
          {.name = "color", .handle = colour, .hidden = true},
          {.name = "dither",
           .takes = Takes::kChoice,
           .value = "none|ordered|diffuse",
           .help = "none: each pixel's nearest grey or colour (the default);\n"
                   "ordered: a fixed pattern between neighbouring ones against\n"
                   "banding; diffuse: each pixel's error carried to the next\n"
                   "(colour only; still parts stay still)",
           .handle = set([&](const cli::Given& g) {
             static constexpr Dither kDithers[] = {Dither::kNone, Dither::kOrdered, Dither::kDiffuse};
             options->dither = kDithers[g.choice];
           }),
           .choices = {"none", "ordered", "diffuse"}},
          // the ranges of ffmpeg's eq
          {"brightness", 0, Takes::kDecimal, "B", "the picture's brightness, as ffmpeg's eq: -1 to 1 (default 0)",
           set([&](const cli::Given& g) { options->tone.brightness = g.decimal; }), 0, 0, -1, 1},
          {"contrast", 0, Takes::kDecimal, "C", "its contrast: -1000 to 1000 (default 1)",
           set([&](const cli::Given& g) { options->tone.contrast = g.decimal; }), 0, 0, -1000, 1000},
          {"gamma", 0, Takes::kDecimal, "G", "its gamma: 0.1 to 10 (default 1)",
           set([&](const cli::Given& g) { options->tone.gamma = g.decimal; }), 0, 0, 0.1, 10},
          {"caption", 0, Takes::kText, "TEXT", "a line of text at the bottom, in the screen's own font",
           set([&](const cli::Given& g) { options->caption = g.text; })},
          {"subtitles", 0, Takes::kText, "FILE",
           "the subtitles of an SRT, WebVTT or ASS file, or of a video's\n"
           "first text subtitle stream, each at its time",
           [&](const cli::Given& g) {
             if (g.text.empty())
               return misuse("option '--subtitles' takes a file: an SRT, or a video with text subtitles");
             options->subtitles = g.text;
             return cli::kGoOn;
           }},
          {"pingpong", 0, Takes::kNothing, "",
           "the frames, then the same frames backwards (celpress's P option;\n"
           "the sound goes with the frames forwards)",
           set([&](const cli::Given&) { options->pingpong = true; })},
          {"no-sound", 0, Takes::kNothing, "",
           "leave out the video's sound (default: its first audio track, cut\n"
           "as the pictures are, which celshow plays at the show's pace)",
           set([&](const cli::Given&) { options->sound = false; })},
          {"strict", 0, Takes::kNothing, "",
           "a source cut short or with damaged pictures is an error\n"
           "(default: a warning, and the show keeps what was read)",
           set([&](const cli::Given&) { options->strict = true; })},
          {"diff", 0, Takes::kInteger, "N",
           "changes of grey up to N are not stored (celpress's D option;\n"
           "a grey show)",
           set([&](const cli::Given& g) { options->diff = static_cast<unsigned>(g.integer); }), 0, 255},
          {"background", 0, Takes::kText, "COLOUR", "what transparent parts show: a name or #RRGGBB (default: black)",
           [&](const cli::Given& g) {
             uint8_t rgba[4];
             if (av_parse_color(rgba, g.text.c_str(), -1, nullptr) < 0)
               return misuse("option '--background' takes a colour, a name such as white or #RRGGBB, not " + shown(g));
             options->background = {rgba[0], rgba[1], rgba[2]};
             return cli::kGoOn;
           }},
          {"no-autorotate", 0, Takes::kNothing, "",
           "leave pictures and videos as stored (default: turned upright as\n"
           "their EXIF orientation or display matrix says)",
           set([&](const cli::Given&) { options->autorotate = false; })},
          {"rotate", 0, Takes::kText, "90|180|270", "turn the picture clockwise",
           [&](const cli::Given& g) {
             // 0 is taken too: no turn
             if (g.text != "0" && g.text != "90" && g.text != "180" && g.text != "270")
               return misuse("option '--rotate' takes 90, 180 or 270, not " + shown(g));
             options->rotate = std::stoi(g.text) / 90;
             return cli::kGoOn;
           }},
          {.name = "flip",
           .takes = Takes::kChoice,
           .value = "h|v",
           .help = "mirror the picture left to right, or top to bottom",
           // top to bottom is left to right turned half round
           .handle = set([&](const cli::Given& g) {
             options->flip = Orientation{true, g.choice == 0 ? 0 : 2};
           }),
           .choices = {"h", "v"}},
          {"crop", 0, Takes::kText, "W:H[:X:Y]",
           "only this part of the (turned) picture: its size, and its top\n"
           "left corner (default: the middle)",
           [&](const cli::Given& g) {
             if (!ParseCrop(g.text, &options->crop))
               return misuse("option '--crop' takes W:H or W:H:X:Y in pixels, such as 640:360:100:50, not " + shown(g));
             return cli::kGoOn;
           }},
          {"overwrite", 'y', Takes::kNothing, "", "replace an existing OUT",
           set([&](const cli::Given&) { options->overwrite = true; })},
          {"quiet", 'q', Takes::kNothing, "", "no progress bar",
           set([&](const cli::Given&) { options->quiet = true; })},
          {"help", 'h', Takes::kNothing, "", "this text", nullptr},
          {"version", 'V', Takes::kNothing, "", "the version", nullptr},
      },
      "",
      kHelpColumn};
  // the options that shape a file that travels, as celexport takes them
  const std::vector<cli::Option> fileRows = cel::FileOptionRows(&options->file);
  table.table.insert(table.table.end() - 4, fileRows.begin(), fileRows.end());
  std::vector<std::string> names;
  if (const int status = cli::Parse(table, argc, argv, &names); status != cli::kGoOn) return status;
  if (names.size() < 2)
    return misuse(names.empty() ? "no input and no output named" : "no output named (OUT.ANM comes last)");
  if (options->colour && options->diff != 0)
    return misuse("--diff compares grey levels and has no meaning in a colour show");
  if (options->colour && options->greyGiven) return misuse("--colour and --grey: choose one");
  if (options->fps > 0) {
    if (options->speed >= 0) return misuse("--fps and --speed: choose one");
    // the whole periods nearest to the frame asked for, and the delay that gives them
    options->speed = show::SpeedForPeriods(show::PeriodsForRate(options->fps));
  }
  options->output = names.back();
  names.pop_back();
  options->inputs = std::move(names);
  return Destination(options);
}

namespace {

// ---- failures: one line naming what failed and why, status 1

std::string OutputShown;

void Fail(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, dos::Printable(name).c_str(), why.c_str());
  std::exit(1);
}

void Fail(const Failure& failure) {
  // a mistake in what was asked is answered as any other on the command line
  if (failure.status == 2)
    std::exit(
        cli::Misuse(kProgram, failure.name.empty() ? failure.why : dos::Printable(failure.name) + ": " + failure.why));
  if (failure.name.empty())
    std::fprintf(stderr, "%s: %s\n", kProgram, failure.why.c_str());
  else
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, dos::Printable(failure.name).c_str(), failure.why.c_str());
  std::exit(failure.status);
}

// celpress's writer ends a failed creation or write through here.
void WriterFailed(int code) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, OutputShown.c_str(), ErrorMessage(code));
  std::exit(1);
}

// ---- the inputs

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The inputs with every quoted wildcard expanded, in name order, as celpress
// finds its cells. A file of exactly that name is that one file, wildcard
// characters or not.
std::vector<std::string> Expand(const std::vector<std::string>& given) {
  std::vector<std::string> inputs;
  for (const std::string& spec : given) {
    dos::FindData exact;
    if (!HasWildcard(spec) || !dos::FindExact(spec.c_str(), &exact)) {
      inputs.push_back(spec);
      continue;
    }
    const size_t slash = spec.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : spec.substr(0, slash + 1);
    std::vector<std::string> found;
    dos::FindData data;
    for (int done = dos::FindFirst(spec.c_str(), dos::kAttrNormal, &data); !done; done = dos::FindNext(&data))
      found.push_back(data.name);
    if (found.empty()) Fail(spec, "no file matches");
    SortNames(found);
    for (const std::string& name : found) inputs.push_back(folder + name);
  }
  return inputs;
}

}  // namespace

namespace {

// What the show's frames cannot say, for the block after its end record: its
// pace (the play line's), its source and its sound.
facts::ShowFacts Facts(const Plan& plan, std::vector<uint8_t> sound) {
  facts::ShowFacts f;
  f.pace_ms = static_cast<uint32_t>(plan.speed);
  facts::Source source;
  const std::string& first = plan.inputs[0];
  const size_t slash = first.rfind('/');
  source.name = slash == std::string::npos ? first : first.substr(slash + 1);
  source.length_ms = plan.stills ? 0 : static_cast<uint32_t>(std::min(std::llround(plan.length * 1000), 0xFFFFFFFFLL));
  source.pictures = plan.stills ? static_cast<uint32_t>(plan.inputs.size()) : 1;
  f.source = std::move(source);
  f.sound = std::move(sound);
  return f;
}

}  // namespace

namespace {

// The show just made (in the unnamed file `show`, which this takes over)
// written into the file the output names, by celexport's own writers, at the
// show's pace and with its sound; the exit status.
int Share(const Options& options, int show) {
  if (lseek(show, 0, SEEK_SET) != 0) {
    close(show);
    Fail(options.output, std::string("the show made could not be read back: ") + std::strerror(errno));
  }
#if CEL_WITH_WEB
  if (options.page) {
    // the page gives the show the output's name as a show's
    std::string name = options.output.substr(options.output.rfind('/') + 1);
    name = name.substr(0, name.rfind('.')) + ".ANM";
    std::vector<cel::PageShow> shows;
    shows.push_back({options.output, name, show});
    return cel::ExportPage(kProgram, std::move(shows), options.output, std::nullopt, 0, options.overwrite);
  }
#endif
  cel::ShowBytes bytes;
  std::string why;
  if (!bytes.Adopt(show, &why)) Fail(options.output, "the show made could not be read back: " + why);
  cel::ExportJob job;
  job.program = kProgram;
  job.shows = {&bytes};
  job.names = {options.output};
  job.out_name = options.output;
  job.format = options.format;
  job.settings = options.settings;
  job.overwrite = options.overwrite;
  job.quiet = options.quiet;
  return cel::ExportShows(job);
}

}  // namespace

int CelimportMain(int argc, char* argv[]) {
  av_log_set_level(AV_LOG_QUIET);
  Options options;
  if (const int status = ParseArguments(argc, argv, &options); status != cli::kGoOn) return status;
  if (options.fps > 0 && !options.quiet) {
    const int periods = show::PeriodsForSpeed(options.speed);
    std::fprintf(stderr, "%s: %g fps asked; the screen keeps %.2f fps: %d retrace period%s a frame\n", kProgram,
                 options.fps, show::kRetraceHz / periods, periods, periods == 1 ? "" : "s");
  }
  // An existing file in the output's place, a show included, is replaced only
  // when asked, as every program's output is: said before any input is read,
  // so nothing is spent on a show that would be refused. A device or a pipe
  // is written to, and a link or anything else is refused when the output is
  // made, -y or not.
  if (struct stat st; !options.overwrite && lstat(options.output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "%s: %s: exists (give -y to overwrite it)\n", kProgram,
                 dos::Printable(options.output).c_str());
    return 1;
  }

  // Every input is read for its times before anything is written.
  Plan plan;
  Failure failure;
  if (!MakePlan(options, Expand(options.inputs), &plan, &failure)) Fail(failure);
  // A damaged source: what was read makes the show, with a word of where it
  // stopped, or nothing at all with --strict.
  auto damaged = [&](const std::string& why) {
    std::string text;
    char at[96];
    if (plan.declared > 0) {
      std::snprintf(at, sizeof at, "the picture stops at %.2f s of %.2f s", plan.stops, plan.declared);
      text = at;
    } else {
      text = "some pictures could not be decoded";
    }
    if (!why.empty()) text += ": " + why;
    if (options.strict) Fail({plan.inputs[0], text + " (--strict)", 1});
    std::fflush(stdout);
    std::fprintf(stderr, "%s: warning: %s: %s\n", kProgram, dos::Printable(plan.inputs[0]).c_str(), text.c_str());
  };
  if (options.strict && plan.declared > 0) damaged(plan.cut);
  // The video's sound, cut as its pictures are: from what the first frame
  // shows, as long as the frames (the forward ones of a ping-pong show) last.
  std::vector<uint8_t> sound;
  if (!plan.stills && options.sound) {
    std::string why;
    const SoundCut cut{plan.start, static_cast<double>(plan.frames) * plan.periods * show::kRetracePeriodMs / 1000.0,
                       options.maxPixels, plan.budget.get()};
    const bool read = ReadSound(plan.inputs[0], cut, &sound, &why);
    if (plan.budget->Passed()) Fail(plan.inputs[0], plan.budget->Why());
    if (!read) {
      // a sound that can't be read costs the sound, not the show
      sound.clear();
      std::fprintf(stderr, "%s: warning: %s: %s; the show has no sound\n", kProgram,
                   dos::Printable(plan.inputs[0]).c_str(), why.c_str());
    }
  }

  OutputShown = dos::Printable(options.output);
  SetFatalHandler(WriterFailed);
  // A show on its way into a file that travels is made in memory, in a file
  // with no name, never under a name of the user's.
  const int handle = options.Shared()
                         ? memfd_create("celimport-show", MFD_CLOEXEC)
                         : CreateOutput(options.output.c_str(), [](const char* name, const char* what) {
                             std::fprintf(stderr, "%s: %s: %s, left untouched; celimport replaces only a show\n",
                                          kProgram, dos::Printable(name).c_str(), what);
                             std::exit(1);
                           });
  if (handle < 0) Fail(options.output, std::string("no room for the show: ") + std::strerror(errno));

  ImagePtr current = CreateImage(show::kScreenWidth, show::kScreenHeight);
  if (!current) Fail(options.output, "not enough memory");

  // What the user asked to be done to every picture once it is on the
  // screen: its levels, and the caption over it.
  const std::array<uint8_t, 256> tone = options.tone.Table();
  const DrawnText caption(WrapText(options.caption));
  Subtitles subtitles;
  if (!options.subtitles.empty()) {
    Source source(options.maxPixels, plan.budget.get());
    std::vector<Cue> cues;
    std::string why;
    if (!source.ReadSubtitles(options.subtitles, &cues, &why)) Fail(options.subtitles, why);
    // (before the frames are counted: stills are cut into frames that show each cue at its time)
    SampleStillsForCues(cues, &plan);
    subtitles = Subtitles(std::move(cues));
  }
  std::vector<uint8_t> shaped(static_cast<size_t>(kScreenPixels) * 4);
  // the subtitles that show at frame k, above the caption: each drawn once
  // while it shows, and no more of them than the screen holds
  auto shape = [&](int64_t k, const uint8_t* screen, Pixels kind) -> const uint8_t* {
    const double at = plan.start + show::FrameTime(k, plan.periods);
    const std::vector<const DrawnText*>& shown = subtitles.At(at, caption.Lines());
    if (options.tone.Identity() && shown.empty() && caption.Lines() == 0) return screen;
    std::memcpy(shaped.data(), screen, static_cast<size_t>(kScreenPixels) * static_cast<int>(kind));
    if (!options.tone.Identity()) ApplyTone(tone, kind, shaped.data());
    int below = caption.Draw(kind, shaped.data());
    for (const DrawnText* text : shown) below += text->Draw(kind, shaped.data(), below);
    return shaped.data();
  };
  std::string why;
  const int64_t total = show::FramesInOrder(plan.frames, options.pingpong);
  cli::Progress progress(kProgram, total, "frames", !options.quiet);
  show::ShowWriter writer(handle, options.diff);
  bool warned = false;
  std::string trouble;
  // ping-pong: the cells are kept, to be written again backwards (with the
  // palette each was mapped with)
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> kept(options.pingpong ? std::tmpfile() : nullptr, std::fclose);
  if (options.pingpong && !kept)
    Fail(options.output, std::string("no room for the cells kept for ping-pong: ") + std::strerror(errno));
  std::vector<std::array<uint8_t, 768>> palettes;
  std::vector<uint32_t> paletteOf;
  auto write = [&](int64_t k) {
    if (!writer.Frame({current->Data.get(), show::kScreenPixels})) WriterFailed(code::kCannotWrite);
    const off_t written = lseek(handle, 0, SEEK_CUR);
    if (!warned && written > kLargeShow && !options.Shared()) {
      warned = true;
      // below the progress line, not across it
      progress.Break();
      std::fprintf(stderr, "%s: warning: the show has passed 64 MB; celshow loads it whole and may run out of memory\n",
                   kProgram);
    }
    progress.Step(k + 1);
  };
  auto keep = [&](const uint8_t* cell) {
    if (kept && std::fwrite(cell, kScreenPixels, 1, kept.get()) != 1)
      Fail(options.output, std::string("no room for the cells kept for ping-pong: ") + std::strerror(errno));
  };

  // A colour show unless grey was asked for, or the source is grey already:
  // the pictures are read in colour, and if those of the first palette's
  // window are all grey, the reading stops there and starts again in grey.
  bool colour = Colourful(options);
  if (colour) {
    bool grey = false;
    int64_t next = 0;
    ColourFrames colours(options.dither.value_or(kColourDither), [&](const uint8_t* indices, const uint8_t* registers) {
      if (grey) return;
      if (next == 0 && !options.colour && colours.AllGrey()) {
        grey = true;
        return;
      }
      if (registers) {
        writer.Palette({registers, 768});
        palettes.emplace_back();
        std::memcpy(palettes.back().data(), registers, 768);
      }
      if (kept) paletteOf.push_back(static_cast<uint32_t>(palettes.size() - 1));
      std::memcpy(current->Data.get(), indices, kScreenPixels);
      keep(indices);
      write(next++);
    });
    bool written = ForEachFrame(
        plan, options, Pixels::kRgba,
        [&](int64_t k, const uint8_t* unshaped) {
          if (!colours.Add(shape(k, unshaped, Pixels::kRgba), &why)) Fail(options.output, why);
        },
        &failure, &trouble, &grey);
    if (written && !grey && !colours.Finish(&why)) Fail(options.output, why);
    if (!written) Fail(failure);
    colour = !grey;
    trouble = grey ? std::string() : trouble;
  }
  if (!colour) {
    const Pixels kind = options.grey == Grey::kMax ? Pixels::kRgb : Pixels::kLuma;
    const bool greyDither = options.dither.value_or(kGreyDither) == Dither::kOrdered;
    const bool written = ForEachFrame(
        plan, options, kind,
        [&](int64_t k, const uint8_t* unshaped) {
          const uint8_t* screen = shape(k, unshaped, kind);
          uint8_t* cell = current->Data.get();
          if (kind == Pixels::kRgb) {
            std::memcpy(cell, screen, static_cast<size_t>(kScreenPixels) * 3);
            ConvertImage(current.get());
          } else {
            // the luminance as the 64 grey levels
            GreyLevels(screen, greyDither, cell);
          }
          keep(cell);
          write(k);
        },
        &failure, &trouble);
    if (!written) Fail(failure);
  }
  if (plan.declared > 0 || !trouble.empty()) {
    progress.Break();
    damaged(!plan.cut.empty() ? plan.cut : trouble);
  }
  // the way back, in the show's order: from the cell before the last to the first
  for (int64_t k = plan.frames; kept && k < total; ++k) {
    const int64_t picture = show::PictureOfFrame(k, plan.frames);
    if (std::fseek(kept.get(), static_cast<long>(picture * kScreenPixels), SEEK_SET) != 0 ||
        std::fread(current->Data.get(), kScreenPixels, 1, kept.get()) != 1)
      Fail(options.output, "the cells kept for ping-pong could not be read back");
    // the palette the cell was mapped with, again where it differs from the one before
    if (colour && paletteOf[static_cast<size_t>(picture)] != paletteOf[static_cast<size_t>(picture) + 1])
      writer.Palette(palettes[paletteOf[static_cast<size_t>(picture)]]);
    write(k);
  }
  if (!writer.End(facts::Block(Facts(plan, std::move(sound))))) WriterFailed(code::kCannotWrite);
  const off_t size = lseek(handle, 0, SEEK_CUR);
  progress.End();
  if (options.Shared()) {
    const int status = Share(options, handle);
    if (status != 0) return status;
    dos::ConsolePrintf("%s: %lld frame%s, %d retrace period%s each\n", OutputShown.c_str(),
                       static_cast<long long>(total), total == 1 ? "" : "s", plan.periods,
                       plan.periods == 1 ? "" : "s");
    return 0;
  }
  CloseOutput(handle);

  dos::ConsolePrintf("%s: %lld frame%s, %d retrace period%s each, %lld bytes\n", OutputShown.c_str(),
                     static_cast<long long>(total), total == 1 ? "" : "s", plan.periods, plan.periods == 1 ? "" : "s",
                     static_cast<long long>(size > 2 ? size : 0));
  // the name itself, as the shell reads it back, so that the line pasted plays this show
  dos::ConsolePrintf("celshow %s %ld\n", cli::Shell(options.output).c_str(), plan.speed);
  return 0;
}

}  // namespace importer
