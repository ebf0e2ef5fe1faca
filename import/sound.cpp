// The show's sound: the source's blocks of samples are resampled to 48 kHz
// (libswresample), laid on the show's clock by their times (a gap becomes
// silence, what comes before the show's start or after its end is left out),
// encoded by libopus through libavcodec and put into an Ogg stream in memory
// by libavformat.
#include "import/sound.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "import/source.h"

namespace importer {
namespace {

// Bits a second: enough for speech and music at the screen's modest means.
constexpr int64_t kMonoBitRate = 64000;
constexpr int64_t kStereoBitRate = 96000;
// A block that starts this far from where the one before ended is a gap (or
// an overlap) in the source's sound, not the rounding of its times.
constexpr int64_t kGapSamples = kSoundRate / 50;

class Encoder {
 public:
  ~Encoder() {
    avcodec_free_context(&codec_);
    swr_free(&resampler_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    if (format_) {
      if (format_->pb) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(format_->pb, &bytes);
        av_free(bytes);
      }
      avformat_free_context(format_);
    }
  }

  explicit Encoder(int64_t length) : length_(length) {}

  // A block of the source's samples whose first one plays at the given second of the show.
  bool Add(const AVFrame* samples, double seconds, std::string* why) {
    if (done_ || samples->nb_samples <= 0) return true;
    if (!codec_ && !Start(samples, why)) return false;
    const int64_t at = std::llround(seconds * kSoundRate);
    if (!begun_) {
      begun_ = true;
      next_ = at;
    } else if (at - next_ > kGapSamples) {
      next_ = at;  // a gap: silence until the block
    } else if (next_ - at > kGapSamples) {
      skip_ += next_ - at;  // overlaps what was laid down already
    }
    const int room = swr_get_out_samples(resampler_, samples->nb_samples);
    if (room < 0) return Failed(room, why);
    if (static_cast<int>(converted_.size()) < room * channels_) converted_.resize(static_cast<size_t>(room) * channels_);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
    const int got = swr_convert(resampler_, out, room, const_cast<const uint8_t**>(samples->extended_data),
                                samples->nb_samples);
    if (got < 0) return Failed(got, why);
    return Lay(converted_.data(), got, why);
  }

  bool Done() const { return done_; }

  // The stream, or nothing when no sound came.
  bool Finish(std::vector<uint8_t>* ogg, std::string* why) {
    ogg->clear();
    if (!codec_) return true;
    // what the resampler holds back
    if (!done_) {
      const int room = swr_get_out_samples(resampler_, 0);
      if (room > 0) {
        converted_.resize(static_cast<size_t>(room) * channels_);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted_.data())};
        const int got = swr_convert(resampler_, out, room, nullptr, 0);
        if (got > 0 && !Lay(converted_.data(), got, why)) return false;
      }
    }
    if (!Encode(true, why)) return false;
    int error = avcodec_send_frame(codec_, nullptr);
    if (error < 0) return Failed(error, why);
    if (!Drain(why)) return false;
    if ((error = av_write_trailer(format_)) < 0) return Failed(error, why);
    uint8_t* bytes = nullptr;
    const int size = avio_close_dyn_buf(format_->pb, &bytes);
    format_->pb = nullptr;
    if (size > 0) ogg->assign(bytes, bytes + size);
    av_free(bytes);
    return true;
  }

 private:
  bool Failed(int error, std::string* why) {
    *why = "its sound: " + ErrorText(error);
    return false;
  }

  // The encoder, the resampler and the muxer, for the channels of the first block.
  bool Start(const AVFrame* samples, std::string* why) {
    const AVCodec* opus = avcodec_find_encoder_by_name("libopus");
    if (!opus) {
      *why = "its sound: this FFmpeg has no libopus encoder";
      return false;
    }
    channels_ = samples->ch_layout.nb_channels >= 2 ? 2 : 1;
    codec_ = avcodec_alloc_context3(opus);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, channels_, kSoundRate);
    if (!codec_ || !frame_ || !packet_ || !fifo_) return Failed(AVERROR(ENOMEM), why);
    av_channel_layout_default(&codec_->ch_layout, channels_);
    codec_->sample_rate = kSoundRate;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLT;
    codec_->bit_rate = channels_ == 2 ? kStereoBitRate : kMonoBitRate;
    codec_->time_base = AVRational{1, kSoundRate};
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int error = avcodec_open2(codec_, opus, nullptr);
    if (error < 0) return Failed(error, why);

