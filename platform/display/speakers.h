// The show's sound on the machine's speakers, through SDL's audio: the audio
// thread renders, for each buffer it asks for, the samples of the PC's clock
// that the buffer will play at, so that the sound keeps in step with the
// pictures whatever the load (a buffer that comes late skips, never drifts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/display/sound.h"
#include "platform/shared/block.h"

namespace display {

class Speakers {
 public:
  // Opens the default audio output and starts playing what desk plans; null,
  // with the reason, where there is none.
  static std::unique_ptr<Speakers> Open(const SoundDesk& desk, const pc::BlockHeader& h, std::string* why_not);
  ~Speakers();
  Speakers(const Speakers&) = delete;
  Speakers& operator=(const Speakers&) = delete;

 private:
  Speakers(const SoundDesk& desk, const pc::BlockHeader& h) : desk_(desk), h_(h) {}
  static void Fill(void* self, uint8_t* stream, int length);

  const SoundDesk& desk_;
  const pc::BlockHeader& h_;
  uint32_t device_ = 0;
  int64_t latency_ = 0;       // frames between a buffer's filling and its playing
  int64_t next_ = INT64_MIN;  // the PC sample of the next frame to fill
  SoundMix mix_;
};

}  // namespace display
