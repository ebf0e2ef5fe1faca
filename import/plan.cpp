// celimport's plan, made before anything is written: which picture each
// show frame shows, from the times of the inputs' pictures, and how long the
// show lasts; then each frame's picture decoded and scaled onto the screen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "av/owners.h"
#include "import/celimport.h"
#include "import/picture.h"
#include "import/source.h"
#include "show/facts.h"
#include "show/timing.h"

namespace importer {

namespace {

bool Failed(Failure* failure, const std::string& name, std::string why, int status = 1) {
  failure->name = name;
  failure->why = std::move(why);
  failure->status = status;
  return false;
}

}  // namespace

std::string SpokenDuration(double seconds) {
  char text[64];
  if (!(seconds < 1e15)) return "more than a lifetime";
  if (seconds < 59.95) {
    // to the tenth of a second, a whole one without its ".0"
    const double tenths = std::round(seconds * 10);
    std::snprintf(text, sizeof text, std::fmod(tenths, 10) == 0 ? "%.0f s" : "%.1f s", tenths / 10);
    return text;
  }
  const auto whole = static_cast<long long>(std::floor(seconds));
  if (whole < 3600) {
    if (whole % 60)
      std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    else
      std::snprintf(text, sizeof text, "%lld min", whole / 60);
  } else if (whole < 2 * 86400) {
    std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole % 3600 / 60);
  } else {
    std::snprintf(text, sizeof text, "%lld days", whole / 86400);
  }
  return text;
}

namespace {

// The scaler set as the options and the source ask: the background, the
// crop, and upright as the source asks (unless told not to), then as the user turns it.
void Configure(Scaler* scaler, const Options& options, const Source& source) {
  scaler->SetBackground(options.background[0], options.background[1], options.background[2]);
  scaler->SetCrop(options.crop);
  scaler->SetOrientation(Then(
      Then(options.autorotate ? source.Upright() : Orientation{}, Orientation{false, options.rotate}), options.flip));
}

std::shared_ptr<Budget> JobBudget(const Options& options) {
  return std::make_shared<Budget>(
      Budget::Limit{options.maxWork, kWorkBase, kWorkPerByte, "--max-work", "pixels decoded, composited and scaled"},
      Budget::Limit{options.maxRead, kReadBase, kReadPerByte, "--max-read", "bytes read from its files"});
}

}  // namespace

