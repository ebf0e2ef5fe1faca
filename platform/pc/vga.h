// The VGA's mode 13h as everything around the emulated PC sees it: the size of
// the screen, the DAC that colours it, and a view of both as they are now.
// Written once here for the programs, the PCs, the display device, the web
// player and the exporter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "show/screen.h"

namespace pc {

// The screen that shows are made for (show/screen.h): 320 pixels of one byte
// per row, 200 rows from the top, 64000 bytes of display memory from 0xA0000,
// pixel (x, y) at byte y * 320 + x.
inline constexpr int kScreenWidth = show::kScreenWidth;
inline constexpr int kScreenHeight = show::kScreenHeight;
inline constexpr size_t kScreenBytes = show::kScreenPixels;
// A monitor shows the 200 rows at 4:3, as 240 rows of square pixels would be.
inline constexpr int kAspectHeight = kScreenWidth * 3 / 4;

// The DAC: 256 registers of red, green, blue, 6-bit values, in register order,
// as the video BIOS loads a block of them from a table.
inline constexpr int kDacRegisters = 256;
inline constexpr size_t kPaletteBytes = 3 * size_t{kDacRegisters};

// A 6-bit DAC intensity as an 8-bit one, the top bits repeated into the
// bottom ones: 0 stays 0 and 63 becomes 255. Bits above the sixth are not
// the DAC's and are dropped.
constexpr uint8_t Widen6(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// A view of the screen: the video mode (0x13 graphics, 0x03 text), display
// memory (at least kScreenBytes) and the DAC (kPaletteBytes, 6-bit values).
struct ScreenState {
  uint8_t mode;
  const uint8_t* vram;
  const uint8_t* dac;
};

// A rectangle of the screen in pixels: columns x0 to x1 and rows y0 to y1,
// the ends not included; nothing at all when either span is empty. Fields of
// a fixed width: it is kept in the shared block with each latched picture.
struct ScreenRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  constexpr bool empty() const { return x0 >= x1 || y0 >= y1; }
  constexpr bool operator==(const ScreenRect&) const = default;
};
inline constexpr ScreenRect kWholeScreen{0, 0, kScreenWidth, kScreenHeight};

// The smallest rectangle that holds both.
constexpr ScreenRect Union(const ScreenRect& a, const ScreenRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The part of a rectangle that lies on the screen.
constexpr ScreenRect Clip(const ScreenRect& r) {
  const ScreenRect c{std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, kScreenWidth), std::min(r.y1, kScreenHeight)};
  return c.empty() ? ScreenRect{} : c;
}

// Whether n bytes at a and b are the same, compared 64 at a time in vectors
// of sixteen bytes while they are (SIMD where the target has it, else
// words), then eight at a time.
inline bool SameBytesInWords(const uint8_t* a, const uint8_t* b, size_t n) {
  using Vector = uint64_t __attribute__((vector_size(16)));
  const auto vector = [](const uint8_t* p) {
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto word = [](const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const Vector d = (vector(a + i) ^ vector(b + i)) | (vector(a + i + 16) ^ vector(b + i + 16)) |
                     (vector(a + i + 32) ^ vector(b + i + 32)) | (vector(a + i + 48) ^ vector(b + i + 48));
    if (d[0] | d[1]) return false;
  }
  uint64_t diff = 0;
  for (; i + 8 <= n; i += 8) diff |= word(a + i) ^ word(b + i);
  for (; i < n; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

// Whether n bytes at a and b are the same. Natively the C library's memcmp
// is the fastest there is; in WebAssembly it compares a byte at a time, many
// times slower than words.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
#ifdef __EMSCRIPTEN__
  return SameBytesInWords(a, b, n);
#else
  return std::memcmp(a, b, n) == 0;
#endif
}

// Where a and b first differ from index `from` on, eight bytes at a time
// while they are the same; `to` when they do not differ before it.
inline int FirstDifference(const uint8_t* a, const uint8_t* b, int from, int to) {
  int i = from;
  while (i + 8 <= to && SameBytes(a + i, b + i, 8)) i += 8;
  while (i < to && a[i] == b[i]) ++i;
  return i;
}

// Just past the last place before `to` where a and b differ, looking back no
// further than `from`; `from` when they do not differ from there on.
inline int LastDifferenceEnd(const uint8_t* a, const uint8_t* b, int from, int to) {
  int i = to;
  while (i - 8 >= from && SameBytes(a + i - 8, b + i - 8, 8)) i -= 8;
  while (i > from && a[i - 1] == b[i - 1]) --i;
  return i;
}

// The smallest rectangle that holds every pixel where two pictures of display
// memory (kScreenBytes each) differ; empty when they are the same.
inline ScreenRect ChangedRect(const uint8_t* before, const uint8_t* after) {
  ScreenRect r{kScreenWidth, kScreenHeight, 0, 0};
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint8_t* a = before + size_t{kScreenWidth} * y;
    const uint8_t* b = after + size_t{kScreenWidth} * y;
    if (SameBytes(a, b, kScreenWidth)) continue;
    r.y0 = std::min(r.y0, y);
    r.y1 = y + 1;
    // only the columns outside what is known to change are looked at
    r.x0 = std::min(r.x0, FirstDifference(a, b, 0, r.x0));
    r.x1 = std::max(r.x1, LastDifferenceEnd(a, b, r.x1, kScreenWidth));
  }
  return r.empty() ? ScreenRect{} : r;
}

}  // namespace pc
