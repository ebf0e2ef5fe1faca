// celinfo: what an animation file holds, without playing it.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <new>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/quote.h"
#include "cli/standard_options.h"
#include "show/facts.h"
#include "export/celexport.h"
#include "export/glance.h"
#include "export/show.h"
#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"

namespace {

// The statuses rise in severity: damage only replaces kExitIntact, so a read error (2) is never
// lowered to damaged (1).
constexpr int kExitIntact = 0;
constexpr int kExitDamaged = 1;  // some file damaged or foreign
constexpr int kExitError = 2;    // usage (cli::kUsageStatus), a file that can't be read, an output not written

constexpr char kProgram[] = "celinfo";

const char kUsage[] =
    "Usage: celinfo [--speed MS] [--json] [--sheet OUT.png] [--plot OUT.svg|OUT.png]\n"
    "               [-y] SHOW.ANM...\n"
    "Says what each animation file holds: its size, frames, records by kind,\n"
    "pixel pairs changed per frame, whether it holds a palette, the first\n"
    "damaged record, the facts stored after the end record (the pace, the\n"
    "source, the sound, where the parts of a joined show begin), how long one\n"
    "pass lasts and the command that plays it.\n";

const char kTrailer[] =
    "Exit status: 0 every file intact, 1 some file damaged, 2 usage, a file that\n"
    "can't be read, or a sheet or plot not written.\n";

// The bytes after the end record, when they are not a block of facts; 0 when
// the frames never reached their end.
size_t Stray(const cel::Census& census, size_t bytes) {
  // Counted only when the end record was reached; for example, bytes 1000 and end_offset 960 give
  // 40, and bytes equal to end_offset give 0.
  return census.intact && bytes > census.end_offset ? bytes - census.end_offset : 0;
}

// The source as a phrase: "clip.mp4, 6.0 s", "a.jpg and 13 more pictures".
std::string SourceText(const facts::Source& source) {
  // The name goes through the printer of names before it is shown.
  std::string text = dos::Printable(source.name);
  char more[64];
  // A length wins over a picture count: length_ms 6000 gives ", 6.0 s" and pictures 14 gives " and
  // 13 more pictures". With neither, only the name remains.
  if (source.length_ms > 0) {
    std::snprintf(more, sizeof more, ", %.1f s", source.length_ms / 1000.0);
    text += more;
  } else if (source.pictures > 1) {
    std::snprintf(more, sizeof more, " and %u more pictures", source.pictures - 1);
    text += more;
  }
  return text;
}

// What follows the end record, in a line.
std::string FactsLine(const cel::Census& census, size_t bytes) {
  // There are three outcomes: an intact block listed fact by fact, a damaged block with its
  // reason, or no block, with any stray bytes counted.
  const facts::Reading& r = census.facts_reading;
  if (r.found == facts::Found::kIntact) {
    std::string line;
    // The facts that are present are joined with "; " in a fixed order: pace, source, sound,
    // parts.
    if (census.facts.pace_ms) line += "pace " + std::to_string(*census.facts.pace_ms) + " ms";
    if (census.facts.source) line += (line.empty() ? "" : "; ") + ("source " + SourceText(*census.facts.source));
    if (r.sound_bytes > 0)
      line += (line.empty() ? "" : "; ") + ("sound (Opus, " + std::to_string(r.sound_bytes) + " bytes)");
    if (census.facts.parts.size() > 1)
      line += (line.empty() ? "" : "; ") + std::to_string(census.facts.parts.size()) + " parts";
    // The block is intact but holds none of the facts this code lists.
    if (line.empty()) line = "nothing this build reads";
    return line + " (a block of " + std::to_string(r.bytes) + " bytes)";
  }
  if (r.found == facts::Found::kDamaged) return "a damaged block, ignored: " + r.why;
  const size_t stray = Stray(census, bytes);
  // "none" covers both a clean end and frames that never reached their end record.
  if (stray == 0) return "none";
  return "none: the " + std::to_string(stray) +
         " bytes after the end record are not a block of facts (one cut, "
         "or followed by other bytes); ignored";
}

// Every key is always written and set to null when the block is not intact or the fact is absent,
// so each file's object keeps the same shape.
std::string FactsJson(const cel::Census& census, size_t bytes) {
  const facts::Reading& r = census.facts_reading;
  const char* found = r.found == facts::Found::kIntact    ? "intact"
                      : r.found == facts::Found::kDamaged ? "damaged"
                                                          : "none";
  std::string out = std::string("{\"found\": \"") + found + "\", \"bytes\": " +
                    std::to_string(r.found == facts::Found::kNone ? Stray(census, bytes) : r.bytes) +
                    ", \"why\": " + (r.why.empty() ? "null" : cli::Json(r.why));
  const bool intact = r.found == facts::Found::kIntact;
  out += ", \"pace_ms\": " + (intact && census.facts.pace_ms ? std::to_string(*census.facts.pace_ms) : "null");
  out += ", \"source\": ";
  if (intact && census.facts.source) {
    const facts::Source& s = *census.facts.source;
    // length_ms and pictures are written as stored, zeros included.
    out += "{\"name\": " + cli::Json(s.name) + ", \"length_ms\": " + std::to_string(s.length_ms) +
           ", \"pictures\": " + std::to_string(s.pictures) + "}";
  } else {
    out += "null";
  }
  out += ", \"sound_bytes\": " + (intact && r.sound_bytes > 0 ? std::to_string(r.sound_bytes) : std::string("null"));
  out += ", \"parts\": ";
  if (intact && !census.facts.parts.empty()) {
    // each part's first frame, numbered from 1 as the frames are here
    for (size_t i = 0; i < census.facts.parts.size(); ++i)
      out += (i == 0 ? "[" : ", ") + std::to_string(int64_t{census.facts.parts[i]} + 1);
    out += "]";
  } else {
    out += "null";
  }
  return out + "}";
}

// Where the parts of a joined show begin: "3, beginning at frames 1, 41 and 97".
std::string PartsLine(const std::vector<uint32_t>& parts) {
  std::string line = std::to_string(parts.size()) + ", beginning at frames ";
  for (size_t i = 0; i < parts.size(); ++i) {
    // Every separator is ", " except the one before the last item: {0, 40, 96} gives "3, beginning
    // at frames 1, 41 and 97".
    if (i > 0) line += i + 1 == parts.size() ? " and " : ", ";
    line += std::to_string(int64_t{parts[i]} + 1);
  }
  return line;
}

int Run(int argc, char* argv[]) {
  int64_t speed = 0;
  bool speed_given = false;
  bool json = false;
  cel::Glance glance;
  using cli::Takes;
  // This is the same wrapper as in celexport: a setter that returns nothing becomes a handler that
  // returns cli::kGoOn.
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  // The sheet, grid and plot handlers return kExitError instead of kGoOn when the Glance refuses
  // the value.
  const cli::Options options{
      kProgram,
      kUsage,
      kTrailer,
      {{"speed", 's', Takes::kInteger, "MS",
        "celshow's delay after each frame (default: the pace stored\n"
        "in the file, else 0)",
        set([&](const cli::Given& g) { speed = g.integer, speed_given = true; }), INT32_MIN, INT32_MAX},
       {"json", 'j', Takes::kNothing, "", "one JSON object per file, in an array",
        set([&](const cli::Given&) { json = true; })},
       {"sheet", 0, Takes::kText, "OUT.png", "a contact sheet: evenly spaced frames, numbered and timed",
        [&](const cli::Given& g) { return glance.Sheet(g.text.c_str()) ? cli::kGoOn : kExitError; }},
       {"sheet-grid", 0, Takes::kText, "COLSxROWS", "the sheet's frames across and down (default 4x4)",
        [&](const cli::Given& g) { return glance.Grid(g.text.c_str()) ? cli::kGoOn : kExitError; }},
       {"plot", 0, Takes::kText, "OUT.svg|OUT.png", "the pixel pairs changed per frame against time",
        [&](const cli::Given& g) { return glance.Plot(g.text.c_str()) ? cli::kGoOn : kExitError; }},
       {"overwrite", 'y', Takes::kNothing, "",
        "replace an existing sheet or plot\n"
        "(several files make one sheet and one plot of one show)",
        set([&](const cli::Given&) { glance.Overwrite(); })},
       {"help", 'h', Takes::kNothing, "", "this text", nullptr},
       {"version", 'V', Takes::kNothing, "", "the version", nullptr}},
      "",
      19};
  std::vector<std::string> operands;
  if (const int status = cli::Parse(options, argc, argv, &operands); status != cli::kGoOn) return status;
  if (operands.empty()) return cli::Misuse(kProgram, "give one or more animation files");
  int status = kExitIntact;
  // The sheet's pace is --speed when given; otherwise the first file with a stored pace sets it
  // once, and it stays 0 when no file has one.
  int64_t sheet_pace = speed;
  bool sheet_pace_known = speed_given;
  // The array's elements are separated by the first flag, so the output is "[]" when no file could
  // be read.
  if (json) std::printf("[");
  bool first = true;
  for (const std::string& name : operands) {
    cel::Census census;
    cel::ChangeSeries changes;
    size_t bytes = 0;
    std::string why;
    // When a file cannot be read, it is reported and marked missing for the glance, and the loop
    // goes on to the next file.
    if (!cel::CensusOfFile(name, &census, &bytes, &why, &changes)) {
      std::fprintf(stderr, "celinfo: %s: %s\n", dos::Printable(name).c_str(), why.c_str());
      status = kExitError;
      glance.Missing();
      continue;
    }
    const facts::ShowFacts& stored = census.facts;
    // A stored pace counts only when the facts block is intact and holds a pace.
    const bool stored_pace = census.facts_reading.found == facts::Found::kIntact && stored.pace_ms;
    // The order of precedence is --speed, then the stored pace, then 0; pace_from gives the
    // matching label.
    const int64_t pace = speed_given ? speed : stored_pace ? int64_t{*stored.pace_ms} : 0;
    const char* pace_from = speed_given ? "option" : stored_pace ? "stored" : "none";
    const int64_t per_frame = pc::PeriodsForDelay(pace);
    glance.Add(name, bytes, census, changes);
    // the sheet's times: at --speed, else the first stored pace of the show's files
    if (!sheet_pace_known && stored_pace) sheet_pace = pace, sheet_pace_known = true;
    // Example: 40 frames at 2 periods each make an 80-period pass, which is then converted to
    // milliseconds.
    const int64_t periods = census.frames * per_frame;
    const double ms = pc::PeriodsToMs(periods);
    // The name is quoted for the shell so that the line can be pasted; the pace is always written,
    // even when it is 0.
    const std::string play = "celshow " + cli::Shell(name) + " " + std::to_string(pace);
    if (!census.intact && status == kExitIntact) status = kExitDamaged;
    if (json) {
      // Each element after the first is preceded by ","; every object starts on its own line,
      // indented by two spaces.
      std::printf("%s\n  {\"file\": %s, \"bytes\": %zu, \"frames\": %" PRId64 ", \"records\": {\"full\": %" PRId64
                  ", \"word\": %" PRId64 ", \"run\": %" PRId64 ", \"palette\": %" PRId64 ", \"end_frame\": %" PRId64
                  ", \"end\": %" PRId64 "}, \"changed_pairs\": {\"min\": %" PRId64 ", \"median\": %" PRId64
                  ", \"max\": %" PRId64 "}, \"palette\": %s, \"intact\": %s, \"damage\": ",
                  first ? "" : ",", cli::Json(name).c_str(), bytes, census.frames, census.fulls, census.words,
                  census.runs, census.palettes, census.end_frames, census.ends, census.changed_min,
                  census.changed_median, census.changed_max, census.palettes ? "true" : "false",
                  census.intact ? "true" : "false");
      if (census.intact) {
        std::printf("null");
      } else {
        std::printf("{\"offset\": %zu, \"frame\": %" PRId64 ", \"kind\": %s}", census.damage_offset,
                    census.damage_frame, cli::Json(census.damage_kind).c_str());
      }
      std::printf(", \"speed_ms\": %" PRId64 ", \"retraces_per_frame\": %" PRId64 ", \"pass_retraces\": %" PRId64
                  ", \"pass_ms\": %.1f, \"speed_from\": \"%s\", \"play\": %s, \"facts\": %s}",
                  pace, per_frame, periods, ms, pace_from, cli::Json(play).c_str(), FactsJson(census, bytes).c_str());
      first = false;
    } else {
      // "frame" gets an s for every count except 1, 0 included.
      std::printf("%s: %zu bytes, %" PRId64 " frame%s, ", dos::Printable(name).c_str(), bytes, census.frames,
                  census.frames == 1 ? "" : "s");
      if (census.intact) {
        std::printf("intact\n");
      } else {
        std::printf("damaged at byte %zu (frame %" PRId64 ", %s)\n", census.damage_offset, census.damage_frame,
                    census.damage_kind.c_str());
      }
      std::printf("  records: %" PRId64 " full, %" PRId64 " word, %" PRId64 " run, %" PRId64 " palette, %" PRId64
                  " end of frame, %" PRId64 " end\n",
                  census.fulls, census.words, census.runs, census.palettes, census.end_frames, census.ends);
      // The change figures appear only when frames exist; the sparkline is drawn only on a
      // terminal, so redirected output stays plain text.
      if (census.frames > 0) {
        std::printf("  changed pixel pairs per frame: min %" PRId64 ", median %" PRId64 ", max %" PRId64 "\n",
                    census.changed_min, census.changed_median, census.changed_max);
        if (isatty(STDOUT_FILENO)) std::printf("  changes: %s\n", cel::Sparkline(changes).c_str());
      }
      // A file with no palette record is shown as using the 64 greys.
      std::printf("  palette: %s\n", census.palettes ? "yes" : "none (the 64 greys)");
      std::printf("  facts: %s\n", FactsLine(census, bytes).c_str());
      // Parts are listed only from an intact block, and only when there are at least two.
      if (census.facts_reading.found == facts::Found::kIntact && stored.parts.size() > 1)
        std::printf("  parts: %s\n", PartsLine(stored.parts).c_str());
      std::printf("  pace: %" PRId64 " ms%s\n", pace,
                  speed_given   ? " (--speed)"
                  : stored_pace ? ", stored in the file"
                                : " (none stored)");
      std::printf("  one pass at %" PRId64 " ms: %" PRId64 " retrace period%s, %.1f ms\n", pace, periods,
                  periods == 1 ? "" : "s", ms);
      std::printf("  play: %s\n", play.c_str());
    }
  }
  // When objects were printed, the closing bracket goes on a new line.
  if (json) std::printf("%s]\n", first ? "" : "\n");
  // The sheet and plot are written once, after all files, at the sheet's pace; a failure here
  // outranks damage.
  if (!glance.Write(sheet_pace)) status = kExitError;
  return status;
}

}  // namespace

int CelinfoMain(int argc, char* argv[]) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Output already printed is flushed before the message, so it comes out ahead of the error.
    std::fflush(stdout);
    std::fprintf(stderr, "celinfo: not enough memory\n");
    return kExitError;
  }
}
