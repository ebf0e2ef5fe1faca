// Text on the screen's pictures, in the screen's own 8x8 font: a caption or
// a subtitle, wrapped to the screen's 40 columns, centred at the bottom, in
// white with a black shadow so that it reads on any picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "import/picture.h"

namespace importer {

// The lines of text that the screen holds, one above the other, each with
// its shadow, above the margin at the bottom.
inline constexpr int kScreenLines = 21;

// The text in code page 437, the font's order, wrapped to lines of at most
// 40 characters at spaces (a longer word is cut); a line end in the text
// starts a new line. Characters the code page lacks become '?'. Only the
// first maxLines lines are made: the rest of a long text is not looked at.
std::vector<std::string> WrapText(const std::string& utf8, size_t maxLines = kScreenLines);

// Lines drawn once, to be laid on many pictures: which pixels of the rows
// they take are letters and which shadow.
class DrawnText {
 public:
  DrawnText() = default;
  explicit DrawnText(const std::vector<std::string>& lines);
  int Lines() const { return lines_; }
  // Lays the text onto a screen of 320x200 pixels of the given kind with its
  // last line `below` lines above the bottom one's place. Where fewer lines
  // than it has fit above those, its first ones are laid, as many as fit.
  // Returns the lines laid.
  int Draw(Pixels kind, uint8_t* screen, int below = 0) const;

 private:
  // A line's letters and their shadow: from the row above the letters to the
  // one below them, from the column left of them to the one right of them;
  // 0 nothing, 1 shadow, 2 letter.
  struct Line {
    int left = 0, width = 0;
    std::vector<uint8_t> mask;
  };
  int lines_ = 0;
  std::vector<Line> lines_drawn_;
};

// Draws the lines, the last one just above the bottom edge, onto a screen of
// 320x200 pixels of the given kind.
void DrawText(const std::vector<std::string>& lines, Pixels kind, uint8_t* screen);

}  // namespace importer
