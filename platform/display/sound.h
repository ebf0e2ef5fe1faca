// The show's sound in the device: the Ogg Opus stream a program handed over,
// decoded (libavformat, libavcodec, libswresample) to 48 kHz stereo 16-bit
// samples, and laid on the PC's clock as the block says: from the first frame
// of a pass on, until it is stopped. What the speakers play and what the
// recorder writes are both rendered from that, each by a mix of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pc/block.h"
#include "platform/pc/folder.h"
#include "platform/pc/sound_link.h"

extern "C" {
struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
}

namespace display {

inline constexpr int kSoundRate = 48000;
inline constexpr int kSoundChannels = 2;

// The sample of the PC's clock at PC time ns: samples of kSoundRate from
// PC time 0 (INT64_MAX for pc::kForever).
int64_t PcSample(int64_t ns);

using SoundBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Reads one sound from its start on, as interleaved stereo samples.
class SoundReader {
 public:
  explicit SoundReader(SoundBytes ogg);
  ~SoundReader();
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;

  // count frames of the sound from its frame `from` on into out (silence past
  // its end); false when none of them is in the sound. Reading on from where
  // the last read ended costs only the decoding; going back decodes again from
  // the start. A stream that cannot be decoded is silence.
  bool Read(int64_t from, int16_t* out, int count);
  const SoundBytes& bytes() const { return ogg_; }

 private:
  bool Open();
  void Close();
  bool DecodeMore();

  SoundBytes ogg_;
  size_t io_at_ = 0;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool opened_ = false;
  bool ended_ = false;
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

// The device's side of the sound: follows what the block says, takes the
// sound's file from the private folder, and keeps the plan that the speakers
// (on their own thread) and the recorder render from.
class SoundDesk {
 public:
  SoundDesk(const pc::Folder& folder, const pc::Block& block) : folder_(folder), block_(block) {}
  // Takes on what the block says (state, as read from it at PC time now): a
  // new sound, a pass that begins, a stop. A sound whose program has gone
  // stops at now, if it had not stopped.
  void Follow(int64_t now, const pc::SoundState& state);
  SoundPlan Plan() const;
  // Whether a sound has been handed over since the device began.
  bool Heard() const { return heard_; }

 private:
  const pc::Folder& folder_;
  const pc::Block& block_;
  pc::SoundState seen_;
  int64_t gone_at_ = INT64_MAX;  // when its program was found gone
  int64_t stop_ = INT64_MAX;     // the PC sample from which the plan is silent
  bool heard_ = false;
  mutable std::mutex lock_;
  SoundPlan plan_;
};

}  // namespace display
