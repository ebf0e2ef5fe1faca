// Text on the mode 13h screen: the teletype's cursor rules and the character set.
#include "platform/pc/teletype.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/font8x8.h"

namespace {

struct Screen {
  std::vector<uint8_t> vram = std::vector<uint8_t>(pc::kScreenBytes, 0);
  pc::TeletypeCursor cursor;
  void Write(const std::string& s, uint8_t colour = 15) {
    pc::TeletypeWrite(vram.data(), cursor, colour, s.data(), s.size());
  }
  // The character cell at a text position as 8 rows of bits, foreground set.
  std::array<uint8_t, 8> Cell(int row, int col, uint8_t colour = 15) const {
    std::array<uint8_t, 8> bits{};
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (vram[(row * 8 + y) * pc::kScreenWidth + col * 8 + x] == colour) bits[y] |= 0x80 >> x;
      }
    }
    return bits;
  }
  bool CellIs(int row, int col, uint8_t ch, uint8_t colour = 15) const {
    auto bits = Cell(row, col, colour);
    for (int y = 0; y < 8; ++y) {
      if (bits[y] != pc::kFont8x8[ch][y]) return false;
    }
    return true;
  }
};

struct CursorCase {
  const char* name;
  pc::TeletypeCursor start;
  std::string text;
  int row, col;
};

class TeletypeCursorTest : public testing::TestWithParam<CursorCase> {};

TEST_P(TeletypeCursorTest, MovesAsTheBiosTeletype) {
  const CursorCase& c = GetParam();
  Screen s;
  s.cursor = c.start;
  s.Write(c.text);
  EXPECT_EQ(s.cursor.row, c.row);
  EXPECT_EQ(s.cursor.col, c.col);
}

INSTANTIATE_TEST_SUITE_P(Moves, TeletypeCursorTest,
                         testing::Values(CursorCase{"Characters", {0, 0}, "File error!", 0, 11},
                                         CursorCase{"LineFeedKeepsColumn", {3, 5}, "\n", 4, 5},
                                         CursorCase{"CarriageReturn", {3, 5}, "\r", 3, 0},
                                         CursorCase{"NewLine", {0, 0}, "File error!\r\n", 1, 0},
                                         CursorCase{"Backspace", {2, 3}, "\b", 2, 2},
                                         CursorCase{"BackspaceStopsAtColumn0", {2, 0}, "\b\b", 2, 0},
                                         CursorCase{"BellDoesNotMove", {1, 1}, "\a", 1, 1},
                                         CursorCase{"WrapsAfterColumn39", {0, 38}, "xyz", 1, 1},
                                         CursorCase{"FortyCharactersEndAtNextRow", {0, 0}, std::string(40, 'x'), 1, 0},
                                         CursorCase{"LastRowStaysOnScroll", {24, 0}, "\n\n", 24, 0},
                                         CursorCase{"WrapOnLastRowScrolls", {24, 39}, "ab", 24, 1},
                                         CursorCase{"CursorOffScreenComesBack", {200, 90}, "a", 24, 39 + 1 - 40}),
                         [](const testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

TEST(Teletype, DrawsCharactersInTheColourOnColourZero) {
  Screen s;
  std::fill(s.vram.begin(), s.vram.end(), 77);  // a picture under the text
  s.Write("Ab", 200);
  EXPECT_TRUE(s.CellIs(0, 0, 'A', 200));
  EXPECT_TRUE(s.CellIs(0, 1, 'b', 200));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      uint8_t v = s.vram[y * pc::kScreenWidth + x];
      EXPECT_TRUE(v == 200 || v == 0) << x << "," << y;
    }
  }
  // the picture beside and under the two characters is untouched
  EXPECT_EQ(s.vram[16], 77);
  EXPECT_EQ(s.vram[8 * pc::kScreenWidth], 77);
}

