// The terminal screen in sixels, read from a pseudo-terminal and decoded here
// as a terminal would: images placed at the cursor, colour registers defined
// and selected (a definition does not select, as in xterm), bits of 0 left
// as they are. After the first picture a change is drawn as one image of the
// cells around it only, the terminal ends as one that was sent the picture
// whole, and colour registers are defined only where the terminal may not
// hold the colour: in every image that uses them when each image has its
// own, once (and again when the palette changes) when they are shared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/display/terminal.h"
#include "platform/shared/block.h"
#include "platform/shared/terminal_link.h"
#include "platform/pc/vga.h"
#include "tests/support/screen_pty.h"

namespace display {
namespace {

constexpr int kCellWidth = 10, kCellHeight = 20;  // the pseudo-terminal's cells (ScreenPty)
constexpr uint32_t kUndefined = 0xFF000000u;      // a pixel drawn in a register not defined

// What a terminal shows of sixel images: a picture of the whole terminal's
// pixels, black at first.
class SixelTerminal {
 public:
  SixelTerminal(int cols, int rows)
      : width_(cols * kCellWidth), height_(rows * kCellHeight), pixels_(size_t(width_) * height_, 0) {}

  void Feed(const std::string& bytes) {
    for (char c : bytes) Byte(c);
  }

  struct Image {
    int x, y, width, height;  // in pixels, as placed and as its raster attributes say
    int defined;              // the registers it defined
  };
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  const std::vector<Image>& images() const { return images_; }
  bool shared() const { return shared_; }
  // what broke the protocol's rules (empty when nothing did)
  const std::string& fault() const { return fault_; }

 private:
  void Byte(char b) {
    switch (state_) {
      case kText:
        if (b == '\x1b') state_ = kEsc;
        return;
      case kEsc:
        state_ = b == '[' ? kCsi : b == 'P' ? kDcs : kText;
        params_.clear();
        return;
      case kCsi:
        if (b >= 0x40 && b <= 0x7e) {
          Csi(b);
          state_ = kText;
        } else {
          params_ += b;
        }
        return;
      case kDcs:
        if (b == '\x1b') {
          state_ = kDcsEsc;
        } else {
          params_ += b;
        }
        return;
      case kDcsEsc:
        if (b == '\\') {
          Dcs(params_);
          state_ = kText;
        } else {
          params_ += '\x1b';
          params_ += b;
          state_ = kDcs;
        }
        return;
    }
  }

  void Csi(char final) {
    if (final == 'H') {
      int r = 1, c = 1;
      std::sscanf(params_.c_str(), "%d;%d", &r, &c);
      cursor_y_ = std::max(r, 1) - 1, cursor_x_ = std::max(c, 1) - 1;
    } else if (params_ == "?1070" && (final == 'l' || final == 'h' || final == 'r')) {
      // shared registers while l; h, and what was saved before (each image's own here), are not
      shared_ = final == 'l';
    }
  }

