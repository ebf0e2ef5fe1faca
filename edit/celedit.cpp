// celedit: shapes shows without their source. The shows are read by the
// player's own decoder, planned (edit/plan.h), and written again frame by
// frame through the one writer of a show's frames, the sound cut, joined,
// turned or stretched with them and encoded once.
#include "edit/celedit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/quote.h"
#include "cli/standard_options.h"
#include "edit/edit.h"
#include "edit/frames.h"
#include "edit/plan.h"
#include "edit/shows.h"
#include "edit/sound.h"
#include "io/output_file.h"
#include "show/facts.h"
#include "show/timing.h"

namespace edit {
namespace {

// The name that begins every message on standard error and that the command-line table is given.
constexpr char kProgram[] = "celedit";

// Exit statuses.
constexpr int kExitOk = 0;
// Each failure path returns before out.Commit is reached, so the result is never committed.
constexpr int kExitFailed = 1;  // nothing written
// 2: a wrong command line (cli::kUsageStatus)

// A pace as celshow takes it: up to a frame of a quarter of an hour.
constexpr long long kMostPace = 900000;

// Shown above the option list by the command-line parser; kTrailer follows below it.
const char kUsage[] =
    "Usage: celedit [options] IN.ANM... OUT.ANM\n"
    "Shapes shows without their source: joins the shows given, in order, into one;\n"
    "keeps a stretch of it; runs it backwards, or forwards and back; gives it a new\n"
    "pace. Every picture stays exactly as it was; the sound is cut, joined, turned\n"
    "or stretched with the pictures and encoded once more.\n"
    "\n";

const char kTrailer[] =
    "\n"
    "Shows of different paces keep each frame's own length: the result's pace is one\n"
    "that every frame lasts a whole number of, a longer frame written again (at two\n"
    "bytes each time). The result records where each joined show begins, which celinfo\n"
    "shows. The last line printed is the command that plays the result.\n"
    "Exit status: 0 done, 1 failed (nothing written), 2 invalid command line.\n";

// Each file name in a message goes through cli::Terminal before it is printed.
std::string P(const std::string& name) { return cli::Terminal(name); }

// "A-B", "A-" or "A": frames from 1.
bool ParseFrames(const char* text, std::optional<int64_t>* first, std::optional<int64_t>* last, std::string* why) {
  // "7-12" gives first 7 and last 12; "7-" gives first 7 with last left unset; "7" has no dash, so
  // b repeats a and first and last are both 7.
  const std::string value = text;
  const size_t dash = value.find('-');
  const std::string a = value.substr(0, dash), b = dash == std::string::npos ? a : value.substr(dash + 1);
  long long from = 0, to = 0;
  const long long kMost = std::numeric_limits<int64_t>::max() / 2;
  // Only a dash with nothing after it is an open end; "12-7" fails below because to is less than
  // from.
  const bool open_end = dash != std::string::npos && b.empty();
  if (!cli::Integer(a.c_str(), 1, kMost, &from) || (!open_end && !cli::Integer(b.c_str(), 1, kMost, &to)) ||
      (!open_end && to < from)) {
    *why = "option '--frames' takes A-B (frames from 1, A no more than B) or A-, not '" + P(value) + "'";
    return false;
  }
  *first = from;
  // An open end leaves *last unset, so the plan later runs the cut to the joined show's last
  // frame.
  if (!open_end) *last = to;
  return true;
}

// The settings of one run: cut collects the range, order, pace, sound and frame limit the plan is
// asked for; the rest steer how inputs are read and the result is written.
struct Options {
  Cut cut;
  // The pace for inputs that store none; PlanInputs uses it only for those.
  std::optional<int64_t> speed;
  bool segments = false;
  bool strict = false;
  bool overwrite = false;
  bool quiet = false;
  // Every name on the command line but the last, in the order they are joined.
  std::vector<std::string> inputs;
  std::string output;
};

// The command line; a status to end with, or none to go on.
std::optional<int> Parse(int argc, char* argv[], Options* o) {
  using cli::Takes;
  // Kept apart from cut.order until parsing ends, so that giving both can be refused.
  bool reverse = false, pingpong = false;
  // Wraps an action that returns nothing into a handler that goes on: the comma operator runs fn
  // and then yields cli::kGoOn.
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  const cli::Options table{
      kProgram,
      kUsage,
      kTrailer,
      {
          {"from", 0, Takes::kDecimal, "SECONDS", "keep the frames that start at this time or later",
           set([&](const cli::Given& g) { o->cut.from = g.decimal; }), 0, 0, 0, 1e9},
          {"to", 0, Takes::kDecimal, "SECONDS",
           "keep the frames that start before this time\n"
           "(the time on the joined shows' timeline, at their stored pace)",
           set([&](const cli::Given& g) { o->cut.to = g.decimal; }), 0, 0, 0, 1e9},
          {"frames", 0, Takes::kText, "A-B",
           "keep frames A to B, numbered from 1 as celinfo numbers them\n"
           "(A- for frame A to the end)",
           [&](const cli::Given& g) {
             std::string why;
             if (!ParseFrames(g.text.c_str(), &o->cut.first, &o->cut.last, &why)) return cli::Misuse(kProgram, why);
             return cli::kGoOn;
           }},
          {"reverse", 0, Takes::kNothing, "", "the frames backwards, the sound backwards with them",
           set([&](const cli::Given&) { reverse = true; })},
          {"pingpong", 0, Takes::kNothing, "", "the frames forwards and then back, the last not twice",
           set([&](const cli::Given&) { pingpong = true; })},
          {"pace", 0, Takes::kInteger, "MS",
           "a new pace (celshow's delay after each frame): the frames stay\n"
           "and the show's length changes with theirs; the sound is\n"
           "stretched with its pitch kept, from 0.25 to 4 times its\n"
           "length (beyond that it is left out)",
           set([&](const cli::Given& g) { o->cut.pace_ms = g.integer; }), 0, kMostPace},
          {"speed", 0, Takes::kInteger, "MS",
           "the pace of a show that stores none (celpress's); needed to\n"
           "cut such a show by time or to join it to one that stores a pace",
           set([&](const cli::Given& g) { o->speed = g.integer; }), 0, kMostPace},
          {"segments", 0, Takes::kNothing, "",
           "the inputs are the segments of one show (celshow's FIRST,\n"
           "NEXT... LAST): each plays on the screen and colours that the\n"
           "one before left (default: each show as it plays alone)",
           set([&](const cli::Given&) { o->segments = true; })},
          {"no-sound", 0, Takes::kNothing, "", "leave the sound out",
           set([&](const cli::Given&) { o->cut.sound = false; })},
          {"strict", 0, Takes::kNothing, "",
           "a damaged input is an error (default: a warning, and its\n"
           "frames before the damage are kept)",
           set([&](const cli::Given&) { o->strict = true; })},
          {"max-frames", 0, Takes::kInteger, "N",
           "at most N frames in the result, each frame written again\n"
           "counted (default 1000000)",
           set([&](const cli::Given& g) { o->cut.most_frames = g.integer; }), 1, int64_t{1} << 40},
          {"overwrite", 'y', Takes::kNothing, "", "replace an existing OUT.ANM",
           set([&](const cli::Given&) { o->overwrite = true; })},
          {"quiet", 'q', Takes::kNothing, "", "no progress line", set([&](const cli::Given&) { o->quiet = true; })},
          {"help", 'h', Takes::kNothing, "", "this text", nullptr},
          {"version", 'V', Takes::kNothing, "", "the version", nullptr},
      },
      "",
      21};
  std::vector<std::string> names;
  // Help, version and misuse end here with the parser's own status.
  if (const int status = cli::Parse(table, argc, argv, &names); status != cli::kGoOn) return status;
  if (names.size() < 2) return cli::Misuse(kProgram, "give one or more shows and the name of the result");
  // "a.anm b.anm out.anm" gives inputs a.anm and b.anm and output out.anm; a lone name is refused
  // above.
  o->inputs.assign(names.begin(), names.end() - 1);
  o->output = names.back();
  if (reverse && pingpong) return cli::Misuse(kProgram, "--reverse and --pingpong: choose one");
  o->cut.order = reverse ? Order::kReverse : pingpong ? Order::kPingPong : Order::kForward;
  // ParseFrames always sets first when it succeeds, so checking first alone catches any --frames.
  if ((o->cut.from || o->cut.to) && o->cut.first)
    return cli::Misuse(kProgram, "--frames and --from/--to: cut by frames or by time, not both");
  // Equal times are refused too: --from 2 --to 2 keeps no frame.
  if (o->cut.from && o->cut.to && *o->cut.to <= *o->cut.from)
    return cli::Misuse(kProgram, "--to must come after --from");
  return std::nullopt;
}

// The output is one of the inputs (the same file by any name): writing it
// would read what is being replaced.
std::optional<std::string> SameAsInput(const Options& o) {
  struct stat out;
  // An output that does not exist yet cannot be one of the inputs.
  if (stat(o.output.c_str(), &out) != 0) return std::nullopt;
  for (const std::string& in : o.inputs) {
    struct stat st;
    // Device and inode are compared, so a hard link or another path to the same file is caught; an
    // input that cannot be stat'ed is left for LookAt to report.
    if (stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) return in;
  }
  return std::nullopt;
}

// Prints "celedit: NAME: why" on standard error and gives the status for a failed run.
int Fail(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", kProgram, P(name).c_str(), why.c_str());
  return kExitFailed;
}

// Each step can fail before the output is opened or committed: inputs are looked at, planned and
// their sound made before any byte of the result is written.
int Edit(const Options& o) {
  if (const std::optional<std::string> same = SameAsInput(o)) {
    // The input's own spelling is added only when it differs from the output's name.
    return Fail(o.output, "is also an input" + (*same == o.output ? std::string() : " (as " + P(*same) + ")") +
                              "; name another file for the result; nothing written");
  }
  // what each input holds
  std::vector<ShowInput> shows(o.inputs.size());
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    std::string why;
    if (!LookAt(o.inputs[i], &shows[i], &why)) return Fail(o.inputs[i], why);
    const ShowInput& s = shows[i];
    if (!s.damage.empty()) {
      if (o.strict) return Fail(s.name, "damaged " + s.damage + "; nothing written (--strict)");
      // s.frames counts only the frames before the damage, and those are what the plan keeps.
      std::fprintf(stderr, "%s: %s: warning: damaged %s; its %" PRId64 " frame%s before the damage are kept\n",
                   kProgram, P(s.name).c_str(), s.damage.c_str(), s.frames, s.frames == 1 ? "" : "s");
    }
  }
  std::vector<Input> inputs;
  {
    std::string name, why;
    if (!PlanInputs(shows, o.speed, o.segments, o.cut, &inputs, &name, &why)) return Fail(name, why);
  }
  Plan plan;
  std::string why;
  if (!MakePlan(inputs, o.cut, &plan, &why)) {
    if (plan.too_many) why += "; give --max-frames N to allow more";
    // With one input the failure is about that show; with several, about the result that joins
    // them.
    return Fail(o.inputs.size() == 1 ? o.inputs[0] : o.output, why);
  }
  // The plan stays valid without sound, so this is only a warning and the edit goes on.
  if (!plan.sound_left_out.empty()) {
    std::fprintf(stderr, "%s: %s: the sound is left out: %s\n", kProgram, P(o.output).c_str(),
                 plan.sound_left_out.c_str());
  }

