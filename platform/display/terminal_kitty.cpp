// The terminal screen in kitty's graphics protocol: the picture as an image
// of the screen's own 320x200 pixels, which the terminal stretches into the
// placement's 4:3 box of cells (it scales whatever it is sent).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display/terminal_encoder.h"

namespace display {
namespace {

// The id of the picture's image on the terminal.
constexpr int kKittyImage = 1;
// The most pixels whose red, green and blue bytes fit in one command of the
// protocol: 4096 characters of base 64.
constexpr int kKittyPartPixels = 4096 / 4 * 3 / 3;

// The first picture on a terminal (or after a resize, or once the terminal
// was given back and covered again), and one that changed everywhere (a mode
// set, a new palette), goes whole, as the image kKittyImage placed in the
// box. After it, on a terminal that edits an image in place, a picture sends
// only the rectangle that changed: its pixels replace those of that image's
// own frame (the root frame of the protocol's animations), and the terminal
// shows it again.
class KittyEncoder : public PictureEncoder {
 public:
  explicit KittyEncoder(const EncoderSetup& setup) : setup_(setup) {}

  void Encode(const Picture& picture, const pc::ScreenRect& changed, std::string* out) override {
    const uint32_t* argb = picture.argb;
    const bool whole = !shown_ || !setup_.kitty_edits || changed == pc::kWholeScreen;
    if (whole) {
      *out += "\x1b_Ga=d,d=A,q=2\x1b\\";  // the picture before goes
      *out += CursorTo(setup_.info, setup_.place.x, setup_.place.y);
      // C=1: the cursor stays where it is, so the terminal never scrolls for the image
      const std::string keys = "a=T,i=" + std::to_string(kKittyImage) + ",f=24,s=" + std::to_string(pc::kScreenWidth) +
                               ",v=" + std::to_string(pc::kScreenHeight) + ",c=" + std::to_string(setup_.place.cols) +
                               ",r=" + std::to_string(setup_.place.rows) + ",C=1,q=2";
      Pixels(argb, keys, "", pc::kWholeScreen, out);
      shown_ = true;
    } else if (!pc::Clip(changed).empty()) {
      // The rectangle goes as strips of rows that each fit in one command:
      // kitty (0.26) loses an edit whose data comes in several parts. X=1:
      // the pixels replace those under them (no blending).
      const pc::ScreenRect r = pc::Clip(changed);
      const int width = r.x1 - r.x0;
      const int rows = std::max(1, kKittyPartPixels / width);
      for (int y = r.y0; y < r.y1; y += rows) {
        const pc::ScreenRect strip{r.x0, y, r.x1, std::min(r.y1, y + rows)};
        const std::string keys = "a=f,i=" + std::to_string(kKittyImage) + ",r=1,x=" + std::to_string(strip.x0) +
                                 ",y=" + std::to_string(strip.y0) + ",s=" + std::to_string(width) +
                                 ",v=" + std::to_string(strip.y1 - strip.y0) + ",f=24,X=1,q=2";
        Pixels(argb, keys, "a=f,", strip, out);
      }
    }
  }

 private:
  // The pixels of a rectangle of the picture as red, green, blue bytes in
  // base 64, in commands of at most 4096 characters of data: the first with
  // keys, the rest with more_keys (the protocol wants a=f on every part of a
  // frame) and whether more follows.
  void Pixels(const uint32_t* argb, const std::string& keys, const char* more_keys, const pc::ScreenRect& r,
              std::string* out) {
    rgb_.clear();
    for (int y = r.y0; y < r.y1; ++y) {
      const uint32_t* row = argb + size_t{pc::kScreenWidth} * y;
      for (int x = r.x0; x < r.x1; ++x) {
        const uint32_t p = row[x];
        rgb_.push_back(static_cast<guchar>(p >> 16));
        rgb_.push_back(static_cast<guchar>(p >> 8));
        rgb_.push_back(static_cast<guchar>(p));
      }
    }
    gchar* data = g_base64_encode(rgb_.data(), rgb_.size());
    const size_t length = std::strlen(data);
    constexpr size_t kChunk = 4096;  // a multiple of 4: every part but the last is whole groups
    for (size_t at = 0; at < length || at == 0; at += kChunk) {
      const size_t n = std::min(kChunk, length - at);
      const bool more = at + n < length;
      *out += "\x1b_G";
      *out += at == 0 ? keys + "," : std::string(more_keys);
      *out += more ? "m=1;" : "m=0;";
      out->append(data + at, n);
      *out += "\x1b\\";
    }
    g_free(data);
  }

  const EncoderSetup setup_;
  bool shown_ = false;       // the terminal shows kKittyImage as the picture encoded last
  std::vector<guchar> rgb_;  // a rectangle's pixels on their way to the terminal
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeKittyEncoder(const EncoderSetup& setup) {
  return std::make_unique<KittyEncoder>(setup);
}

}  // namespace display
