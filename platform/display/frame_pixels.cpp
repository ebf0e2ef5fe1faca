#include "platform/display/frame_pixels.h"

#include <algorithm>
#include <array>

namespace display {

void FrameToArgb(const Frame& frame, uint32_t* argb) {
  constexpr int kPixels = kScreenWidth * kScreenHeight;
  if (frame.mode != 0x13 || !frame.vram || !frame.dac) {
    std::fill(argb, argb + kPixels, 0xFF000000u);
    return;
  }
  std::array<uint32_t, 256> colour;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = frame.dac + 3 * i;
    colour[i] = 0xFF000000u | uint32_t{Widen6(e[0])} << 16 | uint32_t{Widen6(e[1])} << 8 |
                uint32_t{Widen6(e[2])};
  }
  for (int i = 0; i < kPixels; ++i) argb[i] = colour[frame.vram[i]];
}

int DefaultWindowScale(int usable_width, int usable_height) {
  int fits = std::min(usable_width / kScreenWidth, usable_height / kAspectHeight);
  return std::clamp(fits, 1, 3);
}

}  // namespace display
