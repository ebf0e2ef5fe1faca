// The terminal screen in pictures of pixels, read from a pseudo-terminal.
// kitty's graphics protocol is decoded here as a terminal would: an image for
// every id, whole images placed, rectangles written into them in place. After
// the first picture kitty is sent only what changed; the image those
// rectangles build is exactly the last picture sent whole, and a terminal that
// cannot edit an image is sent every picture whole. Sixels go in bands of rows
// of cells, each band a sixel image at its first cell: after the changes, the
// band at every cell is exactly the band that the last picture sent whole has
// there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/terminal.h"
#include "platform/pc/block.h"
#include "platform/pc/terminal_link.h"
#include "platform/pc/vga.h"
#include "tests/support/kitty_terminal.h"

namespace display {
namespace {

using testutil::KittyTerminal;

// What a sixel terminal ends up showing, as far as bands go: the last sixel
// image written at each cell. The bands tile the picture, so a band written
// again at a cell covers all of the one before.
struct SixelBands {
  std::map<std::pair<int, int>, std::string> at;  // by row and column, from 1, as the cursor goes
  int images = 0;                                 // sixel images written
  int row = 1, col = 1;
  std::string pending;

  int Feed(const std::string& bytes) {
    pending += bytes;
    int done = 0;
    size_t next = 0;
    for (;;) {
      const size_t esc = pending.find('\x1b', next);
      if (esc == std::string::npos) {
        next = pending.size();
        break;
      }
      if (esc + 1 >= pending.size()) {
        next = esc;
        break;
      }
      if (pending[esc + 1] == 'P') {  // a sixel image, to the string terminator
        const size_t end = pending.find("\x1b\\", esc);
        if (end == std::string::npos) {
          next = esc;
          break;
        }
        at[{row, col}] = pending.substr(esc, end + 2 - esc);
        ++images, ++done;
        next = end + 2;
      } else if (pending[esc + 1] == '[') {  // a control sequence: parameters, then a final byte
        size_t final = esc + 2;
        while (final < pending.size() && !(pending[final] >= 0x40 && pending[final] <= 0x7e)) ++final;
        if (final >= pending.size()) {
          next = esc;
          break;
        }
        const std::string params = pending.substr(esc + 2, final - esc - 2);
        if (pending[final] == 'H') {
          const size_t semi = params.find(';');
          row = semi == 0 || params.empty() ? 1 : std::stoi(params.substr(0, semi));
          col = semi == std::string::npos || semi + 1 == params.size() ? 1 : std::stoi(params.substr(semi + 1));
        } else if ((pending[final] == 'J' && params == "2") || (pending[final] == 'l' && params == "?1049")) {
          at.clear();  // the screen cleared, or the alternate screen left
        }
        next = final + 1;
      } else {
        next = esc + 1;
      }
    }
    pending.erase(0, next);
    return done;
  }
};

// Only keeps a broken screen from hanging the run; nothing is timed.
constexpr int kHangGuardMs = 60000;

// A pseudo-terminal of cols x rows cells of 10x20 pixels, handed to a terminal
// screen as the program's terminal, and read as the terminal would.
class Pty {
 public:
  Pty(int cols, int rows, const std::vector<std::string>& env, const char* protocol = "kitty") {
    page_ = std::make_unique<pc::TerminalPage>();
    pc::InitRobustMutex(&page_->request_lock);
    pc::InitRobustMutex(&page_->held_lock);
    char name[256];
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols),
               static_cast<unsigned short>(cols * 10), static_cast<unsigned short>(rows * 20)};
    if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    pc::TerminalRequest r;
    r.screen = "terminal";
    r.protocol = protocol;
    r.path = name;
    r.env = env;
    pc::HandOver(*page_, r);
    screen_ = OpenTerminalScreen(*page_, &why_);
  }
  ~Pty() {
    // the screen gives the terminal back as it ends: what it writes meanwhile is read
    std::atomic<bool> ended = false;
    std::thread drain([&] {
      char buf[65536];
      while (!ended) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master_, buf, sizeof buf) <= 0) break;
      }
    });
    screen_.reset();
    ended = true;
    drain.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return screen_ != nullptr; }
  const std::string& why() const { return why_; }

  void Resize(int cols, int rows) {
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols),
               static_cast<unsigned short>(cols * 10), static_cast<unsigned short>(rows * 20)};
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Shows a picture (without waiting for it to be drawn).
  void Show(uint8_t mode, const std::vector<uint8_t>& vram, const std::vector<uint8_t>& dac,
            const pc::ScreenRect& changed) {
    screen_->Show(Frame{mode, vram.data(), dac.data()}, changed);
  }

  // Reads until the terminal has completed `transfers` more kitty transfers or
  // sixel images; false when it did not before the guard.
  bool Await(int transfers) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (transfers > 0 && std::chrono::steady_clock::now() < guard) transfers -= Read();
    return transfers <= 0;
  }
  // Reads until the screen has drawn this many pictures in all; false when it
  // had not before the guard.
  bool AwaitPictures(uint64_t pictures) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (page_->pictures.load() < pictures && std::chrono::steady_clock::now() < guard) Read();
    return page_->pictures.load() >= pictures;
  }
  // Reads until the sixel bands are these; false when they were not before the guard.
  bool AwaitBands(const std::map<std::pair<int, int>, std::string>& bands) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (sixel.at != bands && std::chrono::steady_clock::now() < guard) Read();
    return sixel.at == bands;
  }
  // Reads until the terminal shows one image and it is this; false when it
  // did not before the guard.
  bool AwaitImage(const std::vector<uint8_t>& rgb) {
    auto is = [&] { return terminal.images.size() == 1 && terminal.images.begin()->second.rgb == rgb; };
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!is() && std::chrono::steady_clock::now() < guard) Read();
    return is();
  }
  // Reads until the screen has written text; false when it did not before the guard.
  bool AwaitText(const std::string& text) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < guard) Read();
    return out.find(text) != std::string::npos;
  }

  KittyTerminal terminal;
  SixelBands sixel;
  std::string out;  // everything the screen wrote

 private:
  // Reads what comes within a while; returns the transfers it completed.
  int Read() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return 0;
    char buf[65536];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    const std::string bytes(buf, static_cast<size_t>(n));
    return terminal.Feed(bytes) + sixel.Feed(bytes);
  }

  std::unique_ptr<pc::TerminalPage> page_;
  int master_ = -1, slave_ = -1;
  std::string why_;
  std::unique_ptr<Presenter> screen_;
};

