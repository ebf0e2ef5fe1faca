// The show's sound: the source's first audio track, cut as the pictures are,
// as one Ogg Opus stream (48 kHz, mono or stereo as the source) whose sample 0
// plays at the start of the show's first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "import/source.h"

namespace importer {

struct SoundCut {
  double from = 0;                  // seconds after the source's first picture: what the show's first frame shows
  double length = 0;                // seconds of it: the show's length
  int64_t max_pixels = kMaxPixels;  // the pictures the source may have (celimport's --max-pixels)
  Budget* budget = nullptr;         // what the reading may spend (celimport's --max-read)
};

// The sound of the file at path for the cut: silence before the source's
// sound begins, nothing after the cut's end. *ogg is left empty when the
// source has no sound (a still, an animated picture, a silent video).
bool ReadSound(const std::string& path, const SoundCut& cut, std::vector<uint8_t>* ogg, std::string* why);

// Opus at 48 kHz: the rate of the stream and of every sample count here.
inline constexpr int kSoundRate = 48000;

// The same encoding for samples that are already on the show's clock (an edit
// of a show's sound): 16-bit samples at kSoundRate, interleaved, mono or
// stereo, sample 0 at the show's first frame, each block after the one before.
class SoundEncoder {
 public:
  // length: the show's samples; what is added beyond them is left out.
  explicit SoundEncoder(int64_t length);
  ~SoundEncoder();
  SoundEncoder(const SoundEncoder&) = delete;
  SoundEncoder& operator=(const SoundEncoder&) = delete;

  // count samples of `channels` (1 or 2) each; the first block's channels are the stream's.
  bool Add(const int16_t* samples, int count, int channels, std::string* why);
  // The stream (empty when nothing was added); false with why.
  bool Finish(std::vector<uint8_t>* ogg, std::string* why);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace importer
