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

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "compiler/encode.h"
#include "compiler/errors.h"
#include "compiler/grey.h"
#include "compiler/image.h"
#include "compiler/names.h"
#include "compiler/output.h"
#include "import/picture.h"
#include "import/source.h"
#include "import/timing.h"
#include "platform/dos/console.h"
#include "platform/dos/dirsearch.h"

namespace importer {

namespace {

constexpr const char* kProgram = "celimport";
// celshow loads a show whole: past this it may want more memory than it gets.
constexpr long long kLargeShow = 64LL * 1024 * 1024;
// Pictures given one by one show this long each unless --speed says otherwise.
constexpr long kStillSpeed = 1000;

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
    "  --grey luma|max    grey from the luminance (default), or the brightest of red,\n"
    "                     green and blue as celpress makes it\n"
    "  --colour           a 256-colour show with one palette for the whole show\n"
    "  --dither none|ordered  how a colour show maps its pictures (default: ordered)\n"
    "  --diff N           changes of grey up to N are not stored (celpress's D option)\n"
    "  -q, --quiet        no progress bar\n"
    "  --help, --version\n"
    "\n"
    "The last line printed is the command that plays the show at the source's pace.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 invalid command line.\n";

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
    auto takesValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    const std::string shown = "'" + dos::Printable(value) + "'";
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
      fit::ParseMode(arg.c_str() + 2, &options->mode);
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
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
      (arg == "--start" ? options->start : options->duration) = seconds;
    } else if (arg == "--max-frames") {
      long long n;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Integer(arg, value.c_str(), 1, 1LL << 40, &n, &why)) return fail(why);
      options->maxFrames = n;
    } else if (arg == "--grey" || arg == "--gray") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value != "luma" && value != "max") return fail("option '" + arg + "' takes luma or max, not " + shown);
      options->grey = value == "luma" ? Grey::kLuma : Grey::kMax;
    } else if (arg == "--dither") {
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (value != "none" && value != "ordered") return fail("option '--dither' takes none or ordered, not " + shown);
      options->dither = value == "none" ? Dither::kNone : Dither::kOrdered;
    } else if (arg == "--diff") {
      long long n;
      if (!takesValue()) return fail(cli::NeedsValue(arg));
      if (!cli::Integer(arg, value.c_str(), 0, 255, &n, &why)) return fail(why);
      options->diff = static_cast<unsigned>(n);
    } else {
      return fail(cli::Unknown(arg));
    }
  }
  if (names.size() < 2) return fail(names.empty() ? "no input and no output named" : "no output named (OUT.ANM comes last)");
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

// celpress's writer ends a failed creation or write through here.
void WriterFailed(int code) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, OutputShown.c_str(), ErrorMessage(code));
  std::exit(1);
}

