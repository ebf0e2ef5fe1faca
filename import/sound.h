// The show's sound: the source's first audio track, cut as the pictures are,
// as one Ogg Opus stream (48 kHz, mono or stereo as the source) whose sample 0
// plays at the start of the show's first frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/source.h"

namespace importer {

struct SoundCut {
  double from = 0;    // seconds after the source's first picture: what the show's first frame shows
  double length = 0;  // seconds of it: the show's length
  int64_t max_pixels = kMaxPixels;  // the pictures the source may have (celimport's --max-pixels)
  Budget* budget = nullptr;         // what the reading may spend (celimport's --max-read)
};

// The sound of the file at path for the cut: silence before the source's
// sound begins, nothing after the cut's end. *ogg is left empty when the
// source has no sound (a still, an animated picture, a silent video).
bool ReadSound(const std::string& path, const SoundCut& cut, std::vector<uint8_t>* ogg, std::string* why);

// Opus at 48 kHz: the rate of the stream and of every sample count here.
inline constexpr int kSoundRate = 48000;

}  // namespace importer
