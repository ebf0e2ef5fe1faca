// The terminal screen in symbols: the picture matched by libchafa to block
// characters in two colours a cell, and only the cells that differ from what
// the terminal shows are written. Matching is the costly part, so only the
// rows of cells that a change reaches are matched again wherever libchafa
// matches them alone exactly as within the whole picture.
#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/display/terminal_encoder.h"

namespace display {
namespace {

// The pixels a side of a cell that libchafa matches symbols on (8).
constexpr int kSymbolPixels = CHAFA_SYMBOL_WIDTH_PIXELS;
static_assert(CHAFA_SYMBOL_WIDTH_PIXELS == CHAFA_SYMBOL_HEIGHT_PIXELS);
// How libswscale scales the picture to those pixels, where it does.
constexpr int kPrescaleFilter = SWS_BILINEAR;

// One cell of a picture in symbols: the character and its two colours (packed
// RGB, or pen numbers in the indexed modes).
struct Cell {
  gunichar c = 0;
  int fg = -1, bg = -1;
  bool operator==(const Cell&) const = default;
};

// libchafa on this thread alone while it lives. A band is a few rows of cells:
// libchafa would start its worker threads afresh for each one and spend more
// on that than on the cells.
class OnThisThread {
 public:
  OnThisThread() : threads_(chafa_get_n_threads()) { chafa_set_n_threads(1); }
  ~OnThisThread() { chafa_set_n_threads(threads_); }
  OnThisThread(const OnThisThread&) = delete;
  OnThisThread& operator=(const OnThisThread&) = delete;

 private:
  const int threads_;
};

class SymbolsEncoder : public PictureEncoder {
 public:
  explicit SymbolsEncoder(const EncoderSetup& setup) : setup_(setup), place_(setup.place) {}
  ~SymbolsEncoder() override { sws_freeContext(scaler_); }
  SymbolsEncoder(const SymbolsEncoder&) = delete;
  SymbolsEncoder& operator=(const SymbolsEncoder&) = delete;

  void Encode(const Picture& picture, const pc::ScreenRect& changed, std::string* out) override {
    argb_ = picture.argb;
    changed_ = changed;
    out_ = out;
    MatchSymbols();
    EncodeChangedCells();
  }

