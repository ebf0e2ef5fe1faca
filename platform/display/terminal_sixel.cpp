// The terminal screen in sixels, written from the screen's own pens and DAC:
// the screen holds at most 256 colours, so pen p is colour register p, and
// nothing is quantized. The picture is scaled to the placement's box of
// pixels by whole pixels (each pixel of the box shows the screen's pixel
// under it), and after the first picture only the cells that show a changed
// pixel are drawn again: a sixel image placed at the cursor, on the cell
// where that rectangle of cells begins, over what the terminal shows there.
//
// A terminal draws a sixel image at the cursor (its sixel scrolling mode,
// which is every terminal's default), from the top of the cursor's cell, so
// an image drawn again starts on a cell; its bands of six rows of pixels
// begin there, and the last band of an image whose height is not a multiple
// of six draws only the rows it has (the rest of its bits are 0, which leave
// the pixels under them as they are: the image's second parameter is 1).
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/display/terminal_encoder.h"

namespace display {
namespace {

constexpr int kBandRows = 6;  // rows of pixels in a band of sixels
constexpr int kNotKnown = -1;

class SixelEncoder : public PictureEncoder {
 public:
  explicit SixelEncoder(const EncoderSetup& setup)
      : setup_(setup),
        cell_width_(std::max(setup.size.cell_width, 1)),
        cell_height_(std::max(setup.size.cell_height, 1)),
        width_(setup.place.cols * cell_width_),
        height_(setup.place.rows * cell_height_),
        masks_(size_t{pc::kDacRegisters} * width_, 0) {
    for (int x = 0; x < width_; ++x) source_x_.push_back(x * pc::kScreenWidth / width_);
    for (int y = 0; y < height_; ++y) source_y_.push_back(y * pc::kScreenHeight / height_);
    std::fill(std::begin(known_), std::end(known_), kNotKnown);
    std::fill(std::begin(last_), std::end(last_), -1);
  }

  void Encode(const Picture& picture, const pc::ScreenRect& changed, std::string* out) override {
    const pc::ScreenRect r = shown_ ? pc::Clip(changed) : pc::kWholeScreen;
    if (r.empty()) return;
    // the box's pixels that show a changed pixel of the screen, then the cells that hold them
    const int x0 = FirstShowing(source_x_, r.x0), x1 = FirstShowing(source_x_, r.x1);
    const int y0 = FirstShowing(source_y_, r.y0), y1 = FirstShowing(source_y_, r.y1);
    shown_ = true;
    if (x0 >= x1 || y0 >= y1) return;  // a box smaller than the screen shows none of them
    const int col0 = x0 / cell_width_, col1 = (x1 + cell_width_ - 1) / cell_width_;
    const int row0 = y0 / cell_height_, row1 = (y1 + cell_height_ - 1) / cell_height_;
    *out += CursorTo(setup_.info, setup_.place.x + col0, setup_.place.y + row0);
    Image(picture, col0 * cell_width_, row0 * cell_height_, std::min(col1 * cell_width_, width_),
          std::min(row1 * cell_height_, height_), out);
  }

 private:
  // The first of the box's pixels (along one side) that shows the screen's
  // pixel `source` or one after it.
  static int FirstShowing(const std::vector<int>& map, int source) {
    return static_cast<int>(std::lower_bound(map.begin(), map.end(), source) - map.begin());
  }

  static void Number(int n, std::string* out) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out->append(digits, end);
  }

  // n sixels of the same bits: repeated with ! when that is shorter.
  static void Run(int bits, int n, std::string* out) {
    const char c = static_cast<char>('?' + bits);
    if (n > 3) {
      *out += '!';
      Number(n, out);
      *out += c;
    } else {
      out->append(static_cast<size_t>(n), c);
    }
  }

  // A 6-bit DAC value as the percentage a sixel colour is given in.
  static int Percent(uint8_t v) { return (pc::Widen6(v) * 100 + 127) / 255; }

