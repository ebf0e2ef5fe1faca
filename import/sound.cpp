// The show's sound: the source's blocks of samples are resampled to 48 kHz
// (libswresample), laid on the show's clock by their times (a gap becomes
// silence, what comes before the show's start or after its end is left out),
// encoded as Opus by the encoder that every program shares (av/sound_encoder.h)
// and put into an Ogg stream in memory by libavformat.
#include "import/sound.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "av/owners.h"
#include "av/sound_encoder.h"
#include "import/source.h"

namespace importer {
namespace {

// A block that starts this far from where the one before ended is a gap (or
// an overlap) in the source's sound, not the rounding of its times.
constexpr int64_t kGapSamples = kSoundRate / 50;

class Encoder {
 public:
  explicit Encoder(int64_t length) : length_(length) {}

  // A block of the source's samples whose first one plays at the given second of the show.
  bool Add(const AVFrame* samples, double seconds, std::string* why) {
    if (done_ || samples->nb_samples <= 0) return true;
    if (!encoder_.open() && !Start(samples, why)) return false;
    const int64_t at = std::llround(seconds * kSoundRate);
    if (!begun_) {
      begun_ = true;
      next_ = at;
    } else if (at - next_ > kGapSamples) {
      next_ = at;  // a gap: silence until the block
    } else if (next_ - at > kGapSamples) {
      skip_ += next_ - at;  // overlaps what was laid down already
    }
    const int room = swr_get_out_samples(resampler_.get(), samples->nb_samples);
    if (room < 0) return Failed(room, why);
    if (static_cast<int>(converted_.size()) < room * channels_)
      converted_.resize(static_cast<size_t>(room) * channels_);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
    const int got = swr_convert(resampler_.get(), out, room, const_cast<const uint8_t**>(samples->extended_data),
                                samples->nb_samples);
    if (got < 0) return Failed(got, why);
    return Lay(converted_.data(), got, why);
  }

  bool Done() const { return done_; }

  // The stream, or nothing when no sound came.
  bool Finish(std::vector<uint8_t>* ogg, std::string* why) {
    ogg->clear();
    if (!encoder_.open()) return true;
    // what the resampler holds back
    if (!done_) {
      const int room = swr_get_out_samples(resampler_.get(), 0);
      if (room > 0) {
        converted_.resize(static_cast<size_t>(room) * channels_);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
        const int got = swr_convert(resampler_.get(), out, room, nullptr, 0);
        if (got > 0 && !Lay(converted_.data(), got, why)) return false;
      }
    }
    if (!encoder_.Finish(why)) return false;
    if (const int error = av_write_trailer(format_.get()); error < 0) return Failed(error, why);
    uint8_t* bytes = nullptr;
    const int size = avio_close_dyn_buf(memory_.release(), &bytes);
    format_->pb = nullptr;
    const av::Buffer stream(bytes);
    if (size > 0) ogg->assign(bytes, bytes + size);
    return true;
  }

 private:
  bool Failed(int error, std::string* why) {
    *why = "its sound: " + ErrorText(error);
    return false;
  }

