// celexport: a show into a file that travels (GIF, APNG, WebP, MP4, WebM, MKV, PNG frames,
// or one HTML page that plays it in a browser).
#include "export/celexport.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/options.h"
#include "cli/standard_options.h"
#include "export/formats.h"
#include "export/output.h"
#include "export/show.h"
#include "io/input.h"
#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"
#if CEL_WITH_WEB
#include "page/show_page.h"
#endif

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // nothing written: no frame, no file, a failed write
// 2: a wrong command line (cli::kUsageStatus)
constexpr int kExitDamaged = 3;  // written up to the damage

// A line of the help text made with the retrace rate's figures.
std::string Format(const char* format, double value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The help text before the options.
std::string Usage() {
  return "Usage: celexport [options] SHOW.ANM OUT\n"
         "       celexport [options] FIRST.ANM [NEXT.ANM...] LAST.ANM OUT\n"
         "Exports an animation file as celshow shows it; several files as the segments of\n"
         "one show, as celshow plays them with FIRST, NEXT... LAST. The format comes from OUT:\n"
         "  .gif             GIF (smallest at 1:1; one table of the colours in use)\n"
         "  .apng, .png      animated PNG\n"
         "  .webp            animated WebP, lossless\n"
         "  .mp4             H.264 video, 960x720 by default; the show's sound as AAC\n"
         "  .webm            VP9 video, 960x720 by default; the show's sound as Opus\n"
         "  .mkv             FFV1 video, lossless; the show's sound as Opus\n"
         "  NAME%04d.png     one PNG per frame, numbered from 1; the rate to play them at\n" +
         Format("                   (%.3f / periods frames a second) is printed on standard error\n", pc::kRetraceHz) +
         "  .html, .htm      one page that plays the show in a browser as celshow does, keys and\n"
         "                   all; it opens from disk with no server (--speed and --repeat apply;\n"
         "                   without --repeat it plays once and waits for a key)\n";
}

const char kTrailer[] =
    "Exit status: 0 done, 1 failed (nothing written), 2 usage, 3 the show is damaged\n"
    "(the frames before the damage were written).\n";

// Every name and setting is printed through the one printer of names: nothing
// in them can steer the terminal.
std::string P(const std::string& text) { return dos::Printable(text); }

constexpr char kProgram[] = "celexport";

bool IsPage(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "html" || ext == "htm";
}

#if CEL_WITH_WEB
// The show as one HTML page: the browser player with the files inside, which
// plays them as celshow does, so the page holds the files themselves, not
// pictures. Each file is read as the page is written, never held whole.
int ExportPage(const std::vector<std::string>& shows, const std::string& out_name, std::optional<int64_t> speed,
               int64_t repeat, bool overwrite) {
  std::vector<web::ShowStream> files;
  std::vector<cel::Census> censuses;
  std::vector<size_t> sizes;
  std::string why;
  for (const std::string& show : shows) {
    const int fd = io::OpenInput(show.c_str(), &why);
    if (fd < 0) {
      std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
      return kExitFailed;
    }
    const size_t slash = show.find_last_of('/');
    files.emplace_back(slash == std::string::npos ? show : show.substr(slash + 1), fd);
    cel::Census census;
    size_t bytes = 0;
    if (!cel::CensusOfInput(fd, &census, &bytes, &why) || lseek(fd, 0, SEEK_SET) != 0) {
      if (why.empty()) why = std::strerror(errno);
      std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
      return kExitFailed;
    }
    censuses.push_back(std::move(census));
    sizes.push_back(bytes);
  }
  int64_t frames = 0;
  for (const cel::Census& c : censuses) frames += c.frames;
  if (frames == 0) {
    std::fprintf(stderr, "celexport: %s: holds no frame (%s); nothing written\n", P(shows[0]).c_str(),
                 sizes[0] == 0 ? "the file is empty" : "no whole frame at the start");
    return kExitFailed;
  }
  web::ShowOptions options;
  if (speed) options.speed = static_cast<long>(*speed);
  if (repeat > 0) options.repeat = std::to_string(repeat);
  cel::OutputFile out;
  bool wrote = true;  // the last write went through: a failure is the reading's
  if (!out.Open(out_name, overwrite, &why) ||
      !web::WriteShowPage(
          files, options, [&](const char* text, size_t size) { return wrote = out.Write(text, size), wrote; }, &why) ||
      !out.Commit(&why)) {
    if (!wrote || why.empty()) why = std::strerror(errno);
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  int status = kExitOk;
  for (size_t i = 0; i < shows.size(); ++i) {
    const cel::Census& census = censuses[i];
    if (census.intact) continue;
    std::fprintf(stderr,
                 "celexport: %s: damaged at byte %zu (frame %" PRId64 ", %s); the page shows the %" PRId64
                 " frames before it and then \"File error!\", as celshow does\n",
                 P(shows[i]).c_str(), census.damage_offset, census.damage_frame, census.damage_kind.c_str(),
                 census.frames);
    status = kExitDamaged;
  }
  return status;
}
#endif

// What is wrong with the options given for the format, as the table says
// what it can do; empty when they fit.
std::string OptionsMisfit(const cel::Format& format, const std::string& out_name, bool loop_given, bool gif_fast,
                          int64_t crf) {
  if (loop_given && !format.loops)
    return P(out_name) + ": --loop is for GIF, APNG and WebP; " + format.name +
           " plays once (use --repeat to put more passes into it)";
  if (gif_fast && !format.fast_delays) return P(out_name) + ": --gif-fast is for GIF";
  if (crf >= 0 && format.crf_max == 0)
    return P(out_name) + ": --crf is for MP4 and WebM; " + format.name + " is lossless";
  if (crf > format.crf_max) {
    // the format as its first extension names it: "MP4"
    std::string ext(format.extensions, std::strcspn(format.extensions, " "));
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return P(out_name) + ": --crf for " + ext + " goes from 0 to " + std::to_string(format.crf_max);
  }
  return "";
}

// Opens the shows, to be read as they are played.
bool OpenShows(const std::vector<std::string>& shows, std::vector<std::unique_ptr<cel::ShowBytes>>* files) {
  std::string why;
  for (const std::string& show : shows) {
    files->push_back(std::make_unique<cel::ShowBytes>());
    if (!files->back()->Open(show, &why)) {
      std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
      return false;
    }
  }
  return true;
}

// Plays the show into the format's writer and puts the file in place (or the
// numbered files), with a progress line on a terminal.
int Write(cel::Playback& play, const cel::Format& format, const cel::ExportSettings& settings,
          const cel::ShowColours& colours, int64_t pictures, const std::string& out_name, bool overwrite, bool quiet) {
  const bool pattern = cel::IsFramePattern(out_name);
  std::string why;
  cel::OutputFile out;
  if (!pattern && !out.Open(out_name, overwrite, &why)) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  std::unique_ptr<cel::FrameWriter> writer = format.make(&out, out_name, settings, colours, overwrite, &why);
  if (!writer) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  cli::Progress progress(kProgram, pictures, "pictures", !quiet);
  if (!cel::PlayInto(
          play, settings, writer.get(), [&](int64_t done) { progress.Step(done); }, &why)) {
    progress.End();
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  progress.End();
  if (!writer->Finish(&why) || (!pattern && !out.Commit(&why))) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

// Where the playback met damage: each damaged file, and the status that says so.
int ReportDamage(const cel::Playback& play, const std::vector<std::string>& shows) {
  if (!play.Damaged()) return kExitOk;
  for (const cel::Playback::Damage& d : play.Damages()) {
    cel::Census census;
    size_t bytes = 0;
    std::string why;
    if (!cel::CensusOfFile(shows[d.segment], &census, &bytes, &why)) {
      std::fprintf(stderr, "celexport: %s: %s\n", P(shows[d.segment]).c_str(), why.c_str());
      continue;
    }
    std::fprintf(stderr,
                 "celexport: %s: damaged at byte %zu (frame %" PRId64 ", %s); the %" PRId64
                 " frames before it were exported\n",
                 P(shows[d.segment]).c_str(), census.damage_offset, census.damage_frame, census.damage_kind.c_str(),
                 census.frames);
  }
  return kExitDamaged;
}

// The show in the format: the files loaded, a first playback for the colours
// and the count of pictures, a second one into the writer, then what a
// sequence of pictures plays at and where the show was damaged.
int Export(const std::vector<std::string>& shows, const std::string& out_name, const cel::Format& format,
           cel::ExportSettings settings, std::optional<int64_t> speed, int64_t repeat, bool overwrite, bool quiet) {
  std::vector<std::unique_ptr<cel::ShowBytes>> files;
  if (!OpenShows(shows, &files)) return kExitFailed;
  // each file at the speed asked for, else at the pace stored in it
  std::vector<cel::StoredPlay> stored;
  std::vector<int64_t> speeds;
  for (const auto& f : files) {
    // the sound is read only into a format that carries it
    stored.push_back(cel::StoredFacts(*f, format.sound));
    speeds.push_back(speed ? *speed : stored.back().pace.value_or(0));
  }
  // One file plays its passes; several play once each, as segments. A
  // sequence of pictures keeps every frame, so that it plays at one rate.
  const bool pattern = cel::IsFramePattern(out_name);
  std::vector<cel::ShowBytes*> segments;
  for (const auto& f : files) segments.push_back(f.get());
  auto playback = [&] {
    return shows.size() == 1 ? std::make_unique<cel::Playback>(segments[0], speeds[0], repeat, !pattern)
                             : std::make_unique<cel::Playback>(segments, speeds, !pattern);
  };
  cel::ShowColours colours;
  int64_t pictures = 0, shortened = 0;
  std::vector<cel::Playback::PassStart> starts;  // on the format's clock
  settings.longest = format.longest;
  std::unique_ptr<cel::Playback> look = playback();
  if (!cel::Survey(*look, &colours, &pictures, &settings.end, settings.longest, &shortened, &starts)) {
    std::fprintf(stderr, "celexport: %s: holds no frame (%s); nothing written\n", P(shows[0]).c_str(),
                 files[0]->size() == 0 ? "the file is empty" : "no whole frame at the start");
    return kExitFailed;
  }
  if (shortened > 0) {
    std::fprintf(stderr,
                 "celexport: %s: %s holds a picture for at most %.1f s; %" PRId64
                 " picture%s of the show, held "
                 "longer, stay%s that long\n",
                 P(out_name).c_str(), format.name, pc::PeriodsToMs(settings.longest) / 1000, shortened,
                 shortened == 1 ? "" : "s", shortened == 1 ? "s" : "");
  }
  // The sound each file carries plays from the first frame of each of its
  // passes, where the file plays at the pace its sound goes with.
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> sounds(files.size());
  bool carried = false, off_pace = false;
  for (size_t i = 0; i < files.size(); ++i) {
    sounds[i] = stored[i].sound;
    if (!stored[i].carries_sound) continue;
    carried = true;
    if (stored[i].pace != speeds[i]) {
      off_pace |= speed.has_value();
      sounds[i] = nullptr;
    }
  }
  if (carried && !format.sound) {
    std::fprintf(stderr, "celexport: %s: %s has no sound; the show's sound is left out\n", P(out_name).c_str(),
                 format.name);
  } else if (off_pace) {
    std::fprintf(stderr,
                 "celexport: %s: the sound is left out: it goes with the pace the show was made for, and "
                 "--speed %" PRId64 " is not it\n",
                 P(out_name).c_str(), speed.value_or(0));
  }
  if (format.sound) {
    for (const cel::Playback::PassStart& s : starts) settings.sound.push_back({s.period, sounds[s.segment]});
  }
  std::unique_ptr<cel::Playback> play = playback();
  const int status = Write(*play, format, settings, colours, pictures, out_name, overwrite, quiet);
  if (status != kExitOk) return status;
  if (pattern) {
    // every file one frame of the show: the rate that plays them at its pace
    const int64_t n = pc::PeriodsForDelay(speeds[0]);
    std::fprintf(stderr,
                 "celexport: %s: %" PRId64 " frames; play them at %.4f frames a second (%.3f / %" PRId64
                 ", exactly %" PRId64 "/%" PRId64 ")\n",
                 P(out_name).c_str(), pictures, pc::kRetraceHz / double(n), pc::kRetraceHz, n, pc::kRetraceRateNum,
                 pc::kRetraceRateDen * n);
  }
  return ReportDamage(*play, shows);
}

int Run(int argc, char* argv[]) {
  av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter is not for the user
  int64_t speed = 0, repeat = 1, loop = 0, scale = 0, crf = -1;
  int aspect = -1;
  bool overwrite = false, quiet = false, repeat_given = false, picture_option = false, loop_given = false,
       gif_fast = false, speed_given = false;
  using cli::Takes;
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  const cli::Options options{
      kProgram,
      Usage(),
      kTrailer,
      {{"speed", 's', Takes::kInteger, "MS",
        Format("delay after each frame, as celshow's <speed> (default: the pace\n"
               "stored in the file by celimport or the studio, else 0);\n"
               "a frame stays ceil(MS / %.3f ms) retrace periods, at least one",
               pc::kRetracePeriodMs),
        set([&](const cli::Given& g) { speed = g.integer, speed_given = true; }), INT32_MIN, INT32_MAX},
       {"repeat", 'r', Takes::kInteger, "N", "N passes of the animation (default 1; one file only)",
        set([&](const cli::Given& g) { repeat = g.integer, repeat_given = true; }), 1, 65535},
       {"loop", 'l', Takes::kInteger, "N", "GIF, APNG, WebP: play the file N times (default 0: for ever)",
        set([&](const cli::Given& g) { loop = g.integer, picture_option = loop_given = true; }), 0, 65535},
       {"gif-fast", 0, Takes::kNothing, "",
        "GIF: keep delays of 10 ms; by default no delay is under 20 ms\n"
        "(browsers slow shorter ones down) and a faster show is sampled\n"
        "at 50 pictures a second, keeping its length",
        set([&](const cli::Given&) { gif_fast = picture_option = true; })},
       {"crf", 0, Takes::kInteger, "N",
        "MP4, WebM: quality, lower is better (default 20 for MP4, 0 to 51;\n"
        "20 for WebM, 0 to 63)",
        set([&](const cli::Given& g) { crf = g.integer, picture_option = true; }), 0, 63},
       {"scale", 0, Takes::kInteger, "N", "enlarge N times, pixels as blocks (default 1; 3 for .mp4 and .webm)",
        set([&](const cli::Given& g) { scale = g.integer, picture_option = true; }), 1, 16},
       {"aspect", 0, Takes::kNothing, "", "the monitor's 4:3 shape: 320x240 at scale 1 (default but for .mkv)",
        set([&](const cli::Given&) { aspect = 1, picture_option = true; })},
       {"no-aspect", 0, Takes::kNothing, "", "square pixels, the screen's grid: 320x200 at scale 1 (default\nfor .mkv)",
        set([&](const cli::Given&) { aspect = 0, picture_option = true; })},
       {"overwrite", 'y', Takes::kNothing, "", "replace an existing OUT",
        set([&](const cli::Given&) { overwrite = true; })},
       {"quiet", 'q', Takes::kNothing, "", "no progress on a terminal", set([&](const cli::Given&) { quiet = true; })},
       {"help", 'h', Takes::kNothing, "", "this text", nullptr},
       {"version", 'V', Takes::kNothing, "", "the version", nullptr}},
      "Options:",
      21};
  std::vector<std::string> operands;
  if (const int status = cli::Parse(options, argc, argv, &operands); status != cli::kGoOn) return status;
  if (operands.size() < 2) return cli::Misuse(kProgram, "give an animation file and an output name");
  const std::vector<std::string> shows(operands.begin(), operands.end() - 1);
  const std::string out_name = operands.back();
  if (shows.size() > 1 && repeat_given) {
    return cli::Misuse(kProgram,
                       "--repeat is for one file; several files play once each, as the segments of one "
                       "show");
  }
  if (IsPage(out_name)) {
#if !CEL_WITH_WEB
    (void)picture_option;  // a page's own options, read only where a page can be written
    (void)repeat_given;
    return cli::Misuse(kProgram, P(out_name) +
                                     ": this build of celtools has no browser player (it was built without "
                                     "emscripten), so it cannot write a page; nothing written");
#else
    if (picture_option) {
      return cli::Misuse(kProgram, P(out_name) +
                                       ": --loop, --scale, --aspect, --gif-fast and --crf are for pictures "
                                       "and videos; a page plays the show as celshow does (--speed, --repeat)");
    }
    return ExportPage(shows, out_name, speed_given ? std::optional<int64_t>(speed) : std::nullopt,
                      repeat_given ? repeat : 0, overwrite);
#endif
  }
  const cel::Format* format = cel::FormatFor(out_name);
  if (!format) {
    return cli::Misuse(kProgram,
                       P(out_name) + ": unknown output format; the supported ones are " + cel::SupportedExtensions());
  }
  if (const std::string misfit = OptionsMisfit(*format, out_name, loop_given, gif_fast, crf); !misfit.empty())
    return cli::Misuse(kProgram, misfit);
  cel::ExportSettings settings;
  settings.scale = scale ? static_cast<int>(scale) : format->scale;
  settings.aspect = aspect < 0 ? format->aspect : aspect == 1;
  settings.loop = loop;
  settings.gif_fast = gif_fast;
  settings.crf = static_cast<int>(crf);
  return Export(shows, out_name, *format, settings, speed_given ? std::optional<int64_t>(speed) : std::nullopt, repeat,
                overwrite, quiet);
}

}  // namespace

int CelexportMain(int argc, char* argv[]) {
  // A closed pipe is a failed write, said as such, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "celexport: not enough memory; nothing written\n");
    return kExitFailed;
  }
}
