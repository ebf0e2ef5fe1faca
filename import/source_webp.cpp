// A source that is a WebP: every one checked against its file before
// anything reads it; an animation read chunk by chunk, one frame at a time
// (FFmpeg reads WebP stills only), each frame decoded by libwebp.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include <webp/decode.h>
#include <webp/mux_types.h>

#include "import/source.h"
#include "import/source_parts.h"

namespace importer {

using namespace detail;

namespace {

uint32_t Le24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
uint32_t Le32(const uint8_t* p) { return Le24(p) | uint32_t{p[3]} << 24; }

constexpr uint32_t Tag(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} | uint32_t{static_cast<uint8_t>(name[1])} << 8 |
         uint32_t{static_cast<uint8_t>(name[2])} << 16 | uint32_t{static_cast<uint8_t>(name[3])} << 24;
}

// A picture's bitstream never needs more than this many bytes for each of
// its pixels (lossless at its very worst is 8, alpha and all), and this much
// more for its headers; a still may carry a colour profile and metadata too.
// A file that claims more for the pixels it holds is refused before its
// data are read: what is read follows the work, not the sizes a file claims.
constexpr int64_t kWebPBytesPerPixel = 16;
constexpr int64_t kWebPFrameSlack = int64_t{1} << 20;
constexpr int64_t kWebPStillSlack = int64_t{16} << 20;

int64_t WebPBound(int64_t width, int64_t height, int64_t slack) { return slack + kWebPBytesPerPixel * width * height; }

// The chunks of a RIFF file, read through a window of it: a chunk's data are
// skipped unread unless asked for.
class RiffReader {
 public:
  struct Chunk {
    uint32_t tag = 0;
    uint32_t size = 0;  // of its data
    int64_t data = 0;   // where its data start
    int64_t next = 0;   // where the next chunk starts (the data padded to an even size)
  };

  RiffReader(int fd, int64_t end, Budget* budget) : fd_(fd), end_(end), budget_(budget) {}

  // The chunk that starts at at; false at the RIFF's end, or (with why) for
  // a chunk that reaches past it.
  bool At(int64_t at, Chunk* chunk, std::string* why) {
    why->clear();
    const uint8_t* head = at + 8 <= end_ ? Peek(at, 8, why) : nullptr;
    if (!head) return false;
    chunk->tag = Le32(head);
    chunk->size = Le32(head + 4);
    chunk->data = at + 8;
    chunk->next = chunk->data + chunk->size + (chunk->size & 1);
    if (chunk->data + chunk->size > end_) {
      *why = "not a valid WebP file: a chunk reaches past its end";
      return false;
    }
    return true;
  }

  // size bytes at at, through the window (size at most kWindow), or null.
  const uint8_t* Peek(int64_t at, size_t size, std::string* why) {
    if (at < window_at_ || at + static_cast<int64_t>(size) > window_at_ + static_cast<int64_t>(window_size_)) {
      window_.resize(kWindow);
      window_at_ = at;
      window_size_ = 0;
      if (!ReadAt(at, std::min<int64_t>(kWindow, end_ - at), window_.data(), &window_size_, why)) return nullptr;
      if (window_size_ < size) {
        *why = "the file ended early";
        return nullptr;
      }
    }
    return window_.data() + (at - window_at_);
  }

