// The device's terminal screen: the picture drawn by libchafa (or, in kitty's
// graphics protocol, sent as an image of its own pixels) on the terminal that
// a program handed over, in its alternate screen, at the monitor's 4:3
// shape with black borders. The terminal never holds up the show: a thread of
// its own draws and writes, one picture at a time, while the device goes on
// taking a picture at every retrace; a picture that comes while the one before
// is still being drawn or on its way replaces the one waiting (counted as
// dropped), so the newest is drawn next and memory stays bounded.
#include "platform/display/terminal.h"

#include <chafa.h>
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/frame_pixels.h"
#include "platform/pc/monotonic.h"
#include "platform/pc/terminal_link.h"

namespace display {

bool ProtocolFromName(const std::string& name, Protocol* protocol) {
  static const std::pair<const char*, Protocol> kNames[] = {
      {"kitty", Protocol::kKitty}, {"sixel", Protocol::kSixel}, {"iterm", Protocol::kIterm},
      {"symbols", Protocol::kSymbols}};
  for (const auto& [n, p] : kNames) {
    if (name == n) {
      *protocol = p;
      return true;
    }
  }
  return false;
}

const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::kKitty: return "kitty";
    case Protocol::kSixel: return "sixel";
    case Protocol::kIterm: return "iterm";
    case Protocol::kSymbols: return "symbols";
  }
  return "symbols";
}

Placement PlacePicture(const TerminalSize& size, Protocol protocol) {
  Placement p;
  // Pictures of pixels would make the terminal scroll when they reach its last
  // line: they keep off it.
  const int rows = std::max(1, protocol == Protocol::kSymbols ? size.rows : size.rows - 1);
  const int cols = std::max(1, size.cols);
  const int cw = size.cell_width > 0 ? size.cell_width : 1;
  const int ch = size.cell_height > 0 ? size.cell_height : 2;
  // the largest 4:3 box in cols*cw x rows*ch pixels
  if (int64_t{cols} * cw * 3 >= int64_t{rows} * ch * 4) {
    p.rows = rows;
    p.cols = static_cast<int>((int64_t{rows} * ch * 4 + 3 * cw / 2) / (3 * cw));
  } else {
    p.cols = cols;
    p.rows = static_cast<int>((int64_t{cols} * cw * 3 + 2 * ch) / (4 * ch));
  }
  p.cols = std::clamp(p.cols, 1, cols);
  p.rows = std::clamp(p.rows, 1, rows);
  p.x = (cols - p.cols) / 2;
  p.y = (rows - p.rows) / 2;
  return p;
}

namespace {

// The id of the picture's image on a terminal that speaks kitty's protocol.
constexpr int kKittyImage = 1;
// The most pixels whose red, green and blue bytes fit in one command of that
// protocol: 4096 characters of base 64.
constexpr int kKittyPartPixels = 4096 / 4 * 3 / 3;
// The cell size that terminals which do not tell it have, near enough.
constexpr int kDefaultCellWidth = 10;
constexpr int kDefaultCellHeight = 20;
// The pixels a side of a cell that libchafa matches symbols on (8).
constexpr int kSymbolPixels = CHAFA_SYMBOL_WIDTH_PIXELS;
static_assert(CHAFA_SYMBOL_WIDTH_PIXELS == CHAFA_SYMBOL_HEIGHT_PIXELS);
// How libswscale scales the picture to those pixels, where it does.
constexpr int kPrescaleFilter = SWS_BILINEAR;
// How long a terminal may take none of the last bytes of a picture and of the
// sequence that gives it back, once the device is ending, before the device
// gives up on it. A terminal has no other sign of life: one whose output is
// stopped (flow control) may never read again, and the device must still end.
// A terminal that reads, however slowly, is never given up on.
constexpr int kFinishMs = 5000;

template <typename T, void (*Unref)(T*)>
struct Unreffer {
  void operator()(T* p) const {
    if (p) Unref(p);
  }
};
using TermInfo = std::unique_ptr<ChafaTermInfo, Unreffer<ChafaTermInfo, chafa_term_info_unref>>;
using Canvas = std::unique_ptr<ChafaCanvas, Unreffer<ChafaCanvas, chafa_canvas_unref>>;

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

class TerminalScreen : public Presenter {
 public:
  explicit TerminalScreen(pc::TerminalPage& page)
      : page_(page), mailbox_(pc::kScreenBytes), argb_(pc::kScreenBytes) {}

