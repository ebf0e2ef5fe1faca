// Captions and subtitles in the screen's font: wrapping to 40 columns, the
// code page, and where the letters land.
#include "import/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/pc/font8x8.h"

namespace {

using importer::Pixels;
using importer::WrapText;

TEST(Text, WrapsToFortyColumnsAtSpaces) {
  struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"Hello", {"Hello"}},
      {"  two   spaces  ", {"two spaces"}},
      {"one\ntwo\r\nthree", {"one", "two", "three"}},
      // 41 characters: the last word goes to the next line
      {"aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeee", {"aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd", "eeee"}},
      // a word longer than a line is cut
      {std::string(45, 'x') + " y", {std::string(40, 'x'), "xxxxx y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text), c.lines) << c.text;
}

TEST(Text, SpeaksTheFontsCodePage) {
  // é is 0x82 and ß 0xE1 in code page 437; a character it lacks is spelt in
  // letters it has where there is a way (the euro sign), else it becomes '?'
  EXPECT_EQ(WrapText("caf\xC3\xA9 \xC3\x9F"), (std::vector<std::string>{"caf\x82 \xE1"}));
  EXPECT_EQ(WrapText("\xE2\x82\xAC 1"), (std::vector<std::string>{"EUR 1"}));
  EXPECT_EQ(WrapText("\xE4\xB8\xAD 1"), (std::vector<std::string>{"? 1"}));
  // a broken UTF-8 byte costs only itself
  EXPECT_EQ(WrapText("a\xFF"
                     "b"),
            (std::vector<std::string>{"a?b"}));
}

TEST(Text, LettersAreWhiteOverAShadowAtTheBottomCentre) {
  for (Pixels kind : {Pixels::kLuma, Pixels::kRgb, Pixels::kRgba}) {
    const int bytes = static_cast<int>(kind);
    std::vector<uint8_t> screen(64000 * static_cast<size_t>(bytes), 128);
    importer::DrawText({"A"}, kind, screen.data());
    // one character: 8 columns in the middle (156 to 163), the row above the 4-row margin last
    const uint8_t* glyph = pc::kFont8x8[static_cast<unsigned char>('A')];
    int white = 0, black = 0, lit = 0;
    for (int row = 0; row < 8; ++row)
      for (int bit = 0; bit < 8; ++bit) {
        const size_t at = (static_cast<size_t>(187 + row) * 320 + 156 + bit) * bytes;
        if (glyph[row] & (0x80 >> bit)) {
          ++lit;
          white += screen[at] == 255;
        }
      }
    for (size_t i = 0; i < 64000; ++i) black += screen[i * bytes] == 0;
    EXPECT_GT(lit, 0);
    EXPECT_EQ(white, lit) << bytes;
    EXPECT_GT(black, 0) << bytes;
    // nothing above the text's rows changed
    EXPECT_TRUE(std::all_of(screen.begin(), screen.begin() + 180 * 320 * bytes, [](uint8_t v) { return v == 128; }));
  }
}

}  // namespace
