// Turning the emulated screen into pixels for a window.
#pragma once

#include <cstdint>

#include "platform/display/presenter.h"

namespace display {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
// The picture is shown at 4:3, as a monitor shows mode 13h.
constexpr int kAspectHeight = 240;

// A 6-bit DAC intensity as an 8-bit one: 0 stays 0 and 63 becomes 255.
constexpr uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Converts the screen into 320x200 ARGB8888 pixels (alpha 255), rows from the
// top: mode 13h through the DAC, any other mode as black, since a text screen
// is not shown.
void FrameToArgb(const Frame& frame, uint32_t* argb);

// The whole-number multiple of 320x240 for a new window on a desktop whose
// usable area is width x height: 3 (960x720) where it fits, less where the
// desktop is smaller, never less than 1.
int DefaultWindowScale(int usable_width, int usable_height);

}  // namespace display
