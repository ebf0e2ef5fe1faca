// The terminal screen in symbols, read from a pseudo-terminal and decoded here
// as a terminal would: cursor moves, colours and characters into cells. After
// a small change libchafa matches only the rows of cells around it (at 80x24
// from the picture itself, at 200x60 from the picture scaled once to the
// cells' pixels), the screen writes exactly the cells that differ, and the
// terminal ends as a screen that drew the new picture whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/display/terminal.h"
#include "platform/shared/block.h"
#include "platform/shared/terminal_link.h"
#include "platform/pc/vga.h"
#include "tests/support/screen_pty.h"

namespace display {
namespace {

// What a terminal shows: for every cell the character written last and the
// colours it shows in (a space only its background, a full block only its
// foreground, and the two alike). Reads cursor moves (CSI H, CSI C), colours
// (CSI m) and UTF-8 characters; skips every other sequence.
class CellTerminal {
 public:
  CellTerminal(int cols, int rows) : cols_(cols), rows_(rows), cells_(size_t(cols) * rows) {}

  void Feed(const std::string& bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
  }

  struct Cell {
    std::string fg, bg;
    uint32_t c = 0;
    bool written = false;
    bool operator==(const Cell& o) const = default;
  };
  const std::vector<Cell>& cells() const { return cells_; }
  // the cells written since the last call
  std::set<int> TakeWritten() { return std::exchange(written_, {}); }

 private:
  void Byte(unsigned char b) {
    switch (state_) {
      case kEsc:
        if (b == '[') {
          state_ = kCsi, params_.clear();
        } else if (b == ']' || b == 'P' || b == '_') {
          state_ = kString;
        } else if (b == '(' || b == ')') {
          state_ = kCharset;
        } else {
          state_ = kText;
        }
        return;
      case kCharset: state_ = kText; return;
      case kString:  // up to BEL or ESC backslash
        if (b == 7) state_ = kText;
        if (b == 0x1b) state_ = kStringEsc;
        return;
      case kStringEsc: state_ = b == '\\' ? kText : kString; return;
      case kCsi:
        if (b < 0x40 || b > 0x7e) {
          params_ += static_cast<char>(b);
          return;
        }
        state_ = kText;
        if (b == 'H' || b == 'f') {
          int r = 1, c = 1;
          std::sscanf(params_.c_str(), "%d;%d", &r, &c);
          y_ = std::max(r, 1) - 1, x_ = std::max(c, 1) - 1;
        } else if (b == 'C') {
          int n = 1;
          std::sscanf(params_.c_str(), "%d", &n);
          x_ += std::max(n, 1);
        } else if (b == 'm') {
          Sgr(params_);
        }
        return;
      case kText: break;
    }
    if (b == 0x1b) {
      state_ = kEsc;
      return;
    }
    if (b < 0x20) return;  // the screen moves the cursor itself
    if (need_ > 0 && (b & 0xC0) == 0x80) {
      code_ = code_ << 6 | (b & 0x3F);
      if (--need_ == 0) Put(code_);
      return;
    }
    if (b < 0x80) {
      Put(b);
    } else if ((b & 0xE0) == 0xC0) {
      code_ = b & 0x1F, need_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      code_ = b & 0x0F, need_ = 2;
    } else {
      code_ = b & 0x07, need_ = 3;
    }
  }

  // The colours of a CSI m: direct (38;2;R;G;B, 48;2;...), of 256 (38;5;N),
  // of 16, and the reset.
  void Sgr(const std::string& params) {
    std::vector<int> p;
    for (size_t at = 0; at <= params.size();) {
      const size_t end = std::min(params.find(';', at), params.size());
      p.push_back(std::atoi(params.substr(at, end - at).c_str()));
      at = end + 1;
    }
    for (size_t i = 0; i < p.size(); ++i) {
      const int v = p[i];
      if ((v == 38 || v == 48) && i + 1 < p.size()) {
        const size_t n = p[i + 1] == 2 ? 3 : 1;
        std::string colour;
        for (size_t k = i + 1; k <= i + 1 + n && k < p.size(); ++k) colour += std::to_string(p[k]) + ",";
        (v == 38 ? fg_ : bg_) = colour;
        i += 1 + n;
      } else if (v == 0) {
        fg_.clear(), bg_.clear();
      } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
        fg_ = "16:" + std::to_string(v);
      } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
        bg_ = "16:" + std::to_string(v - 10);
      }
    }
  }

  void Put(uint32_t c) {
    if (x_ < cols_ && y_ < rows_) {
      const int at = y_ * cols_ + x_;
      Cell cell{fg_, bg_, c, true};
      if (c == 0x2588) cell.c = ' ', cell.bg = cell.fg;  // a full block shows as a space in its colour
      if (cell.c == ' ') cell.fg.clear();
      cells_[size_t(at)] = cell;
      written_.insert(at);
    }
    ++x_;
  }

  enum State { kText, kEsc, kCsi, kCharset, kString, kStringEsc } state_ = kText;
  int cols_, rows_;
  std::vector<Cell> cells_;
  std::set<int> written_;
  std::string params_, fg_, bg_;
  int x_ = 0, y_ = 0;
  uint32_t code_ = 0;
  int need_ = 0;
};

// A pseudo-terminal of 10x20-pixel cells that understands truecolour, handed to
// a terminal screen in symbols and read through the cell model.
class Pty : public testutil::ScreenPty {
 public:
  Pty(int cols, int rows)
      : ScreenPty(cols, rows, "symbols", {"TERM=xterm-256color", "COLORTERM=truecolor"}), terminal(cols, rows) {}
  uint64_t matched() const { return page().cells_matched.load(); }