// ---- the inputs

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The inputs with every quoted wildcard expanded, in name order, as celpress finds its cells.
std::vector<std::string> Expand(const std::vector<std::string>& given) {
  std::vector<std::string> inputs;
  for (const std::string& spec : given) {
    if (!HasWildcard(spec)) {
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

// ---- the plan: which picture each show frame shows

struct Plan {
  std::vector<std::string> inputs;
  bool stills = false;  // one frame per input, its first picture
  int periods = 1;
  long speed = 0;  // the play line's delay
  int64_t frames = 0;
  double start = 0;
};

Plan MakePlan(const Options& options, std::vector<std::string> inputs) {
  Plan plan;
  plan.inputs = std::move(inputs);
  Timeline only;
  for (const std::string& input : plan.inputs) {
    Source source;
    std::string why;
    if (!source.Open(input, &why)) Fail(input, why);
    Timeline timeline;
    if (!source.Scan(&timeline, &why)) Fail(input, why);
    if (plan.inputs.size() > 1 && timeline.starts.size() > 1)
      Fail(input, "a video or animated picture must be the only input");
    only = timeline;
  }
  plan.stills = plan.inputs.size() > 1 || only.starts.size() == 1;
  if (plan.stills) {
    if (options.start > 0 || options.duration >= 0) {
      std::exit(cli::Misuse(kProgram, "--start and --duration cut a video; pictures given one by one have no time"));
    }
    plan.speed = options.speed >= 0 ? options.speed : kStillSpeed;
    plan.periods = timing::PeriodsForSpeed(plan.speed);
    plan.frames = static_cast<int64_t>(plan.inputs.size());
  } else {
    if (options.speed >= 0) {
      plan.speed = options.speed;
      plan.periods = timing::PeriodsForSpeed(plan.speed);
    } else {
      plan.periods = timing::PeriodsForRate(only.rate);
      plan.speed = timing::SpeedForPeriods(plan.periods);
    }
    plan.start = options.start;
    double length = only.end - options.start;
    if (options.duration >= 0 && options.duration < length) length = options.duration;
    if (length <= 0) Fail(plan.inputs[0], "--start is past the end of the video");
    plan.frames = timing::FramesFor(length, plan.periods);
  }
  if (options.maxFrames > 0 && plan.frames > options.maxFrames) plan.frames = options.maxFrames;
  return plan;
}

// Hands every show frame's picture, scaled onto the screen, to the sink in
// order. A picture that several frames show is scaled once.
using ScreenSink = std::function<void(int64_t frame, const uint8_t* screen)>;

void ForEachFrame(const Plan& plan, const Options& options, Pixels kind, const ScreenSink& sink) {
  Scaler scaler;
  std::vector<uint8_t> screen(static_cast<size_t>(kScreenPixels) * static_cast<int>(kind));
  std::string why;
  if (plan.stills) {
    for (int64_t k = 0; k < plan.frames; ++k) {
      const std::string& input = plan.inputs[static_cast<size_t>(k)];
      Source source;
      if (!source.Open(input, &why)) Fail(input, why);
      bool scaled = false;
      const double aspect = source.SampleAspect();
      if (!source.Decode(
              0,
              [&](AVFrame* frame, double) {
                scaled = scaler.Scale(frame, options.mode, aspect, kind, screen.data(), &why);
                return false;
              },
              &why) ||
          !scaled)
        Fail(input, why);
      sink(k, screen.data());
    }
    return;
  }

  const std::string& input = plan.inputs[0];
  Source source;
  if (!source.Open(input, &why)) Fail(input, why);
  const double aspect = source.SampleAspect();
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> held(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!held) Fail(input, "not enough memory");
  bool have = false, scaled = false;
  int64_t k = 0;
  auto show = [&]() {
    if (!scaled && !scaler.Scale(held.get(), options.mode, aspect, kind, screen.data(), &why)) Fail(input, why);
    scaled = true;
    sink(k++, screen.data());
  };
  // A frame shows the last picture that began before the middle of its time.
  auto target = [&](int64_t frame) { return plan.start + timing::FrameTime(frame, plan.periods); };
  const bool decoded = source.Decode(
      plan.start,
      [&](AVFrame* frame, double seconds) {
        while (have && k < plan.frames && target(k) < seconds) show();
        if (k >= plan.frames) return false;
        av_frame_unref(held.get());
        if (av_frame_ref(held.get(), frame) < 0) Fail(input, "not enough memory");
        have = true;
        scaled = false;
        return true;
      },
      &why);
  if (!decoded) Fail(input, why);
  // the last picture lasts to the end
  while (have && k < plan.frames) show();
}

}  // namespace

int CelimportMain(int argc, const char* const* argv) {
  av_log_set_level(AV_LOG_QUIET);
  Options options;
  Parsed parsed = ParseArguments(argc, argv, &options);
  if (parsed.status >= 0) return parsed.status == 0 ? 0 : cli::Misuse(kProgram, parsed.message);

  // Every input is read for its times before anything is written.
  Plan plan = MakePlan(options, Expand(options.inputs));

  OutputShown = dos::Printable(options.output);
  SetFatalHandler(WriterFailed);
  const int handle = CreateOutput(options.output.c_str());

  ImagePtr previous = CreateImage(fit::kScreenWidth, fit::kScreenHeight);
  ImagePtr current = CreateImage(fit::kScreenWidth, fit::kScreenHeight);
  if (!previous || !current) Fail(options.output, "not enough memory");

  Palette palette;
  std::string why;
  if (options.colour) {
    // one palette for the whole show, chosen before its first frame is written
    cli::Progress counting(kProgram, plan.frames, "frames", !options.quiet);
    ForEachFrame(plan, options, Pixels::kRgba, [&](int64_t k, const uint8_t* rgba) {
      if (!palette.Add(rgba, &why)) Fail(options.output, why);
      counting.Step(k + 1);
    });
    counting.End();
    if (!palette.Choose(&why)) Fail(options.output, why);
  }

  cli::Progress progress(kProgram, plan.frames, "frames", !options.quiet);
  bool warned = false;
  const Pixels kind = options.colour ? Pixels::kRgba : options.grey == Grey::kMax ? Pixels::kRgb : Pixels::kLuma;
  ForEachFrame(plan, options, kind, [&](int64_t k, const uint8_t* screen) {
    uint8_t* cell = current->Data.get();
    if (options.colour) {
      if (!palette.Map(screen, options.dither, cell, &why)) Fail(options.output, why);
    } else if (kind == Pixels::kRgb) {
      std::memcpy(cell, screen, static_cast<size_t>(kScreenPixels) * 3);
      ConvertImage(current.get());
    } else {
      // the luminance rounded down to the 64 grey levels
      for (int i = 0; i < kScreenPixels; ++i) cell[i] = screen[i] & 0xFC;
    }
    if (k == 0) {
      if (options.colour) {
        WriteTag(handle, AnimPalette);
        const auto registers = palette.Registers();
        MyWrite(handle, registers.data(), registers.size());
      }
      WriteTag(handle, AnimFull);
      MyWrite(handle, cell, kScreenPixels);
    } else {
      EncodeCell(handle, previous.get(), current.get(), kScreenPixels, kScreenPixels / 2, options.diff);
    }
    WriteTag(handle, AnimEndFrame);
    EndCell(handle);
    std::swap(previous, current);
    const off_t written = lseek(handle, 0, SEEK_CUR);
    if (!warned && written > kLargeShow) {
      warned = true;
      // below the progress line, not across it
      progress.Break();
      std::fprintf(stderr, "%s: warning: the show has passed 64 MB; celshow loads it whole and may run out of memory\n",
                   kProgram);
    }
    progress.Step(k + 1);
  });
  WriteTag(handle, AnimEnd);
  const off_t size = lseek(handle, 0, SEEK_CUR) + 2;
  CloseOutput(handle);
  progress.End();

  dos::ConsolePrintf("%s: %lld frame%s, %d retrace period%s each, %lld bytes\n", OutputShown.c_str(),
              static_cast<long long>(plan.frames), plan.frames == 1 ? "" : "s", plan.periods,
              plan.periods == 1 ? "" : "s", static_cast<long long>(size > 2 ? size : 0));
  // the name itself, as the shell reads it back, so that the line pasted plays this show
  dos::ConsolePrintf("celshow %s %ld\n", cli::Shell(options.output).c_str(), plan.speed);
  return 0;
}

}  // namespace importer
