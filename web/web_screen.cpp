// The screen as the page shows it: its size, and its picture through the DAC,
// converted as every other screen of ours converts it.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/display/frame_pixels.h"
#include "platform/pc/block.h"
#include "platform/pc/pc.h"

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_screen_width() { return pc::kScreenWidth; }
EMSCRIPTEN_KEEPALIVE int web_screen_height() { return pc::kScreenHeight; }
// What the page hands from program to program: the DAC and all of display memory.
EMSCRIPTEN_KEEPALIVE uint32_t web_palette_bytes() { return pc::kPaletteBytes; }
EMSCRIPTEN_KEEPALIVE uint32_t web_vram_bytes() { return pc::kVramSize; }

namespace {

// The picture as web_picture last made it, and the rectangle of what that call changed.
struct Picture {
  std::array<uint8_t, pc::kScreenBytes * display::PixelBytes(display::PixelFormat::kRgba32)> rgba;
  bool any = false;
  uint8_t mode = 0;
  std::array<uint8_t, pc::kScreenBytes> vram;
  std::array<uint8_t, pc::kPaletteBytes> dac;
  std::array<int32_t, 4> changed{};
};
Picture g_picture;

}  // namespace

// The screen as it shows now: web_screen_width() x web_screen_height() pixels
// of red, green, blue and alpha bytes, as a canvas takes them; black in text
// mode. Only what changed since the call before is converted again, and
// web_picture_changed says where that is.
EMSCRIPTEN_KEEPALIVE uint8_t* web_picture() {
  Picture& p = g_picture;
  const pc::ScreenState now = pc::Screen();
  const bool shown = now.mode == 0x13;
  pc::ScreenRect changed = pc::kWholeScreen;
  if (p.any && now.mode == p.mode) {
    if (!shown) {
      changed = {};
    } else if (pc::SameBytes(now.dac, p.dac.data(), pc::kPaletteBytes)) {
      changed = pc::ChangedRect(p.vram.data(), now.vram);
    }
  }
  p.any = true;
  p.mode = now.mode;
  if (shown && !changed.empty()) {
    std::memcpy(p.dac.data(), now.dac, pc::kPaletteBytes);
    for (int y = changed.y0; y < changed.y1; ++y) {
      std::memcpy(&p.vram[size_t{pc::kScreenWidth} * y], now.vram + size_t{pc::kScreenWidth} * y, pc::kScreenWidth);
    }
  }
  display::FramePixels(now, display::PixelFormat::kRgba32, p.rgba.data(), changed);
  p.changed = {changed.x0, changed.y0, changed.x1, changed.y1};
  return p.rgba.data();
}

// Where the last web_picture changed the picture: left, top, right and bottom
// (the right and bottom ends not included); all 0 when nothing changed.
EMSCRIPTEN_KEEPALIVE const int32_t* web_picture_changed() { return g_picture.changed.data(); }

}  // extern "C"
