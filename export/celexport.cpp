// celexport: a show into a file that travels (GIF, APNG, WebP, MP4, WebM, MKV, PNG frames,
// or one HTML page that plays it in a browser).
#include "export/celexport.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/standard_options.h"
#include "export/formats.h"
#include "export/output.h"
#include "export/show.h"
#include "platform/dos/console.h"
#if CEL_WITH_WEB
#include "web/show_page.h"
#endif

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // nothing written: no frame, no file, a failed write
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;  // written up to the damage

const char kUsage[] =
    "Usage: celexport [options] SHOW.ANM OUT\n"
    "Exports an animation file as celshow shows it. The format comes from OUT:\n"
    "  .gif             GIF (smallest at 1:1; one table of the colours in use)\n"
    "  .apng, .png      animated PNG\n"
    "  .webp            animated WebP, lossless\n"
    "  .mp4             H.264 video, 960x720 by default\n"
    "  .webm            VP9 video, 960x720 by default\n"
    "  .mkv             FFV1 video, lossless\n"
    "  NAME%04d.png     one PNG per frame, numbered from 1\n"
    "  .html, .htm      one page that plays the show in a browser as celshow does, keys and\n"
    "                   all; it opens from disk with no server (--speed and --repeat apply;\n"
    "                   without --repeat it plays once and waits for a key)\n"
    "Options:\n"
    "  -s, --speed MS     delay after each frame, as celshow's <speed> (default 0);\n"
    "                     a frame stays ceil(MS / 14.268 ms) retrace periods, at least one\n"
    "  -r, --repeat N     N passes of the animation (default 1)\n"
    "  -l, --loop N       GIF, APNG, WebP: play the file N times (default 0: for ever)\n"
    "      --scale N      enlarge N times, pixels as blocks (default 1; 3 for .mp4 and .webm)\n"
    "      --aspect       the monitor's 4:3 shape: 320x240 at scale 1 (default for .mp4 and .webm)\n"
    "      --no-aspect    square pixels: 320x200 at scale 1\n"
    "  -y, --overwrite    replace an existing OUT\n"
    "  -q, --quiet        no progress on a terminal\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 usage, 3 the show is damaged\n"
    "(the frames before the damage were written).\n";

// Every name and setting is printed through the one printer of names: nothing
// in them can steer the terminal.
std::string P(const std::string& text) { return dos::Printable(text); }