  // One sixel image: P1;P2;P3 q "Pan;Pad;Ph;Pv then the data.
  void Dcs(const std::string& s) {
    const size_t q = s.find('q');
    if (q == std::string::npos) return;
    int p1 = 0, p2 = 0;
    std::sscanf(s.c_str(), "%d;%d", &p1, &p2);
    if (p2 != 1) Fault("an image whose bits of 0 are not left as they are");
    if (!shared_) std::fill(std::begin(registers_), std::end(registers_), kUndefined);
    Image image{cursor_x_ * kCellWidth, cursor_y_ * kCellHeight, 0, 0, 0};
    size_t i = q + 1;
    const auto number = [&] {
      int n = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
      return n;
    };
    if (i < s.size() && s[i] == '"') {
      ++i;
      number(), ++i, number(), ++i;
      image.width = number(), ++i;
      image.height = number();
    }
    uint32_t colour = kUndefined;
    int x = 0, y = 0;
    while (i < s.size()) {
      const char c = s[i++];
      int repeat = 1;
      char sixel = c;
      if (c == '#') {
        const int reg = number();
        if (i < s.size() && s[i] == ';') {
          std::vector<int> p;
          while (i < s.size() && s[i] == ';') ++i, p.push_back(number());
          if (p.size() != 4 || p[0] != 2) Fault("a colour not in RGB");
          if (reg < 0 || reg > 255) Fault("a register past 255");
          const auto byte = [](int percent) { return static_cast<uint32_t>((percent * 255 + 50) / 100); };
          registers_[reg & 255] = byte(p[1]) << 16 | byte(p[2]) << 8 | byte(p[3]);
          ++image.defined;
        } else {
          colour = registers_[reg & 255];
        }
        continue;
      }
      if (c == '$') {
        x = 0;
        continue;
      }
      if (c == '-') {
        x = 0, y += 6;
        continue;
      }
      if (c == '!') {
        repeat = number();
        sixel = i < s.size() ? s[i++] : '?';
      }
      if (sixel < '?' || sixel > '~') continue;
      const int bits = sixel - '?';
      for (int k = 0; k < repeat; ++k, ++x) {
        for (int row = 0; row < 6; ++row) {
          if (!(bits >> row & 1)) continue;
          if (x >= image.width || y + row >= image.height) Fault("bits outside the image's raster");
          const int px = image.x + x, py = image.y + y + row;
          if (px < width_ && py < height_) pixels_[size_t(py) * width_ + px] = colour;
        }
      }
    }
    images_.push_back(image);
  }

  void Fault(const std::string& what) {
    if (fault_.empty()) fault_ = what;
  }

  enum State { kText, kEsc, kCsi, kDcs, kDcsEsc } state_ = kText;
  const int width_, height_;
  std::vector<uint32_t> pixels_;
  std::vector<Image> images_;
  std::string params_, fault_;
  int cursor_x_ = 0, cursor_y_ = 0;
  bool shared_ = false;
  uint32_t registers_[256];
};

// A pseudo-terminal that speaks sixel, read through the model; xterm or
// another terminal.
class Pty : public testutil::ScreenPty {
 public:
  Pty(int cols, int rows, bool xterm)
      : ScreenPty(cols, rows, "sixel",
                  xterm ? std::vector<std::string>{"TERM=xterm-256color", "XTERM_VERSION=XTerm(379)"}
                        : std::vector<std::string>{"TERM=mlterm"}),
        terminal(cols, rows) {}

  void Show(const std::vector<uint8_t>& vram, const std::vector<uint8_t>& dac, const pc::ScreenRect& changed) {
    ScreenPty::Show(0x13, vram, dac, changed);
  }
  // Reads until the terminal has been sent `images` images in all.
  bool AwaitImages(size_t images) {
    return ReadUntil([&] { return terminal.images().size() >= images; },
                     [&](const std::string& bytes) { terminal.Feed(bytes); });
  }