  void Show(const std::vector<uint8_t>& vram, const std::vector<uint8_t>& dac, const pc::ScreenRect& changed) {
    ScreenPty::Show(0x13, vram, dac, changed);
  }

  // Reads until `done` holds.
  template <typename Done>
  bool Await(Done done) {
    return ReadUntil(done, [&](const std::string& bytes) { terminal.Feed(bytes); });
  }

  CellTerminal terminal;
};

// Every cell of the placement written at least once.
bool AllWritten(const CellTerminal& t, const Placement& place, int cols) {
  for (int y = place.y; y < place.y + place.rows; ++y) {
    for (int x = place.x; x < place.x + place.cols; ++x) {
      if (!t.cells()[size_t(y) * cols + x].written) return false;
    }
  }
  return true;
}

struct SizeCase {
  int cols, rows;
};

class SymbolBands : public testing::TestWithParam<SizeCase> {};

TEST_P(SymbolBands, ASmallChangeMatchesAndWritesOnlyItsCellsAndEndsAsThePictureDrawnWhole) {
  const auto [cols, rows] = GetParam();
  const Placement place = PlacePicture({cols, rows, 10, 20}, Protocol::kSymbols);
  std::mt19937 random(23);
  // a gradient of 256 distinct grey-blues, with a band of noise across it
  std::vector<uint8_t> dac;
  for (int i = 0; i < 256; ++i) {
    for (int c : {i / 8, i / 4, 63 - i / 4}) dac.push_back(static_cast<uint8_t>(c));
  }
  std::vector<uint8_t> vram(pc::kScreenBytes);
  for (int y = 0; y < pc::kScreenHeight; ++y) {
    for (int x = 0; x < pc::kScreenWidth; ++x) {
      vram[size_t(y) * pc::kScreenWidth + x] =
          static_cast<uint8_t>(y >= 60 && y < 80 ? random() : (x + y) * 255 / (pc::kScreenWidth + pc::kScreenHeight));
    }
  }
  Pty by_change(cols, rows);
  ASSERT_TRUE(by_change.ok()) << by_change.why();
  by_change.Show(vram, dac, pc::kWholeScreen);
  ASSERT_TRUE(by_change.Await([&] { return AllWritten(by_change.terminal, place, cols); })) << "no first picture";
  by_change.terminal.TakeWritten();

  // small rectangles (a ball's worth in the middle, the corners, a row across,
  // a column), and one over most of the screen in between
  struct Change {
    pc::ScreenRect rect;
    bool small;
  };
  const Change kChanges[] = {{{140, 90, 175, 124}, true}, {{0, 0, 12, 8}, true},      {{300, 190, 320, 200}, true},
                             {{0, 100, 320, 101}, true},  {{0, 20, 320, 180}, false}, {{159, 40, 160, 90}, true},
                             {{150, 65, 170, 75}, true}};
  for (const auto& [r, small] : kChanges) {
    SCOPED_TRACE(std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " + std::to_string(r.x1) + "," +
                 std::to_string(r.y1));
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        uint8_t& pen = vram[size_t(y) * pc::kScreenWidth + x];
        pen = static_cast<uint8_t>(pen + 64 + random() % 128);
      }
    }
    const std::vector<CellTerminal::Cell> before = by_change.terminal.cells();
    const uint64_t matched = by_change.matched();
    by_change.Show(vram, dac, r);

    Pty at_once(cols, rows);
    ASSERT_TRUE(at_once.ok()) << at_once.why();
    at_once.Show(vram, dac, pc::kWholeScreen);
    ASSERT_TRUE(at_once.Await([&] { return AllWritten(at_once.terminal, place, cols); }));
    ASSERT_TRUE(by_change.Await([&] { return by_change.terminal.cells() == at_once.terminal.cells(); }))
        << "the picture drawn by changes is not the picture drawn whole";

    // exactly the cells that differ were written
    std::set<int> differ;
    for (size_t i = 0; i < before.size(); ++i) {
      if (!(before[i] == at_once.terminal.cells()[i])) differ.insert(static_cast<int>(i));
    }
    EXPECT_FALSE(differ.empty());
    EXPECT_EQ(by_change.terminal.TakeWritten(), differ);

    if (!small) continue;
    // libchafa matched only cells near the change: the rows of pixels it
    // covers, a scaler's reach and a band of 3 rows either side
    const int lo = std::max(0, (r.y0 - 2) * place.rows / pc::kScreenHeight - 3);
    const int hi = std::min(place.rows, (r.y1 + 2) * place.rows / pc::kScreenHeight + 4);
    // and, across, only the tiles of 8 cells that the columns it covers reach
    const int left = std::max(0, (r.x0 - 2) * place.cols / pc::kScreenWidth - 8);
    const int right = std::min(place.cols, (r.x1 + 2) * place.cols / pc::kScreenWidth + 9);
    EXPECT_LE(by_change.matched() - matched, uint64_t(hi - lo) * (right - left));
    EXPECT_LT(by_change.matched() - matched, uint64_t(place.rows) * place.cols / 2);
  }
}

// 80x24 matches bands of the picture itself; 200x60 (and 100x30) bands of the
// picture scaled to the cells' pixels first
INSTANTIATE_TEST_SUITE_P(Sizes, SymbolBands, testing::Values(SizeCase{80, 24}, SizeCase{200, 60}, SizeCase{100, 30}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

}  // namespace
}  // namespace display
