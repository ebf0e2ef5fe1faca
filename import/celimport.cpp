// celimport's command line and main loop. The inputs are read first, before
// anything is written: their pictures' times say how many frames the show
// gets and how long each lasts. Then each show frame's picture is decoded,
// scaled onto the screen, turned into grey levels (or palette indices), and
// written with celpress's own writer and encoder: the first frame whole,
// every later one as the pixel pairs that changed.
#include "import/celimport.h"

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/quote.h"
#include "cli/standard_options.h"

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
// A colour show without --dither: each pixel's nearest colour. Against the
// source pictures of five 4 s clips (bench/colour_vs_ffmpeg.sh) it scored
// 41.5, 45.3, 37.0, 44.3 and 32.2 dB; error diffusion 40.4, 44.7, 36.7, 43.2
// and 31.7 (shows 4% to 9% smaller on the smooth clips); the ordered pattern,
// with the one palette of every frame that came before, 37.1, 34.3, 31.8,
// 35.3 and 29.3.
constexpr Dither kColourDither = Dither::kNone;

// A colour show unless grey was asked for (or --diff, which compares grey
// levels); --colour asks for colour even from a grey source.
bool Colourful(const Options& options) { return options.colour || (!options.greyGiven && options.diff == 0); }

const char* const kUsage =
    "Usage: celimport [options] INPUT... OUT.ANM\n"
    "Makes a show for celshow from one video or animated picture (MP4, WebM, MKV,\n"
    "MOV, GIF, APNG, ...) or from still pictures of any size and format, one frame\n"
    "each in the order given (a quoted wildcard is expanded in name order).\n"
    "\n"
    "  --fit              keep the whole picture, black bars where its shape differs (default)\n"
    "  --fill             crop the picture to fill the screen\n"
    "  --stretch          stretch the picture over the screen, whatever its shape\n"
    "  --speed MS         celshow's delay after each frame (default: the source's pace;\n"
    "                     1000 for pictures given one by one)\n"
    "  --start SECONDS    begin this far into a video\n"
    "  --duration SECONDS take this much of a video\n"
    "  --max-frames N     at most N frames\n"
    "  --max-duration SECONDS  refuse a show from a video longer than this\n"
    "                     (default 600, 10 minutes; 0 for no limit)\n"
    "  --max-work PIXELS  refuse a show that asks more pixels decoded, composited and\n"
    "                     scaled (default 2^31 and 16384 more per byte of the inputs;\n"
    "                     0 for no limit)\n"
    "  --max-read BYTES   refuse a show that reads more bytes of its files (default\n"
    "                     64 MiB and 32 times the inputs' size; 0 for no limit)\n"
    "  --grey luma|max    grey from the luminance (default), or the brightest of red,\n"
    "                     green and blue as celpress makes it\n"
    "  --colour           a 256-colour show with one palette for the whole show\n"
    "  --dither none|ordered  ordered: a fixed pattern between neighbouring greys or\n"
    "                     colours against banding (default: ordered for a colour show,\n"
    "                     none for grey)\n"
    "  --brightness B, --contrast C, --gamma G  the picture's levels, as ffmpeg's eq\n"
    "                     (B -1 to 1, default 0; C -1000 to 1000, default 1; G 0.1 to 10)\n"
    "  --caption TEXT     a line of text at the bottom, in the screen's own font\n"
    "  --subtitles FILE   the subtitles of an SRT, WebVTT or ASS file, or of a video's\n"
    "                     first text subtitle stream, each at its time\n"
    "  --pingpong         the frames, then the same frames backwards (celpress's P option;\n"
    "                     the sound goes with the frames forwards)\n"
    "  --no-sound         leave out the video's sound (default: its first audio track, cut\n"
    "                     as the pictures are, which celshow plays at the show's pace)\n"
    "  --strict           a source cut short or with damaged pictures is an error\n"
    "                     (default: a warning, and the show keeps what was read)\n"
    "  --diff N           changes of grey up to N are not stored (celpress's D option)\n"
    "  --background COLOUR  what transparent parts show: a name or #RRGGBB (default: black)\n"
    "  --no-autorotate    leave pictures and videos as stored (default: turned upright as\n"
    "                     their EXIF orientation or display matrix says)\n"
    "  --rotate 90|180|270  turn the picture clockwise\n"
    "  --flip h|v         mirror the picture left to right, or top to bottom\n"
    "  --crop W:H[:X:Y]   only this part of the (turned) picture: its size, and its top\n"
    "                     left corner (default: the middle)\n"
    "  -y, --overwrite    replace an existing OUT.ANM\n"
    "  -q, --quiet        no progress bar\n"
    "  --help, --version\n"
    "\n"
    "The last line printed is the command that plays the show at the source's pace.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 invalid command line.\n";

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

}  // namespace