  // size bytes at at, read whole into out.
  bool Read(int64_t at, size_t size, std::vector<uint8_t>* out, std::string* why) {
    out->resize(size);
    size_t got = 0;
    if (!ReadAt(at, static_cast<int64_t>(size), out->data(), &got, why)) return false;
    if (got < size) {
      *why = "the file ended early";
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;

  bool ReadAt(int64_t at, int64_t size, uint8_t* out, size_t* got, std::string* why) {
    *got = 0;
    while (static_cast<int64_t>(*got) < size) {
      const ssize_t n = pread(fd_, out + *got, static_cast<size_t>(size) - *got, static_cast<off_t>(at) + *got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      *got += static_cast<size_t>(n);
      if (budget_ && !budget_->Bytes(n)) {
        *why = budget_->Why();
        return false;
      }
    }
    return true;
  }

  int fd_;
  int64_t end_;
  Budget* budget_;
  std::vector<uint8_t> window_;
  int64_t window_at_ = 0;
  size_t window_size_ = 0;
};

// One frame of an animation, as its ANMF chunk's first 16 bytes say it.
struct WebPFrame {
  int number = 0;  // from 1
  fit::Rect rect;
  int duration = 0;      // ms
  bool blend = false;    // over the canvas by its alpha (else it replaces its rectangle)
  bool dispose = false;  // its rectangle cleared after it
};

// The first chunk of an animation from at (ANIM said first), or false at its end.
bool NextFrameChunk(RiffReader* riff, int64_t* at, bool* animated, RiffReader::Chunk* chunk, std::string* why) {
  while (riff->At(*at, chunk, why)) {
    *at = chunk->next;
    if (chunk->tag == Tag("ANIM")) *animated = true;
    if (chunk->tag != Tag("ANMF")) continue;
    if (!*animated) {
      *why = "not a valid WebP file: a frame comes before the animation's header";
      return false;
    }
    return true;
  }
  return false;
}

// The frame's place and times; false for a frame that lies off the canvas
// or claims more bytes than a picture of its size needs.
bool ReadFrameHead(RiffReader* riff, const RiffReader::Chunk& chunk, int number, int canvasWidth, int canvasHeight,
                   WebPFrame* frame, std::string* why) {
  const uint8_t* head = chunk.size >= 16 ? riff->Peek(chunk.data, 16, why) : nullptr;
  if (!head) {
    if (why->empty()) *why = "not a valid WebP file: frame " + std::to_string(number) + " is cut short";
    return false;
  }
  frame->number = number;
  frame->rect = {2 * static_cast<int>(Le24(head)), 2 * static_cast<int>(Le24(head + 3)),
                 1 + static_cast<int>(Le24(head + 6)), 1 + static_cast<int>(Le24(head + 9))};
  frame->duration = static_cast<int>(Le24(head + 12));
  frame->dispose = head[15] & 1;
  frame->blend = !(head[15] & 2);
  const fit::Rect& r = frame->rect;
  if (int64_t{r.x} + r.width > canvasWidth || int64_t{r.y} + r.height > canvasHeight) {
    *why = "libwebp: frame " + std::to_string(number) + " does not fit the canvas";
    return false;
  }
  const int64_t bound = 16 + WebPBound(r.width, r.height, kWebPFrameSlack);
  if (chunk.size > bound) {
    *why = "frame " + std::to_string(number) + " of " + std::to_string(r.width) + "x" + std::to_string(r.height) +
           " pixels claims " + Thousands(chunk.size) + " bytes; a picture of its size needs at most " +
           Thousands(bound);
    return false;
  }
  return true;
}

// The picture of a frame's data (after its 16 bytes): an optional ALPH chunk
// and a VP8 or VP8L one, as libwebp's decoder takes them; false without.
bool FrameBitstream(const uint8_t* data, size_t size, const uint8_t** start, size_t* length) {
  size_t at = 0;
  *start = nullptr;
  while (at + 8 <= size) {
    const uint32_t tag = Le32(data + at), chunkSize = Le32(data + at + 4);
    if (chunkSize > size - at - 8) return false;
    if (tag == Tag("ALPH") && !*start) {
      *start = data + at;
    } else if (tag == Tag("VP8 ") || tag == Tag("VP8L")) {
      if (!*start) *start = data + at;
      *length = static_cast<size_t>(data + at + 8 + chunkSize - *start);
      return true;
    } else {
      return false;
    }
    at += 8 + chunkSize + (chunkSize & 1);
  }
  return false;
}

bool Covers(const fit::Rect& rect, int width, int height) {
  return rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height;
}

bool Inside(const fit::Rect& rect, int x, int y) {
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// One pixel of a frame drawn over the canvas where the frame blends: the
// frame's colour over the canvas's by the frame's alpha, neither
// premultiplied, in libwebp's own integer arithmetic (so that the canvas is
// the very one its animation decoder gives).
void BlendOver(const uint8_t* src, uint8_t* dst) {
  const uint32_t srcAlpha = src[3];
  if (srcAlpha == 0) return;
  const uint32_t dstFactor = (dst[3] * (256 - srcAlpha)) >> 8;
  const uint32_t alpha = srcAlpha + dstFactor;
  const uint32_t scale = (1u << 24) / alpha;
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(((src[c] * srcAlpha + dst[c] * dstFactor) * scale) >> 24);
  dst[3] = static_cast<uint8_t>(alpha);
}

}  // namespace

// Every WebP is checked here, before FFmpeg or anything else reads it: a
// RIFF size past the file's end, a first chunk no WebP starts with, or more
// bytes than a picture of its size needs are refused at once, and so is a
// canvas of more pixels than celimport takes. An animation is read here.
bool Source::CheckWebP(std::string* why) {
  uint8_t head[64];
  ssize_t got;
  do {
    got = pread(fd_, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return true;
  const size_t n = static_cast<size_t>(got);
  riff_end_ = 8 + int64_t{Le32(head + 4)};
  if (riff_end_ > size_) {
    *why = "the file is cut short: it says it holds " + Thousands(riff_end_) + " bytes, and has " + Thousands(size_);
    return false;
  }
  const uint32_t first = n >= 20 ? Le32(head + 12) : 0;
  int width = 0, height = 0;
  if (first == Tag("VP8X") && n >= 30) {
    width = 1 + static_cast<int>(Le24(head + 24));
    height = 1 + static_cast<int>(Le24(head + 27));
    if (TooLarge(width, height, why)) return false;
    if (head[20] & 2) {
      webp_ = true;
      canvas_width_ = width;
      canvas_height_ = height;
      return true;
    }
  } else if (first == Tag("VP8 ") || first == Tag("VP8L")) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head, n, &features) != VP8_STATUS_OK) {
      *why = "not a valid WebP file: its picture's header is damaged";
      return false;
    }
    width = features.width;
    height = features.height;
    if (TooLarge(width, height, why)) return false;
  } else {
    *why = "not a valid WebP file: it holds no picture it says the size of";
    return false;
  }
  // a still is read whole, by FFmpeg
  const int64_t bound = WebPBound(width, height, kWebPStillSlack);
  if (riff_end_ > bound) {
    *why = "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels that claims " +
           Thousands(riff_end_) + " bytes; a WebP of its size needs at most " + Thousands(bound);
    return false;
  }
  return true;
}

bool Source::ScanWebP(Timeline* timeline, std::string* why) {
  RiffReader riff(fd_, riff_end_, budget_);
  timeline->starts.clear();
  timeline->drawn.clear();
  timeline->width = canvas_width_;
  timeline->height = canvas_height_;
  std::map<int, int> counts;
  double at = 0;
  int64_t offset = 12;
  bool animated = false;
  RiffReader::Chunk chunk;
  WebPFrame frame, last;
  for (int number = 1; NextFrameChunk(&riff, &offset, &animated, &chunk, why); ++number) {
    if (!ReadFrameHead(&riff, chunk, number, canvas_width_, canvas_height_, &frame, why)) return false;
    timeline->starts.push_back(at);
    // what it draws, and what the frame before clears
    timeline->drawn.push_back(Area(frame.rect) + (last.dispose ? Area(last.rect) : 0));
    at += frame.duration / 1000.0;
    if (frame.duration > 0) ++counts[frame.duration];
    last = frame;
  }
  if (!why->empty()) return false;
  if (timeline->starts.empty()) {
    *why = "no picture in it";
    return false;
  }
  int common = 0, most = 0;
  for (auto [ms, count] : counts)
    if (count > most) common = ms, most = count;
  timeline->end = at > timeline->starts.back() ? at : timeline->starts.back() + common / 1000.0;
  timeline->rate = common > 0 ? 1000.0 / common : 0;
  return true;
}

// The frames are drawn one by one onto one canvas of ours, as libwebp's
// animation decoder draws them (which keeps a second canvas and a copy of
// each): a frame that starts anew (the first, one that covers the canvas
// with no blending, one after a frame that cleared all it left) is drawn on a
// clear canvas; otherwise the last frame's rectangle is cleared where it asks
// for it, and the new frame blends over the canvas where it has alpha and
// asks to blend, except inside a rectangle just cleared. The canvas starts
// clear without being written, and a clearing clears only the part that
// frames have drawn on: the work follows the frames' rectangles, not the
// canvas's size.
bool Source::DecodeWebP(double from, const FrameSink& sink, std::string* why) {
  (void)from;
  const int width = canvas_width_, height = canvas_height_;
  const size_t stride = size_t{4} * static_cast<size_t>(width);
  std::unique_ptr<uint8_t, void (*)(void*)> canvas(
      static_cast<uint8_t*>(std::calloc(stride * static_cast<size_t>(height), 1)), std::free);
  av::Frame frame(av_frame_alloc());
  if (!canvas || !frame) {
    *why = "not enough memory for a canvas of " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = width;
  frame->height = height;
  frame->linesize[0] = static_cast<int>(stride);
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->data[0] = canvas.get();
  auto clear = [&](const fit::Rect& r) {
    for (int y = r.y; y < r.y + r.height; ++y)
      std::memset(canvas.get() + static_cast<size_t>(y) * stride + size_t{4} * static_cast<size_t>(r.x), 0,
                  size_t{4} * static_cast<size_t>(r.width));
  };

  RiffReader riff(fd_, riff_end_, budget_);
  int64_t offset = 12;
  bool animated = false;
  RiffReader::Chunk chunk, next;
  std::string problem;
  bool have = NextFrameChunk(&riff, &offset, &animated, &chunk, &problem);
  std::vector<uint8_t> data;
  std::vector<uint8_t> drawn;  // a frame that blends, decoded before it is drawn
  WebPFrame it, last;
  fit::Rect extent;  // where frames have drawn since the canvas was last cleared
  int delivered = 0;
  bool lastWasKey = false;
  double start = 0;
  bool more = true;
  for (int number = 1; have && more; ++number) {
    // the chunk after is found first, so that the last frame is known as the last
    std::string ahead;
    const bool haveNext = NextFrameChunk(&riff, &offset, &animated, &next, &ahead);
    if (!ReadFrameHead(&riff, chunk, number, width, height, &it, &problem)) break;
    if (!riff.Read(chunk.data, chunk.size, &data, &problem)) break;
    const uint8_t* bitstream = nullptr;
    size_t length = 0;
    WebPBitstreamFeatures features;
    if (!FrameBitstream(data.data() + 16, data.size() - 16, &bitstream, &length) ||
        WebPGetFeatures(bitstream, length, &features) != VP8_STATUS_OK || features.width != it.rect.width ||
        features.height != it.rect.height) {
      problem = "libwebp: frame " + std::to_string(number) + " does not fit the canvas";
      break;
    }
    const bool hasAlpha = features.has_alpha || std::memcmp(bitstream, "ALPH", 4) == 0;
    const bool key = number == 1 || ((!hasAlpha || !it.blend) && Covers(it.rect, width, height)) ||
                     (last.dispose && (Covers(last.rect, width, height) || lastWasKey));
    const bool cleared = !key && last.dispose;
    // (a frame that starts anew is decoded over its whole rectangle: what
    // was drawn inside it needs no clearing)
    const fit::Rect wiped = key ? (Holds(it.rect, extent) ? fit::Rect{} : extent) : cleared ? last.rect : fit::Rect{};
    if (budget_ && !budget_->Pixels(Area(wiped) + Area(it.rect))) break;
    clear(wiped);
    changed_ = Union(wiped, it.rect);
    extent = key ? it.rect : Union(extent, it.rect);
    const bool blends = !key && it.blend && hasAlpha;
    const size_t rowBytes = size_t{4} * static_cast<size_t>(it.rect.width);
    uint8_t* corner =
        canvas.get() + static_cast<size_t>(it.rect.y) * stride + size_t{4} * static_cast<size_t>(it.rect.x);
    bool decoded;
    if (!blends) {
      decoded =
          WebPDecodeRGBAInto(bitstream, length, corner, stride * static_cast<size_t>(it.rect.height - 1) + rowBytes,
                             static_cast<int>(stride));
    } else {
      drawn.resize(rowBytes * static_cast<size_t>(it.rect.height));
      decoded = WebPDecodeRGBAInto(bitstream, length, drawn.data(), drawn.size(), static_cast<int>(rowBytes));
      for (int y = 0; decoded && y < it.rect.height; ++y)
        for (int x = 0; x < it.rect.width; ++x) {
          const uint8_t* src = &drawn[static_cast<size_t>(y) * rowBytes + size_t{4} * static_cast<size_t>(x)];
          uint8_t* dst = corner + static_cast<size_t>(y) * stride + size_t{4} * static_cast<size_t>(x);
          if (src[3] == 255 || (cleared && Inside(last.rect, it.rect.x + x, it.rect.y + y)))
            std::memcpy(dst, src, 4);
          else
            BlendOver(src, dst);
        }
    }
    if (!decoded) {
      problem = "libwebp: frame " + std::to_string(number) + " could not be decoded";
      break;
    }
    ++delivered;
    // the last frame lasts to the end of the show, whatever its duration
    const double end = start + it.duration / 1000.0;
    more = sink(frame.get(), start, haveNext ? end : HUGE_VAL);
    start = end;
    last = it;
    lastWasKey = key;
    chunk = next;
    have = haveNext;
    if (!haveNext && !ahead.empty()) problem = ahead;
  }
  if (OverBudget(why)) return false;
  if (delivered == 0) {
    *why = !problem.empty() ? problem : "libwebp: no picture could be decoded";
    return false;
  }
  // a frame that could not be read costs the frames after it, not the show
  trouble_ = more ? problem : "";
  return true;
}

}  // namespace importer