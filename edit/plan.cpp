#include "edit/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "show/facts.h"
#include "show/show_writer.h"
#include "show/timing.h"

namespace edit {
namespace {

// Times are compared to the thousandth of a millisecond: a frame that starts
// exactly at --from is kept, whatever the rounding of the decimal given.
constexpr double kSameMs = 1e-3;

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// The joined frames kept, first to end; false with why when none is.
bool Kept(const std::vector<Input>& inputs, const std::vector<int64_t>& periods, int64_t total, const Cut& cut,
          int64_t* first, int64_t* end, std::string* why) {
  *first = 0;
  *end = total;
  if (cut.first || cut.last) {
    const int64_t a = cut.first.value_or(1), b = cut.last.value_or(total);
    if (a > total) {
      *why = "there is no frame " + std::to_string(a) + ": the show has " + std::to_string(total) + " frame" +
             (total == 1 ? "" : "s");
      return false;
    }
    *first = a - 1;
    *end = std::min(b, total);
    return true;
  }
  if (!cut.from && !cut.to) return true;
  // each frame's start on the joined timeline, in periods
  const double from_ms = cut.from.value_or(0) * 1000 - kSameMs, to_ms = cut.to ? *cut.to * 1000 - kSameMs : 0;
  int64_t start = 0, j = 0;
  *first = -1;
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (int64_t f = 0; f < inputs[i].frames; ++f, ++j, start += periods[i]) {
      const double ms = show::PeriodsToMs(start);
      if (cut.to && ms >= to_ms) {
        *end = j;
        break;
      }
      if (*first < 0 && ms >= from_ms) *first = j;
    }
  }
  if (*first < 0 || *first >= *end) {
    *why = "no frame starts from " + Seconds(cut.from.value_or(0)) + " s" +
           (cut.to ? " to " + Seconds(*cut.to) + " s" : std::string()) + ": the show lasts " +
           Seconds(show::PeriodsToMs(start) / 1000) + " s";
    return false;
  }
  return true;
}

// Which part of the result a frame belongs to: its input, and the part of that input it lies in.
std::pair<size_t, size_t> PartOf(const std::vector<Input>& inputs, const Step& s) {
  const std::vector<uint32_t>& parts = inputs[s.input].parts;
  const size_t within = static_cast<size_t>(
      std::upper_bound(parts.begin(), parts.end(), static_cast<uint32_t>(std::min<int64_t>(s.frame, UINT32_MAX))) -
      parts.begin());
  return {s.input, within};
}

// The stretches of the inputs' sounds under the steps, at the inputs' own pace.
void LaySound(const std::vector<Input>& inputs, const std::vector<int64_t>& periods, Plan* plan) {
  int64_t at = 0;  // periods of the result before the stretch
  // the piece being laid: its input frames lo to hi (hi not included)
  int64_t lo = 0, hi = 0;
  bool open = false;
  const Step* last = nullptr;
  auto close = [&] {
    if (!open) return;
    SoundPiece& piece = plan->sound.back();
    const int64_t p = periods[last->input];
    if (piece.input) piece.from = piece.reversed ? SampleAt(hi * p) - piece.length : SampleAt(lo * p);
    open = false;
  };
  for (const Step& s : plan->steps) {
    const int64_t p = periods[s.input];
    const int64_t length = SampleAt(at + p) - SampleAt(at);
    at += p;
    const bool heard = inputs[s.input].sound;
    const bool follows = open && last->input == s.input && last->backward == s.backward &&
                         s.frame == last->frame + (s.backward ? -1 : 1);
    const bool silent_too = open && !heard && !plan->sound.back().input;
    if (follows || silent_too) {
      plan->sound.back().length += length;
      lo = std::min(lo, s.frame);
      hi = std::max(hi, s.frame + 1);
    } else {
      close();
      SoundPiece piece;
      if (heard) piece.input = s.input;
      piece.length = length;
      piece.reversed = s.backward;
      plan->sound.push_back(piece);
      lo = s.frame;
      hi = s.frame + 1;
      open = true;
    }
    last = &s;
  }
  close();
}

}  // namespace

int64_t SampleAt(int64_t periods) {
  // the sample at that many periods of the retrace, to the nearest
  constexpr int64_t kNum = int64_t{facts::kSoundRate} * show::kRetraceRateDen, kDen = show::kRetraceRateNum;
  return (periods * kNum * 2 + kDen) / (2 * kDen);
}

std::optional<int64_t> PaceForPeriods(int64_t periods) {
  if (periods < 1) return std::nullopt;
  const int64_t guess = periods <= 65535 ? show::SpeedForPeriods(static_cast<int>(periods))
                                         : std::llround((periods - 0.5) * show::kRetracePeriodMs);
  // the player's own rule decides: the delay nearest the middle of the period that gives them
  for (int64_t d : {0, -1, 1, -2, 2}) {
    if (guess + d >= 0 && show::PeriodsForDelay(guess + d) == periods) return guess + d;
  }
  return std::nullopt;
}

