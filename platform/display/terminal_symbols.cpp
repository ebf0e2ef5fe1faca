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

#include "av/owners.h"
#include "platform/display/terminal_encoder.h"

namespace display {
namespace {

// The pixels a side of a cell that libchafa matches symbols on (8).
constexpr int kSymbolPixels = CHAFA_SYMBOL_WIDTH_PIXELS;
static_assert(CHAFA_SYMBOL_WIDTH_PIXELS == CHAFA_SYMBOL_HEIGHT_PIXELS);
// How libswscale scales the picture to those pixels, where it does.
constexpr int kPrescaleFilter = SWS_BILINEAR;
// About the width in cells of the tiles of a band matched alone (see TileCols):
// a small change is matched in one or two, and libchafa's work for each
// canvas it draws stays small beside that of its cells.
constexpr int kTileCells = 8;

// One cell of a picture in symbols: the character and its two colours (packed
// RGB, or pen numbers in the indexed modes). A cell of one colour is a space
// in that background whatever the foreground (kAnyColour): written as a
// space or a full block, whichever the colours the terminal writes in
// already give.
constexpr int kAnyColour = -1;
constexpr gunichar kFullBlock = 0x2588;
struct Cell {
  gunichar c = 0;
  int fg = kAnyColour, bg = kAnyColour;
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
  // A canvas of the given number of the placement's rows and columns (all of them).
  ChafaCanvas* MakeCanvas(int rows, int cols = 0) const {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cols > 0 ? cols : place_.cols, rows);
    chafa_canvas_config_set_cell_geometry(config, std::max(setup_.size.cell_width, 1),
                                          std::max(setup_.size.cell_height, 1));
    chafa_canvas_config_set_canvas_mode(config, setup_.colours);
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    // block shapes of one cell each: the same on every terminal font
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols,
                                 static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(symbols,
                                    static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_BAD));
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
      // Across, libchafa scaling the picture up samples a tile of a band
      // alone otherwise than within the whole picture as well: there the
      // picture is widened first to the canvas's pixels, each column
      // repeated as many times as the columns of the canvas that show it.
      wide_ =
          !scales_up && place_.cols * kSymbolPixels > pc::kScreenWidth ? place_.cols * kSymbolPixels : pc::kScreenWidth;
      widened_.assign(wide_ == pc::kScreenWidth ? 0 : size_t(wide_) * pc::kScreenHeight, 0);
      Widen(pc::kWholeScreen);
      band_rows_ = scales_up ? 0 : BandRows();
      prescaled_ = scales_up && PrescaledBands();
      if (prescaled_) {
        band_rows_ = 1;
      } else {
        planes_ = {}, scaled_ = {};
      }
      band_canvas_.reset(band_rows_ > 0 ? MakeCanvas(band_rows_) : nullptr);
      if (!prescaled_) tile_cols_ = band_rows_ > 0 ? TileCols() : 0;
      matched_.clear();  // no cells matched from scaled pixels yet
    }
    if (prescaled_) {
      MatchPrescaled();
      return;
    }
    if (!whole) Widen(changed_);
    if (whole || band_rows_ == 0) {
      DrawBand(canvas_.get(), 0, place_.rows, source_);
      ReadCells(canvas_.get(), 0, place_.rows, want_.data());
      return;
    }
    OnThisThread one;
    for (int row = 0; row < place_.rows; row += band_rows_) {
      const int y0 = BandTop(row), y1 = BandTop(row + band_rows_);
      if (y1 <= changed_.y0 || y0 >= changed_.y1 || changed_.empty()) continue;
      if (tile_cols_ == 0) {
        DrawBand(band_canvas_.get(), row, band_rows_, source_);
        ReadCells(band_canvas_.get(), row, band_rows_, want_.data());
        continue;
      }
      // the columns of the picture given to libchafa that show a changed pixel, or more
      const int x0 = changed_.x0 * wide_ / pc::kScreenWidth;
      const int x1 = (changed_.x1 * wide_ + pc::kScreenWidth - 1) / pc::kScreenWidth;
      for (int col = 0; col < place_.cols; col += tile_cols_) {
        const int cols = std::min(tile_cols_, place_.cols - col);
        if (TileLeft(col + cols) <= x0 || TileLeft(col) >= x1) continue;
        ChafaCanvas* tile = TileCanvas(cols);
        DrawTile(tile, row, band_rows_, col, cols, source_);
        ReadCells(tile, row, band_rows_, want_.data(), col, cols);
      }
    }
  }

  // The first column of pixels that cell column `col` of the placement
  // shows; a whole number where a tile may begin.
  int TileLeft(int col) const { return col * wide_ / place_.cols; }

  // The picture that libchafa is given, source_, made the picture encoded
  // where the rectangle changed: the picture itself, or widened.
  void Widen(const pc::ScreenRect& changed) {
    if (wide_ == pc::kScreenWidth) {
      source_ = argb_;
      return;
    }
    source_ = widened_.data();
    const pc::ScreenRect r = pc::Clip(changed);
    const int x0 = r.x0 * wide_ / pc::kScreenWidth;
    const int x1 = (r.x1 * wide_ + pc::kScreenWidth - 1) / pc::kScreenWidth;
    for (int y = r.y0; y < r.y1; ++y) {
      const uint32_t* from = argb_ + size_t{pc::kScreenWidth} * y;
      uint32_t* to = widened_.data() + size_t(wide_) * y;
      for (int x = x0; x < x1; ++x) to[x] = from[x * pc::kScreenWidth / wide_];
    }
  }

  // A canvas of a band's rows and `cols` columns: the tiles' own, or the
  // narrower one of the last tile of a band.
  ChafaCanvas* TileCanvas(int cols) {
    Canvas& canvas = cols == tile_cols_ ? tile_canvas_ : edge_canvas_;
    if (!canvas) canvas.reset(MakeCanvas(band_rows_, cols));
    return canvas.get();
  }

  // Draws the pixels behind cells col to col + cols of rows row to row + rows.
  void DrawTile(ChafaCanvas* canvas, int row, int rows, int col, int cols, const uint32_t* argb) {
    const int y0 = BandTop(row), y1 = BandTop(row + rows);
    const int x0 = TileLeft(col), x1 = TileLeft(col + cols);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(argb + size_t(wide_) * y0 + x0), x1 - x0, y1 - y0,
                                 wide_ * 4);
  }

  // The width in cells of the tiles that a band may be matched in on its
  // own (a few of them for a small change), or 0 to match whole bands. A tile
  // begins where a cell begins on a column of pixels, and must be drawn
  // exactly as within the whole picture: tried once for the placement, as
  // the bands are, on a picture that differs everywhere, tile by tile.
  int TileCols() {
    const int cols = place_.cols, rows = place_.rows;
    const int step = cols / std::gcd(cols, wide_);
    const int tile = step * std::max(1, (kTileCells + step - 1) / step);
    if (tile >= cols) return 0;
    tile_cols_ = tile;
    tile_canvas_.reset();
    edge_canvas_.reset();
    const std::vector<uint32_t> busy = BusyPicture();
    std::vector<Cell> whole(static_cast<size_t>(cols) * rows), tiled(whole.size());
    DrawBand(canvas_.get(), 0, rows, busy.data());
    ReadCells(canvas_.get(), 0, rows, whole.data());
    for (int row = 0; row < rows; row += band_rows_) {
      for (int col = 0; col < cols; col += tile) {
        const int n = std::min(tile, cols - col);
        ChafaCanvas* canvas = TileCanvas(n);
        DrawTile(canvas, row, band_rows_, col, n, busy.data());
        ReadCells(canvas, row, band_rows_, tiled.data(), col, n);
      }
    }
    return whole == tiled ? tile : 0;
  }

  // Where libchafa scales the picture up to its cells' pixels (8x8 a cell in
  // symbols), the rows it samples for a band alone are not those it samples
  // for the same cells within the whole picture. There the picture is scaled
  // once, by libswscale, to exactly the canvas's pixels, and libchafa matches
  // the cells at one pixel for one, each row of cells (or each tile of a
  // few cells of a row) on its own: it comes from the same scaled pixels
  // whether matched alone or with the others, so only the rows or tiles
  // whose scaled pixels changed are matched again.
  void MatchPrescaled() {
    Prescale(argb_, scaled_.data());
    const bool all = matched_.size() != scaled_.size();
    // the cells to match again: whole rows, or where tiles may be matched
    // alone (tile_cols_), the tiles of a row whose scaled pixels changed
    const int tile = tile_cols_ > 0 ? tile_cols_ : place_.cols;
    struct Part {
      int row, col, cols;
    };
    std::vector<Part> parts;
    size_t cells = 0;
    for (int row = 0; row < place_.rows; ++row) {
      for (int col = 0; col < place_.cols; col += tile) {
        const int cols = std::min(tile, place_.cols - col);
        if (all || !SameScaled(row, col, cols)) {
          parts.push_back(Part{row, col, cols});
          cells += size_t(cols);
        }
      }
    }
    if (cells * 2 >= size_t(place_.rows) * place_.cols) {
      // half or more changed: one draw of the whole canvas, on libchafa's
      // threads, costs no more and ends sooner
      DrawScaled(canvas_.get(), 0, place_.rows, scaled_.data());
      ReadCells(canvas_.get(), 0, place_.rows, want_.data());
    } else if (!parts.empty()) {
      OnThisThread one;
      for (const Part& part : parts) {
        ChafaCanvas* canvas = part.cols == place_.cols ? band_canvas_.get() : TileCanvas(part.cols);
        DrawScaled(canvas, part.row, 1, scaled_.data(), part.col, part.cols);
        ReadCells(canvas, part.row, 1, want_.data(), part.col, part.cols);
      }
    }
    matched_.swap(scaled_);
    if (scaled_.size() != matched_.size()) scaled_.resize(matched_.size());
  }

  // Whether the scaled pixels of cells col to col + cols of row `row` are
  // those that the cells were matched from.
  bool SameScaled(int row, int col, int cols) const {
    const size_t width = size_t(place_.cols) * kSymbolPixels, n = size_t(cols) * kSymbolPixels;
    for (int y = 0; y < kSymbolPixels; ++y) {
      const size_t first = (size_t(row) * kSymbolPixels + size_t(y)) * width + size_t(col) * kSymbolPixels;
      if (!std::equal(scaled_.begin() + first, scaled_.begin() + first + n, matched_.begin() + first)) return false;
    }
    return true;
  }

  // Makes the scaler to the canvas's pixels and tries once that a row of
  // cells matched alone (on this thread) from pixels at one for one is the
  // same row matched within the whole canvas (on libchafa's threads): on the
  // first, second, middle and last rows, full of colours with no pattern to
  // them (the rest black, which costs little to match). False otherwise, and
  // the picture is matched whole each time. Then likewise that tiles of a
  // row (tile_cols_ cells across) match alone as within the whole, or
  // tile_cols_ is 0 and changed rows are matched whole.
  bool PrescaledBands() {
    const int width = place_.cols * kSymbolPixels, height = place_.rows * kSymbolPixels;
    // (a context that no longer fits is freed by the call, which hands back its successor)
    scaler_.reset(sws_getCachedContext(scaler_.release(), pc::kScreenWidth, pc::kScreenHeight, AV_PIX_FMT_GBRP, width,
                                       height, AV_PIX_FMT_GBRP, kPrescaleFilter, nullptr, nullptr, nullptr));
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
    // and tiles of a row alone, kTileCells across (the last one narrower)
    tile_cols_ = same && kTileCells < place_.cols ? kTileCells : 0;
    if (same) band_rows_ = 1;  // the rows of the tiles' canvases
    tile_canvas_.reset();
    edge_canvas_.reset();
    for (int row : tried) {
      for (int col = 0; tile_cols_ > 0 && col < place_.cols; col += tile_cols_) {
        const int cols = std::min(tile_cols_, place_.cols - col);
        ChafaCanvas* tile = TileCanvas(cols);
        DrawScaled(tile, row, 1, scaled_.data(), col, cols);
        ReadCells(tile, row, 1, alone.data(), col, cols);
      }
      const size_t first = size_t(row) * place_.cols;
      if (!std::equal(whole.begin() + first, whole.begin() + first + place_.cols, alone.begin() + first))
        tile_cols_ = 0;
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
    sws_scale(scaler_.get(), src, src_stride, 0, pc::kScreenHeight, dst, dst_stride);
    for (size_t i = 0; i < m; ++i) {
      out[i] = 0xFF000000u | uint32_t{scaled[2 * m + i]} << 16 | uint32_t{scaled[i]} << 8 | scaled[m + i];
    }
  }

  // Draws rows row to row + rows of cells (columns col to col + cols, all
  // of them when cols is 0) from the scaled pixels, one for one.
  void DrawScaled(ChafaCanvas* canvas, int row, int rows, const uint32_t* scaled, int col = 0, int cols = 0) const {
    const int width = place_.cols * kSymbolPixels;
    if (cols == 0) cols = place_.cols;
    chafa_canvas_draw_all_pixels(
        canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
        reinterpret_cast<const guint8*>(scaled + size_t(row) * kSymbolPixels * width + size_t(col) * kSymbolPixels),
        cols * kSymbolPixels, rows * kSymbolPixels, width * 4);
  }

  // The first row of pixels that cell row `row` of the placement shows; a
  // whole number where a band may begin.
  int BandTop(int row) const { return row * pc::kScreenHeight / place_.rows; }

  // Draws the pixel rows behind cell rows row to row + rows on a canvas of
  // that many rows, from a picture wide_ pixels across.
  void DrawBand(ChafaCanvas* canvas, int row, int rows, const uint32_t* argb) {
    const int y0 = BandTop(row), y1 = BandTop(row + rows);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(argb + size_t(wide_) * y0), wide_, y1 - y0, wide_ * 4);
  }

  // The cells of a canvas into rows row to row + rows of cells, columns col
  // to col + cols (all of them when cols is 0).
  void ReadCells(ChafaCanvas* canvas, int row, int rows, Cell* cells, int col = 0, int cols = 0) const {
    if (cols == 0) cols = place_.cols;
    setup_.cells_matched->fetch_add(uint64_t(rows) * cols, std::memory_order_relaxed);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        Cell& cell = cells[static_cast<size_t>(row + y) * place_.cols + col + x];
        cell.c = chafa_canvas_get_char_at(canvas, x, y);
        chafa_canvas_get_raw_colors_at(canvas, x, y, &cell.fg, &cell.bg);
        if (cell.fg < 0) cell.fg = 0;
        if (cell.bg < 0) cell.bg = 0;
        if (cell.c == kFullBlock) cell.c = ' ', cell.bg = cell.fg;
        if (cell.c == ' ') cell.fg = kAnyColour;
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
  std::vector<uint32_t> BusyPicture() const {
    std::vector<uint32_t> busy(size_t(wide_) * pc::kScreenHeight);
    uint32_t state = kBusySeed;
    Busy(busy.data(), busy.data() + busy.size(), &state);
    return busy;
  }

  // Only the cells that differ from what the terminal shows.
  // Only the cells that differ from what the terminal shows, each in the
  // colours the terminal writes in where they serve (only the one that
  // differs set otherwise), the cursor moved only over cells not written.
  void EncodeChangedCells() {
    const size_t count = static_cast<size_t>(place_.cols) * place_.rows;
    const bool full = cells_.size() != count;
    if (full) cells_.assign(count, Cell{});
    char utf8[8];
    for (int y = 0; y < place_.rows; ++y) {
      for (int x = 0; x < place_.cols; ++x) {
        const Cell& cell = want_[static_cast<size_t>(y) * place_.cols + x];
        Cell& shown = cells_[static_cast<size_t>(y) * place_.cols + x];
        if (!full && shown == cell) continue;
        shown = cell;
        MoveTo(x, y);
        gunichar c = cell.c;
        int fg = cell.fg, bg = cell.bg;
        if (fg == kAnyColour) {
          // one colour: a space in it, or a full block where it is the foreground's already
          if (bg != pen_bg_ && bg == pen_fg_) c = kFullBlock, fg = bg, bg = pen_bg_;
          if (fg == kAnyColour) fg = pen_fg_;
        }
        Colours(fg, bg);
        out_->append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
        ++cursor_x_;
      }
    }
  }

  // Puts the cursor on cell x, y of the placement: where it is, a step
  // right along its row, or there directly.
  void MoveTo(int x, int y) {
    if (cursor_y_ == y && cursor_x_ == x) return;
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    if (cursor_y_ == y && cursor_x_ >= 0 && x > cursor_x_ &&
        chafa_term_info_have_seq(setup_.info, CHAFA_TERM_SEQ_CURSOR_RIGHT)) {
      char* end = chafa_term_info_emit_cursor_right(setup_.info, seq, static_cast<guint>(x - cursor_x_));
      out_->append(seq, end);
    } else {
      *out_ += CursorTo(setup_.info, place_.x + x, place_.y + y);
    }
    cursor_x_ = x;
    cursor_y_ = y;
  }

  // Sets the colours the terminal writes in: only those that differ (a
  // foreground of kAnyColour is left as it is).
  void Colours(int fg, int bg) {
    const bool set_fg = fg != kAnyColour && fg != pen_fg_, set_bg = bg != pen_bg_;
    if (!set_fg && !set_bg) return;
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    char* end = seq;
    const auto r = [](int c) { return static_cast<guint8>(c >> 16); };
    const auto g = [](int c) { return static_cast<guint8>(c >> 8); };
    const auto b = [](int c) { return static_cast<guint8>(c); };
    const auto pen = [](int c) { return static_cast<guint8>(c); };
    if (setup_.colours == CHAFA_CANVAS_MODE_TRUECOLOR) {
      if (set_fg && set_bg) {
        end = chafa_term_info_emit_set_color_fgbg_direct(setup_.info, seq, r(fg), g(fg), b(fg), r(bg), g(bg), b(bg));
      } else if (set_fg) {
        end = chafa_term_info_emit_set_color_fg_direct(setup_.info, seq, r(fg), g(fg), b(fg));
      } else {
        end = chafa_term_info_emit_set_color_bg_direct(setup_.info, seq, r(bg), g(bg), b(bg));
      }
    } else if (setup_.colours == CHAFA_CANVAS_MODE_INDEXED_240) {
      if (set_fg && set_bg) {
        end = chafa_term_info_emit_set_color_fgbg_256(setup_.info, seq, pen(fg), pen(bg));
      } else if (set_fg) {
        end = chafa_term_info_emit_set_color_fg_256(setup_.info, seq, pen(fg));
      } else {
        end = chafa_term_info_emit_set_color_bg_256(setup_.info, seq, pen(bg));
      }
    } else {
      if (set_fg && set_bg) {
        end = chafa_term_info_emit_set_color_fgbg_16(setup_.info, seq, pen(fg), pen(bg));
      } else if (set_fg) {
        end = chafa_term_info_emit_set_color_fg_16(setup_.info, seq, pen(fg));
      } else {
        end = chafa_term_info_emit_set_color_bg_16(setup_.info, seq, pen(bg));
      }
    }
    if (set_fg) pen_fg_ = fg;
    pen_bg_ = bg;
    out_->append(seq, end);
  }

  const EncoderSetup setup_;
  const Placement place_;
  Canvas canvas_;
  std::vector<Cell> cells_;           // what the terminal shows
  std::vector<Cell> want_;            // what it is to show: the symbols of the picture
  int band_rows_ = 0;                 // see BandRows
  Canvas band_canvas_;                // a canvas of band_rows_ rows
  int tile_cols_ = 0;                 // see TileCols
  int wide_ = pc::kScreenWidth;       // the pixels across of the picture given to libchafa (see Widen)
  std::vector<uint32_t> widened_;     // the picture widened to them, when they are more than the screen's
  Canvas tile_canvas_, edge_canvas_;  // canvases of a band's tiles (see TileCanvas)
  bool prescaled_ = false;            // symbols matched from the picture scaled by scaler_ (see MatchPrescaled)
  av::Scaler scaler_;
  std::vector<uint8_t> planes_;        // the picture and its scaled pixels as planes of colour
  std::vector<uint32_t> scaled_;       // the picture scaled to the canvas's pixels
  std::vector<uint32_t> matched_;      // the scaled pixels want_ was matched from (empty: none)
  int pen_fg_ = -2, pen_bg_ = -2;      // the colours the terminal writes in (-2: not known)
  int cursor_x_ = -1, cursor_y_ = -1;  // the cursor's cell in the placement (-1: not known)
  // the picture being encoded, what changed in it, and where its bytes go
  const uint32_t* argb_ = nullptr;
  const uint32_t* source_ = nullptr;  // what libchafa is given of it (see Widen)
  pc::ScreenRect changed_;
  std::string* out_ = nullptr;
};

}  // namespace

std::unique_ptr<PictureEncoder> MakeSymbolsEncoder(const EncoderSetup& setup) {
  return std::make_unique<SymbolsEncoder>(setup);
}

}  // namespace display
