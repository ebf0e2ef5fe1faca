// The show's sound as an Ogg Opus stream, decoded (libavformat, libavcodec,
// libswresample) to 48 kHz stereo 16-bit samples and laid on a clock of
// samples: what the device's speakers and recorder play, and what celexport
// puts into a video.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "av/owners.h"
#include "show/facts.h"

namespace display {

inline constexpr int kSoundRate = facts::kSoundRate;
inline constexpr int kSoundChannels = 2;

// The sample of the PC's clock at PC time ns: samples of kSoundRate from
// PC time 0 (INT64_MAX for INT64_MAX, the PC's "never").
int64_t PcSample(int64_t ns);

using SoundBytes = std::shared_ptr<const std::vector<uint8_t>>;

// An Ogg Opus stream in memory, as libavformat's Ogg demuxer reads it.
class OggInput {
 public:
  explicit OggInput(SoundBytes ogg);
  OggInput(const OggInput&) = delete;
  OggInput& operator=(const OggInput&) = delete;
  // Whether it opened as an Ogg stream with an Opus track.
  bool ok() const { return stream_ >= 0; }
  AVFormatContext* format() const { return format_.get(); }
  int stream() const { return stream_; }

 private:
  SoundBytes ogg_;
  size_t at_ = 0;
  av::IoContext io_;  // before format_, which reads through it
  av::FormatInput format_;
  int stream_ = -1;
};

// Reads one sound from its start on, as interleaved stereo samples.
class SoundReader {
 public:
  explicit SoundReader(SoundBytes ogg);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // count frames of the sound from its frame `from` on into out (silence past
  // its end); false when none of them is in the sound. Reading on from where
  // the last read ended costs only the decoding; a jump (back, or far ahead)
  // seeks. A stream that cannot be decoded is silence.
  bool Read(int64_t from, int16_t* out, int count);
  const SoundBytes& bytes() const { return ogg_; }

 private:
  bool Open();
  void Close();
  void Seek(int64_t to);
  bool DecodeMore();

  SoundBytes ogg_;
  std::unique_ptr<OggInput> input_;
  av::CodecContext codec_;
  av::Resampler resampler_;
  av::Packet packet_;
  av::Frame frame_;
  bool opened_ = false;
  bool ended_ = false;
  bool placed_ = true;            // pending_at_ is known (false after a seek, until a frame says it)
  std::vector<int16_t> pending_;  // decoded frames, the first of them the sound's frame pending_at_
  int64_t pending_at_ = 0;
};

// When a sound plays on the PC's clock, in PC samples.
struct SoundPlan {
  SoundBytes ogg;             // null: silence
  int64_t start = INT64_MAX;  // the PC sample where its sample 0 plays
  int64_t stop = INT64_MAX;   // the PC sample from which it is silent
};

// What one listener hears: the samples at the PC's samples by a plan.
class SoundMix {
 public:
  // count frames from PC sample `from` on into out; true when any of them
  // came from a sound rather than the silence around it.
  bool Render(const SoundPlan& plan, int64_t from, int16_t* out, int count);

 private:
  std::unique_ptr<SoundReader> reader_;
};

}  // namespace display
