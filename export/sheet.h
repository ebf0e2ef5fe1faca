// The contact sheet of a show: a grid of evenly spaced frames as celshow shows
// them, each at the screen's 4:3 shape and labelled with its number and time,
// under a line that names the show and gives its frames, length and size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/glance.h"

namespace cel {

// Cells of the sheet: the screen at 4:3, and the band of its label beneath.
inline constexpr int kSheetCellWidth = kWidth;
inline constexpr int kSheetCellHeight = pc::kAspectHeight;

// The sheet of the files played as one show (several as its segments), at
// speed_ms, as one PNG of RGB pixels in *png; false with why.
bool SheetPng(const std::vector<ShowFacts>& shows, int64_t speed_ms, int columns, int rows, std::string* png,
              std::string* why);

}  // namespace cel