TEST(Teletype, ScrollsTheWholeScreenUpOneRow) {
  Screen s;
  s.Write("top\r\n");
  for (int i = 1; i < 24; ++i) s.Write("\n");
  s.Write("bottom");  // on row 24
  ASSERT_EQ(s.cursor.row, 24);
  s.Write("\r\nnew");
  // "top" has left the screen, "bottom" moved up to row 23, row 24 has "new" and black after it
  EXPECT_TRUE(s.CellIs(23, 0, 'b'));
  EXPECT_TRUE(s.CellIs(24, 0, 'n'));
  EXPECT_FALSE(s.CellIs(0, 0, 't'));
  for (int y = 192; y < pc::kScreenHeight; ++y) {
    for (int x = 24; x < pc::kScreenWidth; ++x) ASSERT_EQ(s.vram[y * pc::kScreenWidth + x], 0) << x << "," << y;
  }
}

TEST(Teletype, DrawsControlBytesOtherThanTheFourAsCharacters) {
  Screen s;
  s.Write(std::string("\x01\x09\x1b", 3));
  EXPECT_EQ(s.cursor.col, 3);
  EXPECT_TRUE(s.CellIs(0, 0, 0x01));
  EXPECT_TRUE(s.CellIs(0, 2, 0x1b));
}

// Properties of code page 437 that a font in another order, or a broken
// conversion, would not have.
TEST(Font8x8, IsCodePage437) {
  auto ones = [](uint8_t ch) {
    int n = 0;
    for (uint8_t row : pc::kFont8x8[ch]) n += std::popcount(row);
    return n;
  };
  EXPECT_EQ(ones(' '), 0);
  EXPECT_EQ(ones(0x00), 0);
  EXPECT_EQ(ones(0xFF), 0);
  EXPECT_EQ(ones(0xDB), 64);  // full block
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(pc::kFont8x8[0xDF][y], 0xFF) << "upper half block";
    EXPECT_EQ(pc::kFont8x8[0xDC][y + 4], 0xFF) << "lower half block";
    EXPECT_EQ(pc::kFont8x8[0xDD][y], 0xF0) << "left half block";
    EXPECT_EQ(pc::kFont8x8[0xDE][y], 0x0F) << "right half block";
  }
  // the three shades, light to dark
  EXPECT_LT(ones(0xB0), ones(0xB1));
  EXPECT_LT(ones(0xB1), ones(0xB2));
  // a horizontal box line crosses the whole cell on one row; a vertical one the whole height
  bool full_row = false;
  for (uint8_t row : pc::kFont8x8[0xC4]) full_row |= row == 0xFF;
  EXPECT_TRUE(full_row);
  for (uint8_t row : pc::kFont8x8[0xB3]) EXPECT_NE(row, 0);
  // every printable ASCII character but space has a glyph, and none is another's
  for (int a = 0x21; a < 0x7F; ++a) {
    EXPECT_GT(ones(static_cast<uint8_t>(a)), 0) << char(a);
    for (int b = a + 1; b < 0x7F; ++b) {
      EXPECT_NE(std::memcmp(pc::kFont8x8[a], pc::kFont8x8[b], 8), 0) << char(a) << char(b);
    }
  }
  // the underscore lies at the bottom of the cell
  int low = 0;
  for (int y = 5; y < 8; ++y) low += std::popcount(pc::kFont8x8['_'][y]);
  EXPECT_GT(low, 0);
  EXPECT_EQ(pc::kFont8x8['_'][0], 0);
}

TEST(BrightestColour, PicksTheBrightestFirstEntry) {
  std::array<uint8_t, pc::kPaletteBytes> dac{};
  for (int i = 0; i < 256; ++i) dac[3 * i] = dac[3 * i + 1] = dac[3 * i + 2] = static_cast<uint8_t>(i / 4);
  EXPECT_EQ(pc::BrightestColour(dac.data()), 252);  // the grey ramp: first of the four at 63
  dac.fill(0);
  dac[3 * 15] = dac[3 * 15 + 1] = dac[3 * 15 + 2] = 63;  // white at 15
  dac[3 * 40 + 2] = 63;                                  // pure blue is darker
  dac[3 * 41 + 1] = 63;                                  // pure green too
  EXPECT_EQ(pc::BrightestColour(dac.data()), 15);
  dac.fill(0);
  EXPECT_EQ(pc::BrightestColour(dac.data()), 0);
}

}  // namespace