bool MakePlan(const Options& options, std::vector<std::string> inputs, Plan* plan, Failure* failure) {
  *plan = Plan();
  plan->inputs = std::move(inputs);
  plan->budget = JobBudget(options);
  Timeline only;
  // The pixels the show will ask, as far as the inputs' times and sizes say
  // before anything is decoded: each picture decoded (its rectangle, where a
  // frame says it), and each picture scaled onto the screen.
  int64_t stillsWork = 0;
  bool changes = false;
  int64_t scaledEach = 0;  // pixels scaled for each picture of a video or an animation
  auto add = [](int64_t a, int64_t b) { return b > INT64_MAX - a ? INT64_MAX : a + b; };
  for (const std::string& input : plan->inputs) {
    auto opened = std::make_shared<Source>(options.maxPixels, plan->budget.get());
    Source& source = *opened;
    if (plan->inputs.size() == 1) plan->source = opened;
    std::string why;
    if (!source.Open(input, &why)) return Failed(failure, input, why);
    plan->budget->Allow(source.Size());
    Timeline timeline;
    if (!source.Scan(&timeline, &why)) return Failed(failure, input, why);
    if (plan->inputs.size() > 1 && timeline.starts.size() > 1)
      return Failed(failure, input, "a video or animated picture must be the only input", 2);
    const int64_t area = int64_t{timeline.width} * timeline.height;
    stillsWork = add(stillsWork, add(timeline.drawn.empty() ? 0 : timeline.drawn[0], area));
    // a canvas redrawn by parts is followed reduced; else each picture is scaled whole
    changes = source.Changes();
    scaledEach = area;
    if (changes && area > 0) {
      Scaler scaler;
      Configure(&scaler, options, source);
      const int f = scaler.Factor(timeline.width, timeline.height, options.mode, source.SampleAspect());
      scaledEach = int64_t{(timeline.width + f - 1) / f} * ((timeline.height + f - 1) / f);
    }
    only = std::move(timeline);
  }
  const std::string& name = plan->inputs.empty() ? std::string() : plan->inputs[0];
  // a colour show reads its pictures twice: once to choose its palette
  const int passes = options.colour ? 2 : 1;
  auto tooMuch = [&](int64_t work) {
    if (passes > 1) work = add(work, work);
    if (plan->budget->PixelsLeft(work)) return false;
    return !Failed(failure, name,
                   "the show asks " + Thousands(work) + " pixels decoded, composited and scaled; celimport stops at " +
                       Thousands(plan->budget->PixelLimit()) + " (--max-work)");
  };
  plan->stills = plan->inputs.size() > 1 || only.starts.size() == 1;
  if (plan->stills) {
    if (options.start > 0 || options.duration >= 0) {
      *failure = {"", "--start and --duration cut a video; pictures given one by one have no time", 2};
      return false;
    }
    plan->speed = options.speed >= 0 ? options.speed : facts::kStillsPace;
    plan->periods = show::PeriodsForSpeed(plan->speed);
    plan->frames = static_cast<int64_t>(plan->inputs.size());
    if (tooMuch(stillsWork)) return false;
  } else {
    if (options.speed >= 0) {
      plan->speed = options.speed;
      plan->periods = show::PeriodsForSpeed(plan->speed);
    } else {
      plan->periods = show::PeriodsForRate(only.rate);
      plan->speed = show::SpeedForPeriods(plan->periods);
    }
    plan->start = options.start;
    // pictures that stop well before the container's time: a file cut short
    if (!only.cut.empty() || (only.declared > 0 && only.declared - only.end > std::max(0.25, 0.02 * only.declared))) {
      plan->stops = only.end;
      plan->declared = std::max(only.declared, only.end);
      plan->cut = only.cut;
    }
    double length = only.end - options.start;
    if (options.duration >= 0 && options.duration < length) length = options.duration;
    if (!(only.end > 0))
      return Failed(failure, plan->inputs[0],
                    "its " + Thousands(static_cast<int64_t>(only.starts.size())) +
                        " frames all last 0 ms: the animation has no length");
    if (length <= 0) return Failed(failure, plan->inputs[0], "--start is past the end of the video");
    plan->length = length;
    plan->frames = show::FramesFor(length, plan->periods);
    if (options.maxFrames > 0 && plan->frames > options.maxFrames) plan->frames = options.maxFrames;
    // The show's length as the source's times say it, before anything is
    // written: a small file can claim hours of pictures, or a day between two.
    const double shown =
        std::min(length, static_cast<double>(plan->frames) * plan->periods * show::kRetracePeriodMs / 1000.0);
    if (options.maxDuration > 0 && shown > options.maxDuration) {
      const auto first = std::lower_bound(only.starts.begin(), only.starts.end(), plan->start);
      const auto end = std::lower_bound(first, only.starts.end(), plan->start + shown);
      const int64_t pictures = std::max<int64_t>(end - first, 1);
      return Failed(failure, plan->inputs[0],
                    Thousands(pictures) + (pictures == 1 ? " frame makes" : " frames make") + " a show of " +
                        SpokenDuration(shown) + "; celimport stops at " + SpokenDuration(options.maxDuration) +
                        " (--max-duration)");
    }
    // Every picture up to the show's end is decoded (and, on a canvas
    // redrawn by parts, followed); each that a frame shows is scaled.
    const auto first = std::lower_bound(only.starts.begin(), only.starts.end(), plan->start);
    const auto end = std::lower_bound(first, only.starts.end(), plan->start + shown);
    const size_t decoded = static_cast<size_t>(end - only.starts.begin());
    int64_t work = 0;
    for (size_t i = 0; i < decoded && i < only.drawn.size(); ++i) work = add(work, only.drawn[i]);
    if (changes) work = add(work, work);
    const int64_t scaled = std::min<int64_t>(std::max<int64_t>(end - first, 1), plan->frames);
    work = add(work, scaled > INT64_MAX / std::max<int64_t>(scaledEach, 1) ? INT64_MAX : scaled * scaledEach);
    if (tooMuch(work)) return false;
  }
  if (options.maxFrames > 0 && plan->frames > options.maxFrames) plan->frames = options.maxFrames;
  return true;
}

void SampleStillsForCues(const std::vector<Cue>& cues, Plan* plan) {
  if (!plan->stills || cues.empty() || plan->framesPerStill != 1) return;
  const int still = plan->periods;
  const double length = static_cast<double>(plan->frames) * still * show::kRetracePeriodMs / 1000.0;
  // A frame shows a cue when its middle is within the cue: the cue appears
  // (or goes) at the start of the first frame whose middle is at or after its time.
  auto fits = [&](int periods) {
    const double frame = periods * show::kRetracePeriodMs / 1000.0;
    auto near = [&](double t) {
      if (t <= 0 || t >= length) return true;
      const double shown = std::ceil(t / frame - 0.5) * frame;
      return std::fabs(shown - t) <= kCueSlack;
    };
    return std::all_of(cues.begin(), cues.end(), [&](const Cue& c) { return near(c.start) && near(c.end); });
  };
  // the longest frames that divide a still's time and place every cue near enough (one period at worst)
  int periods = still;
  while (periods > 1 && (still % periods != 0 || !fits(periods))) --periods;
  if (periods == still) return;
  plan->framesPerStill = still / periods;
  plan->periods = periods;
  plan->speed = show::SpeedForPeriods(periods);
  plan->frames *= plan->framesPerStill;
}