  // the sound first: a failure there leaves nothing behind
  facts::ShowFacts facts = ResultFacts(shows, plan);
  // Sounds in the order of the inputs, since the plan's sound pieces name their input by its
  // index.
  std::vector<SoundBytes> sounds;
  for (const ShowInput& s : shows) sounds.push_back(s.sound);
  if (!MakeSound(sounds, plan, &facts.sound, &why)) return Fail(o.output, why);

  io::OutputFile out;
  io::OutputRules rules;
  rules.replace = o.overwrite;
  if (!out.Open(o.output, rules, &why)) {
    // A refusal because the file exists becomes a hint to give -y.
    if (out.refusal() == io::OutputRefusal::kExists) why = "exists; give -y to replace it";
    return Fail(o.output, why + "; nothing written");
  }
  // the frames read from the shows (those before the cut too) and the frames written
  cli::Progress progress(kProgram, plan.end + plan.frames, "frames read and written", !o.quiet);
  const bool written = WriteEdit(
      shows, o.segments, plan, facts, out.fd(), [&](int64_t done) { progress.Step(done); }, &why);
  progress.End();
  if (!written) return Fail(o.output, why + "; nothing written");
  // The offset after the last write is the result's size; taken before Commit.
  const off_t size = lseek(out.fd(), 0, SEEK_CUR);
  if (!out.Commit(&why)) return Fail(o.output, why + "; nothing written");

