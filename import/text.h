// Text on the screen's pictures, in the screen's own 8x8 font: a caption or
// a subtitle, wrapped to the screen's 40 columns, centred at the bottom, in
// white with a black shadow so that it reads on any picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/picture.h"

namespace importer {

// The text in code page 437, the font's order, wrapped to lines of at most
// 40 characters at spaces (a longer word is cut); a line end in the text
// starts a new line. Characters the code page lacks become '?'.
std::vector<std::string> WrapText(const std::string& utf8);

// Draws the lines, the last one just above the bottom edge, onto a screen of
// 320x200 pixels of the given kind.
void DrawText(const std::vector<std::string>& lines, Pixels kind, uint8_t* screen);

}  // namespace importer
