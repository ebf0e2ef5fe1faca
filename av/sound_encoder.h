// A show's sound encoded by libavcodec at 48 kHz: blocks of interleaved samples
// in, the encoder's packets out, in whole frames of the encoder's size (what is
// left at the end as a short last frame), each packet's times in samples.
// celimport, celexport and the editor encode a show's sound as Opus (Opus
// below); celexport's MP4 takes AAC through the same encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "av/owners.h"

namespace av {

// The rate of every sound encoded here, and of every sample count.
inline constexpr int kSoundRate = 48000;

struct SoundCodec {
  const char* name;                            // libavcodec's encoder
  int channels = 2;                            // 1 or 2
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;  // what the encoder takes; NONE: the first it lists
  int64_t bit_rate = 0;
};

// The show's sound as Opus: float samples, mono or stereo at the bit rate that
// is enough for speech and music at the screen's modest means.
SoundCodec Opus(int channels);

class SoundEncoder {
 public:
  // Takes each packet (times in 1/kSoundRate s); false with why ends the encoding.
  // The packet is unreferenced after it, whatever the sink did with it.
  using Sink = std::function<bool(AVPacket* packet, std::string* why)>;

  // input: the format of the samples handed to Add (interleaved, the codec's
  // channels); global_header: the container keeps the codec's header apart.
  // what: the words that begin the encoder's own messages.
  bool Open(const SoundCodec& codec, AVSampleFormat input, bool global_header, Sink sink, std::string what,
            std::string* why);
  bool open() const { return codec_ != nullptr; }
  // The open encoder, for its stream's parameters and channels.
  AVCodecContext* context() const { return codec_.get(); }
  // The samples of each frame it encodes.
  int frame_size() const;

  // count samples, interleaved, in the input format: whole frames are encoded
  // at once, the rest waits for the next samples.
  bool Add(const void* samples, int count, std::string* why);
  // What waits, as a short last frame, and what the encoder holds back.
  bool Finish(std::string* why);

 private:
  bool Failed(int error, std::string* why) const;
  bool Encode(bool last, std::string* why);
  bool Drain(std::string* why);

  std::string what_;
  Sink sink_;
  AVSampleFormat input_ = AV_SAMPLE_FMT_NONE;
  CodecContext codec_;
  Resampler converter_;  // from the input format to the encoder's, where they differ
  AudioFifo fifo_;       // samples waiting for a whole frame
  Frame staging_;        // converted samples on their way to the FIFO
  Frame frame_;
  Packet packet_;
  int64_t encoded_ = 0;  // samples handed to the encoder
};

}  // namespace av
