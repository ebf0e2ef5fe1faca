// The terminal screen in kitty's graphics protocol, read from a pseudo-terminal
// and decoded here as a terminal would: an image for every id, whole images
// placed, rectangles written into them in place. After the first picture kitty
// is sent only what changed; the image those rectangles build is exactly the
// last picture sent whole, and a terminal that cannot edit an image is sent
// every picture whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/display/terminal.h"
#include "platform/shared/block.h"
#include "platform/shared/terminal_link.h"
#include "platform/pc/vga.h"
#include "tests/support/kitty_terminal.h"
#include "tests/support/screen_pty.h"

namespace display {
namespace {

using testutil::KittyTerminal;

// A pseudo-terminal of 10x20-pixel cells that speaks kitty's protocol, read
// through the kitty model.
class Pty : public testutil::ScreenPty {
 public:
  Pty(int cols, int rows, const std::vector<std::string>& env) : ScreenPty(cols, rows, "kitty", env) {}

  // Reads until the terminal has completed `transfers` more image transfers.
  bool Await(int transfers) {
    return ReadUntil([&] { return transfers <= 0; }, [&](const std::string& bytes) { transfers -= Feed(bytes); });
  }
  // Reads until the terminal shows one image and it is this.
  bool AwaitImage(const std::vector<uint8_t>& rgb) {
    return ReadUntil([&] { return terminal.images.size() == 1 && terminal.images.begin()->second.rgb == rgb; },
                     [&](const std::string& bytes) { Feed(bytes); });
  }
  // Reads until the screen has written text.
  bool AwaitText(const std::string& text) {
    return ReadUntil([&] { return out.find(text) != std::string::npos; },
                     [&](const std::string& bytes) { Feed(bytes); });
  }

  KittyTerminal terminal;
  std::string out;  // everything the screen wrote

 private:
  // Returns the transfers the bytes completed.
  int Feed(const std::string& bytes) {
    out += bytes;
    return terminal.Feed(bytes);
  }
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
  return std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " + std::to_string(r.x1) + "," + std::to_string(r.y1);
}

// What changes from picture to picture: rectangles (corners, edges, a row, a
// column, the inside), the palette, text mode and back, the terminal's size.
struct Step {
  enum Kind { kRect, kPalette, kTextMode, kResize } kind = kRect;
  pc::ScreenRect rect;
};

const Step kSteps[] = {
    {Step::kRect, {0, 0, 1, 1}},         {Step::kRect, {319, 0, 320, 1}},    {Step::kRect, {0, 199, 1, 200}},
    {Step::kRect, {319, 199, 320, 200}}, {Step::kRect, {0, 0, 320, 1}},      {Step::kRect, {0, 0, 1, 200}},
    {Step::kRect, {300, 150, 320, 200}}, {Step::kRect, {140, 90, 175, 124}}, {Step::kPalette, {}},
    {Step::kRect, {0, 100, 320, 101}},   {Step::kRect, {1, 1, 319, 199}},    {Step::kTextMode, {}},
    {Step::kRect, {10, 10, 20, 20}},     {Step::kRect, {0, 180, 40, 200}},   {Step::kResize, {}},
    {Step::kRect, {250, 0, 320, 30}},    {Step::kRect, {159, 99, 161, 101}},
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

}  // namespace
}  // namespace display