  // The encoder, the resampler and the muxer, for the channels of the first block.
  bool Start(const AVFrame* samples, std::string* why) {
    channels_ = samples->ch_layout.nb_channels >= 2 ? 2 : 1;
    if (!encoder_.Open(
            av::Opus(channels_), AV_SAMPLE_FMT_FLT, true,
            [this](AVPacket* packet, std::string* why) { return Mux(packet, why); }, "its sound", why))
      return false;
    AVCodecContext* codec = encoder_.context();

    AVChannelLayout in_layout{};
    if (samples->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || samples->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&in_layout, std::max(samples->ch_layout.nb_channels, 1));
    else
      av_channel_layout_copy(&in_layout, &samples->ch_layout);
    int error = av::Allocate(resampler_, [&](SwrContext** s) {
      return swr_alloc_set_opts2(s, &codec->ch_layout, AV_SAMPLE_FMT_FLT, kSoundRate, &in_layout,
                                 static_cast<AVSampleFormat>(samples->format), samples->sample_rate, 0, nullptr);
    });
    av_channel_layout_uninit(&in_layout);
    if (error < 0 || (error = swr_init(resampler_.get())) < 0) return Failed(error, why);

    if ((error = av::Allocate(format_, [](AVFormatContext** f) {
           return avformat_alloc_output_context2(f, nullptr, "ogg", nullptr);
         })) < 0)
      return Failed(error, why);
    // the same stream for the same sound, with no version or random serial number in it
    format_->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(format_.get(), nullptr);
    if (!stream) return Failed(AVERROR(ENOMEM), why);
    if ((error = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) return Failed(error, why);
    stream->time_base = codec->time_base;
    if ((error = av::Allocate(memory_, [](AVIOContext** io) { return avio_open_dyn_buf(io); })) < 0)
      return Failed(error, why);
    format_->pb = memory_.get();
    if ((error = avformat_write_header(format_.get(), nullptr)) < 0) return Failed(error, why);
    stream_ = stream;
    return true;
  }

  // Lays count samples down from next_ on: nothing before the show's start
  // (silence from its start to them), nothing after its end.
  bool Lay(const float* samples, int count, std::string* why) {
    const int64_t drop = std::min<int64_t>(skip_, count);
    skip_ -= drop;
    samples += drop * channels_;
    count -= static_cast<int>(drop);
    int64_t at = next_;
    next_ += count;
    if (at < 0) {
      const int64_t before = std::min<int64_t>(-at, count);
      samples += before * channels_;
      count -= static_cast<int>(before);
      at += before;
    }
    if (count <= 0) return true;
    // the source's sound begins after the show's start, or has a gap
    if (at > laid_ && !Put(nullptr, at - laid_, why)) return false;
    return Put(samples, count, why);
  }

  // Puts count samples (silence for none) at the end of what is laid down, up to the show's end.
  bool Put(const float* samples, int64_t count, std::string* why) {
    count = std::min<int64_t>(count, length_ - laid_);
    std::vector<float> zeros;
    while (count > 0) {
      const int n = static_cast<int>(std::min<int64_t>(count, kSoundRate));
      if (!samples && zeros.empty()) zeros.assign(static_cast<size_t>(n) * channels_, 0.0f);
      if (!encoder_.Add(samples ? samples : zeros.data(), n, why)) return false;
      if (samples) samples += static_cast<size_t>(n) * channels_;
      laid_ += n;
      count -= n;
    }
    if (laid_ >= length_) done_ = true;
    return true;
  }

  // Puts one of the encoder's packets into the Ogg stream.
  bool Mux(AVPacket* packet, std::string* why) {
    av_packet_rescale_ts(packet, encoder_.context()->time_base, stream_->time_base);
    packet->stream_index = stream_->index;
    const int error = av_write_frame(format_.get(), packet);
    return error >= 0 || Failed(error, why);
  }

  const int64_t length_;  // samples of the show
  av::SoundEncoder encoder_;
  av::Resampler resampler_;
  av::MemoryIo memory_;  // format_'s, which goes first
  av::FormatOutput format_;
  AVStream* stream_ = nullptr;
  int channels_ = 1;
  std::vector<float> converted_;
  bool begun_ = false;
  bool done_ = false;
  int64_t next_ = 0;  // the show's sample where the next converted sample goes
  int64_t skip_ = 0;  // converted samples still to leave out (an overlap)
  int64_t laid_ = 0;  // samples laid down from the show's start
};

}  // namespace

struct SoundEncoder::Impl {
  explicit Impl(int64_t length) : encoder(length), block(av_frame_alloc()) {}
  Encoder encoder;
  av::Frame block;  // lends the caller's samples to the resampler, where they are
  int64_t at = 0;   // the show's sample of the next block
};

SoundEncoder::SoundEncoder(int64_t length) : impl_(std::make_unique<Impl>(length)) {}

SoundEncoder::~SoundEncoder() = default;

bool SoundEncoder::Add(const int16_t* samples, int count, int channels, std::string* why) {
  if (count <= 0 || impl_->encoder.Done()) return true;
  AVFrame* block = impl_->block.get();
  if (!block) {
    *why = "its sound: " + ErrorText(AVERROR(ENOMEM));
    return false;
  }
  av_frame_unref(block);
  block->nb_samples = count;
  block->format = AV_SAMPLE_FMT_S16;
  block->sample_rate = kSoundRate;
  av_channel_layout_default(&block->ch_layout, channels >= 2 ? 2 : 1);
  block->data[0] = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples));
  block->extended_data = block->data;
  block->linesize[0] = count * block->ch_layout.nb_channels * static_cast<int>(sizeof(int16_t));
  // a whole number of samples as seconds, which the encoder rounds back to the same sample
  const bool added = impl_->encoder.Add(block, static_cast<double>(impl_->at) / kSoundRate, why);
  block->data[0] = nullptr;
  block->extended_data = nullptr;
  av_frame_unref(block);
  impl_->at += count;
  return added;
}

bool SoundEncoder::Finish(std::vector<uint8_t>* ogg, std::string* why) { return impl_->encoder.Finish(ogg, why); }

bool ReadSound(const std::string& path, const SoundCut& cut, std::vector<uint8_t>* ogg, std::string* why) {
  ogg->clear();
  const int64_t length = std::llround(cut.length * kSoundRate);
  if (length <= 0) return true;
  Source source(cut.max_pixels, cut.budget);
  Timeline timeline;
  if (!source.Open(path, why) || !source.Scan(&timeline, why)) return false;
  Encoder encoder(length);
  bool found = false;
  std::string failed;
  if (!source.DecodeSound(
          cut.from,
          [&](AVFrame* samples, double seconds) { return encoder.Add(samples, seconds, &failed) && !encoder.Done(); },
          &found, why))
    return false;
  if (!failed.empty()) {
    *why = failed;
    return false;
  }
  return !found || encoder.Finish(ogg, why);
}

}  // namespace importer
