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
#include "export/share.h"
#include "export/show.h"
#include "io/input.h"
#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"

namespace {

// Exit statuses: those of an export (cel::kExportOk...), and 2 for a wrong
// command line (cli::kUsageStatus).
constexpr int kExitFailed = cel::kExportFailed;

// A line of the help text made with the retrace rate's figures.
std::string Format(const char* format, double value) {
  // The text is cut at 511 characters; each format passed here holds exactly one %.3f conversion,
  // which takes the value.
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The help text before the options.
std::string Usage() {
  // Built at run time rather than as a constant, because the line on numbered PNG frames embeds
  // the retrace rate through Format.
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

// Printed after the table of options, below the usage text.
const char kTrailer[] =
    "Exit status: 0 done, 1 failed (nothing written), 2 usage, 3 the show is damaged\n"
    "(the frames before the damage were written).\n";

// Every name and setting is printed through the one printer of names: nothing
// in them can steer the terminal.
std::string P(const std::string& text) { return dos::Printable(text); }

// Prefixes every usage message, and the export job carries it as its program name.
constexpr char kProgram[] = "celexport";

int Run(int argc, char* argv[]) {
  av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter is not for the user
  // Speed and repeat reach the export only through the *_given flags, so the defaults here matter
  // only when an option was given.
  int64_t speed = 0, repeat = 1;
  bool overwrite = false, quiet = false, repeat_given = false, speed_given = false;
  cel::FileOptions file;
  using cli::Takes;
  // Wraps a setter that returns nothing into a handler that returns cli::kGoOn; the comma operator
  // runs fn(g) and then yields kGoOn.
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  // --speed takes any 32-bit signed value; --repeat is limited to 1..65535. --help and --version
  // have no handler of their own.
  cli::Options options{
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
       {"overwrite", 'y', Takes::kNothing, "", "replace an existing OUT",
        set([&](const cli::Given&) { overwrite = true; })},
       {"quiet", 'q', Takes::kNothing, "", "no progress on a terminal", set([&](const cli::Given&) { quiet = true; })},
       {"help", 'h', Takes::kNothing, "", "this text", nullptr},
       {"version", 'V', Takes::kNothing, "", "the version", nullptr}},
      "Options:",
      21};
  // the options that shape the file, after --repeat, as celimport takes them too
  const std::vector<cli::Option> file_rows = cel::FileOptionRows(&file);
  // Index 2 places these rows after the first two entries, --speed and --repeat, so reordering the
  // table above moves where they land.
  options.table.insert(options.table.begin() + 2, file_rows.begin(), file_rows.end());
  std::vector<std::string> operands;
  if (const int status = cli::Parse(options, argc, argv, &operands); status != cli::kGoOn) return status;
  // Operands are one or more shows followed by the output name, so at least two are needed.
  if (operands.size() < 2) return cli::Misuse(kProgram, "give an animation file and an output name");
  // With "a.anm b.anm out.gif", the shows are {a.anm, b.anm} and out_name is out.gif.
  const std::vector<std::string> shows(operands.begin(), operands.end() - 1);
  const std::string out_name = operands.back();
  // Only an explicit --repeat is refused with several files; the default of 1 passes.
  if (shows.size() > 1 && repeat_given) {
    return cli::Misuse(kProgram,
                       "--repeat is for one file; several files play once each, as the segments of one "
                       "show");
  }
  // A page is handled completely in this branch, before the format table is consulted, so .html
  // never reaches FormatFor.
  if (cel::IsPage(out_name)) {
#if !CEL_WITH_WEB
    (void)repeat_given;
    return cli::Misuse(kProgram, P(out_name) +
                                     ": this build of celtools has no browser player (it was built without "
                                     "emscripten), so it cannot write a page; nothing written");
#else
    // file.given is set by any of the options that shape a picture or video, and none of them
    // applies to a page.
    if (file.given) {
      return cli::Misuse(kProgram, P(out_name) +
                                       ": --loop, --scale, --aspect, --gif-fast and --crf are for pictures "
                                       "and videos; a page plays the show as celshow does (--speed, --repeat)");
    }
    std::vector<cel::PageShow> pages;
    for (const std::string& show : shows) {
      std::string why;
      const int fd = io::OpenInput(show.c_str(), &why);
      if (fd < 0) {
        std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
        // Descriptors opened for the earlier shows are still owned here, so they are closed before
        // giving up.
        for (const cel::PageShow& page : pages) close(page.fd);
        return kExitFailed;
      }
      // The page's label is the part after the last '/', so "dir/a.anm" becomes "a.anm"; a name
      // with no slash is kept whole.
      const size_t slash = show.find_last_of('/');
      pages.push_back({show, slash == std::string::npos ? show : show.substr(slash + 1), fd});
    }
    // Speed is passed as an optional so that 0 stays distinct from not given; repeat is 0 when not
    // given, which is the play-once-and-wait case in the help.
    return cel::ExportPage(kProgram, std::move(pages), out_name,
                           speed_given ? std::optional<int64_t>(speed) : std::nullopt, repeat_given ? repeat : 0,
                           overwrite);
#endif
  }
  // Null when the name's extension matches no known format.
  const cel::Format* format = cel::FormatFor(out_name);
  if (!format) {
    return cli::Misuse(kProgram,
                       P(out_name) + ": unknown output format; the supported ones are " + cel::SupportedExtensions());
  }
  cel::ExportJob job;
  job.program = kProgram;
  // Settle fills job.settings from the format, the name and the file options; a non-empty result
  // is the reason they do not fit, reported as a usage error.
  if (const std::string misfit = cel::Settle(*format, out_name, file, &job.settings); !misfit.empty())
    return cli::Misuse(kProgram, misfit);
  // The job keeps only raw pointers, so this vector owns each ShowBytes until ExportShows returns;
  // unique_ptr keeps every object's address fixed while the vector grows.
  std::vector<std::unique_ptr<cel::ShowBytes>> files;
  for (const std::string& show : shows) {
    std::string why;
    files.push_back(std::make_unique<cel::ShowBytes>());
    if (!files.back()->Open(show, &why)) {
      std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
      // ShowBytes already opened are freed by their unique_ptrs on this return.
      return kExitFailed;
    }
    job.shows.push_back(files.back().get());
  }
  job.names = shows;
  job.out_name = out_name;
  job.format = format;
  // Left unset when not given, so the help's default, the stored pace, can apply.
  if (speed_given) job.speed = speed;
  job.repeat = repeat;
  job.overwrite = overwrite;
  job.quiet = quiet;
  // The export's status becomes the exit status as it stands.
  return cel::ExportShows(job);
}

}  // namespace

int CelexportMain(int argc, char* argv[]) {
  // A closed pipe is a failed write, said as such, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  // Only std::bad_alloc is caught here; any other exception leaves Run uncaught.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "celexport: not enough memory; nothing written\n");
    return kExitFailed;
  }
}