bool ToInt(const char* text, int64_t low, int64_t high, int64_t* value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

bool IsPage(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "html" || ext == "htm";
}

#if CEL_WITH_WEB
// The show as one HTML page: the browser player with the file inside, which
// plays it as celshow does, so the page holds the file itself, not pictures.
int ExportPage(const std::string& show, const std::string& out_name, int64_t speed, int64_t repeat,
               bool overwrite) {
  std::vector<uint8_t> data;
  std::string why;
  if (!cel::LoadFile(show, &data, &why)) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
    return kExitFailed;
  }
  const cel::Census census = cel::TakeCensus(data);
  if (census.frames == 0) {
    std::fprintf(stderr, "celexport: %s: holds no frame (%s); nothing written\n", P(show).c_str(),
                 data.empty() ? "the file is empty" : "no whole frame at the start");
    return kExitFailed;
  }
  web::ShowOptions options;
  options.speed = static_cast<long>(speed);
  if (repeat > 0) options.repeat = std::to_string(repeat);
  const size_t slash = show.find_last_of('/');
  const std::string page =
      web::ShowPage({{slash == std::string::npos ? show : show.substr(slash + 1), data}}, options);
  cel::OutputFile out;
  if (!out.Open(out_name, overwrite, &why) || !out.Write(page.data(), page.size()) || !out.Commit(&why)) {
    if (why.empty()) why = std::strerror(errno);
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  if (!census.intact) {
    std::fprintf(stderr,
                 "celexport: %s: damaged at byte %zu (frame %" PRId64 ", %s); the page shows the %" PRId64
                 " frames before it and then \"File error!\", as celshow does\n",
                 P(show).c_str(), census.damage_offset, census.damage_frame, census.damage_kind.c_str(),
                 census.frames);
    return kExitDamaged;
  }
  return kExitOk;
}
#endif

int Run(int argc, char* argv[]) {
  static const option kLong[] = {
      {"speed", required_argument, nullptr, 's'}, {"repeat", required_argument, nullptr, 'r'},
      {"loop", required_argument, nullptr, 'l'},  {"scale", required_argument, nullptr, 'S'},
      {"aspect", no_argument, nullptr, 'a'},      {"no-aspect", no_argument, nullptr, 'A'},
      {"overwrite", no_argument, nullptr, 'y'},   {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter is not for the user
  int64_t speed = 0, repeat = 1, loop = 0, scale = 0;
  int aspect = -1;
  bool overwrite = false, quiet = false, repeat_given = false, picture_option = false;
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "+s:r:l:yqhV", kLong, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 's': ok = ToInt(optarg, INT32_MIN, INT32_MAX, &speed); break;
      case 'r': ok = ToInt(optarg, 1, 65535, &repeat); repeat_given = true; break;
      case 'l': ok = ToInt(optarg, 0, 65535, &loop); picture_option = true; break;
      case 'S': ok = ToInt(optarg, 1, 16, &scale); picture_option = true; break;
      case 'a': aspect = 1; picture_option = true; break;
      case 'A': aspect = 0; picture_option = true; break;
      case 'y': overwrite = true; break;
      case 'q': quiet = true; break;
      case 'h': std::fputs(kUsage, stdout); return kExitOk;
      case 'V': std::fputs(cli::VersionLine("celexport").c_str(), stdout); return kExitOk;
      default:
        std::fprintf(stderr, "celexport: unknown option %s\n%s", P(argv[optind - 1]).c_str(), kUsage);
        return kExitUsage;
    }
    if (!ok) {
      std::fprintf(stderr, "celexport: %s: not a number in the option's range (see celexport --help)\n", P(optarg).c_str());
      return kExitUsage;
    }
  }
  if (argc - optind != 2) {
    std::fprintf(stderr, "celexport: give an animation file and an output name\n%s", kUsage);
    return kExitUsage;
  }
  const std::string show = argv[optind];
  const std::string out_name = argv[optind + 1];
  if (IsPage(out_name)) {
#if !CEL_WITH_WEB
    (void)picture_option;  // a page's own options, read only where a page can be written
    (void)repeat_given;
    std::fprintf(stderr, "celexport: %s: this build of celtools has no browser player (it was built without "
                 "emscripten), so it cannot write a page; nothing written\n", P(out_name).c_str());
    return kExitUsage;
#else
    if (picture_option) {
      std::fprintf(stderr, "celexport: %s: --loop, --scale and --aspect are for pictures and videos; a page "
                   "plays the show as celshow does (--speed, --repeat)\n", P(out_name).c_str());
      return kExitUsage;
    }
    return ExportPage(show, out_name, speed, repeat_given ? repeat : 0, overwrite);
#endif
  }
  const cel::Format* format = cel::FormatFor(out_name);
  if (!format) {
    std::fprintf(stderr, "celexport: %s: unknown output format; the supported ones are %s\n", P(out_name).c_str(),
                 cel::SupportedExtensions().c_str());
    return kExitUsage;
  }
  cel::ExportSettings settings;
  settings.scale = scale ? static_cast<int>(scale) : format->scale;
  settings.aspect = aspect < 0 ? format->aspect : aspect == 1;
  settings.loop = loop;

  std::vector<uint8_t> data;
  std::string why;
  if (!cel::LoadFile(show, &data, &why)) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
    return kExitFailed;
  }

  // First the colours and the number of pictures, so that the writer knows them from the start.
  cel::ShowColours colours;
  int64_t pictures = 0;
  {
    cel::Playback look(data, speed, repeat);
    cel::Picture picture;
    int64_t periods;
    std::vector<bool> seen(1 << 24, false);
    while (look.Next(&picture, &periods)) {
      ++pictures;
      bool used[256] = {};
      for (uint8_t v : picture.index) used[v] = true;
      for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const uint8_t* p = &picture.rgb[3 * i];
        const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        if (seen[rgb]) continue;
        seen[rgb] = true;
        if (p[0] != p[1] || p[1] != p[2]) colours.grey = false;
        if (colours.rgb.size() < 256) colours.rgb.push_back(rgb);
        else colours.more = true;
      }
    }
    if (look.FramesSeen() == 0) {
      std::fprintf(stderr, "celexport: %s: holds no frame (%s); nothing written\n", P(show).c_str(),
                   data.empty() ? "the file is empty" : "no whole frame at the start");
      return kExitFailed;
    }
  }

  cel::OutputFile out;
  const bool pattern = cel::IsFramePattern(out_name);
  if (!pattern && !out.Open(out_name, overwrite, &why)) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  std::unique_ptr<cel::FrameWriter> writer = format->make(&out, out_name, settings, colours, overwrite, &why);
  if (!writer) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  const bool progress = !quiet && isatty(STDERR_FILENO);
  cel::Playback play(data, speed, repeat);
  cel::Picture picture;
  cel::Frame frame;
  int64_t periods = 0, start = 0, done = 0;
  while (play.Next(&picture, &periods)) {
    cel::ScaleFrame(picture, settings, &frame);
    frame.start = start;
    frame.periods = periods;
    if (!writer->Add(frame, &why)) {
      if (progress) std::fputs("\n", stderr);
      std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
      return kExitFailed;
    }
    start += periods;
    ++done;
    if (progress && (done % 8 == 0 || done == pictures)) {
      std::fprintf(stderr, "\rcelexport: %s: picture %" PRId64 " of %" PRId64, P(out_name).c_str(), done, pictures);
    }
  }
  if (progress) std::fputs("\n", stderr);
  if (!writer->Finish(&why) || (!pattern && !out.Commit(&why))) {
    std::fprintf(stderr, "celexport: %s: %s\n", P(out_name).c_str(), why.c_str());
    return kExitFailed;
  }
  if (play.Damaged()) {
    const cel::Census census = cel::TakeCensus(data);
    std::fprintf(stderr,
                 "celexport: %s: damaged at byte %zu (frame %" PRId64 ", %s); the %" PRId64
                 " frames before it were exported\n",
                 P(show).c_str(), census.damage_offset, census.damage_frame, census.damage_kind.c_str(),
                 play.FramesSeen());
    return kExitDamaged;
  }
  return kExitOk;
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