std::vector<int64_t> FrameOrder(int64_t n, Order order) {
  // forwards and back as the show library orders the pictures of every show
  const int64_t count = show::FramesInOrder(std::max<int64_t>(n, 0), order == Order::kPingPong);
  std::vector<int64_t> frames;
  frames.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k)
    frames.push_back(order == Order::kReverse ? n - 1 - k : show::PictureOfFrame(k, n));
  return frames;
}

bool MakePlan(const std::vector<Input>& inputs, const Cut& cut, Plan* plan, std::string* why) {
  *plan = Plan{};
  int64_t total = 0;
  size_t known = 0;
  for (const Input& in : inputs) {
    total += in.frames;
    if (in.pace_ms) ++known;
  }
  if (total == 0) {
    *why = "no whole frame to keep";
    return false;
  }
  if (known != 0 && known != inputs.size()) {
    *why = "some shows store a pace and some do not: give --speed for those that do not";
    return false;
  }
  plan->paced = known != 0;
  if (!plan->paced && (cut.from || cut.to)) {
    *why = "the show stores no pace, so its frames have no time: cut it with --frames, or give --speed";
    return false;
  }
  std::vector<int64_t> periods;
  for (const Input& in : inputs) periods.push_back(in.pace_ms ? show::PeriodsForDelay(*in.pace_ms) : 1);

  if (!Kept(inputs, periods, total, cut, &plan->first, &plan->end, why)) return false;

  // more frames than allowed: said before a list of them is made
  const int64_t n = plan->end - plan->first;
  auto too_many = [&] {
    plan->too_many = true;
    *why = "the result would have more than " + std::to_string(cut.most_frames) +
           " frames, the most an edit writes (a frame that lasts many of the shortest is written again for each)";
    return false;
  };
  if (show::FramesInOrder(n, cut.order == Order::kPingPong) > cut.most_frames) return too_many();

  // the joined frames kept, in order, as their input and frame
  std::vector<std::pair<size_t, int64_t>> at;
  at.reserve(static_cast<size_t>(plan->end - plan->first));
  {
    int64_t j = 0;
    for (size_t i = 0; i < inputs.size() && j < plan->end; ++i) {
      for (int64_t f = 0; f < inputs[i].frames && j < plan->end; ++f, ++j) {
        if (j >= plan->first) at.push_back({i, f});
      }
    }
  }
  const std::vector<int64_t> order = FrameOrder(n, cut.order);
  // the greatest common divisor of the kept frames' periods: the result's frame
  int64_t g = 0;
  for (const auto& [i, f] : at) g = std::gcd(g, periods[i]);
  for (size_t k = 0; k < order.size(); ++k) {
    Step s;
    s.input = at[static_cast<size_t>(order[k])].first;
    s.frame = at[static_cast<size_t>(order[k])].second;
    s.joined = plan->first + order[k];
    s.repeats = periods[s.input] / g;
    s.backward = cut.order == Order::kReverse || static_cast<int64_t>(k) >= n;
    plan->frames += s.repeats;
    if (plan->frames > cut.most_frames) return too_many();
    plan->steps.push_back(s);
  }

  // the pace of the result
  if (cut.pace_ms) {
    plan->pace_ms = *cut.pace_ms;
    plan->periods = show::PeriodsForDelay(*cut.pace_ms);
  } else if (plan->paced) {
    plan->periods = g;
    // an input's own pace where one gives these periods, so that a show cut alone keeps its pace as stored
    for (const Step& s : plan->steps) {
      if (periods[s.input] == g) {
        plan->pace_ms = inputs[s.input].pace_ms;
        break;
      }
    }
    if (!plan->pace_ms) plan->pace_ms = PaceForPeriods(g);
    if (!plan->pace_ms) {
      *why = "no pace holds a frame for " + std::to_string(g) + " retrace periods";
      return false;
    }
  }

  // where the parts begin: at every frame whose part differs from the one before
  int64_t written = 0;
  for (size_t k = 0; k < plan->steps.size(); ++k) {
    if (k == 0 || PartOf(inputs, plan->steps[k]) != PartOf(inputs, plan->steps[k - 1])) {
      plan->parts.push_back(static_cast<uint32_t>(std::min<int64_t>(written, UINT32_MAX)));
    }
    written += plan->steps[k].repeats;
  }
  if (plan->parts.size() < 2) plan->parts.clear();

  // the sound
  bool heard = false;
  for (const Step& s : plan->steps) heard |= inputs[s.input].sound;
  if (!heard || !cut.sound || !plan->paced) return true;
  plan->stretch = static_cast<double>(plan->periods) / static_cast<double>(g);
  if (plan->stretch < kLeastStretch || plan->stretch > kMostStretch) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the new pace makes the show %.2f times as long, and a sound keeps its pitch "
                  "only from %.2f to %g times",
                  plan->stretch, kLeastStretch, kMostStretch);
    plan->sound_left_out = text;
    return true;
  }
  LaySound(inputs, periods, plan);
  plan->sound_samples = SampleAt(plan->frames * plan->periods);
  return true;
}

}  // namespace edit
