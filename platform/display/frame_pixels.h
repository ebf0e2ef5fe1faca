// Turning the emulated screen into pixels: for a window, a terminal, a
// recorded picture and the web page, one conversion in the format each wants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/vga.h"

namespace display {

// The screen as the device shows it.
using Frame = pc::ScreenState;

enum class PixelFormat {
  kArgb8888,  // a 32-bit word a pixel, 0xAARRGGBB in the machine's byte order (SDL, libchafa)
  kRgb24,     // red, green, blue bytes (a PPM picture)
  kRgba32,    // red, green, blue, alpha bytes (a canvas's image data)
};
constexpr size_t PixelBytes(PixelFormat format) { return format == PixelFormat::kRgb24 ? 3 : 4; }

// Converts the screen into pc::kScreenWidth x pc::kScreenHeight pixels of the
// format, rows from the top (pc::kScreenBytes * PixelBytes(format) bytes at
// out): mode 13h through the DAC, 6-bit values widened to 8, alpha 255; any
// other mode as black, since a text screen is not shown.
void FramePixels(const Frame& frame, PixelFormat format, void* out);
// The same for the pixels of one rectangle only: the rest of out is left as it was.
void FramePixels(const Frame& frame, PixelFormat format, void* out, const pc::ScreenRect& rect);

// The whole-number multiple of 320x240 for a new window on a desktop whose
// usable area is width x height: 3 (960x720) where it fits, less where the
// desktop is smaller, never less than 1.
int DefaultWindowScale(int usable_width, int usable_height);

}  // namespace display