 private:
  // A canvas of the placement's width and the given number of its rows.
  ChafaCanvas* MakeCanvas(int rows) const {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, place_.cols, rows);
    chafa_canvas_config_set_cell_geometry(config, std::max(setup_.size.cell_width, 1),
                                          std::max(setup_.size.cell_height, 1));
    chafa_canvas_config_set_canvas_mode(config, setup_.colours);
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    // block shapes of one cell each: the same on every terminal font
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK |
                                                                       CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE |
                                                                          CHAFA_SYMBOL_TAG_BAD));
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_symbol_map_unref(symbols);
    chafa_canvas_config_set_work_factor(config, 0.2f);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
  }

  // The symbols of the picture into want_: on a new canvas all of them, else
  // only the bands of rows that hold what changed, when the canvas allows it.
  void MatchSymbols() {
    const bool whole = !canvas_;
    if (whole) {
      canvas_.reset(MakeCanvas(place_.rows));
      want_.assign(static_cast<size_t>(place_.cols) * place_.rows, Cell{});
      // Where libchafa scales the picture's rows up to its cells' pixels, it
      // samples a band drawn alone otherwise than the same cells within the
      // whole picture (the ends of the picture meet the ends of the canvas,
      // so the step is not a band's own proportion): no band is exact there,
      // and the picture is scaled first instead. Where it scales them down,
      // bands of the picture itself may be exact (as at 80x24).
      const bool scales_up = place_.rows * kSymbolPixels > pc::kScreenHeight;
      band_rows_ = scales_up ? 0 : BandRows();
      prescaled_ = scales_up && PrescaledBands();
      if (prescaled_) {
        band_rows_ = 1;
      } else {
        planes_ = {}, scaled_ = {};
      }
      band_canvas_.reset(band_rows_ > 0 ? MakeCanvas(band_rows_) : nullptr);
      matched_.clear();  // no cells matched from scaled pixels yet
    }
    if (prescaled_) {
      MatchPrescaled();
      return;
    }
    if (whole || band_rows_ == 0) {
      DrawBand(canvas_.get(), 0, place_.rows, argb_);
      ReadCells(canvas_.get(), 0, place_.rows, want_.data());
      return;
    }
    OnThisThread one;
    for (int row = 0; row < place_.rows; row += band_rows_) {
      const int y0 = BandTop(row), y1 = BandTop(row + band_rows_);
      if (y1 <= changed_.y0 || y0 >= changed_.y1 || changed_.empty()) continue;
      DrawBand(band_canvas_.get(), row, band_rows_, argb_);
      ReadCells(band_canvas_.get(), row, band_rows_, want_.data());
    }
  }

  // Where libchafa scales the picture up to its cells' pixels (8x8 a cell in
  // symbols), the rows it samples for a band alone are not those it samples
  // for the same cells within the whole picture. There the picture is scaled
  // once, by libswscale, to exactly the canvas's pixels, and libchafa matches
  // the cells at one pixel for one, each row of cells on its own: a row comes
  // from the same scaled pixels whether matched alone or with the others, so
  // only the rows whose scaled pixels changed are matched again.
  void MatchPrescaled() {
    Prescale(argb_, scaled_.data());
    const size_t row_pixels = size_t(place_.cols) * kSymbolPixels * kSymbolPixels;
    const bool all = matched_.size() != scaled_.size();
    std::vector<int> rows;
    for (int row = 0; row < place_.rows; ++row) {
      const size_t first = row * row_pixels;
      if (all || !std::equal(scaled_.begin() + first, scaled_.begin() + first + row_pixels, matched_.begin() + first)) {
        rows.push_back(row);
      }
    }
    if (rows.size() * 2 >= size_t(place_.rows)) {
      // half or more changed: one draw of the whole canvas, on libchafa's
      // threads, costs no more and ends sooner
      DrawScaled(canvas_.get(), 0, place_.rows, scaled_.data());
      ReadCells(canvas_.get(), 0, place_.rows, want_.data());
    } else if (!rows.empty()) {
      OnThisThread one;
      for (int row : rows) {
        DrawScaled(band_canvas_.get(), row, 1, scaled_.data());
        ReadCells(band_canvas_.get(), row, 1, want_.data());
      }
    }
    matched_.swap(scaled_);
    if (scaled_.size() != matched_.size()) scaled_.resize(matched_.size());
  }

  // Makes the scaler to the canvas's pixels and tries once that a row of
  // cells matched alone (on this thread) from pixels at one for one is the
  // same row matched within the whole canvas (on libchafa's threads): on the
  // first, second, middle and last rows, full of colours with no pattern to
  // them (the rest black, which costs little to match). False otherwise, and
  // the picture is matched whole each time.
  bool PrescaledBands() {
    const int width = place_.cols * kSymbolPixels, height = place_.rows * kSymbolPixels;
    scaler_ = sws_getCachedContext(scaler_, pc::kScreenWidth, pc::kScreenHeight, AV_PIX_FMT_GBRP, width, height,
                                   AV_PIX_FMT_GBRP, kPrescaleFilter, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    const size_t n = size_t{pc::kScreenWidth} * pc::kScreenHeight, m = size_t(width) * height;
    planes_.assign(3 * n + 3 * m, 0);
    scaled_.assign(m, 0xFF000000u);
    const int last = place_.rows - 1;
    const std::set<int> tried = {0, std::min(1, last), place_.rows / 2, last};
    const size_t row_pixels = size_t(width) * kSymbolPixels;
    uint32_t state = kBusySeed;
    for (int row : tried) Busy(scaled_.data() + row * row_pixels, scaled_.data() + (row + 1) * row_pixels, &state);
    std::vector<Cell> whole(static_cast<size_t>(place_.cols) * place_.rows), alone(whole.size());
    DrawScaled(canvas_.get(), 0, place_.rows, scaled_.data());
    ReadCells(canvas_.get(), 0, place_.rows, whole.data());
    Canvas band(MakeCanvas(1));
    OnThisThread one;
    bool same = true;
    for (int row : tried) {
      DrawScaled(band.get(), row, 1, scaled_.data());
      ReadCells(band.get(), row, 1, alone.data());
      const size_t first = size_t(row) * place_.cols;
      same = same && std::equal(whole.begin() + first, whole.begin() + first + place_.cols, alone.begin() + first);
    }
    return same;
  }

  // The picture scaled to the canvas's pixels (cols*8 x rows*8) into `out`.
  // libswscale scales planes of green, blue and red as such (packed pixels
  // would go through another colour space, and slower).
  void Prescale(const uint32_t* argb, uint32_t* out) {
    const int width = place_.cols * kSymbolPixels, height = place_.rows * kSymbolPixels;
    const size_t n = size_t{pc::kScreenWidth} * pc::kScreenHeight, m = size_t(width) * height;
    uint8_t* in = planes_.data();
    uint8_t* scaled = in + 3 * n;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t p = argb[i];
      in[i] = static_cast<uint8_t>(p >> 8), in[n + i] = static_cast<uint8_t>(p),
      in[2 * n + i] = static_cast<uint8_t>(p >> 16);
    }
    const uint8_t* src[4] = {in, in + n, in + 2 * n, nullptr};
    const int src_stride[4] = {pc::kScreenWidth, pc::kScreenWidth, pc::kScreenWidth, 0};
    uint8_t* dst[4] = {scaled, scaled + m, scaled + 2 * m, nullptr};
    const int dst_stride[4] = {width, width, width, 0};
    sws_scale(scaler_, src, src_stride, 0, pc::kScreenHeight, dst, dst_stride);
    for (size_t i = 0; i < m; ++i) {
      out[i] = 0xFF000000u | uint32_t{scaled[2 * m + i]} << 16 | uint32_t{scaled[i]} << 8 | scaled[m + i];
    }
  }

  // Draws rows row to row + rows of cells from the scaled pixels, one for one.
  void DrawScaled(ChafaCanvas* canvas, int row, int rows, const uint32_t* scaled) const {
    const int width = place_.cols * kSymbolPixels;
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(scaled + size_t(row) * kSymbolPixels * width),
                                 width, rows * kSymbolPixels, width * 4);
  }

  // The first row of pixels that cell row `row` of the placement shows; a
  // whole number where a band may begin.
  int BandTop(int row) const { return row * pc::kScreenHeight / place_.rows; }

  // Draws the pixel rows behind cell rows row to row + rows on a canvas of that many rows.
  void DrawBand(ChafaCanvas* canvas, int row, int rows, const uint32_t* argb) {
    const int y0 = BandTop(row), y1 = BandTop(row + rows);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(argb + size_t{pc::kScreenWidth} * y0),
                                 pc::kScreenWidth, y1 - y0, pc::kScreenWidth * 4);
  }

  // The cells of a canvas into rows row to row + rows of cells (the placement's width).
  void ReadCells(ChafaCanvas* canvas, int row, int rows, Cell* cells) const {
    setup_.cells_matched->fetch_add(uint64_t(rows) * place_.cols, std::memory_order_relaxed);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < place_.cols; ++x) {
        Cell& cell = cells[static_cast<size_t>(row + y) * place_.cols + x];
        cell.c = chafa_canvas_get_char_at(canvas, x, y);
        chafa_canvas_get_raw_colors_at(canvas, x, y, &cell.fg, &cell.bg);
        if (cell.fg < 0) cell.fg = 0;
        if (cell.bg < 0) cell.bg = 0;
      }
    }
  }

  // The height in cell rows of the bands that the symbols may be matched in
  // on their own, or 0 to match the whole picture each time. A band begins
  // where a cell row begins on a row of pixels, and libchafa must draw it
  // exactly as it draws those cells within the whole picture: that depends on
  // how it scales the picture to the cells, so it is tried once for the
  // placement, on a picture that differs everywhere, band by band.
  int BandRows() {
    const int rows = place_.rows;
    const int step = rows / std::gcd(rows, pc::kScreenHeight);
    if (step >= rows) return 0;
    const std::vector<uint32_t> busy = BusyPicture();
    std::vector<Cell> whole(static_cast<size_t>(place_.cols) * rows), banded(whole.size());
    DrawBand(canvas_.get(), 0, rows, busy.data());
    ReadCells(canvas_.get(), 0, rows, whole.data());
    Canvas band(MakeCanvas(step));
    for (int row = 0; row < rows; row += step) {
      DrawBand(band.get(), row, step, busy.data());
      ReadCells(band.get(), row, step, banded.data());
    }
    return whole == banded ? step : 0;
  }

  // A spread of colours with no pattern to it, for trying bands on: into
  // first..last, going on from *state.
  static constexpr uint32_t kBusySeed = 0x9E3779B9u;
  static void Busy(uint32_t* first, uint32_t* last, uint32_t* state) {
    uint32_t v = *state;
    for (uint32_t* p = first; p != last; ++p) {
      v ^= v << 13, v ^= v >> 17, v ^= v << 5;
      *p = 0xFF000000u | (v & 0xFFFFFF);
    }
    *state = v;
  }
  static std::vector<uint32_t> BusyPicture() {
    std::vector<uint32_t> busy(pc::kScreenBytes);
    uint32_t state = kBusySeed;
    Busy(busy.data(), busy.data() + busy.size(), &state);
    return busy;
  }

  // Only the cells that differ from what the terminal shows.
  void EncodeChangedCells() {
    const size_t count = static_cast<size_t>(place_.cols) * place_.rows;
    const bool full = cells_.size() != count;
    if (full) cells_.assign(count, Cell{});
    int cursor_x = -1, cursor_y = -1;
    char utf8[8];
    for (int y = 0; y < place_.rows; ++y) {
      for (int x = 0; x < place_.cols; ++x) {
        const Cell& cell = want_[static_cast<size_t>(y) * place_.cols + x];
        Cell& shown = cells_[static_cast<size_t>(y) * place_.cols + x];
        if (!full && shown == cell) continue;
        shown = cell;
        if (cursor_x != x || cursor_y != y) *out_ += CursorTo(setup_.info, place_.x + x, place_.y + y);
        if (cell.fg != pen_fg_ || cell.bg != pen_bg_) *out_ += Colours(cell.fg, cell.bg);
        out_->append(utf8, static_cast<size_t>(g_unichar_to_utf8(cell.c, utf8)));
        cursor_x = x + 1;
        cursor_y = y;
      }
    }
  }

  std::string Colours(int fg, int bg) {
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    char* end = seq;
    if (setup_.colours == CHAFA_CANVAS_MODE_TRUECOLOR) {
      end = chafa_term_info_emit_set_color_fgbg_direct(setup_.info, seq, (fg >> 16) & 0xFF, (fg >> 8) & 0xFF,
                                                       fg & 0xFF, (bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF);
    } else if (setup_.colours == CHAFA_CANVAS_MODE_INDEXED_240) {
      end = chafa_term_info_emit_set_color_fgbg_256(setup_.info, seq, static_cast<guint8>(fg), static_cast<guint8>(bg));
    } else {
      end = chafa_term_info_emit_set_color_fgbg_16(setup_.info, seq, static_cast<guint8>(fg), static_cast<guint8>(bg));
    }
    pen_fg_ = fg;
    pen_bg_ = bg;
    return std::string(seq, end);
  }

  const EncoderSetup setup_;
  const Placement place_;
  Canvas canvas_;
  std::vector<Cell> cells_;  // what the terminal shows
  std::vector<Cell> want_;   // what it is to show: the symbols of the picture
  int band_rows_ = 0;        // see BandRows
  Canvas band_canvas_;       // a canvas of band_rows_ rows
  bool prescaled_ = false;   // symbols matched from the picture scaled by scaler_ (see MatchPrescaled)
  SwsContext* scaler_ = nullptr;
  std::vector<uint8_t> planes_;     // the picture and its scaled pixels as planes of colour
  std::vector<uint32_t> scaled_;    // the picture scaled to the canvas's pixels
  std::vector<uint32_t> matched_;   // the scaled pixels want_ was matched from (empty: none)
  int pen_fg_ = -2, pen_bg_ = -2;   // the colours the terminal writes in (-2: not known)
  // the picture being encoded, what changed in it, and where its bytes go
  const uint32_t* argb_ = nullptr;
  pc::ScreenRect changed_;
  std::string* out_ = nullptr;
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeSymbolsEncoder(const EncoderSetup& setup) {
  return std::make_unique<SymbolsEncoder>(setup);
}

}  // namespace display
