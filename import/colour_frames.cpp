// Pictures held back by the window, a palette chosen from a few of them
// spread over it, and then every picture mapped as it comes until one that
// the palette fits far worse than the pictures it was chosen from: a cut, or
// colours that have drifted away. That picture starts the next window.
#include "import/colour_frames.h"

#include <algorithm>
#include <cstring>

#include "import/screen.h"

namespace importer {

namespace {

constexpr size_t kFrameBytes = size_t{4} * kScreenPixels;
// A picture fits the palette worse than this (mean square error of a sample of
// its pixels against their nearest entries) and this many times worse than the
// pictures it was chosen from, and takes a palette of its own.
constexpr double kMisfit = 24;
constexpr double kMisfitTimes = 3;

// No sampled pixel brighter than this in any channel.
bool Black(const uint8_t* rgba) {
  for (size_t i = 0; i < kFrameBytes; i += 4 * 7)
    if (rgba[i] > 24 || rgba[i + 1] > 24 || rgba[i + 2] > 24) return false;
  return true;
}

}  // namespace

bool LooksGrey(const uint8_t* rgba, int tolerance) {
  // every seventh pixel: a pattern that walks over the columns from row to row
  for (size_t i = 0; i < kFrameBytes; i += 4 * 7) {
    const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
    if (std::max({r, g, b}) - std::min({r, g, b}) > tolerance) return false;
  }
  return true;
}

ColourFrames::ColourFrames(Dither dither, Out out) : dither_(dither), out_(std::move(out)) {}

ColourFrames::~ColourFrames() = default;

bool ColourFrames::Add(const uint8_t* rgba, std::string* why) {
  const bool again = !held_.empty() ? std::memcmp(held_.back().data(), rgba, kFrameBytes) == 0
                                    : last_.size() == kFrameBytes && std::memcmp(last_.data(), rgba, kFrameBytes) == 0;
  if (again && !held_.empty()) {
    ++repeats_.back();
    return true;
  }
  if (!again) allGrey_ = allGrey_ && LooksGrey(rgba, kGreyTolerance);
  if (held_.empty() && palette_) {
    if (again) {
      out_(indices_.data(), nullptr);
      return true;
    }
    const double fit = palette_->Fit(rgba);
    if (!(fit > kMisfit && fit > kMisfitTimes * fit_)) {
      Emit(rgba, nullptr);
      return true;
    }
  }
  held_.emplace_back(rgba, rgba + kFrameBytes);
  repeats_.push_back(1);
  if (!Black(rgba)) ++lit_;
  if (lit_ >= kWindow || held_.size() >= kHeld) return Release(why);
  return true;
}

bool ColourFrames::Finish(std::string* why) { return held_.empty() || Release(why); }

bool ColourFrames::Release(std::string* why) {
  auto palette = std::make_unique<Palette>();
  const size_t n = held_.size();
  const size_t samples = std::min<size_t>(n, kSamples);
  std::vector<size_t> chosen;
  for (size_t s = 0; s < samples; ++s) chosen.push_back(samples == 1 ? 0 : s * (n - 1) / (samples - 1));
  for (size_t i : chosen)
    if (!palette->Add(held_[i].data(), why)) return false;
  if (!palette->Choose(why)) return false;
  std::vector<const uint8_t*> counted;
  for (size_t i : chosen) counted.push_back(held_[i].data());
  palette->Refine(counted);
  double fit = 0;
  for (size_t i : chosen) fit += palette->Fit(held_[i].data());
  fit_ = fit / static_cast<double>(chosen.size());
  palette_ = std::move(palette);
  ++palettes_;
  reference_.clear();
  const std::array<uint8_t, 768> registers = palette_->Registers();
  for (size_t i = 0; i < n; ++i) {
    Emit(held_[i].data(), i == 0 ? registers.data() : nullptr);
    for (int64_t r = 1; r < repeats_[i]; ++r) out_(indices_.data(), nullptr);
  }
  held_.clear();
  repeats_.clear();
  lit_ = 0;
  return true;
}

void ColourFrames::Emit(const uint8_t* rgba, const uint8_t* registers) {
  indices_.resize(kScreenPixels);
  std::string unused;
  if (dither_ == Dither::kDiffuse) {
    // the first picture of a palette is mapped whole
    const bool fresh = reference_.empty();
    if (fresh) reference_.assign(rgba, rgba + kFrameBytes);
    palette_->MapChanges(rgba, fresh ? nullptr : reference_.data(), kStill, indices_.data());
  } else if (dither_ == Dither::kNone) {
    // the last picture's pixels where they did not change (none after a new
    // palette); the mapping brings the last picture up to this one
    if (registers || last_.size() != kFrameBytes) {
      palette_->MapNearest(rgba, nullptr, indices_.data());
    } else {
      palette_->MapNearest(rgba, last_.data(), indices_.data());
      out_(indices_.data(), registers);
      return;
    }
  } else {
    palette_->Map(rgba, dither_, indices_.data(), &unused);
  }
  last_.assign(rgba, rgba + kFrameBytes);
  out_(indices_.data(), registers);
}

}  // namespace importer
