// A show's bytes as a reader takes them: a whole file in memory, or a file
// read as it is taken, through a window that holds what one frame needs, so
// that the memory of a reading does not grow with the show's length. And what
// the block of facts at its end says for playing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "show/facts.h"

namespace show {

// The whole file, as celshow loads it (only a regular file).
bool LoadFile(const std::string& path, std::vector<uint8_t>* data, std::string* why);

class ShowBytes {
 public:
  ShowBytes() = default;
  explicit ShowBytes(const std::vector<uint8_t>& whole) : whole_(&whole), size_(whole.size()) {}
  ~ShowBytes();
  ShowBytes(const ShowBytes&) = delete;
  ShowBytes& operator=(const ShowBytes&) = delete;

  // Opens the file to be read as it is taken (only a regular file, as
  // LoadFile takes); false with the reason.
  bool Open(const std::string& path, std::string* why);
  // The same of a file the caller opened for reading, which this takes over
  // (closed here, on failure too).
  bool Adopt(int fd, std::string* why);
  // Its size when it was opened.
  size_t size() const { return size_; }
  // The bytes from offset on: at least want of them, fewer only where the
  // show ends (or where the file, shortened meanwhile, can be read no
  // further); their count in *got. Valid until the next call.
  const uint8_t* At(size_t offset, size_t want, size_t* got);
  // The facts at the end, as facts::Read finds them; from a file, the sound's
  // stream only when `sound` (its place and size are in the reading).
  facts::Reading Facts(facts::ShowFacts* out, bool sound = true);
  // How many bytes are read from a file at least at once (tests make it small).
  void SetWindow(size_t bytes) { window_min_ = bytes; }

 private:
  const std::vector<uint8_t>* whole_ = nullptr;
  int fd_ = -1;
  size_t size_ = 0;
  std::vector<uint8_t> window_;
  size_t window_start_ = 0;  // the file offset of window_[0]
  size_t window_min_ = size_t{1} << 20;
};

// What the block of facts after the end record (celanm(5)) stores for
// playing the show: the pace, none when the file has no intact block or a
// block without one; and the sound (an Ogg Opus stream) that goes with that
// pace, null for none or when it is not asked for (`sound` false: whether
// the show carries one is still said). The block is read once.
struct StoredPlay {
  std::optional<int64_t> pace;
  std::shared_ptr<const std::vector<uint8_t>> sound;
  bool carries_sound = false;
};
StoredPlay StoredFacts(ShowBytes& show, bool sound = true);
// The pace alone, of a whole file in memory.
std::optional<int64_t> StoredPace(const std::vector<uint8_t>& data);

}  // namespace show
