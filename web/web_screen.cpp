// The screen as the page shows it: its size, and its picture through the DAC,
// converted as every other screen of ours converts it.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/display/frame_pixels.h"
#include "platform/pc/pc.h"

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_screen_width() { return pc::kScreenWidth; }
EMSCRIPTEN_KEEPALIVE int web_screen_height() { return pc::kScreenHeight; }
// What the page hands from program to program: the DAC and all of display memory.
EMSCRIPTEN_KEEPALIVE uint32_t web_palette_bytes() { return pc::kPaletteBytes; }
EMSCRIPTEN_KEEPALIVE uint32_t web_vram_bytes() { return pc::kVramSize; }

}  // extern "C"

namespace {

// What a page's screen was when it was last asked for it: the mode, the DAC
// and the rows of display memory shown, so that the next call tells what
// changed since.
struct Seen {
  bool any = false;
  uint8_t mode = 0;
  std::array<uint8_t, pc::kScreenBytes> vram;
  std::array<uint8_t, pc::kPaletteBytes> dac;
};

// The rectangle of the screen that differs from what was seen, the whole
// screen after a mode set or a change of the DAC (also reported in
// *colours); what was seen becomes the screen as it is now.
pc::ScreenRect Look(Seen& seen, const pc::ScreenState& now, bool* colours) {
  const bool shown = now.mode == 0x13;
  pc::ScreenRect changed = pc::kWholeScreen;
  *colours = true;
  if (seen.any && now.mode == seen.mode) {
    if (!shown) {
      changed = {};
      *colours = false;
    } else if (pc::SameBytes(now.dac, seen.dac.data(), pc::kPaletteBytes)) {
      changed = pc::ChangedRect(seen.vram.data(), now.vram);
      *colours = false;
    }
  }
  seen.any = true;
  seen.mode = now.mode;
  if (shown && !changed.empty()) {
    std::memcpy(seen.dac.data(), now.dac, pc::kPaletteBytes);
    for (int y = changed.y0; y < changed.y1; ++y) {
      std::memcpy(&seen.vram[size_t{pc::kScreenWidth} * y], now.vram + size_t{pc::kScreenWidth} * y, pc::kScreenWidth);
    }
  }
  return changed;
}

// The picture as web_picture last made it, and the rectangle of what that call changed.
struct Picture {
  std::array<uint8_t, pc::kScreenBytes * display::PixelBytes(display::PixelFormat::kRgba32)> rgba;
  Seen seen;
  std::array<int32_t, 4> changed{};
};
Picture g_picture;

// The screen as web_indices last saw it: its colour indices, its colours as
// a table of 256 red, green, blue and alpha bytes, and what that call changed.
struct Indices {
  Seen seen;
  std::array<uint8_t, 4 * pc::kDacRegisters> colours;
  std::array<int32_t, 5> changed{};
};
Indices g_indices;

}  // namespace

extern "C" {

// The screen as it shows now: web_screen_width() x web_screen_height() pixels
// of red, green, blue and alpha bytes, as a canvas takes them; black in text
// mode. Only what changed since the call before is converted again, and
// web_picture_changed says where that is.
EMSCRIPTEN_KEEPALIVE uint8_t* web_picture() {
  Picture& p = g_picture;
  const pc::ScreenState now = pc::Screen();
  bool colours;
  const pc::ScreenRect changed = Look(p.seen, now, &colours);
  display::FramePixels(now, display::PixelFormat::kRgba32, p.rgba.data(), changed);
  p.changed = {changed.x0, changed.y0, changed.x1, changed.y1};
  return p.rgba.data();
}

// Where the last web_picture changed the picture: left, top, right and bottom
// (the right and bottom ends not included); all 0 when nothing changed.
EMSCRIPTEN_KEEPALIVE const int32_t* web_picture_changed() { return g_picture.changed.data(); }

// The screen as it shows now, for a page that colours it itself (on the
// GPU): web_screen_width() x web_screen_height() colour indices, one byte a
// pixel, rows from the top. web_colours() holds what each index shows and
// web_indices_changed() where the indices changed since the call before.
// Independent of web_picture: each keeps its own record of what it saw.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_indices() {
  Indices& p = g_indices;
  const pc::ScreenState now = pc::Screen();
  bool colours;
  const pc::ScreenRect changed = Look(p.seen, now, &colours);
  if (colours) {
    // the same pixels as web_picture's: 6-bit values widened to 8, alpha
    // 255; every index black on a screen that is not shown
    const bool shown = now.mode == 0x13;
    for (int i = 0; i < pc::kDacRegisters; ++i) {
      for (int c = 0; c < 3; ++c) p.colours[4 * i + c] = shown ? pc::Widen6(now.dac[3 * i + c]) : 0;
      p.colours[4 * i + 3] = 255;
    }
  }
  p.changed = {changed.x0, changed.y0, changed.x1, changed.y1, colours ? 1 : 0};
  return p.seen.vram.data();
}

// What each colour index showed at the last web_indices: 256 times red,
// green, blue and alpha bytes.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_colours() { return g_indices.colours.data(); }

// Where the last web_indices changed: left, top, right and bottom (the right
// and bottom ends not included; all 0 when nothing changed), then 1 when the
// colours changed too, else 0.
EMSCRIPTEN_KEEPALIVE const int32_t* web_indices_changed() { return g_indices.changed.data(); }

}  // extern "C"
