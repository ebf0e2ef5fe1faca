#include "export/share.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "cli/progress.h"
#include "export/output.h"
#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"
#if CEL_WITH_WEB
#include <unistd.h>

#include <cerrno>

#include "page/show_page.h"
#endif

namespace cel {

namespace {

// Every name and setting is printed through the one printer of names: nothing
// in them can steer the terminal.
std::string P(const std::string& text) { return dos::Printable(text); }

// Plays the show into the format's writer and puts the file in place (or the
// numbered files), with a progress line on a terminal.
int Write(const ExportJob& job, Playback& play, const ExportSettings& settings, const ShowColours& colours,
          int64_t pictures) {
  const std::string& out_name = job.out_name;
  const char* program = job.program;
  const bool pattern = IsFramePattern(out_name);
  std::string why;
  OutputFile out;
  if (!pattern && !out.Open(out_name, job.overwrite, &why)) {
    std::fprintf(stderr, "%s: %s: %s\n", program, P(out_name).c_str(), why.c_str());
    return kExportFailed;
  }
  std::unique_ptr<FrameWriter> writer = job.format->make(&out, out_name, settings, colours, job.overwrite, &why);
  if (!writer) {
    std::fprintf(stderr, "%s: %s: %s\n", program, P(out_name).c_str(), why.c_str());
    return kExportFailed;
  }
  cli::Progress progress(program, pictures, "pictures", !job.quiet);
  if (!PlayInto(
          play, settings, writer.get(), [&](int64_t done) { progress.Step(done); }, &why)) {
    progress.End();
    std::fprintf(stderr, "%s: %s: %s\n", program, P(out_name).c_str(), why.c_str());
    return kExportFailed;
  }
  progress.End();
  if (!writer->Finish(&why) || (!pattern && !out.Commit(&why))) {
    std::fprintf(stderr, "%s: %s: %s\n", program, P(out_name).c_str(), why.c_str());
    return kExportFailed;
  }
  return kExportOk;
}

// Where the playback met damage: each damaged file, and the status that says so.
int ReportDamage(const ExportJob& job, const Playback& play) {
  if (!play.Damaged()) return kExportOk;
  for (const Playback::Damage& d : play.Damages()) {
    const std::string& name = job.names[d.segment];
    Census census;
    size_t bytes = 0;
    std::string why;
    if (!CensusOfFile(name, &census, &bytes, &why)) {
      std::fprintf(stderr, "%s: %s: %s\n", job.program, P(name).c_str(), why.c_str());
      continue;
    }
    std::fprintf(
        stderr, "%s: %s: damaged at byte %zu (frame %" PRId64 ", %s); the %" PRId64 " frames before it were exported\n",
        job.program, P(name).c_str(), census.damage_offset, census.damage_frame, census.damage_kind.c_str(),
        census.frames);
  }
  return kExportDamaged;
}

}  // namespace

std::vector<cli::Option> FileOptionRows(FileOptions* o) {
  using cli::Takes;
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  return {
      {"loop", 'l', Takes::kInteger, "N", "GIF, APNG, WebP: play the file N times (default 0: for ever)",
       set([o](const cli::Given& g) { o->loop = g.integer, o->given = o->loop_given = true; }), 0, 65535},
      {"gif-fast", 0, Takes::kNothing, "",
       "GIF: keep delays of 10 ms; by default no delay is under 20 ms\n"
       "(browsers slow shorter ones down) and a faster show is sampled\n"
       "at 50 pictures a second, keeping its length",
       set([o](const cli::Given&) { o->gif_fast = o->given = true; })},
      {"crf", 0, Takes::kInteger, "N",
       "MP4, WebM: quality, lower is better (default 20 for MP4, 0 to 51;\n"
       "20 for WebM, 0 to 63)",
       set([o](const cli::Given& g) { o->crf = g.integer, o->given = true; }), 0, 63},
      {"scale", 0, Takes::kInteger, "N", "enlarge N times, pixels as blocks (default 1; 3 for .mp4 and .webm)",
       set([o](const cli::Given& g) { o->scale = g.integer, o->given = true; }), 1, 16},
      {"aspect", 0, Takes::kNothing, "", "the monitor's 4:3 shape: 320x240 at scale 1 (default for .mp4 and .webm)",
       set([o](const cli::Given&) { o->aspect = 1, o->given = true; })},
      {"no-aspect", 0, Takes::kNothing, "", "square pixels: 320x200 at scale 1",
       set([o](const cli::Given&) { o->aspect = 0, o->given = true; })},
  };
}

std::string Settle(const Format& format, const std::string& out_name, const FileOptions& o, ExportSettings* settings) {
  if (o.loop_given && !format.loops)
    return P(out_name) + ": --loop is for GIF, APNG and WebP; " + format.name +
           " plays once (use --repeat to put more passes into it)";
  if (o.gif_fast && !format.fast_delays) return P(out_name) + ": --gif-fast is for GIF";
  if (o.crf >= 0 && format.crf_max == 0)
    return P(out_name) + ": --crf is for MP4 and WebM; " + format.name + " is lossless";
  if (o.crf > format.crf_max) {
    // the format as its first extension names it: "MP4"
    std::string ext(format.extensions, std::strcspn(format.extensions, " "));
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return P(out_name) + ": --crf for " + ext + " goes from 0 to " + std::to_string(format.crf_max);
  }
  settings->scale = o.scale ? static_cast<int>(o.scale) : format.scale;
  settings->aspect = o.aspect < 0 ? format.aspect : o.aspect == 1;
  settings->loop = o.loop;
  settings->gif_fast = o.gif_fast;
  settings->crf = static_cast<int>(o.crf);
  return "";
}

bool IsPage(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "html" || ext == "htm";
}

// The show in the format: a first playback for the colours and the count of
// pictures, a second one into the writer, then what a sequence of pictures
// plays at and where the show was damaged.
int ExportShows(const ExportJob& job) {
  const char* program = job.program;
  const std::string& out_name = job.out_name;
  const Format& format = *job.format;
  ExportSettings settings = job.settings;
  // each file at the speed asked for, else at the pace stored in it
  std::vector<StoredPlay> stored;
  std::vector<int64_t> speeds;
  for (ShowBytes* f : job.shows) {
    // the sound is read only into a format that carries it
    stored.push_back(StoredFacts(*f, format.sound));
    speeds.push_back(job.speed ? *job.speed : stored.back().pace.value_or(0));
  }
  // One file plays its passes; several play once each, as segments. A
  // sequence of pictures keeps every frame, so that it plays at one rate.
  const bool pattern = IsFramePattern(out_name);
  auto playback = [&] {
    return job.shows.size() == 1 ? std::make_unique<Playback>(job.shows[0], speeds[0], job.repeat, !pattern)
                                 : std::make_unique<Playback>(job.shows, speeds, !pattern);
  };
  ShowColours colours;
  int64_t pictures = 0, shortened = 0;
  std::vector<Playback::PassStart> starts;  // on the format's clock
  settings.longest = format.longest;
  std::unique_ptr<Playback> look = playback();
  if (!Survey(*look, &colours, &pictures, &settings.end, settings.longest, &shortened, &starts)) {
    std::fprintf(stderr, "%s: %s: holds no frame (%s); nothing written\n", program, P(job.names[0]).c_str(),
                 job.shows[0]->size() == 0 ? "the file is empty" : "no whole frame at the start");
    return kExportFailed;
  }
  if (shortened > 0) {
    std::fprintf(stderr,
                 "%s: %s: %s holds a picture for at most %.1f s; %" PRId64
                 " picture%s of the show, held "
                 "longer, stay%s that long\n",
                 program, P(out_name).c_str(), format.name, pc::PeriodsToMs(settings.longest) / 1000, shortened,
                 shortened == 1 ? "" : "s", shortened == 1 ? "s" : "");
  }
  // The sound each file carries plays from the first frame of each of its
  // passes, where the file plays at the pace its sound goes with.
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> sounds(job.shows.size());
  bool carried = false, off_pace = false;
  for (size_t i = 0; i < job.shows.size(); ++i) {
    sounds[i] = stored[i].sound;
    if (!stored[i].carries_sound) continue;
    carried = true;
    if (stored[i].pace != speeds[i]) {
      off_pace |= job.speed.has_value();
      sounds[i] = nullptr;
    }
  }
  if (carried && !format.sound) {
    std::fprintf(stderr, "%s: %s: %s has no sound; the show's sound is left out\n", program, P(out_name).c_str(),
                 format.name);
  } else if (off_pace) {
    std::fprintf(stderr,
                 "%s: %s: the sound is left out: it goes with the pace the show was made for, and "
                 "--speed %" PRId64 " is not it\n",
                 program, P(out_name).c_str(), job.speed.value_or(0));
  }
  if (format.sound) {
    for (const Playback::PassStart& s : starts) settings.sound.push_back({s.period, sounds[s.segment]});
  }
  std::unique_ptr<Playback> play = playback();
  const int status = Write(job, *play, settings, colours, pictures);
  if (status != kExportOk) return status;
  if (pattern) {
    // every file one frame of the show: the rate that plays them at its pace
    const int64_t n = pc::PeriodsForDelay(speeds[0]);
    std::fprintf(stderr,
                 "%s: %s: %" PRId64 " frames; play them at %.4f frames a second (%.3f / %" PRId64 ", exactly %" PRId64
                 "/%" PRId64 ")\n",
                 program, P(out_name).c_str(), pictures, pc::kRetraceHz / double(n), pc::kRetraceHz, n,
                 pc::kRetraceRateNum, pc::kRetraceRateDen * n);
  }
  return ReportDamage(job, *play);
}

#if CEL_WITH_WEB
// The page holds the files themselves, not pictures. Each file is read as the
// page is written, never held whole.
int ExportPage(const char* program, std::vector<PageShow> shows, const std::string& out_name,
               std::optional<int64_t> speed, int64_t repeat, bool overwrite) {
  std::vector<web::ShowStream> files;
  for (PageShow& show : shows) files.emplace_back(show.name, std::exchange(show.fd, -1));
  std::vector<Census> censuses;
  std::vector<size_t> sizes;
  std::string why;
  for (size_t i = 0; i < shows.size(); ++i) {
    Census census;
    size_t bytes = 0;
    if (!CensusOfInput(files[i].fd(), &census, &bytes, &why) || lseek(files[i].fd(), 0, SEEK_SET) != 0) {
      if (why.empty()) why = std::strerror(errno);
      std::fprintf(stderr, "%s: %s: %s\n", program, P(shows[i].said).c_str(), why.c_str());
      return kExportFailed;
    }
    censuses.push_back(std::move(census));
    sizes.push_back(bytes);
  }
  int64_t frames = 0;
  for (const Census& c : censuses) frames += c.frames;
  if (frames == 0) {
    std::fprintf(stderr, "%s: %s: holds no frame (%s); nothing written\n", program, P(shows[0].said).c_str(),
                 sizes[0] == 0 ? "the file is empty" : "no whole frame at the start");
    return kExportFailed;
  }
  web::ShowOptions options;
  if (speed) options.speed = static_cast<long>(*speed);
  if (repeat > 0) options.repeat = std::to_string(repeat);
  OutputFile out;
  bool wrote = true;  // the last write went through: a failure is the reading's
  if (!out.Open(out_name, overwrite, &why) ||
      !web::WriteShowPage(
          files, options, [&](const char* text, size_t size) { return wrote = out.Write(text, size), wrote; }, &why) ||
      !out.Commit(&why)) {
    if (!wrote || why.empty()) why = std::strerror(errno);
    std::fprintf(stderr, "%s: %s: %s\n", program, P(out_name).c_str(), why.c_str());
    return kExportFailed;
  }
  int status = kExportOk;
  for (size_t i = 0; i < shows.size(); ++i) {
    const Census& census = censuses[i];
    if (census.intact) continue;
    std::fprintf(stderr,
                 "%s: %s: damaged at byte %zu (frame %" PRId64 ", %s); the page shows the %" PRId64
                 " frames before it and then \"File error!\", as celshow does\n",
                 program, P(shows[i].said).c_str(), census.damage_offset, census.damage_frame,
                 census.damage_kind.c_str(), census.frames);
    status = kExportDamaged;
  }
  return status;
}
#endif

}  // namespace cel