Parsed ParseArguments(int argc, const char* const* argv, Options* options) {
  Parsed parsed;
  auto fail = [&parsed](std::string message) {
    parsed.status = 2;
    parsed.message = std::move(message);
    return parsed;
  };
  std::vector<std::string> names;
  bool optionsEnd = false;
  bool modeGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // --name=value or --name value
    std::string value;
    bool inlineValue = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    bool taken = false;
    auto takesValue = [&]() -> bool {
      taken = true;
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    // the value as given, for a complaint: asked for once takesValue has taken
    // it, from this word (--rotate=45) or the next (--rotate 45)
    auto shown = [&value] { return "'" + dos::Printable(value) + "'"; };
    std::string why;
    if (arg == "--help" || arg == "-h") {
      dos::ConsolePrintf("%s", kUsage);
      parsed.status = 0;
      return parsed;
    } else if (cli::StandardOption(arg.c_str()) == cli::Standard::kVersion) {
      dos::ConsolePrintf("%s", cli::VersionLine("celimport").c_str());
      parsed.status = 0;
      return parsed;
    } else if (arg == "--fit" || arg == "--fill" || arg == "--stretch") {
      fit::Mode mode = fit::Mode::kFit;
      fit::ParseMode(arg.c_str() + 2, &mode);
      if (modeGiven && mode != options->mode) return fail("--fit, --fill and --stretch: choose one");
      options->mode = mode;
      modeGiven = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "-y" || arg == "--overwrite") {
      options->overwrite = true;
    } else if (arg == "--colour" || arg == "--color") {
      options->colour = true;
    } else if (arg == "--speed") {
      long long ms;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Integer(arg, value.c_str(), 0, 1000000, &ms, &why)) return fail(why);
      options->speed = static_cast<long>(ms);
    } else if (arg == "--start" || arg == "--duration") {
      double seconds;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Decimal(arg, value.c_str(), 0, std::numeric_limits<double>::max(), &seconds, &why)) return fail(why);
      if (arg == "--duration" && seconds == 0)
        return fail("option '--duration' takes a length of more than 0 seconds, not " + shown());
      (arg == "--start" ? options->start : options->duration) = seconds;
    } else if (arg == "--max-duration") {
      double seconds;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Decimal(arg, value.c_str(), 0, std::numeric_limits<double>::max(), &seconds, &why)) return fail(why);
      options->maxDuration = seconds;
    } else if (arg == "--max-work" || arg == "--max-read") {
      long long n;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Integer(arg, value.c_str(), 0, 1LL << 62, &n, &why)) return fail(why);
      (arg == "--max-work" ? options->maxWork : options->maxRead) = n;
    } else if (arg == "--max-frames") {
      long long n;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Integer(arg, value.c_str(), 1, 1LL << 40, &n, &why)) return fail(why);
      options->maxFrames = n;
    } else if (arg == "--grey" || arg == "--gray") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value != "luma" && value != "max") return fail("option '" + arg + "' takes luma or max, not " + shown());
      options->grey = value == "luma" ? Grey::kLuma : Grey::kMax;
      options->greyGiven = true;
    } else if (arg == "--dither") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value != "none" && value != "ordered") return fail("option '--dither' takes none or ordered, not " + shown());
      options->dither = value == "none" ? Dither::kNone : Dither::kOrdered;
    } else if (arg == "--brightness" || arg == "--contrast" || arg == "--gamma") {
      // the ranges of ffmpeg's eq
      struct Range {
        const char* name;
        double low, high;
        double Tone::*field;
      };
      static const Range kRanges[] = {{"--brightness", -1, 1, &Tone::brightness},
                                      {"--contrast", -1000, 1000, &Tone::contrast},
                                      {"--gamma", 0.1, 10, &Tone::gamma}};
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      for (const Range& range : kRanges) {
        double v;
        if (arg != range.name) continue;
        if (!cli::Decimal(arg, value.c_str(), range.low, range.high, &v, &why)) return fail(why);
        options->tone.*range.field = v;
      }
    } else if (arg == "--caption") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      options->caption = value;
    } else if (arg == "--subtitles") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value.empty()) return fail("option '--subtitles' takes a file: an SRT, or a video with text subtitles");
      options->subtitles = value;
    } else if (arg == "--strict") {
      options->strict = true;
    } else if (arg == "--pingpong") {
      options->pingpong = true;
    } else if (arg == "--no-sound") {
      options->sound = false;
    } else if (arg == "--diff") {
      long long n;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Integer(arg, value.c_str(), 0, 255, &n, &why)) return fail(why);
      options->diff = static_cast<unsigned>(n);
    } else if (arg == "--no-autorotate") {
      options->autorotate = false;
    } else if (arg == "--rotate") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value != "0" && value != "90" && value != "180" && value != "270")
        return fail("option '--rotate' takes 90, 180 or 270, not " + shown());
      options->rotate = std::stoi(value) / 90;
    } else if (arg == "--flip") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value != "h" && value != "v") return fail("option '--flip' takes h or v, not " + shown());
      // top to bottom is left to right turned half round
      options->flip = Orientation{true, value == "h" ? 0 : 2};
    } else if (arg == "--crop") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!ParseCrop(value, &options->crop))
        return fail("option '--crop' takes W:H or W:H:X:Y in pixels, such as 640:360:100:50, not " + shown());
    } else if (arg == "--background") {
      uint8_t rgba[4];
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (av_parse_color(rgba, value.c_str(), -1, nullptr) < 0)
        return fail("option '--background' takes a colour, a name such as white or #RRGGBB, not " + shown());
      options->background = {rgba[0], rgba[1], rgba[2]};
    } else {
      return fail(cli::Unknown(arg));
    }
    // a value joined to an option that takes none (--pingpong=no) is not dropped unsaid
    if (inlineValue && !taken) return fail("option '" + arg + "' takes no value");
  }
  if (names.size() < 2)
    return fail(names.empty() ? "no input and no output named" : "no output named (OUT.ANM comes last)");
  if (options->colour && options->diff != 0)
    return fail("--diff compares grey levels and has no meaning in a colour show");
  options->output = names.back();
  names.pop_back();
  options->inputs = std::move(names);
  return parsed;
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

int CelimportMain(int argc, const char* const* argv) {
  av_log_set_level(AV_LOG_QUIET);
  Options options;
  Parsed parsed = ParseArguments(argc, argv, &options);
  if (parsed.status >= 0) return parsed.status == 0 ? 0 : cli::Misuse(kProgram, parsed.message);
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
  const int handle = CreateOutput(options.output.c_str(), [](const char* name, const char* what) {
    std::fprintf(stderr, "%s: %s: %s, left untouched; celimport replaces only a show\n", kProgram,
                 dos::Printable(name).c_str(), what);
    std::exit(1);
  });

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
    if (!warned && written > kLargeShow) {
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
  CloseOutput(handle);
  progress.End();

  dos::ConsolePrintf("%s: %lld frame%s, %d retrace period%s each, %lld bytes\n", OutputShown.c_str(),
                     static_cast<long long>(total), total == 1 ? "" : "s", plan.periods, plan.periods == 1 ? "" : "s",
                     static_cast<long long>(size > 2 ? size : 0));
  // the name itself, as the shell reads it back, so that the line pasted plays this show
  dos::ConsolePrintf("celshow %s %ld\n", cli::Shell(options.output).c_str(), plan.speed);
  return 0;
}

}  // namespace importer
