#include "export/show.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/pc/retrace_rate.h"
#include "io/input.h"
#include "platform/pc/pc.h"
#include "player/display_mode.h"
#include "player/celshowa.h"

namespace cel {

bool LoadFile(const std::string& path, std::vector<uint8_t>* data, std::string* why) {
  return io::ReadInput(path.c_str(), data, why);
}

std::optional<int64_t> StoredPace(const std::vector<uint8_t>& data) {
  ShowBytes show(data);
  return StoredFacts(show).pace;
}

namespace {

// The screen as the display shows it now.
void TakePicture(Picture* out) {
  const pc::ScreenState s = pc::Screen();
  std::memcpy(out->index.data(), s.vram, kPixels);
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) out->rgb[i] = pc::Widen6(s.dac[i]);
}

}  // namespace

ShowBytes::~ShowBytes() {
  if (fd_ >= 0) close(fd_);
}

bool ShowBytes::Open(const std::string& path, std::string* why) {
  const int fd = io::OpenInput(path.c_str(), why);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return false;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  whole_ = nullptr;
  size_ = static_cast<size_t>(st.st_size);
  window_.clear();
  window_start_ = 0;
  return true;
}

const uint8_t* ShowBytes::At(size_t offset, size_t want, size_t* got) {
  static const uint8_t kNothing = 0;
  if (offset >= size_) {
    *got = 0;
    return &kNothing;
  }
  const size_t wanted = std::min(want, size_ - offset);
  if (whole_) {
    *got = size_ - offset;
    return whole_->data() + offset;
  }
  if (offset < window_start_ || offset + wanted > window_start_ + window_.size()) {
    // read on from offset, at least a window's worth, in whole reads
    window_.resize(std::min(std::max(wanted, window_min_), size_ - offset));
    size_t have = 0;
    while (have < window_.size()) {
      const ssize_t n = pread(fd_, window_.data() + have, window_.size() - have, static_cast<off_t>(offset + have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // shortened since it was opened: the show ends where the file does
      have += static_cast<size_t>(n);
    }
    window_.resize(have);
    window_start_ = offset;
  }
  *got = window_start_ + window_.size() - offset;
  return window_.data() + (offset - window_start_);
}

facts::Reading ShowBytes::Facts(facts::ShowFacts* out, bool sound) {
  if (whole_) return facts::Read(*whole_, out);
  facts::Reading reading;
  std::string why;
  if (!facts::ReadFromFile(fd_, &reading, out, &why, sound)) return facts::Reading{};
  return reading;
}

StoredPlay StoredFacts(ShowBytes& show, bool sound) {
  facts::ShowFacts found;
  StoredPlay stored;
  const facts::Reading reading = show.Facts(&found, sound);
  if (reading.found != facts::Found::kIntact) return stored;
  if (found.pace_ms) stored.pace = int64_t{*found.pace_ms};
  stored.carries_sound = reading.sound_bytes > 0;
  if (sound && !found.sound.empty()) stored.sound = std::make_shared<const std::vector<uint8_t>>(std::move(found.sound));
  return stored;
}

namespace {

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
    : files_{show}, segmented_(false), periods_{pc::PeriodsForDelay(speed_ms)}, passes_(std::max<int64_t>(passes, 1)),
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
  for (size_t i = 0; i < files_.size(); ++i) periods_.push_back(pc::PeriodsForDelay(i < speeds_ms.size() ? speeds_ms[i] : 0));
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
    if (!unchanged) TakePicture(&drawn);
    else if (!merge_) drawn = pending_;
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
      if (segmented_) more = ++segment_ < files_.size();
      else more = at_end && frame_in_pass_ > 0 && ++pass_ < passes_;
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
