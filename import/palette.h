// The colours of a colour show: one palette of 256 for the whole show, chosen
// by libimagequant from every frame, and each frame's pixels as indices into it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct liq_attr;
struct liq_histogram;
struct liq_result;
}

namespace importer {

enum class Dither { kNone, kOrdered };

class Palette {
 public:
  Palette();
  ~Palette();
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

  // Counts the colours of a frame of 320 x 200 RGBA pixels. A picture that
  // stays on the screen for several frames in a row is counted once: the
  // palette is chosen from the pictures the show shows, not from how long
  // each stays.
  bool Add(const uint8_t* rgba, std::string* why);
  // Chooses the 256 colours from every frame added.
  bool Choose(std::string* why);
  // The palette as the screen's colour registers take it: 256 entries of red,
  // green and blue, 0 to 63 each.
  std::array<uint8_t, 768> Registers() const;
  // The frame's pixels as indices into the palette (those of the last frame
  // again, copied, when the same picture follows itself).
  bool Map(const uint8_t* rgba, Dither dither, uint8_t* indices, std::string* why);

 private:
  bool MapAnew(const uint8_t* rgba, Dither dither, uint8_t* indices, std::string* why);

  liq_attr* attr_ = nullptr;
  liq_histogram* histogram_ = nullptr;
  liq_result* result_ = nullptr;
  std::array<uint8_t, 768> colours_{};  // 8-bit, multiples of 4
  int count_ = 0;
  std::vector<int16_t> nearest_;  // by 6-bit red, green, blue: the nearest entry, -1 until met
  std::vector<uint8_t> added_;    // the last frame counted
  std::vector<uint8_t> mapped_;   // the last frame mapped, and its indices
  std::vector<uint8_t> indices_;
  Dither mappedDither_ = Dither::kNone;
};

}  // namespace importer
