#include "edit/frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "show/show_writer.h"

namespace edit {
namespace {

constexpr size_t kPairs = show::kScreenPairs;

void PutLE16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

uint32_t GetLE16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }

}  // namespace

// A record of the file: the count of pairs (u32), whether the registers
// changed (one byte), each pair's position and its two bytes before the
// frame (u16 each), then the 768 registers before it when they changed.
struct Rewind::File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

Rewind::Rewind() : file_(std::make_unique<File>()) {}

Rewind::~Rewind() = default;

bool Rewind::Keep(const Screen& screen) {
  if (!last_) {
    last_ = std::make_unique<Screen>(screen);
    return true;
  }
  if (!file_->f && !(file_->f = std::tmpfile())) return false;
  record_.assign(5, 0);
  const uint8_t* before = last_->index.data();
  const uint8_t* now = screen.index.data();
  uint32_t pairs = 0;
  for (size_t w = 0; w < kPairs; w += 4) {
    // four pairs at once while nothing changed
    if (std::memcmp(before + 2 * w, now + 2 * w, 8) == 0) continue;
    for (size_t k = w; k < w + 4; ++k) {
      if (before[2 * k] == now[2 * k] && before[2 * k + 1] == now[2 * k + 1]) continue;
      PutLE16(record_, static_cast<uint32_t>(k));
      record_.push_back(before[2 * k]);
      record_.push_back(before[2 * k + 1]);
      ++pairs;
    }
  }
  std::memcpy(record_.data(), &pairs, 4);
  record_[4] = last_->dac != screen.dac;
  if (record_[4]) record_.insert(record_.end(), last_->dac.begin(), last_->dac.end());
  if (std::fseek(file_->f, static_cast<long>(size_), SEEK_SET) != 0 ||
      std::fwrite(record_.data(), record_.size(), 1, file_->f) != 1)
    return false;
  offsets_.push_back(size_);
  size_ += static_cast<int64_t>(record_.size());
  *last_ = screen;
  return true;
}

bool Rewind::Back(Screen* screen) {
  if (offsets_.empty()) return false;
  const int64_t at = offsets_.back();
  record_.resize(static_cast<size_t>(size_ - at));
  if (std::fseek(file_->f, static_cast<long>(at), SEEK_SET) != 0 ||
      std::fread(record_.data(), record_.size(), 1, file_->f) != 1)
    return false;
  uint32_t pairs = 0;
  std::memcpy(&pairs, record_.data(), 4);
  const uint8_t* p = record_.data() + 5;
  for (uint32_t k = 0; k < pairs; ++k, p += 4) {
    const size_t w = GetLE16(p);
    screen->index[2 * w] = p[2];
    screen->index[2 * w + 1] = p[3];
  }
  if (record_[4]) std::memcpy(screen->dac.data(), p, show::kPaletteBytes);
  offsets_.pop_back();
  size_ = at;
  return true;
}

bool WriteFrames(FrameSource& source, const Plan& plan, const std::array<uint8_t, show::kPaletteBytes>& look,
                 int handle, std::span<const uint8_t> facts, const std::function<void(int64_t)>& progress,
                 std::string* why) {
  show::ShowWriter writer(handle, 0);
  auto screen = std::make_unique<Screen>();
  auto refused = [&] {
    *why = "the file refused a write: " + writer.why();
    return false;
  };
  bool first = true;
  std::array<uint8_t, show::kPaletteBytes> colours = look;
  int64_t written = 0;
  int64_t read = -1;  // the last joined frame read from the source
  auto put = [&](const Step& step) {
    if (first ? screen->dac != look : screen->dac != colours) writer.Palette(screen->dac);
    colours = screen->dac;
    first = false;
    // the frame, then the same picture again for as many frames as it lasts: nothing changed, an end of frame
    for (int64_t r = 0; r < step.repeats; ++r) {
      if (!writer.Frame(screen->index)) return refused();
    }
    written += step.repeats;
    progress(read + 1 + written);
    return true;
  };

  bool backward = false;
  for (const Step& s : plan.steps) backward |= s.backward;
  std::unique_ptr<Rewind> rewind = backward ? std::make_unique<Rewind>() : nullptr;
  int64_t decoded = -1;  // the joined frame on the screen
  auto advance = [&](int64_t to) {
    while (read < to) {
      if (!source.Next(screen.get())) {
        *why = "the show ended before frame " + std::to_string(read + 2);
        return false;
      }
      decoded = ++read;
      if (read % 16 == 0) progress(read + 1 + written);
      if (rewind && decoded >= plan.first && !rewind->Keep(*screen)) {
        *why = std::string("the frames to play backwards could not be kept: ") + std::strerror(errno);
        return false;
      }
    }
    return true;
  };
  for (const Step& s : plan.steps) {
    // forwards, read on to the frame; backwards, from the last frame kept
    if (!advance(s.backward ? plan.end - 1 : s.joined)) return false;
    while (decoded > s.joined) {
      if (!rewind->Back(screen.get())) {
        *why = std::string("the frames to play backwards could not be read back: ") + std::strerror(errno);
        return false;
      }
      --decoded;
    }
    if (!put(s)) return false;
  }
  if (!writer.End(facts)) return refused();
  return true;
}

}  // namespace edit
