// A show's bytes, whole or read as they are taken, and the facts at their end.
#include "show/show_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/input.h"

namespace show {

bool LoadFile(const std::string& path, std::vector<uint8_t>* data, std::string* why) {
  return io::ReadInput(path.c_str(), data, why);
}

std::optional<int64_t> StoredPace(const std::vector<uint8_t>& data) {
  ShowBytes show(data);
  return StoredFacts(show).pace;
}

// Only a ShowBytes opened on a file holds a descriptor; one over a whole vector keeps fd_ at -1
// and closes nothing.
ShowBytes::~ShowBytes() {
  if (fd_ >= 0) close(fd_);
}

bool ShowBytes::Open(const std::string& path, std::string* why) {
  const int fd = io::OpenInput(path.c_str(), why);
  if (fd < 0) return false;
  return Adopt(fd, why);
}

// The descriptor is owned from here: it is closed when fstat fails, and the one held before is
// closed only once the new one is taken. Clearing whole_ and the window keeps no bytes of an
// earlier source from being served.
bool ShowBytes::Adopt(int fd, std::string* why) {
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

// Past the end this gives a static byte with *got 0, never null. In memory *got is everything
// left, not capped at want.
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
  // A window is reused only when it holds all wanted bytes. Otherwise it is read again from
  // offset: with size 1000 and window_min_ 256, At(900, 10) reads min(max(10, 256), 100) = 100
  // bytes.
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
  // A file that can't be read gives an empty Reading (kNone), and its reason is dropped.
  if (!facts::ReadFromFile(fd_, &reading, out, &why, sound)) return facts::Reading{};
  return reading;
}

StoredPlay StoredFacts(ShowBytes& show, bool sound) {
  facts::ShowFacts found;
  StoredPlay stored;
  const facts::Reading reading = show.Facts(&found, sound);
  if (reading.found != facts::Found::kIntact) return stored;
  if (found.pace_ms) stored.pace = int64_t{*found.pace_ms};
  // This is taken from the reading's size, so it is still known when `sound` is false and no
  // stream was read.
  stored.carries_sound = reading.sound_bytes > 0;
  if (sound && !found.sound.empty())
    stored.sound = std::make_shared<const std::vector<uint8_t>>(std::move(found.sound));
  return stored;
}

}  // namespace show
