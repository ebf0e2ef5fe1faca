// The colours of a colour show: a palette of up to 256 chosen by
// libimagequant from the pictures counted, held as the screen's 6-bit colour
// registers, and each frame's pixels as indices into it.
#pragma once

#include <array>
#include <bit>
#include <climits>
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

// kNone: the nearest colour of each pixel; kOrdered: a fixed pattern added
// first; kDiffuse: each pixel's error carried to its neighbours (serpentine
// Floyd-Steinberg).
enum class Dither { kNone, kOrdered, kDiffuse };

// The 6-bit register whose colour on the screen is nearest to an 8-bit level.
uint8_t NearestRegister(int level);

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
  // Moves each colour chosen to the mean of the pixels of these pictures
  // (320 x 200 RGBA) that map to it.
  void Refine(const std::vector<const uint8_t*>& pictures);
  // The palette as the screen's colour registers take it: 256 entries of red,
  // green and blue, 0 to 63 each, each the register nearest to the colour
  // chosen once the screen widens it to 8 bits.
  std::array<uint8_t, 768> Registers() const;
  // The frame's pixels as indices into the palette (those of the last frame
  // again, copied, when the same picture follows itself).
  bool Map(const uint8_t* rgba, Dither dither, uint8_t* indices, std::string* why);
  // The nearest entry of each pixel, but those whose 6-bit colour is that of
  // the same pixel in `before` (whose indices *indices holds) keep their
  // index: the same indices as mapping the picture anew, for less work where
  // little changes. Before becomes a copy of the picture (only its changed
  // pixels are written). A null before maps every pixel.
  void MapNearest(const uint8_t* rgba, uint8_t* before, uint8_t* indices);
  // Error diffusion that keeps still parts still: a pixel whose colour is
  // within `still` of its colour in `reference` (the colour its index in
  // `indices` was chosen for) keeps its index, and neither takes nor gives
  // error; every other pixel is mapped with its neighbours' error, and its
  // colour becomes its reference. A null reference maps every pixel.
  // Returns the pixels mapped anew.
  int MapChanges(const uint8_t* rgba, uint8_t* reference, int still, uint8_t* indices);

  // The entry nearest to an 8-bit colour as the screen shows the entries.
  uint8_t Nearest(int r, int g, int b) {
    // found once for each 6-bit colour and kept
    return NearestOfKey(size_t(r >> 2) << 12 | size_t(g >> 2) << 6 | size_t(b >> 2));
  }
  // The mean square error (over the three channels) of the nearest entries
  // of a sample of the picture's pixels: how well the palette fits it.
  double Fit(const uint8_t* rgba);
  // The 8-bit colours the screen shows for the entries.
  const std::array<uint8_t, 768>& Shown() const { return shown_; }

 private:
  bool MapAnew(const uint8_t* rgba, Dither dither, uint8_t* indices, std::string* why);
  uint8_t NearestOfKey(size_t key) {
    const uint16_t nearest = nearest_[key];
    return nearest != kUnknown ? static_cast<uint8_t>(nearest) : Search(key);
  }
  // The key of a pixel's four bytes (red, green, blue, alpha in memory) read as one word.
  static size_t Key(uint32_t pixel) {
    if constexpr (std::endian::native == std::endian::little)
      return (pixel & 0xFCu) << 10 | (pixel & 0xFC00u) >> 4 | (pixel & 0xFC0000u) >> 18;
    else
      return (pixel & 0xFC000000u) >> 14 | (pixel & 0xFC0000u) >> 12 | (pixel & 0xFC00u) >> 10;
  }
  // The entry nearest to the middle of a 6-bit colour (red, green, blue of 6
  // bits each in one key), found and kept.
  uint8_t Search(size_t key);
  // The colours shown and the search for the nearest, from the registers.
  void Settle();

  liq_attr* attr_ = nullptr;
  liq_histogram* histogram_ = nullptr;
  std::array<uint8_t, 768> registers_{};  // 6-bit
  std::array<uint8_t, 768> shown_{};      // the registers widened to 8 bits
  int count_ = 0;
  // The entries' colours as shown, in quarters (the cells' middles fall on whole quarters).
  struct Quarters {
    int r, g, b;
  };
  std::array<Quarters, 256> quarters_{};
  // The search looks only at the entries that can be the nearest somewhere in
  // a block of kBlock x kBlock x kBlock 6-bit cells, listed when the block is
  // first met: candidates_[blockStart_[b], blockEnd_[b]), in the entries' order.
  static constexpr size_t kBlock = 8;
  static constexpr uint32_t kUnlisted = UINT32_MAX;
  void List(size_t block);
  std::vector<uint8_t> candidates_;
  std::array<uint32_t, 512> blockStart_{};
  std::array<uint32_t, 512> blockEnd_{};
  // by 6-bit red, green, blue: the nearest entry, kUnknown until it is found
  static constexpr uint16_t kUnknown = 256;
  std::vector<uint16_t> nearest_;
  std::vector<uint8_t> added_;  // the last frame counted
  // the colours counted, by 6-bit colour in the order met: their pixels, and
  // those pixels' red, green and blue summed; slots_ holds each 6-bit
  // colour's place in met_ plus one (0: not met), so that only 1 MB is
  // cleared for a palette
  struct Bin {
    uint32_t pixels = 0, red = 0, green = 0, blue = 0;
  };
  std::vector<uint32_t> slots_;
  std::vector<Bin> met_;
  std::vector<uint8_t> mapped_;  // the last frame mapped, and its indices
  std::vector<uint8_t> indices_;
  Dither mappedDither_ = Dither::kNone;
  std::vector<int16_t> errors_;  // two rows of carried error, three channels each
};

}  // namespace importer