  // what was written and the line that plays it; on standard error when the
  // show itself went to standard output (a pipe)
  std::FILE* said = out.seekable() ? stdout : stderr;
  std::fprintf(said, "%s: %" PRId64 " frame%s", P(o.output).c_str(), plan.frames, plan.frames == 1 ? "" : "s");
  // Only a paced result has a length in time: frames times periods each, turned into milliseconds.
  if (plan.pace_ms) {
    std::fprintf(said, ", %" PRId64 " retrace period%s each, %.1f s", plan.periods, plan.periods == 1 ? "" : "s",
                 show::PeriodsToMs(plan.frames * plan.periods) / 1000);
  }
  if (plan.parts.size() > 1) std::fprintf(said, ", %zu parts", plan.parts.size());
  // An lseek that fails gives -1, printed as 0 bytes.
  std::fprintf(said, ", %lld bytes\n", static_cast<long long>(size > 0 ? size : 0));
  // the name as the shell reads it back, so that the line pasted plays the result
  std::fprintf(said, "celshow %s %" PRId64 "\n", cli::Shell(o.output).c_str(), plan.pace_ms.value_or(0));
  return kExitOk;
}

}  // namespace

int CeleditMain(int argc, char* argv[]) {
  // A closed pipe is a failed write, said as such, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  // Only the libraries' errors still reach standard error.
  av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter is not for the user
  // A failed allocation anywhere in parsing or editing ends as a failed run with its own message.
  try {
    Options o;
    if (const std::optional<int> status = Parse(argc, argv, &o)) return *status;
    return Edit(o);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory; nothing written\n", kProgram);
    return kExitFailed;
  }
}

}  // namespace edit
