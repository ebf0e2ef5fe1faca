// Records what the device shows: every distinct screen as a numbered PPM
// through the DAC, and a line per screen in index.tsv.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/display/presenter.h"

namespace display {

// A 6-bit DAC value as 8 bits: the top bits repeated into the bottom ones.
inline uint8_t Widen(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The 320x200 picture that a mode 13h screen shows: red, green, blue bytes.
void RenderRgb(const Frame& frame, uint8_t* rgb /* 192000 bytes */);

class Recorder {
 public:
  // Opens (and makes, when missing) the folder; truncates its index.tsv.
  bool Open(const std::string& folder, std::string* why);
  ~Recorder();
  // Writes NNNNNN.ppm for a graphics screen (nothing for text mode) and its
  // index line: sequence number, milliseconds since the device started, the
  // mode in hex, the file name ("-" for text mode).
  bool Record(const Frame& frame, double ms);

 private:
  std::string folder_;
  FILE* index_ = nullptr;
  unsigned sequence_ = 0;
};

}  // namespace display
