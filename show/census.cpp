// The census of a show's records, which celinfo reports: taken without
// drawing, record by record.
#include "show/census.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/input.h"
#include "show/records.h"

namespace show {
namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

CensusTaker::CensusTaker() : screen_(kScreenPixels, 0), stamp_(kScreenPairs, 0), before_(kScreenPairs, 0) {
  // the first frame is drawn over the black screen of the mode set
  touched_.reserve(kScreenPairs);
  histogram_.assign(kScreenPairs + 1, 0);
}

void CensusTaker::Touch(size_t pair) {
  if (stamp_[pair] == frame_stamp_) return;
  stamp_[pair] = frame_stamp_;
  before_[pair] = static_cast<uint16_t>(screen_[2 * pair] | screen_[2 * pair + 1] << 8);
  touched_.push_back(static_cast<uint32_t>(pair));
}

// Pairs beyond the last one of the screen are not stored, as the decoder does.
void CensusTaker::Store(size_t position, const uint8_t* pairs, size_t count) {
  if (position >= kScreenPairs) return;
  const size_t shown = std::min(count, kScreenPairs - position);
  for (size_t i = 0; i < shown; ++i) Touch(position + i);
  std::memcpy(&screen_[2 * position], pairs, 2 * shown);
}

void CensusTaker::EndFrame() {
  int64_t changed = 0;
  for (uint32_t pair : touched_) {
    changed += before_[pair] != static_cast<uint16_t>(screen_[2 * pair] | screen_[2 * pair + 1] << 8);
  }
  touched_.clear();
  if (++frame_stamp_ == 0) {
    // the stamps wrapped: none may pass for the new frame's
    std::fill(stamp_.begin(), stamp_.end(), 0);
    frame_stamp_ = 1;
  }
  ++histogram_[static_cast<size_t>(changed)];
  if (series_) series_->Add(changed);
  ++c_.frames;
}

// Takes whole records from the front of the bytes; returns how many it used.
size_t CensusTaker::Records(const uint8_t* data, size_t n, bool last) {
  size_t p = 0;
  while (!done_) {
    if (n - p < 2) {
      if (last) {
        p_ = offset_ + p;
        Stop(p == n ? "no end record" : "record cut short");
      }
      break;
    }
    const uint16_t tag = Word(&data[p]);
    size_t size = 0;
    if (tag == AnimWord) {
      size = 6;
    } else if (tag == AnimRun) {
      size = n - p >= 6 ? 6 + 2 * size_t{Word(&data[p + 4])} : 6;
    } else if (tag == AnimFull) {
      size = 2 + kScreenPixels;
    } else if (tag == AnimPalette) {
      size = 2 + kPaletteBytes;
    } else if (tag == AnimEnd) {
      ++c_.ends;
      c_.intact = true;
      c_.end_offset = offset_ + p + 2;
      done_ = true;
      break;
    } else if (tag == AnimEndFrame) {
      size = 2;
    } else {
      char kind[40];
      std::snprintf(kind, sizeof kind, "unknown tag 0x%04X", tag);
      p_ = offset_ + p;
      Stop(kind);
      break;
    }
    if (n - p < size) {
      if (last) {
        p_ = offset_ + p;
        Stop("record cut short");
      }
      break;
    }
    switch (tag) {
      case AnimWord:
        ++c_.words;
        Store(Word(&data[p + 2]), &data[p + 4], 1);
        break;
      case AnimRun:
        ++c_.runs;
        Store(Word(&data[p + 2]), &data[p + 6], Word(&data[p + 4]));
        break;
      case AnimFull:
        ++c_.fulls;
        Store(0, &data[p + 2], kScreenPairs);
        break;
      case AnimPalette: ++c_.palettes; break;
      default:
        ++c_.end_frames;
        ++frame_;
        EndFrame();
        break;
    }
    p += size;
  }
  if (!done_) p_ = offset_ + p;
  return p;
}

void CensusTaker::Stop(const char* kind) {
  c_.damage_kind = kind;
  done_ = true;
}

void CensusTaker::Feed(const uint8_t* data, size_t n) {
  bytes_ += n;
  if (done_) return;
  if (pending_.empty()) {
    const size_t used = Records(data, n, false);
    offset_ += used;
    pending_.assign(data + used, data + n);
    return;
  }
  // a record begun in the bytes before: as few bytes as finish it, then the rest
  pending_.insert(pending_.end(), data, data + n);
  const size_t used = Records(pending_.data(), pending_.size(), false);
  offset_ += used;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

Census CensusTaker::Finish() {
  if (!done_) {
    Records(pending_.data(), pending_.size(), true);
  }
  if (!c_.intact) {
    c_.damage_offset = p_;
    c_.damage_frame = frame_;
  }
  // the least, the middle and the most pairs changed, from the count of frames by pairs changed
  if (c_.frames > 0) {
    const int64_t middle_low = (c_.frames - 1) / 2, middle_high = c_.frames / 2;
    int64_t seen = 0, low = -1, high = -1;
    c_.changed_min = -1;
    for (size_t v = 0; v < histogram_.size(); ++v) {
      if (histogram_[v] == 0) continue;
      if (c_.changed_min < 0) c_.changed_min = static_cast<int64_t>(v);
      c_.changed_max = static_cast<int64_t>(v);
      seen += histogram_[v];
      if (low < 0 && seen > middle_low) low = static_cast<int64_t>(v);
      if (high < 0 && seen > middle_high) high = static_cast<int64_t>(v);
    }
    c_.changed_median = (low + high) / 2;
  }
  return c_;
}

Census TakeCensus(const std::vector<uint8_t>& data) {
  CensusTaker taker;
  taker.Feed(data.data(), data.size());
  Census census = taker.Finish();
  census.facts_reading = facts::Read(data, &census.facts);
  return census;
}

bool CensusOfFile(const std::string& path, Census* census, size_t* bytes, std::string* why, ChangeCounter* changes) {
  const int fd = io::OpenInput(path.c_str(), why);
  if (fd < 0) return false;
  const bool taken = CensusOfInput(fd, census, bytes, why, changes);
  close(fd);
  return taken;
}

bool CensusOfInput(int fd, Census* census, size_t* bytes, std::string* why, ChangeCounter* changes) {
  CensusTaker taker;
  taker.KeepChanges(changes);
  std::vector<uint8_t> buffer(1 << 18);
  size_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    taker.Feed(buffer.data(), static_cast<size_t>(n));
    if (taker.done()) {
      // what follows the end is counted in the size only
      struct stat st;
      if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > total) total = static_cast<size_t>(st.st_size);
      break;
    }
  }
  *census = taker.Finish();
  // the sound's size, not the sound: nothing that takes a census plays it
  const bool read = facts::ReadFromFile(fd, &census->facts_reading, &census->facts, why, false);
  *bytes = total;
  return read;
}

}  // namespace show
