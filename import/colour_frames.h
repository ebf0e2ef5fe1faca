// A colour show's frames from its pictures, in one pass: the pictures are
// held back until a palette can be chosen from them (a window of the
// pictures that follow), then mapped and handed out in order. A picture that
// the palette in use no longer fits (a cut to another scene, or colours that
// drifted away) begins a new window and a new palette, whose record goes
// before it. Nothing here knows the command line: celimport and the studio
// both make their colour shows through it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "import/palette.h"

namespace importer {

// Whether every sampled pixel of a 320x200 RGBA picture has red, green and
// blue within `tolerance` of one another.
bool LooksGrey(const uint8_t* rgba, int tolerance);

// A colour show without --dither, celimport's and the studio's alike: each
// pixel's nearest colour. Against the source pictures of five 4 s clips
// (bench/colour_vs_ffmpeg.sh) it scored 41.5, 45.3, 37.0, 44.3 and 32.2 dB;
// error diffusion 40.4, 44.7, 36.7, 43.2 and 31.7 (shows 4% to 9% smaller on
// the smooth clips); the ordered pattern, with the one palette of every frame
// that came before, 37.1, 34.3, 31.8, 35.3 and 29.3.
inline constexpr Dither kColourDither = Dither::kNone;

class ColourFrames {
 public:
  // Each frame's indices (kScreenPixels), in order; registers (768 bytes of
  // 6-bit red, green, blue) when a new palette begins with the frame, else null.
  using Out = std::function<void(const uint8_t* indices, const uint8_t* registers)>;

  ColourFrames(Dither dither, Out out);
  ~ColourFrames();

  // One frame's picture, 320x200 RGBA. False (with why) when no palette
  // could be chosen.
  bool Add(const uint8_t* rgba, std::string* why);
  // Hands out the frames still held back.
  bool Finish(std::string* why);
  // Every picture added so far looks grey (see LooksGrey); true before any.
  bool AllGrey() const { return allGrey_; }
  // Palettes chosen so far.
  int palettes() const { return palettes_; }

  // The pictures a palette is chosen from: up to this many that are not
  // black (with the black ones among them), at most kHeld in all.
  static constexpr int kWindow = 32;
  static constexpr int kHeld = 4 * kWindow;
  // Of those, this many spread over the window are counted.
  static constexpr int kSamples = 8;
  // A pixel within this of its colour when last mapped keeps its index.
  static constexpr int kStill = 2;
  // A grey picture: red, green and blue within this of one another.
  static constexpr int kGreyTolerance = 3;

 private:
  bool Release(std::string* why);
  void Emit(const uint8_t* rgba, const uint8_t* registers);

  Dither dither_;
  Out out_;
  std::vector<std::vector<uint8_t>> held_;  // the pictures held back, each once
  std::vector<int64_t> repeats_;            // how many frames in a row each shows
  int lit_ = 0;                             // of them, those that are not black
  std::unique_ptr<Palette> palette_;
  double fit_ = 0;                  // how well the palette fits the pictures it was chosen from
  std::vector<uint8_t> last_;       // the last picture handed out
  std::vector<uint8_t> reference_;  // the colour each pixel's index was chosen for
  std::vector<uint8_t> indices_;
  bool allGrey_ = true;
  int palettes_ = 0;
};

}  // namespace importer