  SixelTerminal terminal;
};

// 256 colours, no two alike, the second palette another 256.
std::vector<uint8_t> Palette(int which) {
  std::vector<uint8_t> dac;
  for (int i = 0; i < 256; ++i) {
    for (int c : {i / 4, (i * 3 + which * 16) % 64, 63 - i / 4 - (i & 1) * which}) {
      dac.push_back(static_cast<uint8_t>(c & 63));
    }
  }
  return dac;
}

class SixelChanges : public testing::TestWithParam<bool> {};

TEST_P(SixelChanges, EachIsDrawnAroundItselfOnlyAndEndsAsThePictureSentWhole) {
  const bool xterm = GetParam();
  constexpr int kCols = 80, kRows = 24;
  const Placement place = PlacePicture({kCols, kRows, kCellWidth, kCellHeight}, Protocol::kSixel);
  std::mt19937 random(5);
  std::vector<uint8_t> dac = Palette(0);
  std::vector<uint8_t> vram(pc::kScreenBytes);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint8_t>(i % pc::kScreenWidth * 3 / 4 + i / 2000);
  Pty by_change(kCols, kRows, xterm);
  ASSERT_TRUE(by_change.ok()) << by_change.why();
  by_change.Show(vram, dac, pc::kWholeScreen);
  ASSERT_TRUE(by_change.AwaitImages(1));
  EXPECT_EQ(by_change.terminal.shared(), xterm);
  {
    const auto& first = by_change.terminal.images().back();
    EXPECT_EQ(first.x, place.x * kCellWidth);
    EXPECT_EQ(first.y, place.y * kCellHeight);
    EXPECT_EQ(first.width, place.cols * kCellWidth);
    EXPECT_EQ(first.height, place.rows * kCellHeight);
  }

  struct Change {
    pc::ScreenRect rect;
    bool new_palette;
  };
  // a ball's worth in the middle, the corners, a row, a column, one pixel,
  // the same pens again, and a new palette over most of the screen
  const Change kChanges[] = {{{140, 90, 175, 124}, false}, {{0, 0, 12, 8}, false},      {{300, 190, 320, 200}, false},
                             {{0, 100, 320, 101}, false},  {{159, 40, 160, 90}, false}, {{77, 33, 78, 34}, false},
                             {{0, 20, 320, 180}, true},    {{150, 65, 170, 75}, false}};
  for (const auto& [r, new_palette] : kChanges) {
    SCOPED_TRACE(std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " + std::to_string(r.x1) + "," +
                 std::to_string(r.y1));
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        uint8_t& pen = vram[size_t(y) * pc::kScreenWidth + x];
        pen = static_cast<uint8_t>(pen + 1 + random() % 255);
      }
    }
    if (new_palette) dac = Palette(1);
    const size_t images = by_change.terminal.images().size();
    by_change.Show(vram, dac, new_palette ? pc::kWholeScreen : r);
    ASSERT_TRUE(by_change.AwaitImages(images + 1));

    Pty at_once(kCols, kRows, xterm);
    ASSERT_TRUE(at_once.ok()) << at_once.why();
    at_once.Show(vram, dac, pc::kWholeScreen);
    ASSERT_TRUE(at_once.AwaitImages(1));
    ASSERT_EQ(by_change.terminal.pixels(), at_once.terminal.pixels())
        << "the picture drawn by changes is not the picture sent whole";
    EXPECT_EQ(std::count(at_once.terminal.pixels().begin(), at_once.terminal.pixels().end(), kUndefined), 0)
        << "pixels in registers not defined";
    EXPECT_EQ(by_change.terminal.fault(), "");

    // one image, of whole cells, over the cells that show the change and no
    // more (the box is about twice the screen's pixels each way: a cell
    // either side of the change's own at most)
    ASSERT_EQ(by_change.terminal.images().size(), images + 1);
    const auto& image = by_change.terminal.images().back();
    EXPECT_EQ(image.x % kCellWidth, 0);
    EXPECT_EQ(image.y % kCellHeight, 0);
    const int box_width = place.cols * kCellWidth, box_height = place.rows * kCellHeight;
    if (!new_palette) {
      const int x0 = r.x0 * box_width / pc::kScreenWidth, x1 = r.x1 * box_width / pc::kScreenWidth;
      const int y0 = r.y0 * box_height / pc::kScreenHeight, y1 = r.y1 * box_height / pc::kScreenHeight;
      EXPECT_LE(image.x - place.x * kCellWidth, x0);
      EXPECT_GT(image.x - place.x * kCellWidth, x0 - 2 * kCellWidth);
      EXPECT_LE(image.width, x1 - x0 + 3 * kCellWidth);
      EXPECT_LE(image.y - place.y * kCellHeight, y0);
      EXPECT_GT(image.y - place.y * kCellHeight, y0 - 2 * kCellHeight);
      EXPECT_LE(image.height, y1 - y0 + 3 * kCellHeight);
      // colours: each image's own registers are defined in it; shared ones
      // were defined by the first picture, whose palette holds
      if (xterm) {
        EXPECT_EQ(image.defined, 0);
      } else {
        EXPECT_GT(image.defined, 0);
      }
    } else {
      EXPECT_EQ(image.width, box_width);
      EXPECT_EQ(image.height, box_height);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registers, SixelChanges, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("SharedInXterm") : std::string("EachImagesOwn");
                         });

}  // namespace
}  // namespace display