  ~TerminalScreen() override {
    if (worker_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
      }
      wake_.notify_all();
      worker_.join();
    }
    if (covered_) Uncover();
    if (fd_ >= 0) close(fd_);
    sws_freeContext(scaler_);
  }

  void Start() { worker_ = std::thread([this] { Run(); }); }

  bool Attach(const pc::TerminalRequest& request, std::string* why) {
    int fd = pc::OpenTerminal(request.path, true, why);
    if (fd < 0) return false;
    if (covered_) Uncover();
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    path_ = request.path;
    session_ = request.session;
    // libchafa tells the terminal's kind from the program's environment.
    std::vector<std::string> env = request.env;
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    info_.reset(chafa_term_db_detect(chafa_term_db_get_default(), envp.data()));
    if (!request.protocol.empty()) {
      ProtocolFromName(request.protocol, &protocol_);
    } else if (chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
      protocol_ = Protocol::kKitty;
    } else if (chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
      protocol_ = Protocol::kSixel;
    } else if (chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
      protocol_ = Protocol::kIterm;
    } else {
      protocol_ = Protocol::kSymbols;
    }
    // A forced protocol the database does not know for this terminal: its
    // sequences come from a terminal that has them.
    if (!HasProtocolSequences()) SupplementFrom(protocol_ == Protocol::kKitty ? "xterm-kitty" : "mlterm");
    if (chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
      colours_ = CHAFA_CANVAS_MODE_TRUECOLOR;
    } else if (chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
      colours_ = CHAFA_CANVAS_MODE_INDEXED_240;
    } else {
      colours_ = CHAFA_CANVAS_MODE_INDEXED_16;
    }
    // Of the terminals that speak kitty's protocol, kitty itself is the one
    // known to edit an image in place; the others are sent every picture whole.
    kitty_edits_ = false;
    for (const std::string& e : request.env) {
      if (e == "TERM=xterm-kitty" || e.rfind("KITTY_WINDOW_ID=", 0) == 0) kitty_edits_ = true;
    }
    size_ = {};
    canvas_.reset();
    kitty_shown_ = false;
    return true;
  }

  Protocol protocol() const { return protocol_; }