// The screen's pixels as red, green, blue bytes: each pen's 6-bit DAC values
// widened to 8 bits.
std::vector<uint8_t> Rgb(const std::vector<uint8_t>& vram, const std::vector<uint8_t>& dac) {
  std::vector<uint8_t> rgb;
  for (uint8_t pen : vram) {
    for (int c = 0; c < 3; ++c) rgb.push_back(pc::Widen6(dac[3 * pen + c]));
  }
  return rgb;
}

// 256 colours, no two alike: a pixel that gets another pen looks otherwise.
std::vector<uint8_t> RandomDac(std::mt19937& random) {
  std::vector<uint8_t> dac;
  std::set<uint32_t> taken;
  while (taken.size() < pc::kDacRegisters) {
    const uint32_t c = random() % (64 * 64 * 64);
    if (!taken.insert(c).second) continue;
    for (int shift : {12, 6, 0}) dac.push_back(static_cast<uint8_t>(c >> shift & 63));
  }
  return dac;
}

// Another pen for every pixel of a rectangle.
void Scribble(std::vector<uint8_t>& vram, const pc::ScreenRect& r, std::mt19937& random) {
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      uint8_t& pen = vram[size_t(y) * pc::kScreenWidth + x];
      pen = static_cast<uint8_t>(pen + 1 + random() % 255);
    }
  }
}

std::string Describe(const pc::ScreenRect& r) {
  return std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " + std::to_string(r.x1) + "," +
         std::to_string(r.y1);
}

// What changes from picture to picture: rectangles (corners, edges, a row, a
// column, the inside), the palette, text mode and back, the terminal's size.
struct Step {
  enum Kind { kRect, kPalette, kTextMode, kResize } kind = kRect;
  pc::ScreenRect rect;
};

const Step kSteps[] = {
    {Step::kRect, {0, 0, 1, 1}},          {Step::kRect, {319, 0, 320, 1}},
    {Step::kRect, {0, 199, 1, 200}},      {Step::kRect, {319, 199, 320, 200}},
    {Step::kRect, {0, 0, 320, 1}},        {Step::kRect, {0, 0, 1, 200}},
    {Step::kRect, {300, 150, 320, 200}},  {Step::kRect, {140, 90, 175, 124}},
    {Step::kPalette, {}},                 {Step::kRect, {0, 100, 320, 101}},
    {Step::kRect, {1, 1, 319, 199}},      {Step::kTextMode, {}},
    {Step::kRect, {10, 10, 20, 20}},      {Step::kRect, {0, 180, 40, 200}},
    {Step::kResize, {}},                  {Step::kRect, {250, 0, 320, 30}},
    {Step::kRect, {159, 99, 161, 101}},
};