    AVChannelLayout in_layout{};
    if (samples->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || samples->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&in_layout, std::max(samples->ch_layout.nb_channels, 1));
    else
      av_channel_layout_copy(&in_layout, &samples->ch_layout);
    error = swr_alloc_set_opts2(&resampler_, &codec_->ch_layout, AV_SAMPLE_FMT_FLT, kSoundRate, &in_layout,
                                static_cast<AVSampleFormat>(samples->format), samples->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (error < 0 || (error = swr_init(resampler_)) < 0) return Failed(error, why);

    if ((error = avformat_alloc_output_context2(&format_, nullptr, "ogg", nullptr)) < 0) return Failed(error, why);
    // the same stream for the same sound, with no version or random serial number in it
    format_->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(format_, nullptr);
    if (!stream) return Failed(AVERROR(ENOMEM), why);
    if ((error = avcodec_parameters_from_context(stream->codecpar, codec_)) < 0) return Failed(error, why);
    stream->time_base = codec_->time_base;
    if ((error = avio_open_dyn_buf(&format_->pb)) < 0) return Failed(error, why);
    if ((error = avformat_write_header(format_, nullptr)) < 0) return Failed(error, why);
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
    return Put(samples, count, why) && Encode(false, why);
  }

  // Puts count samples (silence for none) at the end of what is laid down, up to the show's end.
  bool Put(const float* samples, int64_t count, std::string* why) {
    count = std::min<int64_t>(count, length_ - laid_);
    std::vector<float> zeros;
    while (count > 0) {
      const int n = static_cast<int>(std::min<int64_t>(count, kSoundRate));
      if (!samples && zeros.empty()) zeros.assign(static_cast<size_t>(n) * channels_, 0.0f);
      void* planes[1] = {const_cast<float*>(samples ? samples : zeros.data())};
      if (av_audio_fifo_write(fifo_, planes, n) < n) return Failed(AVERROR(ENOMEM), why);
      if (samples) samples += static_cast<size_t>(n) * channels_;
      laid_ += n;
      count -= n;
      if (!Encode(false, why)) return false;
    }
    if (laid_ >= length_) done_ = true;
    return true;
  }

  // Encodes the whole frames waiting (and, at the end, the rest as a short last frame).
  bool Encode(bool last, std::string* why) {
    const int size = codec_->frame_size > 0 ? codec_->frame_size : 960;
    while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(fifo_));
      av_frame_unref(frame_);
      frame_->nb_samples = n;
      frame_->format = AV_SAMPLE_FMT_FLT;
      frame_->sample_rate = kSoundRate;
      av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
      int error = av_frame_get_buffer(frame_, 0);
      if (error < 0) return Failed(error, why);
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n);
      frame_->pts = encoded_;
      encoded_ += n;
      if ((error = avcodec_send_frame(codec_, frame_)) < 0) return Failed(error, why);
      if (!Drain(why)) return false;
    }
    return true;
  }

  bool Drain(std::string* why) {
    for (;;) {
      int error = avcodec_receive_packet(codec_, packet_);
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
      if (error < 0) return Failed(error, why);
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      error = av_write_frame(format_, packet_);
      av_packet_unref(packet_);
      if (error < 0) return Failed(error, why);
    }
  }

  const int64_t length_;  // samples of the show
  AVCodecContext* codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  int channels_ = 1;
  std::vector<float> converted_;
  bool begun_ = false;
  bool done_ = false;
  int64_t next_ = 0;     // the show's sample where the next converted sample goes
  int64_t skip_ = 0;     // converted samples still to leave out (an overlap)
  int64_t laid_ = 0;     // samples laid down from the show's start
  int64_t encoded_ = 0;  // samples handed to the encoder
};

}  // namespace

struct SoundEncoder::Impl {
  explicit Impl(int64_t length) : encoder(length), block(av_frame_alloc()) {}
  ~Impl() { av_frame_free(&block); }
  Encoder encoder;
  AVFrame* block;  // lends the caller's samples to the resampler, where they are
  int64_t at = 0;  // the show's sample of the next block
};

SoundEncoder::SoundEncoder(int64_t length) : impl_(std::make_unique<Impl>(length)) {}

SoundEncoder::~SoundEncoder() = default;

bool SoundEncoder::Add(const int16_t* samples, int count, int channels, std::string* why) {
  if (count <= 0 || impl_->encoder.Done()) return true;
  AVFrame* block = impl_->block;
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
  Source source(cut.max_pixels);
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
