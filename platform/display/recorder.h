// Records what the device shows: every distinct screen as a numbered PPM
// through the DAC, and a line per screen in index.tsv; and what it plays, in
// sound.wav (48 kHz, stereo, 16 bits), its sample 0 at the recording's
// millisecond 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/display/frame_pixels.h"

namespace display {

// A recording never fails silently: the first write that fails (a full disk,
// no inodes left) is said on standard error, and the recording stops there.
// The index lists only pictures that were written whole, and a picture appears
// under its final name only once it is whole (written under a temporary name,
// then renamed). Nothing is ever written through a link.
class Recorder {
 public:
  // Opens (and makes, when missing) the folder; truncates its index.tsv.
  // Refuses a folder where index.tsv or a picture's name is a link.
  bool Open(const std::string& folder, std::string* why);
  ~Recorder();
  // Writes NNNNNN.ppm for a graphics screen (nothing for text mode) and its
  // index line: sequence number, milliseconds since the device started, the
  // mode in hex, the file name ("-" for text mode). False once the recording
  // has stopped on a failure.
  bool Record(const Frame& frame, double ms);
  // Writes frames of sound (interleaved stereo) as the samples from `at` on
  // (48 kHz from millisecond 0); what lies between the sound written before
  // and at is silence. sound.wav is made by the first sound; a recording
  // without sound has none. False once the recording has stopped on a failure.
  bool RecordSound(int64_t at, const int16_t* samples, int frames);
  // Closes the index and the sound; false when that or any write before it failed.
  bool Close();
  bool failed() const { return failed_; }

 private:
  // Says what failed and where, once, and stops the recording.
  void Fail(const std::string& what, const std::string& name, int error);
  void Fail(const std::string& what, const std::string& name, const std::string& why);
  bool WritePicture(const std::string& name, const std::vector<uint8_t>& bytes);
  bool WriteIndexLine(const std::string& line);
  bool OpenSound();
  bool WriteSound(const void* bytes, size_t size);

  std::string folder_;
  int dir_ = -1;
  int index_ = -1;
  off_t index_size_ = 0;
  int sound_ = -1;
  int64_t sound_frames_ = 0;  // written to sound.wav
  unsigned sequence_ = 0;
  bool failed_ = false;
};

}  // namespace display
