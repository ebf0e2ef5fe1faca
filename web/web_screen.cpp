// The screen as the page shows it: its size, and its picture through the DAC,
// converted as every other screen of ours converts it.
#include <emscripten.h>

#include <array>
#include <cstdint>

#include "platform/display/frame_pixels.h"
#include "platform/pc/block.h"
#include "platform/pc/pc.h"

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_screen_width() { return pc::kScreenWidth; }
EMSCRIPTEN_KEEPALIVE int web_screen_height() { return pc::kScreenHeight; }
// What the page hands from program to program: the DAC and all of display memory.
EMSCRIPTEN_KEEPALIVE uint32_t web_palette_bytes() { return pc::kPaletteBytes; }
EMSCRIPTEN_KEEPALIVE uint32_t web_vram_bytes() { return pc::kVramSize; }

// The screen as it shows now: web_screen_width() x web_screen_height() pixels
// of red, green, blue and alpha bytes, as a canvas takes them; black in text mode.
EMSCRIPTEN_KEEPALIVE uint8_t* web_picture() {
  static std::array<uint8_t, pc::kScreenBytes * display::PixelBytes(display::PixelFormat::kRgba32)> picture;
  display::FramePixels(pc::Screen(), display::PixelFormat::kRgba32, picture.data());
  return picture.data();
}

}  // extern "C"