// Plays the steps on a screen; on a terminal that edits images, every step of a
// rectangle is sent as that rectangle alone, the others whole.
void Play(Pty& pty, bool edits, std::vector<uint8_t>& vram, std::vector<uint8_t>& dac) {
  std::mt19937 random(23);
  dac = RandomDac(random);
  vram.assign(pc::kScreenBytes, 0);
  Scribble(vram, pc::kWholeScreen, random);
  pty.Show(0x13, vram, dac, pc::kWholeScreen);
  ASSERT_TRUE(pty.Await(1)) << "no first picture";
  EXPECT_EQ(pty.terminal.wholes, 1);
  int wholes = 1;
  size_t edited = 0;
  int cols = 80, rows = 24;
  bool given_back = false;
  for (const Step& step : kSteps) {
    // the first picture after the terminal was given back, or of another size, or
    // of another palette, goes whole
    bool whole = step.kind != Step::kRect || !edits || given_back;
    given_back = false;
    const size_t edits_before = pty.terminal.edits.size();
    switch (step.kind) {
      case Step::kRect:
        Scribble(vram, step.rect, random);
        pty.Show(0x13, vram, dac, step.rect);
        break;
      case Step::kPalette:
        dac = RandomDac(random);
        pty.Show(0x13, vram, dac, pc::kWholeScreen);
        break;
      case Step::kTextMode:
        // text mode gives the terminal back, and the image goes with it
        pty.Show(0x03, vram, dac, pc::kWholeScreen);
        ASSERT_TRUE(pty.AwaitText("\x1b[?1049l"));
        EXPECT_TRUE(pty.terminal.images.empty());
        given_back = true;
        continue;
      case Step::kResize:
        cols = 100, rows = 30;
        pty.Resize(cols, rows);
        break;
    }
    SCOPED_TRACE("after " + (step.kind == Step::kRect ? Describe(step.rect) : std::to_string(step.kind)));
    // after every picture the image is the picture (every pixel of a step
    // changes, so it is once all that the step sent has come; a new size
    // changes none, and the picture comes again as one transfer)
    if (step.kind == Step::kResize) {
      ASSERT_TRUE(pty.Await(1));
    }
    ASSERT_TRUE(pty.AwaitImage(Rgb(vram, dac)));
    if (whole) ++wholes;
    EXPECT_EQ(pty.terminal.wholes, wholes) << "sent whole";
    if (step.kind == Step::kRect && !whole) {
      // the rectangle alone, as strips of rows that tile it
      pc::ScreenRect all;
      int64_t area = 0;
      for (size_t k = edits_before; k < pty.terminal.edits.size(); ++k) {
        const pc::ScreenRect& e = pty.terminal.edits[k];
        all = pc::Union(all, e);
        area += int64_t{e.x1 - e.x0} * (e.y1 - e.y0);
        EXPECT_EQ(e.x0, step.rect.x0);
        EXPECT_EQ(e.x1, step.rect.x1);
      }
      EXPECT_EQ(all, step.rect) << Describe(all);
      EXPECT_EQ(area, int64_t{step.rect.x1 - step.rect.x0} * (step.rect.y1 - step.rect.y0));
      edited += pty.terminal.edits.size() - edits_before;
    }
    const KittyTerminal::Image& image = pty.terminal.images.begin()->second;
    EXPECT_EQ(image.width, pc::kScreenWidth);
    EXPECT_EQ(image.height, pc::kScreenHeight);
    const Placement place = PlacePicture({cols, rows, 10, 20}, Protocol::kKitty);
    EXPECT_EQ(image.cols, place.cols);
    EXPECT_EQ(image.rows, place.rows);
  }
  EXPECT_EQ(pty.terminal.edits.size(), edits ? edited : 0u);
  EXPECT_TRUE(pty.terminal.faults.empty()) << pty.terminal.faults.front();
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> env;
  bool edits;
};

class KittyPictures : public testing::TestWithParam<TerminalCase> {};

