/*
 * Encodes a show's sound. Open finds the encoder by name and sets 48 kHz, the default layout for
 * the channel count and a sample format, then opens it. Only where the caller's format differs
 * from the encoder's does Open also build a converter, which changes the format alone. Add
 * converts each block where needed and queues it in the FIFO. Encode cuts whole frames of
 * frame_size samples from the FIFO, stamps each with the count of samples sent before it and sends
 * it to the codec, and Drain passes every packet the codec returns to the sink. Finish sends what
 * is left as one short frame and then flushes the codec.
 */
#include "av/sound_encoder.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace av {
namespace {

constexpr int64_t kOpusMonoBitRate = 64000;
constexpr int64_t kOpusStereoBitRate = 96000;
// The frame of an encoder that takes any number of samples: 20 ms.
constexpr int kAnyFrameSize = kSoundRate / 50;

}  // namespace

SoundCodec Opus(int channels) {
  // Any count of 2 or more becomes stereo, and 0 or less becomes mono: 5 gives 2, and 0 gives 1.
  channels = channels >= 2 ? 2 : 1;
  return {"libopus", channels, AV_SAMPLE_FMT_FLT, channels == 2 ? kOpusStereoBitRate : kOpusMonoBitRate};
}

// Always returns false, so callers can end with return Failed(...). The message is what_ followed
// by FFmpeg's text for the error.
bool SoundEncoder::Failed(int error, std::string* why) const {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  *why = what_ + ": " + text;
  return false;
}

bool SoundEncoder::Open(const SoundCodec& settings, AVSampleFormat input, bool global_header, Sink sink,
                        std::string what, std::string* why) {
  what_ = std::move(what);
  sink_ = std::move(sink);
  input_ = input;
  const AVCodec* codec = avcodec_find_encoder_by_name(settings.name);
  if (!codec) {
    *why = what_ + ": this FFmpeg has no " + settings.name + " encoder";
    return false;
  }
  codec_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!codec_ || !frame_ || !packet_) return Failed(AVERROR(ENOMEM), why);
  av_channel_layout_default(&codec_->ch_layout, settings.channels);
  codec_->sample_rate = kSoundRate;
  // The format asked for wins. NONE takes the first format the encoder lists, and FLTP where it
  // lists none.
  codec_->sample_fmt = settings.format != AV_SAMPLE_FMT_NONE ? settings.format
                       : codec->sample_fmts                  ? codec->sample_fmts[0]
                                                             : AV_SAMPLE_FMT_FLTP;
  codec_->bit_rate = settings.bit_rate;
  codec_->time_base = AVRational{1, kSoundRate};
  // Set before avcodec_open2, since the codec reads its flags when it opens.
  if (global_header) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int error = avcodec_open2(codec_.get(), codec, nullptr);
  if (error < 0) {
    codec_.reset();
    return Failed(error, why);
  }
  // The FIFO holds samples in the encoder's format, so converted samples go in and whole frames
  // come out. It starts at one second of samples and grows as av_audio_fifo_write needs.
  fifo_.reset(av_audio_fifo_alloc(codec_->sample_fmt, settings.channels, kSoundRate));
  if (!fifo_) return Failed(AVERROR(ENOMEM), why);
  if (input_ != codec_->sample_fmt) {
    staging_.reset(av_frame_alloc());
    if (!staging_) return Failed(AVERROR(ENOMEM), why);
    // The layout and rate are the same on both sides, so only the sample format changes and count
    // samples in give count samples out.
    if ((error = Allocate(converter_,
                          [&](SwrContext** s) {
                            return swr_alloc_set_opts2(s, &codec_->ch_layout, codec_->sample_fmt, kSoundRate,
                                                       &codec_->ch_layout, input_, kSoundRate, 0, nullptr);
                          })) < 0 ||
        (error = swr_init(converter_.get())) < 0)
      return Failed(error, why);
  }
  return true;
}

// Before Open, or for an encoder that reports 0, this is 960 samples (48000 / 50).
int SoundEncoder::frame_size() const { return codec_ && codec_->frame_size > 0 ? codec_->frame_size : kAnyFrameSize; }

bool SoundEncoder::Add(const void* samples, int count, std::string* why) {
  if (count <= 0) return true;
  if (!converter_) {
    // With no converter the input is already in the encoder's format, which is interleaved, so one
    // plane carries every channel.
    void* planes[1] = {const_cast<void*>(samples)};
    if (av_audio_fifo_write(fifo_.get(), planes, count) < count) return Failed(AVERROR(ENOMEM), why);
    return Encode(false, why);
  }
  // the same rate: every sample comes out at once
  av_frame_unref(staging_.get());
  staging_->nb_samples = count;
  staging_->format = codec_->sample_fmt;
  staging_->sample_rate = kSoundRate;
  int error = av_channel_layout_copy(&staging_->ch_layout, &codec_->ch_layout);
  if (error < 0 || (error = av_frame_get_buffer(staging_.get(), 0)) < 0) return Failed(error, why);
  const uint8_t* in[1] = {static_cast<const uint8_t*>(samples)};
  const int got = swr_convert(converter_.get(), staging_->data, count, in, count);
  if (got < 0) return Failed(got, why);
  if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(staging_->data), got) < got)
    return Failed(AVERROR(ENOMEM), why);
  return Encode(false, why);
}

bool SoundEncoder::Finish(std::string* why) {
  if (!Encode(true, why)) return false;
  // A null frame starts the flush. AVERROR_EOF means the codec was already flushed, so a second
  // Finish only drains.
  const int error = avcodec_send_frame(codec_.get(), nullptr);
  if (error < 0 && error != AVERROR_EOF) return Failed(error, why);
  return Drain(why);
}

bool SoundEncoder::Encode(bool last, std::string* why) {
  const int size = frame_size();
  // With 960-sample frames and 2500 samples queued, two frames of 960 go out and 580 wait. With
  // last set, the 580 go out as one short frame.
  while (av_audio_fifo_size(fifo_.get()) >= size || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int n = std::min(size, av_audio_fifo_size(fifo_.get()));
    av_frame_unref(frame_.get());
    frame_->nb_samples = n;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = kSoundRate;
    int error = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    if (error < 0 || (error = av_frame_get_buffer(frame_.get(), 0)) < 0) return Failed(error, why);
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), n);
    // pts counts the samples sent before this frame, in the 1/48000 time base: 0, then 960, then
    // 1920.
    frame_->pts = encoded_;
    encoded_ += n;
    if ((error = avcodec_send_frame(codec_.get(), frame_.get())) < 0) return Failed(error, why);
    if (!Drain(why)) return false;
  }
  return true;
}

bool SoundEncoder::Drain(std::string* why) {
  for (;;) {
    const int error = avcodec_receive_packet(codec_.get(), packet_.get());
    // EAGAIN means the codec wants more input, and EOF means it is fully flushed; neither is an
    // error.
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
    if (error < 0) return Failed(error, why);
    const bool taken = sink_(packet_.get(), why);
    // The packet is unreferenced before taken is checked, so it is empty on either outcome.
    av_packet_unref(packet_.get());
    if (!taken) return false;
  }
}

}  // namespace av
