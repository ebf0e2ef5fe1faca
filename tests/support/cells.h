// Cells for the compiler's and the player's tests: IPI files written from RGB
// buffers, the grey images and the animation files that celpress makes of
// them, and a plain reading of animation files back into screens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "tests/support/testutil.h"

namespace cells {

using testutil::Bytes;

// A cell fills the screen.
inline constexpr int kWidth = pc::kScreenWidth;
inline constexpr int kHeight = pc::kScreenHeight;
inline constexpr size_t kScreen = pc::kScreenBytes;

// An IPI file: width and height big-endian, then the pixels (red, green, blue, rows from the top).
Bytes IpiBytes(int width, int height, const Bytes& rgb);
void WriteIPI(const std::string& path, int width, int height, const Bytes& rgb);

// A cell of the demo kind: a diagonal gradient with a bright square that
// moves with the index. Width * height * 3 bytes.
Bytes DrawCell(int index, int width = kWidth, int height = kHeight);
// A cell of one colour.
Bytes FlatCell(uint8_t r, uint8_t g, uint8_t b, int width = kWidth, int height = kHeight);

// The grey image of an RGB buffer: per pixel the largest component with the two low bits cleared.
Bytes GreyOf(const Bytes& rgb);

// The animation file for a series of grey screens: the first whole, each later
// one as maximal stretches of changed pairs (a pair changes when one of its
// pixels moves by more than diffmin), one pair as a word record, more as a run.
Bytes ExpectedAnimation(const std::vector<Bytes>& greys, unsigned diffmin = 0);

// Applies an animation file frame by frame to a screen of kScreen bytes that starts
// black. Returns the screen after each frame; *complete tells whether the file
// ended with the end record and nothing was damaged.
std::vector<Bytes> PlayAnimation(const Bytes& file, bool* complete = nullptr);

// The grey screens made by Pillow (a decoder nobody here wrote) from a PPM: the
// largest band with the two low bits cleared. Empty when Pillow is missing.
Bytes PillowGrey(const std::string& ppm_path);

}  // namespace cells
