// The device's terminal screen: the terminal that a program handed over, in
// its alternate screen, with the picture at the monitor's 4:3 shape and black
// borders. The screen follows the hand-over (a terminal of a later segment, a
// new size, a program stopped and resumed) and writes; how a picture becomes
// bytes is the encoder's of the terminal's protocol (terminal_encoder.h),
// picked from the table of protocols below. The terminal never holds up the
// show: a thread of its own encodes and writes, one picture at a time, while
// the device goes on taking a picture at every retrace; a picture that comes
// while the one before is still being drawn or on its way replaces the one
// waiting (counted as dropped), so the newest is drawn next and memory stays
// bounded.
#include "platform/display/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/display/frame_pixels.h"
#include "platform/display/terminal_encoder.h"
#include "platform/shared/monotonic.h"
#include "platform/shared/terminal_link.h"

namespace display {
namespace {

// A way of putting pictures on a terminal: how it is named and recognised,
// what it needs of the terminal, and its encoder.
struct TerminalDriver {
  Protocol protocol;
  const char* name;  // as CELSHOW_TERMINAL names it (pc::kProtocols)
  // The sequence whose presence in libchafa's entry for the terminal says
  // that it speaks the protocol (kAnyTerminal: every terminal does). The
  // first driver in the table that the terminal speaks is used.
  ChafaTermSeq announced_by;
  // Where a forced protocol's sequences come from when the terminal's entry
  // lacks them: the environment of a terminal that has them.
  const char* lender;
  // Pictures of pixels: they would make the terminal scroll when they reach
  // its last line, so they keep off it.
  bool pixels;
  // Its images outlive the alternate screen unless deleted when the terminal goes back.
  bool images_stay;
  std::unique_ptr<PictureEncoder> (*make)(const EncoderSetup& setup);
};

constexpr ChafaTermSeq kAnyTerminal = CHAFA_TERM_SEQ_MAX;

constexpr TerminalDriver kDrivers[] = {
    {Protocol::kKitty, "kitty", CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, "TERM=xterm-kitty", true, true,
     MakeKittyEncoder},
    {Protocol::kSixel, "sixel", CHAFA_TERM_SEQ_BEGIN_SIXELS, "TERM=mlterm", true, false, MakeSixelEncoder},
    {Protocol::kIterm, "iterm", CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE, "TERM_PROGRAM=iTerm.app", true, false,
     MakeItermEncoder},
    {Protocol::kSymbols, "symbols", kAnyTerminal, nullptr, false, false, MakeSymbolsEncoder},
};

// The names are those that a program accepts and hands over, in the same order.
constexpr bool NamedAsTheLinkNamesThem() {
  if (std::size(kDrivers) != std::size(pc::kProtocols)) return false;
  for (size_t i = 0; i < std::size(kDrivers); ++i) {
    if (std::string_view(kDrivers[i].name) != pc::kProtocols[i]) return false;
  }
  return true;
}
static_assert(NamedAsTheLinkNamesThem());

const TerminalDriver& DriverFor(Protocol protocol) {
  for (const TerminalDriver& d : kDrivers) {
    if (d.protocol == protocol) return d;
  }
  return kDrivers[std::size(kDrivers) - 1];
}

bool Speaks(ChafaTermInfo* info, const TerminalDriver& driver) {
  return driver.announced_by == kAnyTerminal || chafa_term_info_have_seq(info, driver.announced_by);
}

}  // namespace

bool ProtocolFromName(const std::string& name, Protocol* protocol) {
  for (const TerminalDriver& d : kDrivers) {
    if (name == d.name) {
      *protocol = d.protocol;
      return true;
    }
  }
  return false;
}

const char* ProtocolName(Protocol protocol) { return DriverFor(protocol).name; }

Placement PlacePicture(const TerminalSize& size, Protocol protocol) {
  Placement p;
  // Pictures of pixels would make the terminal scroll when they reach its last
  // line: they keep off it.
  const int rows = std::max(1, DriverFor(protocol).pixels ? size.rows - 1 : size.rows);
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

std::string CursorTo(ChafaTermInfo* info, int x, int y) {
  char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
  char* end = chafa_term_info_emit_cursor_to_pos(info, seq, static_cast<guint>(x), static_cast<guint>(y));
  return std::string(seq, end);
}

namespace {

// The cell size that terminals which do not tell it have, near enough.
constexpr int kDefaultCellWidth = 10;
constexpr int kDefaultCellHeight = 20;
// How long a terminal may take none of the last bytes of a picture and of the
// sequence that gives it back, once the device is ending, before the device
// gives up on it. A terminal has no other sign of life: one whose output is
// stopped (flow control) may never read again, and the device must still end.
// A terminal that reads, however slowly, is never given up on.
constexpr int kFinishMs = 5000;
// xterm's setting of sixel colour registers kept (XTSAVE), then shared by all
// images while the screen is covered; put back as it was when given back
// (pc::kLeaveSharedRegisters), by whoever gives it back.
constexpr const char* kShareRegisters = "\x1b[?1070s\x1b[?1070l";

class TerminalScreen : public Presenter {
 public:
  explicit TerminalScreen(pc::TerminalPage& page)
      : page_(page),
        mailbox_(pc::kScreenBytes),
        mail_pens_(pc::kScreenBytes),
        mail_dac_(pc::kPaletteBytes),
        argb_(pc::kScreenBytes),
        pens_(pc::kScreenBytes),
        dac_(pc::kPaletteBytes) {}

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
  }

  void Start() {
    worker_ = std::thread([this] { Run(); });
  }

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
    driver_ = &kDrivers[std::size(kDrivers) - 1];
    if (!request.protocol.empty()) {
      Protocol forced = Protocol::kSymbols;
      ProtocolFromName(request.protocol, &forced);
      driver_ = &DriverFor(forced);
    } else {
      for (const TerminalDriver& d : kDrivers) {
        if (Speaks(info_.get(), d)) {
          driver_ = &d;
          break;
        }
      }
    }
    // A forced protocol the database does not know for this terminal: its
    // sequences come from a terminal that has them.
    if (!Speaks(info_.get(), *driver_)) SupplementFrom(driver_->lender);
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
    bool xterm = false;
    for (const std::string& e : request.env) {
      if (e == "TERM=xterm-kitty" || e.rfind("KITTY_WINDOW_ID=", 0) == 0) kitty_edits_ = true;
      if (e.rfind("XTERM_VERSION=", 0) == 0) xterm = true;
    }
    // xterm gives each sixel image registers of its own unless told to share
    // them: shared, a colour defined once stays for the images after it.
    // Other terminals are sent every colour an image uses in that image.
    shared_registers_ = xterm && driver_->protocol == Protocol::kSixel;
    size_ = {};
    encoder_.reset();
    return true;
  }

  Protocol protocol() const { return driver_->protocol; }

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
    const pc::ScreenRect stale = pc::Clip(pc::Union(mailbox_stale_, changed));
    FramePixels(frame, PixelFormat::kArgb8888, mailbox_.data(), stale);
    if (frame.vram && frame.dac) {
      for (int y = stale.y0; y < stale.y1; ++y) {
        const size_t at = size_t{pc::kScreenWidth} * y + stale.x0;
        std::copy_n(frame.vram + at, stale.x1 - stale.x0, mail_pens_.begin() + at);
      }
      std::copy_n(frame.dac, pc::kPaletteBytes, mail_dac_.begin());
    }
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
  void SupplementFrom(const char* lender) {
    std::string env = lender;
    char* envp[] = {env.data(), nullptr};
    TermInfo other(chafa_term_db_detect(chafa_term_db_get_default(), envp));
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
    page_.up_leave.store((driver_->images_stay ? pc::kLeaveKittyImages : 0) |
                         (shared_registers_ ? pc::kLeaveSharedRegisters : 0));
    page_.up.store(1, std::memory_order_release);
    out_.clear();
    sent_ = 0;
    out_ = pc::CoverSequence();
    if (shared_registers_) out_ += kShareRegisters;
    SizeChanged();
    Redraw();
  }

  // The whole terminal black, and the next picture drawn in full by a new
  // encoder for the terminal at its size.
  void Redraw() {
    place_ = PlacePicture(size_, driver_->protocol);
    EncoderSetup setup;
    setup.info = info_.get();
    setup.size = size_;
    setup.place = place_;
    setup.colours = colours_;
    setup.kitty_edits = kitty_edits_;
    setup.shared_registers = shared_registers_;
    setup.cells_matched = &page_.cells_matched;
    encoder_ = driver_->make(setup);
    out_ += "\x1b[0m";
    out_ += Background();
    out_ += "\x1b[2J";
  }

  // Gives the terminal back as it was, then the console text held meanwhile.
  void Uncover() {
    const std::string back = pc::UncoverSequence(page_.up_leave.load()) + pc::TakeHeldText(page_);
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
        pens_.swap(mail_pens_);
        dac_.swap(mail_dac_);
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
    if (have_picture_ && encoder_) {
      encoder_->Encode({argb_.data(), pens_.data(), dac_.data()}, changed_, &out_);
      changed_ = {};
      page_.pictures.fetch_add(1, std::memory_order_relaxed);
    }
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

  // Black as a background in the terminal's colours (pen 16 is black in every 256-colour palette).
  std::string Background() {
    char seq[CHAFA_TERM_SEQ_LENGTH_MAX];
    char* end = seq;
    if (colours_ == CHAFA_CANVAS_MODE_TRUECOLOR && !driver_->pixels) {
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
  const TerminalDriver* driver_ = &kDrivers[std::size(kDrivers) - 1];
  ChafaCanvasMode colours_ = CHAFA_CANVAS_MODE_TRUECOLOR;
  bool kitty_edits_ = false;       // the terminal edits a kitty image in place (kitty itself)
  bool shared_registers_ = false;  // sixels in colour registers shared by all images (xterm)
  TerminalSize size_;
  Placement place_;
  std::unique_ptr<PictureEncoder> encoder_;  // for the terminal at its size; none before it is covered
  // between the device and the drawing thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<uint32_t> mailbox_;              // the newest picture, not taken yet
  std::vector<uint8_t> mail_pens_, mail_dac_;  // and its pens and DAC
  bool mail_ = false;
  pc::ScreenRect mail_changed_;  // what changed since the picture taken last
  // what of the mailbox differs from the picture handed over last (all of it at first)
  pc::ScreenRect mailbox_stale_ = pc::kWholeScreen;
  std::atomic<bool> uncover_ = false;  // give the terminal back, then say so
  std::atomic<bool> quit_ = false;
  std::thread worker_;
  // the drawing thread's own
  std::vector<uint32_t> argb_;  // the picture drawn last
  std::vector<uint8_t> pens_, dac_;
  bool have_picture_ = false;
  bool resume_ = false;     // given back for a stopped program: covered again when it goes on
  pc::ScreenRect changed_;  // what changed since the picture encoded last
  bool covered_ = false;
  std::string out_;  // the bytes on their way: at most one picture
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