  // Hands the picture to the drawing thread; a text mode waits until the
  // terminal is given back.
  void Show(const Frame& frame, const pc::ScreenRect& changed) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (frame.mode != 0x13) {
      mail_ = false;  // the graphics screen is gone: nothing of it to draw
      uncover_ = true;
      wake_.notify_all();
      wake_.wait(lock, [&] { return !uncover_; });
      return;
    }
    if (mail_) page_.dropped.fetch_add(1, std::memory_order_relaxed);
    // only what differs from the picture before, and what the mailbox missed of it
    FramePixels(frame, PixelFormat::kArgb8888, mailbox_.data(), pc::Union(mailbox_stale_, changed));
    mailbox_stale_ = {};
    // a picture dropped here still changed what the next one is drawn over
    mail_changed_ = pc::Union(mail_changed_, changed);
    mail_ = true;
    wake_.notify_all();
  }

  bool Wait(int timeout_ms, const KeySink&) override {
    poll(nullptr, 0, timeout_ms < 0 ? 0 : timeout_ms);
    return true;
  }

 private:
  bool HasProtocolSequences() const {
    switch (protocol_) {
      case Protocol::kKitty:
        return chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
      case Protocol::kSixel:
        return chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_BEGIN_SIXELS);
      case Protocol::kIterm:
        return chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
      case Protocol::kSymbols:
        return true;
    }
    return true;
  }

  void SupplementFrom(const char* term) {
    std::string t = std::string("TERM=") + term;
    char* envp[] = {t.data(), nullptr};
    TermInfo other(chafa_term_db_detect(chafa_term_db_get_default(), envp));
    if (protocol_ == Protocol::kIterm) {
      std::string p = "TERM_PROGRAM=iTerm.app";
      char* iterm[] = {p.data(), nullptr};
      other.reset(chafa_term_db_detect(chafa_term_db_get_default(), iterm));
    }
    chafa_term_info_supplement(info_.get(), other.get());
  }

  // A program of a later segment, or a show started elsewhere, handed over another terminal.
  void FollowHandOver() {
    const uint32_t serial = page_.serial.load(std::memory_order_acquire);
    if (serial == seen_serial_) return;
    uint32_t read_serial = 0;
    pc::TerminalRequest r = pc::ReadRequest(page_, &read_serial);
    seen_serial_ = read_serial;
    if (r.path.empty() || r.path == path_) return;
    const bool was_covered = covered_;
    std::string why;
    if (!Attach(r, &why)) return;  // the terminal we have stays
    if (was_covered) {
      Cover();
      Draw();
    }
  }

  bool SizeChanged() {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    TerminalSize now{ws.ws_col, ws.ws_row, kDefaultCellWidth, kDefaultCellHeight};
    if (ws.ws_xpixel >= ws.ws_col && ws.ws_ypixel >= ws.ws_row) {
      now.cell_width = ws.ws_xpixel / ws.ws_col;
      now.cell_height = ws.ws_ypixel / ws.ws_row;
    }
    if (now.cols == size_.cols && now.rows == size_.rows && now.cell_width == size_.cell_width &&
        now.cell_height == size_.cell_height) {
      return false;
    }
    size_ = now;
    return true;
  }

  void Cover() {
    covered_ = true;
    std::snprintf(page_.up_path, sizeof page_.up_path, "%s", path_.c_str());
    page_.up_session.store(session_);
    page_.up_kitty.store(protocol_ == Protocol::kKitty);
    page_.up.store(1, std::memory_order_release);
    out_.clear();
    sent_ = 0;
    out_ = pc::CoverSequence();
    SizeChanged();
    Redraw();
  }

  // The whole terminal black, and the next picture drawn in full.
  void Redraw() {
    place_ = PlacePicture(size_, protocol_);
    canvas_.reset();
    kitty_shown_ = false;
    cells_.clear();
    pen_fg_ = pen_bg_ = -2;
    out_ += "\x1b[0m";
    out_ += Background();
    out_ += "\x1b[2J";
  }

  // Gives the terminal back as it was, then the console text held meanwhile.
  void Uncover() {
    const std::string back = pc::UncoverSequence(protocol_ == Protocol::kKitty) + pc::TakeHeldText(page_);
    out_.append(back);
    Finish();
    covered_ = false;
    page_.up.store(0, std::memory_order_release);
    out_.clear();
    sent_ = 0;
  }

  // The drawing thread: the newest picture, the terminal followed to a new
  // size or a new terminal, and the terminal given back when asked.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // a resize is seen within this time even while no picture comes
      wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return mail_ || uncover_ || quit_; });
      if (quit_) return;
      if (uncover_) {
        resume_ = false;  // text mode: nothing to take up again
        lock.unlock();
        if (covered_) Uncover();
        lock.lock();
        uncover_ = false;
        wake_.notify_all();
        continue;
      }
      const bool fresh = mail_;
      if (fresh) {
        argb_.swap(mailbox_);
        // the mailbox now holds the picture taken before, which lacks what changed since
        mailbox_stale_ = mail_changed_;
        changed_ = pc::Union(changed_, mail_changed_);
        mail_changed_ = {};
        mail_ = false;
        have_picture_ = true;
      }
      lock.unlock();
      FollowHandOver();
      // A program stopped with Ctrl-Z has the terminal back for its shell
      // until it goes on; the newest picture is drawn then.
      if (page_.suspended.load(std::memory_order_acquire)) {
        if (covered_) {
          Uncover();
          resume_ = true;
        }
        lock.lock();
        continue;
      }
      if (resume_) {
        resume_ = false;
        if (!covered_) {
          Cover();
          Draw();
        }
      }
      if (fresh && !covered_) Cover();
      if (covered_ && SizeChanged()) {
        Redraw();
        Draw();
      } else if (fresh) {
        Draw();
      }
      lock.lock();
    }
  }

  void Draw() {
    if (have_picture_) Encode();
    Flush(false);
  }

  // Writes what is pending, waiting for the terminal; bounded when asked, and
  // given up when the device ends and the terminal has stopped taking bytes.
  void Flush(bool bounded) {
    int64_t give_up = pc::MonotonicNs() + int64_t{kFinishMs} * 1000000;
    for (size_t sent_before = sent_; !WriteSome(); sent_before = sent_) {
      if (sent_ != sent_before) give_up = pc::MonotonicNs() + int64_t{kFinishMs} * 1000000;
      if ((bounded || quit_ || uncover_) && pc::MonotonicNs() > give_up) {
        out_.clear();
        sent_ = 0;
        return;
      }
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }

  void Finish() { Flush(true); }

  bool WriteSome() {
    while (sent_ < out_.size()) {
      ssize_t n = write(fd_, out_.data() + sent_, out_.size() - sent_);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // EAGAIN: the terminal is busy. Anything else: it is gone, and what is
        // pending goes nowhere.
        if (!(n < 0 && errno == EAGAIN)) sent_ = out_.size();
        break;
      }
    }
    if (sent_ == out_.size()) {
      out_.clear();
      sent_ = 0;
      return true;
    }
    return false;
  }

  // A canvas of the placement's width and the given number of its rows.
  ChafaCanvas* MakeCanvas(int rows) {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, place_.cols, rows);
    int cw = size_.cell_width, ch = size_.cell_height;
    if (protocol_ == Protocol::kIterm) {
      // This terminal scales the picture to the cells itself: send it at the
      // screen's own size (a little more, to keep every pixel), not the
      // terminal's, which may be many times the bytes.
      cw = std::min(cw, (pc::kScreenWidth + place_.cols - 1) / place_.cols);
      ch = std::min(ch, (pc::kAspectHeight + place_.rows - 1) / place_.rows);
    }
    chafa_canvas_config_set_cell_geometry(config, std::max(cw, 1), std::max(ch, 1));
    chafa_canvas_config_set_canvas_mode(config, protocol_ == Protocol::kSymbols ? colours_
                                                                                : CHAFA_CANVAS_MODE_TRUECOLOR);
    ChafaPixelMode mode = CHAFA_PIXEL_MODE_SYMBOLS;
    if (protocol_ == Protocol::kSixel) mode = CHAFA_PIXEL_MODE_SIXELS;
    if (protocol_ == Protocol::kIterm) mode = CHAFA_PIXEL_MODE_ITERM2;
    chafa_canvas_config_set_pixel_mode(config, mode);
    if (mode == CHAFA_PIXEL_MODE_SYMBOLS) {
      // block shapes of one cell each: the same on every terminal font
      ChafaSymbolMap* symbols = chafa_symbol_map_new();
      chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK |
                                                                         CHAFA_SYMBOL_TAG_SPACE));
      chafa_symbol_map_remove_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE |
                                                                            CHAFA_SYMBOL_TAG_BAD));
      chafa_canvas_config_set_symbol_map(config, symbols);
      chafa_symbol_map_unref(symbols);
      chafa_canvas_config_set_work_factor(config, 0.2f);
    }
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
  }

  void Encode() {
    if (protocol_ == Protocol::kSymbols) {
      MatchSymbols();
      EncodeChangedCells();
    } else if (protocol_ == Protocol::kKitty) {
      EncodeKitty();
    } else {
      if (!canvas_) canvas_.reset(MakeCanvas(place_.rows));
      chafa_canvas_draw_all_pixels(canvas_.get(), CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                   reinterpret_cast<const guint8*>(argb_.data()), pc::kScreenWidth,
                                   pc::kScreenHeight, pc::kScreenWidth * 4);
      out_ += CursorTo(place_.x, place_.y);
      GString* s = chafa_canvas_print(canvas_.get(), info_.get());
      out_.append(s->str, s->len);
      g_string_free(s, TRUE);
    }
    changed_ = {};
    page_.pictures.fetch_add(1, std::memory_order_relaxed);
  }

  // kitty's graphics protocol: the picture as an image of the screen's own
  // 320x200 pixels, which the terminal stretches into the placement's 4:3 box
  // of cells (it scales whatever it is sent). The first picture on a terminal
  // (or after a resize, or once the terminal was given back and covered
  // again), and one that changed everywhere (a mode set, a new palette), goes
  // whole, as the image kKittyImage placed in that box. After it, on a
  // terminal that edits an image in place, a picture sends only the rectangle
  // that changed: its pixels replace those of that image's own frame (the
  // root frame of the protocol's animations), and the terminal shows it again.
  void EncodeKitty() {
    const bool whole = !kitty_shown_ || !kitty_edits_ || changed_ == pc::kWholeScreen;
    if (whole) {
      out_ += "\x1b_Ga=d,d=A,q=2\x1b\\";  // the picture before goes
      out_ += CursorTo(place_.x, place_.y);
      // C=1: the cursor stays where it is, so the terminal never scrolls for the image
      const std::string keys = "a=T,i=" + std::to_string(kKittyImage) + ",f=24,s=" +
                               std::to_string(pc::kScreenWidth) + ",v=" + std::to_string(pc::kScreenHeight) +
                               ",c=" + std::to_string(place_.cols) + ",r=" + std::to_string(place_.rows) +
                               ",C=1,q=2";
      KittyPixels(keys, "", pc::kWholeScreen);
      kitty_shown_ = true;
    } else if (!pc::Clip(changed_).empty()) {
      // The rectangle goes as strips of rows that each fit in one command:
      // kitty (0.26) loses an edit whose data comes in several parts. X=1:
      // the pixels replace those under them (no blending).
      const pc::ScreenRect r = pc::Clip(changed_);
      const int width = r.x1 - r.x0;
      const int rows = std::max(1, kKittyPartPixels / width);
      for (int y = r.y0; y < r.y1; y += rows) {
        const pc::ScreenRect strip{r.x0, y, r.x1, std::min(r.y1, y + rows)};
        const std::string keys = "a=f,i=" + std::to_string(kKittyImage) + ",r=1,x=" + std::to_string(strip.x0) +
                                 ",y=" + std::to_string(strip.y0) + ",s=" + std::to_string(width) +
                                 ",v=" + std::to_string(strip.y1 - strip.y0) + ",f=24,X=1,q=2";
        KittyPixels(keys, "a=f,", strip);
      }
    }
  }

  // The pixels of a rectangle of the picture as red, green, blue bytes in
  // base 64, in commands of at most 4096 characters of data: the first with
  // keys, the rest with more_keys (the protocol wants a=f on every part of a
  // frame) and whether more follows.
  void KittyPixels(const std::string& keys, const char* more_keys, const pc::ScreenRect& r) {
    rgb_.clear();
    for (int y = r.y0; y < r.y1; ++y) {
      const uint32_t* row = argb_.data() + size_t{pc::kScreenWidth} * y;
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
      out_ += "\x1b_G";
      out_ += at == 0 ? keys + "," : std::string(more_keys);
      out_ += more ? "m=1;" : "m=0;";
      out_.append(data + at, n);
      out_ += "\x1b\\";
    }
    g_free(data);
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
      DrawBand(canvas_.get(), 0, place_.rows, argb_.data());
      ReadCells(canvas_.get(), 0, place_.rows, want_.data());
      return;
    }
    OnThisThread one;
    for (int row = 0; row < place_.rows; row += band_rows_) {
      const int y0 = BandTop(row), y1 = BandTop(row + band_rows_);
      if (y1 <= changed_.y0 || y0 >= changed_.y1 || changed_.empty()) continue;
      DrawBand(band_canvas_.get(), row, band_rows_, argb_.data());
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
    Prescale(argb_.data(), scaled_.data());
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
    page_.cells_matched.fetch_add(uint64_t(rows) * place_.cols, std::memory_order_relaxed);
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
        if (cursor_x != x || cursor_y != y) out_ += CursorTo(place_.x + x, place_.y + y);
        if (cell.fg != pen_fg_ || cell.bg != pen_bg_) out_ += Colours(cell.fg, cell.bg);
        out_.append(utf8, static_cast<size_t>(g_unichar_to_utf8(cell.c, utf8)));
        cursor_x = x + 1;
        cursor_y = y;
      }
    }
  }

  std::string CursorTo(int x, int y) {
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    char* end = chafa_term_info_emit_cursor_to_pos(info_.get(), seq, static_cast<guint>(x), static_cast<guint>(y));
    return std::string(seq, end);
  }

  std::string Colours(int fg, int bg) {
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    char* end = seq;
    if (colours_ == CHAFA_CANVAS_MODE_TRUECOLOR) {
      end = chafa_term_info_emit_set_color_fgbg_direct(info_.get(), seq, (fg >> 16) & 0xFF, (fg >> 8) & 0xFF,
                                                       fg & 0xFF, (bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF);
    } else if (colours_ == CHAFA_CANVAS_MODE_INDEXED_240) {
      end = chafa_term_info_emit_set_color_fgbg_256(info_.get(), seq, static_cast<guint8>(fg), static_cast<guint8>(bg));
    } else {
      end = chafa_term_info_emit_set_color_fgbg_16(info_.get(), seq, static_cast<guint8>(fg), static_cast<guint8>(bg));
    }
    pen_fg_ = fg;
    pen_bg_ = bg;
    return std::string(seq, end);
  }

  // Black as a background in the terminal's colours (pen 16 is black in every 256-colour palette).
  std::string Background() {
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    char* end = seq;
    if (colours_ == CHAFA_CANVAS_MODE_TRUECOLOR && protocol_ == Protocol::kSymbols) {
      end = chafa_term_info_emit_set_color_bg_direct(info_.get(), seq, 0, 0, 0);
    } else if (chafa_term_info_have_seq(info_.get(), CHAFA_TERM_SEQ_SET_COLOR_BG_256)) {
      end = chafa_term_info_emit_set_color_bg_256(info_.get(), seq, 16);
    } else {
      end = chafa_term_info_emit_set_color_bg_16(info_.get(), seq, 0);
    }
    return std::string(seq, end);
  }

  pc::TerminalPage& page_;
  int fd_ = -1;
  std::string path_;
  int session_ = 0;  // the session whose terminal path_ is
  TermInfo info_;
  Protocol protocol_ = Protocol::kSymbols;
  ChafaCanvasMode colours_ = CHAFA_CANVAS_MODE_TRUECOLOR;
  TerminalSize size_;
  Placement place_;
  Canvas canvas_;
  std::vector<Cell> cells_;  // what the terminal shows, in symbols
  std::vector<Cell> want_;   // what it is to show: the symbols of the picture
  int band_rows_ = 0;        // see BandRows
  Canvas band_canvas_;       // a canvas of band_rows_ rows
  bool prescaled_ = false;   // symbols matched from the picture scaled by scaler_ (see MatchPrescaled)
  SwsContext* scaler_ = nullptr;
  std::vector<uint8_t> planes_;     // the picture and its scaled pixels as planes of colour
  std::vector<uint32_t> scaled_;    // the picture scaled to the canvas's pixels
  std::vector<uint32_t> matched_;   // the scaled pixels want_ was matched from (empty: none)
  int pen_fg_ = -2, pen_bg_ = -2;
  bool kitty_edits_ = false;  // the terminal edits a kitty image in place (see EncodeKitty)
  bool kitty_shown_ = false;  // the terminal shows kKittyImage as the picture encoded last
  std::vector<guchar> rgb_;   // a rectangle's pixels on their way to the kitty terminal
  // between the device and the drawing thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<uint32_t> mailbox_;  // the newest picture, not taken yet
  bool mail_ = false;
  pc::ScreenRect mail_changed_;  // what changed since the picture taken last
  // what of the mailbox differs from the picture handed over last (all of it at first)
  pc::ScreenRect mailbox_stale_ = pc::kWholeScreen;
  std::atomic<bool> uncover_ = false;  // give the terminal back, then say so
  std::atomic<bool> quit_ = false;
  std::thread worker_;
  // the drawing thread's own
  std::vector<uint32_t> argb_;     // the picture drawn last
  bool have_picture_ = false;
  bool resume_ = false;  // given back for a stopped program: covered again when it goes on
  pc::ScreenRect changed_;         // what changed since the picture encoded last
  bool covered_ = false;
  std::string out_;             // the bytes on their way: at most one picture
  size_t sent_ = 0;
  uint32_t seen_serial_ = 0;
};

}  // namespace

std::unique_ptr<Presenter> OpenTerminalScreen(pc::TerminalPage& page, std::string* why_not) {
  uint32_t serial = 0;
  pc::TerminalRequest request = pc::ReadRequest(page, &serial);
  auto screen = std::make_unique<TerminalScreen>(page);
  if (!screen->Attach(request, why_not)) return nullptr;
  screen->Start();
  return screen;
}

}  // namespace display
