#include "platform/display/frame_pixels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace display {
namespace {

// The DAC widened once into a table of the format's pixels, then one look-up
// a pixel. Pixel is a value of the format's size, stored byte for byte.
template <class Pixel, class Pack>
void Convert(const Frame& frame, Pack pack, uint8_t* out, const pc::ScreenRect& rect) {
  const bool shown = frame.mode == 0x13 && frame.vram && frame.dac;
  std::array<uint8_t, pc::kPaletteBytes> rgb{};  // black, for a screen that is not shown
  if (shown) {
    for (size_t i = 0; i < pc::kPaletteBytes; ++i) rgb[i] = pc::Widen6(frame.dac[i]);
  }
  std::array<Pixel, pc::kDacRegisters> colour;
  for (int i = 0; i < pc::kDacRegisters; ++i) colour[i] = pack(&rgb[3 * i]);
  // one look-up a pixel through a plain pointer, with the test for a screen
  // that is not shown kept out of the loop (twice as fast, natively and in
  // WebAssembly)
  const Pixel* table = colour.data();
  for (int y = rect.y0; y < rect.y1; ++y) {
    const size_t begin = size_t{pc::kScreenWidth} * y + rect.x0, end = size_t{pc::kScreenWidth} * y + rect.x1;
    uint8_t* to = out + begin * sizeof(Pixel);
    if (!shown) {
      for (size_t i = begin; i < end; ++i, to += sizeof(Pixel)) std::memcpy(to, &table[0], sizeof(Pixel));
      continue;
    }
    const uint8_t* from = frame.vram;
    for (size_t i = begin; i < end; ++i, to += sizeof(Pixel)) std::memcpy(to, &table[from[i]], sizeof(Pixel));
  }
}

struct Rgb {
  uint8_t c[3];
};
struct Rgba {
  uint8_t c[4];
};
static_assert(sizeof(Rgb) == 3 && sizeof(Rgba) == 4);

}  // namespace

void FramePixels(const Frame& frame, PixelFormat format, void* out) {
  FramePixels(frame, format, out, pc::kWholeScreen);
}

void FramePixels(const Frame& frame, PixelFormat format, void* out, const pc::ScreenRect& wanted) {
  const pc::ScreenRect rect{std::max(wanted.x0, 0), std::max(wanted.y0, 0), std::min(wanted.x1, pc::kScreenWidth),
                            std::min(wanted.y1, pc::kScreenHeight)};
  if (rect.empty()) return;
  uint8_t* bytes = static_cast<uint8_t*>(out);
  switch (format) {
    case PixelFormat::kArgb8888:
      Convert<uint32_t>(
          frame,
          [](const uint8_t* e) { return 0xFF000000u | uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | uint32_t{e[2]}; },
          bytes, rect);
      break;
    case PixelFormat::kRgb24:
      Convert<Rgb>(
          frame,
          [](const uint8_t* e) {
            return Rgb{{e[0], e[1], e[2]}};
          },
          bytes, rect);
      break;
    case PixelFormat::kRgba32:
      Convert<Rgba>(
          frame,
          [](const uint8_t* e) {
            return Rgba{{e[0], e[1], e[2], 255}};
          },
          bytes, rect);
      break;
  }
}

int DefaultWindowScale(int usable_width, int usable_height) {
  int fits = std::min(usable_width / pc::kScreenWidth, usable_height / pc::kAspectHeight);
  return std::clamp(fits, 1, 3);
}

}  // namespace display
