#include "export/show.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/pc/pc.h"
#include "platform/pc/retrace_rate.h"
#include "player/display_mode.h"
#include "player/celshowa.h"

namespace cel {

namespace {

// The screen as the display shows it now.
void TakePicture(Picture* out) {
  const pc::ScreenState s = pc::Screen();
  std::memcpy(out->index.data(), s.vram, kPixels);
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) out->rgb[i] = pc::Widen6(s.dac[i]);
}

std::vector<std::unique_ptr<ShowBytes>> Wrap(const std::vector<const std::vector<uint8_t>*>& files) {
  std::vector<std::unique_ptr<ShowBytes>> wrapped;
  for (const auto* f : files) wrapped.push_back(std::make_unique<ShowBytes>(*f));
  return wrapped;
}

std::vector<ShowBytes*> Pointers(const std::vector<std::unique_ptr<ShowBytes>>& owned) {
  std::vector<ShowBytes*> pointers;
  for (const auto& f : owned) pointers.push_back(f.get());
  return pointers;
}

}  // namespace

Playback::Playback(const std::vector<uint8_t>& data, int64_t speed_ms, int64_t passes, bool merge)
    : Playback(nullptr, speed_ms, passes, merge) {
  owned_.push_back(std::make_unique<ShowBytes>(data));
  files_[0] = owned_[0].get();
}

Playback::Playback(ShowBytes* show, int64_t speed_ms, int64_t passes, bool merge)
    : files_{show},
      segmented_(false),
      periods_{pc::PeriodsForDelay(speed_ms)},
      passes_(std::max<int64_t>(passes, 1)),
      merge_(merge) {
  // A fresh screen for every playback: mode 13h clears display memory, and the grey palette.
  SetGraphicsMode();
}

Playback::Playback(std::vector<const std::vector<uint8_t>*> segments, int64_t speed_ms, bool merge)
    : Playback(segments, std::vector<int64_t>(segments.size(), speed_ms), merge) {}

Playback::Playback(std::vector<const std::vector<uint8_t>*> segments, std::vector<int64_t> speeds_ms, bool merge)
    : Playback(std::vector<ShowBytes*>(segments.size(), nullptr), std::move(speeds_ms), merge) {
  owned_ = Wrap(segments);
  files_ = Pointers(owned_);
}

Playback::Playback(std::span<ShowBytes* const> segments, std::vector<int64_t> speeds_ms, bool merge)
    : files_(segments.begin(), segments.end()), segmented_(files_.size() > 1), passes_(1), merge_(merge) {
  for (size_t i = 0; i < files_.size(); ++i)
    periods_.push_back(pc::PeriodsForDelay(i < speeds_ms.size() ? speeds_ms[i] : 0));
  // The first segment sets the mode; the later ones draw on what it left.
  SetGraphicsMode();
  done_ = files_.empty();
}

bool Playback::Next(Picture* picture, int64_t* periods) {
  Picture drawn;
  while (!done_) {
    ShowBytes& data = *files_[segment_];
    const size_t frame_offset = offset_;
    // The frame from a window of the file; a frame that the window cuts is
    // drawn again from a larger one (its records store the same pixels the
    // second time), until the window reaches the end of the file.
    int32_t r;
    for (size_t want = 1;;) {
      size_t got = 0;
      const uint8_t* frame = data.At(offset_, want, &got);
      r = AnimateFrame(frame, got);
      // fewer than asked for: the file ends there (or was shortened meanwhile)
      if (r != -1 || got < want || got >= data.size() - std::min(offset_, data.size())) break;
      want = 2 * got;
    }
    if (r >= 1 && frame_in_pass_ == 0) pass_starts_.push_back(PassStart{segment_, elapsed_});
    // a frame of nothing but its end leaves the screen as it was: no look at it
    const bool unchanged = r == 1 && have_pending_;
    if (!unchanged)
      TakePicture(&drawn);
    else if (!merge_)
      drawn = pending_;
    int64_t held = periods_[segment_];
    if (r >= 1) {
      offset_ += 2 * static_cast<size_t>(r);
      ++frame_in_pass_;
      if (pass_ == 0) ++frames_;
    } else {
      const bool at_end = r == -2;
      if (!at_end && pass_ == 0) damages_.push_back(Damage{segment_, frame_offset, frame_in_pass_ + 1});
      // What follows: the next segment, the next pass (only after a whole
      // pass that held a frame), or the end of the show.
      bool more;
      if (segmented_)
        more = ++segment_ < files_.size();
      else
        more = at_end && frame_in_pass_ > 0 && ++pass_ < passes_;
      offset_ = 0;
      frame_in_pass_ = 0;
      done_ = !more;
      if (at_end) {
        // the retrace waited for before AnimEnd was met
        if (more && have_pending_) {
          pending_periods_ += 1;
          elapsed_ += 1;
        }
        continue;
      }
      if (frames_ == 0) continue;  // nothing whole to show yet
      held = 1;
    }
    elapsed_ += held;
    if (merge_ && have_pending_ && (unchanged || drawn.SameAs(pending_))) {
      pending_periods_ += held;
      continue;
    }
    if (have_pending_) {
      *picture = pending_;
      *periods = pending_periods_;
      pending_ = drawn;
      pending_periods_ = held;
      return true;
    }
    pending_ = drawn;
    pending_periods_ = held;
    have_pending_ = true;
  }
  if (have_pending_ && frames_ > 0) {
    have_pending_ = false;
    *picture = pending_;
    *periods = pending_periods_;
    return true;
  }
  return false;
}

}  // namespace cel