// A picture that several frames show is scaled once.
bool ForEachFrame(const Plan& plan, const Options& options, Pixels kind, const ScreenSink& sink, Failure* failure,
                  std::string* trouble, const bool* stop) {
  auto stopped = [stop]() { return stop && *stop; };
  Budget* budget = plan.budget.get();
  Scaler scaler;
  scaler.SetBudget(budget);
  std::vector<uint8_t> screen(static_cast<size_t>(kScreenPixels) * static_cast<int>(kind));
  std::string why;
  if (plan.stills) {
    for (int64_t k = 0; k < plan.frames && !stopped(); k += plan.framesPerStill) {
      const std::string& input = plan.inputs[static_cast<size_t>(k / plan.framesPerStill)];
      std::shared_ptr<Source> opened = plan.source;
      if (!opened) {
        opened = std::make_shared<Source>(options.maxPixels, budget);
        if (!opened->Open(input, &why)) return Failed(failure, input, why);
      }
      Source& source = *opened;
      bool scaled = false;
      Configure(&scaler, options, source);
      const double aspect = source.SampleAspect();
      // a picture far larger than its place is decoded smaller where it can be
      scaler.SetReduction(source.Reduce(scaler.Reduction(source.Width(), source.Height(), options.mode, aspect)));
      if (!source.Decode(
              0,
              [&](AVFrame* frame, double, double) {
                scaled = scaler.Scale(frame, options.mode, aspect, kind, screen.data(), &why);
                return false;
              },
              &why) ||
          !scaled)
        return Failed(failure, input, why);
      for (int64_t j = k; j < std::min(k + plan.framesPerStill, plan.frames); ++j) sink(j, screen.data());
    }
    return true;
  }

  const std::string& input = plan.inputs[0];
  std::shared_ptr<Source> opened = plan.source;
  if (!opened) {
    opened = std::make_shared<Source>(options.maxPixels, budget);
    if (!opened->Open(input, &why)) return Failed(failure, input, why);
  }
  Source& source = *opened;
  Configure(&scaler, options, source);
  const double aspect = source.SampleAspect();
  av::Frame held(av_frame_alloc());
  if (!held) return Failed(failure, input, "not enough memory");
  // A canvas that frames redraw by parts is followed: each picture costs the
  // rectangle it changes, and no picture of the decoder's is held.
  const bool follows = source.Changes();
  bool have = false, scaled = false, broken = false;
  int64_t k = 0;
  auto show = [&]() {
    if (!scaled && !(follows ? scaler.ScaleFollowed(options.mode, aspect, kind, screen.data(), &why)
                             : scaler.Scale(held.get(), options.mode, aspect, kind, screen.data(), &why)))
      return false;
    scaled = true;
    sink(k++, screen.data());
    return true;
  };
  // A frame shows the last picture that began before the middle of its time.
  auto target = [&](int64_t frame) { return plan.start + show::FrameTime(frame, plan.periods); };
  const bool decoded = source.Decode(
      plan.start,
      [&](AVFrame* frame, double seconds, double until) {
        while (have && k < plan.frames && !stopped() && target(k) < seconds)
          if (!show()) return !(broken = true);
        if (k >= plan.frames || stopped()) return false;
        if (follows) {
          if (!scaler.Follow(frame, source.Changed(), options.mode, aspect, &why)) return !(broken = true);
          have = true;
          // (the screen scaled before stays while the reduced picture does)
          scaled = scaled && !scaler.FollowedChanged();
        } else if (frame->buf[0]) {
          // kept as it is, and scaled when a frame shows it
          av_frame_unref(held.get());
          if (av_frame_ref(held.get(), frame) < 0) {
            why = "not enough memory";
            return !(broken = true);
          }
          have = true;
          scaled = false;
        } else if (target(k) < until) {
          // drawn over by the next picture: scaled now, since a frame shows it
          if (!scaler.Scale(frame, options.mode, aspect, kind, screen.data(), &why)) return !(broken = true);
          have = true;
          scaled = true;
        }
        return true;
      },
      &why);
  if (!decoded || broken) return Failed(failure, input, why);
  if (trouble) *trouble = source.Trouble();
  // the last picture lasts to the end
  while (have && k < plan.frames && !stopped())
    if (!show()) return Failed(failure, input, why);
  return true;
}

}  // namespace importer
