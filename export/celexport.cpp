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
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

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
    "       celexport [options] FIRST.ANM [NEXT.ANM...] LAST.ANM OUT\n"
    "Exports an animation file as celshow shows it; several files as the segments of\n"
    "one show, as celshow plays them with FIRST, NEXT... LAST. The format comes from OUT:\n"
    "  .gif             GIF (smallest at 1:1; one table of the colours in use)\n"
    "  .apng, .png      animated PNG\n"
    "  .webp            animated WebP, lossless\n"
    "  .mp4             H.264 video, 960x720 by default; the show's sound as AAC\n"
    "  .webm            VP9 video, 960x720 by default; the show's sound as Opus\n"
    "  .mkv             FFV1 video, lossless; the show's sound as Opus\n"
    "  NAME%04d.png     one PNG per frame, numbered from 1; the rate to play them at\n"
    "                   (70.086 / periods frames a second) is printed on standard error\n"
    "  .html, .htm      one page that plays the show in a browser as celshow does, keys and\n"
    "                   all; it opens from disk with no server (--speed and --repeat apply;\n"
    "                   without --repeat it plays once and waits for a key)\n"
    "Options:\n"
    "  -s, --speed MS     delay after each frame, as celshow's <speed> (default: the pace\n"
    "                     stored in the file by celimport or the studio, else 0);\n"
    "                     a frame stays ceil(MS / 14.268 ms) retrace periods, at least one\n"
    "  -r, --repeat N     N passes of the animation (default 1; one file only)\n"
    "  -l, --loop N       GIF, APNG, WebP: play the file N times (default 0: for ever)\n"
    "      --gif-fast     GIF: keep delays of 10 ms; by default no delay is under 20 ms\n"
    "                     (browsers slow shorter ones down) and a faster show is sampled\n"
    "                     at 50 pictures a second, keeping its length\n"
    "      --crf N        MP4, WebM: quality, lower is better (default 16 for MP4, 0 to 51;\n"
    "                     20 for WebM, 0 to 63)\n"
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
// The show as one HTML page: the browser player with the files inside, which
// plays them as celshow does, so the page holds the files themselves, not pictures.
int ExportPage(const std::vector<std::string>& shows, const std::string& out_name, std::optional<int64_t> speed,
               int64_t repeat, bool overwrite) {
  std::vector<web::ShowFile> files;
  std::vector<cel::Census> censuses;
  std::string why;
  for (const std::string& show : shows) {
    std::vector<uint8_t> data;
    if (!cel::LoadFile(show, &data, &why)) {
      std::fprintf(stderr, "celexport: %s: %s\n", P(show).c_str(), why.c_str());
      return kExitFailed;
    }
    censuses.push_back(cel::TakeCensus(data));
    const size_t slash = show.find_last_of('/');
    files.push_back({slash == std::string::npos ? show : show.substr(slash + 1), std::move(data)});
  }
  int64_t frames = 0;
  for (const cel::Census& c : censuses) frames += c.frames;
  if (frames == 0) {
    std::fprintf(stderr, "celexport: %s: holds no frame (%s); nothing written\n", P(shows[0]).c_str(),
                 files[0].bytes.empty() ? "the file is empty" : "no whole frame at the start");
    return kExitFailed;
  }
  web::ShowOptions options;
  if (speed) options.speed = static_cast<long>(*speed);
  if (repeat > 0) options.repeat = std::to_string(repeat);
  const std::string page = web::ShowPage(files, options);
  cel::OutputFile out;
  if (!out.Open(out_name, overwrite, &why) || !out.Write(page.data(), page.size()) || !out.Commit(&why)) {
    if (why.empty()) why = std::strerror(errno);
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

bool IsVideo(const cel::Format* format) {
  return format == cel::FormatFor("x.mp4") || format == cel::FormatFor("x.webm");
}

bool Loops(const cel::Format* format) {
  return format == cel::FormatFor("x.gif") || format == cel::FormatFor("x.apng") || format == cel::FormatFor("x.webp");
}

int Run(int argc, char* argv[]) {
  static const option kLong[] = {
      {"speed", required_argument, nullptr, 's'}, {"repeat", required_argument, nullptr, 'r'},
      {"loop", required_argument, nullptr, 'l'},  {"scale", required_argument, nullptr, 'S'},
      {"aspect", no_argument, nullptr, 'a'},      {"no-aspect", no_argument, nullptr, 'A'},
      {"overwrite", no_argument, nullptr, 'y'},   {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
      {"gif-fast", no_argument, nullptr, 'F'},    {"crf", required_argument, nullptr, 'C'},
      {nullptr, 0, nullptr, 0}};
  av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter is not for the user
  int64_t speed = 0, repeat = 1, loop = 0, scale = 0, crf = -1;
  int aspect = -1;
  bool overwrite = false, quiet = false, repeat_given = false, picture_option = false, loop_given = false,
       gif_fast = false, speed_given = false;
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "+s:r:l:yqhV", kLong, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 's': ok = ToInt(optarg, INT32_MIN, INT32_MAX, &speed); speed_given = true; break;
      case 'r': ok = ToInt(optarg, 1, 65535, &repeat); repeat_given = true; break;
      case 'l': ok = ToInt(optarg, 0, 65535, &loop); picture_option = loop_given = true; break;
      case 'F': gif_fast = picture_option = true; break;
      case 'C': ok = ToInt(optarg, 0, 63, &crf); picture_option = true; break;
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
  if (argc - optind < 2) {
    std::fprintf(stderr, "celexport: give an animation file and an output name\n%s", kUsage);
    return kExitUsage;
  }
  const std::vector<std::string> shows(argv + optind, argv + argc - 1);
  const std::string out_name = argv[argc - 1];
  if (shows.size() > 1 && repeat_given) {
    std::fprintf(stderr, "celexport: --repeat is for one file; several files play once each, as the segments of "
                 "one show\n");
    return kExitUsage;
  }
  if (IsPage(out_name)) {
#if !CEL_WITH_WEB
    (void)picture_option;  // a page's own options, read only where a page can be written
    (void)repeat_given;
    std::fprintf(stderr, "celexport: %s: this build of celtools has no browser player (it was built without "
                 "emscripten), so it cannot write a page; nothing written\n", P(out_name).c_str());
    return kExitUsage;
#else
    if (picture_option) {
      std::fprintf(stderr, "celexport: %s: --loop, --scale, --aspect, --gif-fast and --crf are for pictures and "
                   "videos; a page plays the show as celshow does (--speed, --repeat)\n", P(out_name).c_str());
      return kExitUsage;
    }
    return ExportPage(shows, out_name, speed_given ? std::optional<int64_t>(speed) : std::nullopt,
                      repeat_given ? repeat : 0, overwrite);
#endif
  }
  const cel::Format* format = cel::FormatFor(out_name);
  if (!format) {
    std::fprintf(stderr, "celexport: %s: unknown output format; the supported ones are %s\n", P(out_name).c_str(),
                 cel::SupportedExtensions().c_str());
    return kExitUsage;
  }
  if (loop_given && !Loops(format)) {
    std::fprintf(stderr, "celexport: %s: --loop is for GIF, APNG and WebP; %s plays once (use --repeat to put "
                 "more passes into it)\n", P(out_name).c_str(), format->name);
    return kExitUsage;
  }
  if (gif_fast && format != cel::FormatFor("x.gif")) {
    std::fprintf(stderr, "celexport: %s: --gif-fast is for GIF\n", P(out_name).c_str());
    return kExitUsage;
  }
  if (crf >= 0 && !IsVideo(format)) {
    std::fprintf(stderr, "celexport: %s: --crf is for MP4 and WebM; %s is lossless\n", P(out_name).c_str(),
                 format->name);
    return kExitUsage;
  }
  if (crf > 51 && format == cel::FormatFor("x.mp4")) {
    std::fprintf(stderr, "celexport: %s: --crf for MP4 goes from 0 to 51\n", P(out_name).c_str());
    return kExitUsage;
  }
  cel::ExportSettings settings;
  settings.scale = scale ? static_cast<int>(scale) : format->scale;
  settings.aspect = aspect < 0 ? format->aspect : aspect == 1;
  settings.loop = loop;
  settings.gif_fast = gif_fast;
  settings.crf = static_cast<int>(crf);
  const bool pattern = cel::IsFramePattern(out_name);

  std::vector<std::vector<uint8_t>> files(shows.size());
  std::string why;
  for (size_t i = 0; i < shows.size(); ++i) {
    if (!cel::LoadFile(shows[i], &files[i], &why)) {
      std::fprintf(stderr, "celexport: %s: %s\n", P(shows[i]).c_str(), why.c_str());
      return kExitFailed;
    }
  }
  std::vector<const std::vector<uint8_t>*> segments;
  for (const auto& f : files) segments.push_back(&f);
  // each file at the speed asked for, else at the pace stored in it
  std::vector<int64_t> speeds;
  for (const auto& f : files) speeds.push_back(speed_given ? speed : cel::StoredPace(f).value_or(0));
  // One file plays its passes; several play once each, as segments. A
  // sequence of pictures keeps every frame, so that it plays at one rate.
  auto playback = [&] {
    return shows.size() == 1 ? std::make_unique<cel::Playback>(files[0], speeds[0], repeat, !pattern)
                             : std::make_unique<cel::Playback>(segments, speeds, !pattern);
  };

  // First the colours and the number of pictures, so that the writer knows them from the start.
  cel::ShowColours colours;
  int64_t pictures = 0;
  {
    std::unique_ptr<cel::Playback> look = playback();
    cel::Picture picture;
    int64_t periods;
    std::vector<bool> seen(1 << 24, false);
    while (look->Next(&picture, &periods)) {
      ++pictures;
      settings.end += periods;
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
    if (look->FramesSeen() == 0) {
      std::fprintf(stderr, "celexport: %s: holds no frame (%s); nothing written\n", P(shows[0]).c_str(),
                   files[0].empty() ? "the file is empty" : "no whole frame at the start");
      return kExitFailed;
    }
    // The sound each file carries plays from the first frame of each of its
    // passes, where the file plays at the pace its sound goes with.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> sounds(files.size());
    bool carried = false, off_pace = false;
    for (size_t i = 0; i < files.size(); ++i) {
      sounds[i] = cel::StoredSound(files[i]);
      if (!sounds[i]) continue;
      carried = true;
      if (cel::StoredPace(files[i]) != speeds[i]) {
        off_pace |= speed_given;
        sounds[i] = nullptr;
      }
    }
    if (carried && !format->sound) {
      std::fprintf(stderr, "celexport: %s: %s has no sound; the show's sound is left out\n", P(out_name).c_str(),
                   format->name);
    } else if (off_pace) {
      std::fprintf(stderr,
                   "celexport: %s: the sound is left out: it goes with the pace the show was made for, and "
                   "--speed %" PRId64 " is not it\n",
                   P(out_name).c_str(), speed);
    }
    if (format->sound) {
      for (const cel::Playback::PassStart& s : look->PassStarts()) settings.sound.push_back({s.period, sounds[s.segment]});
    }
  }

  cel::OutputFile out;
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
  std::unique_ptr<cel::Playback> play = playback();
  cel::Picture picture;
  cel::Frame frame;
  int64_t periods = 0, start = 0, done = 0;
  while (play->Next(&picture, &periods)) {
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
  if (pattern) {
    // every file one frame of the show: the rate that plays them at its pace
    const int64_t n = cel::PeriodsPerFrame(speeds[0]);
    std::fprintf(stderr,
                 "celexport: %s: %" PRId64 " frames; play them at %.4f frames a second (70.086 / %" PRId64
                 ", exactly %" PRId64 "/%" PRId64 ")\n",
                 P(out_name).c_str(), done, 70.086 / double(n), n, cel::kRetraceRateNum, cel::kRetraceRateDen * n);
  }
  if (play->Damaged()) {
    for (const cel::Playback::Damage& d : play->Damages()) {
      const cel::Census census = cel::TakeCensus(files[d.segment]);
      std::fprintf(stderr,
                   "celexport: %s: damaged at byte %zu (frame %" PRId64 ", %s); the %" PRId64
                   " frames before it were exported\n",
                   P(shows[d.segment]).c_str(), census.damage_offset, census.damage_frame, census.damage_kind.c_str(),
                   census.frames);
    }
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