  // Selects pen p's colour register, defining it first when the terminal
  // may not hold the pen's colour in it (xterm does not select a register
  // that it is given a colour for).
  void Select(int p, const uint8_t* dac, std::string* out) {
    const uint8_t* rgb = dac + 3 * p;
    const int colour = (rgb[0] & 63) << 12 | (rgb[1] & 63) << 6 | (rgb[2] & 63);
    if (known_[p] != colour) {
      known_[p] = colour;
      *out += '#';
      Number(p, out);
      *out += ";2;";
      Number(Percent(rgb[0]), out);
      *out += ';';
      Number(Percent(rgb[1]), out);
      *out += ';';
      Number(Percent(rgb[2]), out);
    }
    *out += '#';
    Number(p, out);
  }

  // The box's pixels x0..x1, y0..y1 as a sixel image at the cursor.
  void Image(const Picture& picture, int x0, int y0, int x1, int y1, std::string* out) {
    const int w = x1 - x0, h = y1 - y0;
    // Registers that are each image's own start unknown in every image.
    if (!setup_.shared_registers) std::fill(std::begin(known_), std::end(known_), kNotKnown);
    *out += "\x1bP0;1;0q\"1;1;";
    Number(w, out);
    *out += ';';
    Number(h, out);
    for (int top = 0; top < h; top += kBandRows) {
      if (top > 0) *out += '-';
      Band(picture, x0, w, y0 + top, std::min(kBandRows, h - top), out);
    }
    *out += "\x1b\\";
  }

  // One band of rows rows from y, columns x0 to x0 + w: for each pen in it,
  // its bits in every column from the band's first to the last it has bits in.
  void Band(const Picture& picture, int x0, int w, int y, int rows, std::string* out) {
    // the band's rows of the box that show the same row of the screen go together
    const uint8_t* source[kBandRows];
    int bits[kBandRows];
    int groups = 0;
    for (int k = 0; k < rows; ++k) {
      const uint8_t* row = picture.pens + size_t{pc::kScreenWidth} * source_y_[y + k];
      if (groups > 0 && source[groups - 1] == row) {
        bits[groups - 1] |= 1 << k;
      } else {
        source[groups] = row;
        bits[groups++] = 1 << k;
      }
    }
    pens_.clear();
    for (int x = 0; x < w; ++x) {
      const int sx = source_x_[x0 + x];
      for (int g = 0; g < groups; ++g) {
        const uint8_t p = source[g][sx];
        uint8_t& mask = masks_[size_t{p} * width_ + x];
        if (last_[p] < 0) {
          pens_.push_back(p);
          first_[p] = x;
        }
        last_[p] = x;
        mask = static_cast<uint8_t>(mask | bits[g]);
      }
    }
    for (size_t i = 0; i < pens_.size(); ++i) {
      const int p = pens_[i];
      if (i > 0) *out += '$';
      Select(p, picture.dac, out);
      uint8_t* mask = &masks_[size_t(p) * width_];
      if (first_[p] > 0) Run(0, first_[p], out);
      int run_bits = mask[first_[p]], run = 0;
      for (int x = first_[p]; x <= last_[p]; ++x) {
        if (mask[x] != run_bits) {
          Run(run_bits, run, out);
          run_bits = mask[x];
          run = 0;
        }
        ++run;
        mask[x] = 0;
      }
      Run(run_bits, run, out);
      last_[p] = -1;
    }
  }

  const EncoderSetup setup_;
  const int cell_width_, cell_height_;
  const int width_, height_;      // the placement's box in pixels
  std::vector<int> source_x_;     // the screen's column that each column of the box shows
  std::vector<int> source_y_;     // and the row that each row shows
  bool shown_ = false;            // the terminal shows the picture encoded last
  int known_[pc::kDacRegisters];  // each register's colour on the terminal as 6-bit RGB (kNotKnown)
  // a band's pens in the order met, each one's bits in every column of the
  // box (0 outside the band being written), and its first and last columns
  std::vector<uint8_t> masks_;
  std::vector<int> pens_;
  int first_[pc::kDacRegisters] = {};
  int last_[pc::kDacRegisters];  // -1: the pen is not in the band (yet)
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeSixelEncoder(const EncoderSetup& setup) {
  return std::make_unique<SixelEncoder>(setup);
}

}  // namespace display