TEST_P(KittyPictures, ChangesEndAsTheLastPictureSentWhole) {
  std::vector<uint8_t> vram, dac;
  Pty by_change(80, 24, GetParam().env);
  ASSERT_TRUE(by_change.ok()) << by_change.why();
  Play(by_change, GetParam().edits, vram, dac);
  if (HasFatalFailure()) return;
  if (GetParam().edits) {
    EXPECT_GE(by_change.terminal.edits.size(), 12u);
  }

  // the last picture, sent whole to another terminal of the last size
  Pty at_once(100, 30, GetParam().env);
  ASSERT_TRUE(at_once.ok()) << at_once.why();
  at_once.Show(0x13, vram, dac, pc::kWholeScreen);
  ASSERT_TRUE(at_once.Await(1));
  ASSERT_EQ(at_once.terminal.images.size(), 1u);
  ASSERT_EQ(by_change.terminal.images.size(), 1u);
  const KittyTerminal::Image& whole = at_once.terminal.images.begin()->second;
  const KittyTerminal::Image& built = by_change.terminal.images.begin()->second;
  EXPECT_EQ(built.width, whole.width);
  EXPECT_EQ(built.height, whole.height);
  EXPECT_EQ(built.cols, whole.cols);
  EXPECT_EQ(built.rows, whole.rows);
  EXPECT_TRUE(built.rgb == whole.rgb) << "the image built by changes is not the last picture sent whole";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, KittyPictures,
    testing::Values(TerminalCase{"Kitty", {"TERM=xterm-kitty", "COLORTERM=truecolor"}, true},
                    TerminalCase{"KittyByItsWindow", {"TERM=xterm-256color", "KITTY_WINDOW_ID=3"}, true},
                    // speaks the protocol, but is not known to edit an image in place
                    TerminalCase{"OtherTerminal", {"TERM=xterm-256color", "TERM_PROGRAM=WezTerm"}, false}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// The bands of sixels that a terminal of cols x rows cells (of 10x20 pixels)
// is sent for a picture sent whole: a band at every third row of cells (60
// pixel rows, ten rows of sixels), the last one shorter.
std::map<std::pair<int, int>, std::string> WholeBands(int cols, int rows, const std::vector<uint8_t>& vram,
                                                      const std::vector<uint8_t>& dac) {
  Pty at_once(cols, rows, {"TERM=xterm-256color"}, "sixel");
  EXPECT_TRUE(at_once.ok()) << at_once.why();
  if (!at_once.ok()) return {};
  const Placement place = PlacePicture({cols, rows, 10, 20}, Protocol::kSixel);
  at_once.Show(0x13, vram, dac, pc::kWholeScreen);
  EXPECT_TRUE(at_once.Await((place.rows + 2) / 3));
  EXPECT_EQ(at_once.sixel.images, (place.rows + 2) / 3);
  return at_once.sixel.at;
}

// The bands that the pixel rows of a picture of `height` rows scaled from
// source rows y0 to y1 reach, with the scaler's reach of a pixel row or two
// each way.
int BandsReached(int y0, int y1, int height) {
  const int top = std::max(0, y0 * height / pc::kScreenHeight - 3);
  const int bottom = std::min(height, (y1 * height + pc::kScreenHeight - 1) / pc::kScreenHeight + 3);
  return (bottom - 1) / 60 - top / 60 + 1;
}

TEST(SixelPictures, ChangedBandsEndAsTheLastPictureSentWhole) {
  Pty by_change(80, 24, {"TERM=xterm-256color"}, "sixel");
  ASSERT_TRUE(by_change.ok()) << by_change.why();
  std::mt19937 random(23);
  std::vector<uint8_t> dac = RandomDac(random), vram(pc::kScreenBytes, 0);
  Scribble(vram, pc::kWholeScreen, random);
  by_change.Show(0x13, vram, dac, pc::kWholeScreen);
  // libchafa's threads are the process's: the screen that draws a picture
  // whole for comparison starts once this one has drawn its picture
  uint64_t pictures = 1;
  ASSERT_TRUE(by_change.AwaitPictures(pictures));
  ASSERT_TRUE(by_change.AwaitBands(WholeBands(80, 24, vram, dac))) << "the first picture";
  int cols = 80, rows = 24;
  int fewer = 0;  // pictures sent as fewer bands than the whole
  bool given_back = false;
  for (const Step& step : kSteps) {
    // the first picture after the terminal was given back goes whole
    const bool whole = step.kind != Step::kRect || given_back;
    given_back = false;
    switch (step.kind) {
      case Step::kRect:
        Scribble(vram, step.rect, random);
        by_change.Show(0x13, vram, dac, step.rect);
        break;
      case Step::kPalette:
        dac = RandomDac(random);
        by_change.Show(0x13, vram, dac, pc::kWholeScreen);
        break;
      case Step::kTextMode:
        by_change.Show(0x03, vram, dac, pc::kWholeScreen);
        ASSERT_TRUE(by_change.AwaitText("\x1b[?1049l"));
        EXPECT_TRUE(by_change.sixel.at.empty());
        given_back = true;
        continue;
      case Step::kResize:
        cols = 100, rows = 30;
        by_change.Resize(cols, rows);
        break;
    }
    SCOPED_TRACE("after " + (step.kind == Step::kRect ? Describe(step.rect) : std::to_string(step.kind)));
    ASSERT_TRUE(by_change.AwaitPictures(++pictures));
    const int before = by_change.sixel.images;
    const auto want = WholeBands(cols, rows, vram, dac);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(by_change.AwaitBands(want)) << "the bands are not those of the picture sent whole";
    const int sent = by_change.sixel.images - before;
    const Placement place = PlacePicture({cols, rows, 10, 20}, Protocol::kSixel);
    if (!whole) {
      EXPECT_LE(sent, BandsReached(step.rect.y0, step.rect.y1, place.rows * 20)) << "more bands than changed";
      if (sent < static_cast<int>(want.size())) ++fewer;
    }
  }
  EXPECT_GE(fewer, 8) << "pictures that changed a little were sent whole";
}

}  // namespace
}  // namespace display
