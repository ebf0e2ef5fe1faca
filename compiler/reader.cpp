/*
 * Runs one format's decoding over a picture's bytes, read from a file or from memory, and moves
 * the picture into the caller's Image only when the decoding returns 0. RunReader builds a scratch
 * record and a ReaderInput, and Run calls the decoding, which sizes the record and then calls
 * AllocatePixels. ReaderInput serves file bytes from a window of its own buffer. Past the end it
 * gives the reader's chosen value while its position keeps counting. RequireSize sets a size that
 * AllocatePixels holds every later picture to.
 */
#include "compiler/reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>

#include "io/input.h"

namespace {

// 0x0 means any size; shared by every reader until RequireSize is called again.
uint16_t RequiredWidth = 0, RequiredHeight = 0;
uint16_t RefusedWidth = 0, RefusedHeight = 0;

// A stream opened "rb", closed when it goes out of scope. Only a regular file
// is opened, and the open never waits on a FIFO.
class ReaderFile {
 public:
  explicit ReaderFile(const char* name) {
    std::string why;
    const int fd = io::OpenInput(name, &why);
    // When fdopen fails, the descriptor is closed here, because no FILE owns it; file_ stays null
    // and RunReader reports the image as not opened.
    if (fd >= 0 && !(file_ = fdopen(fd, "rb"))) close(fd);
  }
  ~ReaderFile() {
    if (file_) std::fclose(file_);
  }
  ReaderFile(const ReaderFile&) = delete;
  ReaderFile& operator=(const ReaderFile&) = delete;
  explicit operator bool() const { return file_ != nullptr; }
  FILE* get() const { return file_; }

 private:
  FILE* file_ = nullptr;
};

// The scratch record is taken by value, so it goes when this call ends, whether or not the
// decoding failed.
int Run(ReaderInput& in, ImagePtr scratch, ImagePtr* image, const ImageReader& reader) {
  if (int status = reader.decode(in, *scratch)) return status;
  HandOver(*scratch, **image);
  return code::kOk;
}

}  // namespace

void RequireSize(uint16_t width, uint16_t height) {
  RequiredWidth = width;
  RequiredHeight = height;
}

void RefusedSize(uint16_t* width, uint16_t* height) {
  *width = RefusedWidth;
  *height = RefusedHeight;
}

int AllocatePixels(Image& scratch) {
  uint64_t size = uint64_t{scratch.Width} * scratch.Height * 3;
  // Width and height are 16-bit, so 65535 x 65535 x 3 = 12,884,508,675 bytes can exceed 32 bits
  // and is refused; 320 x 200 needs 192,000.
  if (size == 0 || size > UINT32_MAX) return code::kNoMemoryImage;
  // The refused size is kept for RefusedSize, and nothing is allocated.
  if ((RequiredWidth || RequiredHeight) && (scratch.Width != RequiredWidth || scratch.Height != RequiredHeight)) {
    RefusedWidth = scratch.Width;
    RefusedHeight = scratch.Height;
    return code::kBadResolution;
  }
  scratch.Data = dos::MallocBuffer(static_cast<size_t>(size));
  return scratch.Data ? code::kOk : code::kNoMemoryImage;
}

int ReaderInput::Refill() {
  window_position_ = Position();
  start_ = at_ = end_ = buffer_;
  // A memory input has no file, so once its window is used up every further byte is past the end.
  if (file_ && !past_end_) {
    size_t got = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (got > 0) {
      end_ = buffer_ + got;
      return *at_++;
    }
  }
  past_end_ = true;
  // The window stays empty, so each later Get8 comes back here and moves the position on by one.
  ++window_position_;
  return past_end_value_;
}

size_t ReaderInput::Read(void* into, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(into);
  size_t at_hand = std::min(count, static_cast<size_t>(end_ - at_));
  if (at_hand) std::memcpy(out, at_, at_hand);  // a file not read yet has no window at all
  at_ += at_hand;
  size_t got = at_hand;
  if (got < count && file_ && !past_end_) {
    // the rest straight from the file, past our buffer
    window_position_ = Position();
    start_ = at_ = end_ = buffer_;
    size_t more = std::fread(out + got, 1, count - got, file_);
    window_position_ += more;
    got += more;
  }
  // A short read marks the input as past the end, but the position counts only the bytes that were
  // there.
  if (got < count) past_end_ = true;
  return got;
}

void ReaderInput::Skip(uint64_t count) {
  const uint64_t at_hand = static_cast<uint64_t>(end_ - at_);
  if (count <= at_hand) {
    at_ += count;
    return;
  }
  const uint64_t target = Position() + count;
  window_position_ = target;
  // An empty window at the target makes Position report the target, even for memory or past the
  // end, and the next Get8 refills.
  start_ = at_ = end_;
  if (!file_) return;
  start_ = at_ = end_ = buffer_;
  // beyond what a file offset can say, or beyond the end: every byte from here on is past the end
  if (target > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
      fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0)
    fseeko(file_, 0, SEEK_END);
}

uint64_t ReaderInput::Length() const {
  if (!file_) return length_;
  struct stat st;
  // A failed fstat reports length 0.
  if (fstat(fileno(file_), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int RunReader(const char* name, ImagePtr* image, const ImageReader& reader) {
  ImagePtr scratch = NewImageRecord();
  if (!scratch) return code::kNoMemoryImage;
  ReaderFile file(name);
  if (!file) return code::kCannotOpenImage;
  ReaderInput in(file.get(), reader.past_end);
  return Run(in, std::move(scratch), image, reader);
}

// Reads bytes in place with the same past-end value and the same hand-over as a file.
int RunReader(std::span<const uint8_t> bytes, ImagePtr* image, const ImageReader& reader) {
  ImagePtr scratch = NewImageRecord();
  if (!scratch) return code::kNoMemoryImage;
  ReaderInput in(bytes, reader.past_end);
  return Run(in, std::move(scratch), image, reader);
}
