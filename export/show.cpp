#include "export/show.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/pc/pc.h"
#include "player/display_mode.h"
#include "player/celshowa.h"

namespace cel {

int64_t PeriodsPerFrame(int64_t speed_ms) {
  if (speed_ms <= 0) return 1;
  // speed / (1000 / 70.086) = speed * 35043 / 500000, rounded up
  const int64_t n = (speed_ms * kRetraceRateNum + 1000 * kRetraceRateDen - 1) / (1000 * kRetraceRateDen);
  return std::max<int64_t>(n, 1);
}

double PeriodsToMs(int64_t periods) {
  return static_cast<double>(periods) * 1000.0 * kRetraceRateDen / kRetraceRateNum;
}

bool LoadFile(const std::string& path, std::vector<uint8_t>* data, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    close(fd);
    return false;
  }
  data->clear();
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->insert(data->end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

namespace {

// The screen as the display shows it now.
void TakePicture(Picture* out) {
  const pc::ScreenState s = pc::Screen();
  std::memcpy(out->index.data(), s.vram, kPixels);
  for (size_t i = 0; i < pc::kPaletteBytes; ++i) out->rgb[i] = pc::Widen6(s.dac[i]);
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

Playback::Playback(const std::vector<uint8_t>& data, int64_t speed_ms, int64_t passes, bool merge)
    : files_{&data}, segmented_(false), periods_(PeriodsPerFrame(speed_ms)), passes_(std::max<int64_t>(passes, 1)),
      merge_(merge) {
  // A fresh screen for every playback: mode 13h clears display memory, and the grey palette.
  SetGraphicsMode();
}

Playback::Playback(std::vector<const std::vector<uint8_t>*> segments, int64_t speed_ms, bool merge)
    : files_(std::move(segments)), segmented_(files_.size() > 1), periods_(PeriodsPerFrame(speed_ms)), passes_(1),
      merge_(merge) {
  // The first segment sets the mode; the later ones draw on what it left.
  SetGraphicsMode();
  done_ = files_.empty();
}

bool Playback::Next(Picture* picture, int64_t* periods) {
  Picture drawn;
  while (!done_) {
    const std::vector<uint8_t>& data = *files_[segment_];
    const size_t frame_offset = offset_;
    const int32_t r = AnimateFrame(data.data() + offset_, data.size() - offset_);
    TakePicture(&drawn);
    int64_t held = periods_;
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
        if (more && have_pending_) pending_periods_ += 1;
        continue;
      }
      if (frames_ == 0) continue;  // nothing whole to show yet
      held = 1;
    }
    if (merge_ && have_pending_ && drawn.SameAs(pending_)) {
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

Census TakeCensus(const std::vector<uint8_t>& data) {
  Census c;
  // The records, walked for their kinds and for the place of any damage.
  size_t p = 0;
  int64_t frame = 1;
  const size_t n = data.size();
  for (;;) {
    if (n - p < 2) {
      c.damage_kind = p == n ? "no end record" : "record cut short";
      break;
    }
    const uint16_t tag = Word(&data[p]);
    size_t size = 0;
    if (tag == AnimWord) {
      size = 6;
    } else if (tag == AnimRun) {
      size = n - p >= 6 ? 6 + 2 * size_t{Word(&data[p + 4])} : 6;
    } else if (tag == AnimFull) {
      size = 2 + pc::kScreenBytes;
    } else if (tag == AnimPalette) {
      size = 2 + pc::kPaletteBytes;
    } else if (tag == AnimEnd) {
      ++c.ends;
      c.intact = true;
      break;
    } else if (tag == AnimEndFrame) {
      size = 2;
    } else {
      char kind[40];
      std::snprintf(kind, sizeof kind, "unknown tag 0x%04X", tag);
      c.damage_kind = kind;
      break;
    }
    if (n - p < size) {
      c.damage_kind = "record cut short";
      break;
    }
    switch (tag) {
      case AnimWord: ++c.words; break;
      case AnimRun: ++c.runs; break;
      case AnimFull: ++c.fulls; break;
      case AnimPalette: ++c.palettes; break;
      default:
        ++c.end_frames;
        ++frame;
        break;
    }
    p += size;
  }
  if (!c.intact) {
    c.damage_offset = p;
    c.damage_frame = frame;
  }
  // The pairs that each frame changed, from the decoder's own drawing.
  SetGraphicsMode();
  std::vector<uint8_t> before(kPixels);
  size_t offset = 0;
  for (;;) {
    std::memcpy(before.data(), pc::Screen().vram, kPixels);
    const int32_t r = AnimateFrame(data.data() + offset, data.size() - offset);
    if (r < 1) break;
    offset += 2 * static_cast<size_t>(r);
    const uint8_t* now = pc::Screen().vram;
    int64_t changed = 0;
    for (size_t i = 0; i < kPixels; i += 2) changed += (now[i] != before[i] || now[i + 1] != before[i + 1]);
    c.changed.push_back(changed);
  }
  c.frames = static_cast<int64_t>(c.changed.size());
  return c;
}

}  // namespace cel
