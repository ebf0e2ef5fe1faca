// The frames of a show from its pictures: the first whole, the later ones
// through the encoder, each frame gathered and written in one go.
#include "show/show_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "show/encode.h"
#include "show/records.h"

namespace show {

int64_t FramesInOrder(int64_t count, bool pingPong) { return pingPong && count > 1 ? 2 * count - 1 : count; }

int64_t PictureOfFrame(int64_t k, int64_t count) { return k < count ? k : 2 * (count - 1) - k; }

ShowWriter::ShowWriter(int handle, unsigned diffmin) : handle_(handle), diffmin_(diffmin) {}

void ShowWriter::Palette(std::span<const uint8_t> registers) {
  PutWord(&records_, AnimPalette);
  records_.insert(records_.end(), registers.begin(), registers.end());
}

bool ShowWriter::Frame(std::span<const uint8_t> picture) {
  if (picture.size() != kScreenPixels) {
    why_ =
        "a picture of " + std::to_string(picture.size()) + " bytes, not the screen's " + std::to_string(kScreenPixels);
    return false;
  }
  if (frames_ == 0) {
    PutWord(&records_, AnimFull);
    records_.insert(records_.end(), picture.begin(), picture.end());
  } else {
    EncodeChanges(previous_.data(), picture.data(), kScreenPixels, kScreenPairs, diffmin_, &records_);
  }
  PutWord(&records_, AnimEndFrame);
  previous_.assign(picture.begin(), picture.end());
  ++frames_;
  return HandOver();
}

bool ShowWriter::End(std::span<const uint8_t> facts) {
  PutWord(&records_, AnimEnd);
  records_.insert(records_.end(), facts.begin(), facts.end());
  return HandOver();
}

bool ShowWriter::HandOver() {
  const uint8_t* at = records_.data();
  size_t left = failed_ ? 0 : records_.size();
  while (left > 0) {
    const ssize_t n = write(handle_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // a file that takes nothing more is full, or gone
      why_ = n < 0 ? std::strerror(errno) : "the file took no more bytes";
      failed_ = true;
      break;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  records_.clear();
  return !failed_;
}

}  // namespace show
